// Where the file access command may reach and how a request's name becomes
// a phone path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drivers/common/path_walk.h"
#include "server/fsac/fsac_handler.h"  // rg_fsac_make_path, rg_fsac_is_path_allowed

struct RgRequest;
struct RgResponseBuilder;

// Directories a station may reach, trailing slash included; the first
// kRgFsacSearchAllCount are what a search of kRgFsacSearchAll walks.
extern const char* const kRgFsacAllowed[20];
inline constexpr size_t kRgFsacSearchAllCount = 18;
inline constexpr const char* kRgFsacSearchAll = "/data/";

// Walks stay in the allowed directories: links below them must lead into
// one of them too.
extern const RgPathRule kRgFsacPathRule;

// Walk errors that mean "not a place a station may reach".
bool rg_fsac_refused(int e);

// A UCS-2 name ends with its zero unit.
bool rg_fsac_ucs2_terminated(const uint8_t* bytes, size_t n);
// The name at the cursor (the rest of the payload) as a path; none after
// setting an error (a UCS-2 name without its zero unit: 0x87).
std::optional<std::string> rg_fsac_name_path(RgRequest* req, RgResponseBuilder* b, bool ucs2);

// UTF-8 to big-endian UCS-2 units, at most max_units: runs of bytes that
// are no valid sequence become one unit 0x220E each.
std::vector<uint16_t> rg_fsac_utf8_to_ucs2(const std::string& s, size_t max_units);
