// The file verification command (0x008a): action 0 walks a directory tree
// and keeps the regular files whose names match a wildcard; action 1 hands
// back the SHA-1 digests of the next files of that list, so a long list can
// be fetched in pieces within the command's time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <unicode/uregex.h>

struct RgRequest;
struct RgResponseBuilder;

inline constexpr size_t kRgVerifyPatternMax = 256;  // with the terminating zero

// Lower-case hex of n bytes, as the digests are logged.
std::string rg_verify_hex(const uint8_t* p, size_t n);

// The wildcard's file-name part as an anchored expression: '*' becomes
// ".*", '.' a literal dot, every other character stays as it is. False
// (with the module's pending text set) when it does not fit the budget.
bool rg_verify_make_expression(const std::string& name_part, std::string* expression);

// Appends the matching regular files under `directory` (a phone path) to
// the list, in name order, descending into directories but not through
// links. Sets *error_flag (and the pending text) on a failure; does nothing
// once it is set. Returns the number of files in the list.
int rg_verify_content_gen_file_list(const char* directory, URegularExpression* pattern,
                                    int* error_flag);
void rg_verify_clear_file_list();
// Tests shorten what one list command's matching may take (0: the default).
void rg_verify_set_match_budget_for_test(std::chrono::milliseconds budget);

// The list as it stands: the files not yet processed, in order.
std::vector<std::string> rg_verify_pending_files();

// The handler's work on a builder it does not send (for tests).
void rg_verify_handle(RgRequest* req, RgResponseBuilder* b);
