// The file access command (0x004a): a test station opens, reads, writes,
// seeks and closes one file at a time, deletes files, makes and removes
// directories, searches by wildcard, lists or deletes what it found, dumps
// a file in numbered parts and takes a file's CRC. Access is confined to a
// fixed list of directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct RgRequest;
struct RgResponseBuilder;

inline constexpr uint16_t kRgFsacOpcode = 0x004a;
inline constexpr size_t kRgFsacPathField = 260;

// One search result.
struct RgFsacSearchEntry {
  int path_length = 0;
  std::string path;  // full UTF-8 path; sent in a 260-byte field
  uint16_t attributes = 0;
  uint16_t owner = 0;
  uint32_t size = 0;
};

// Big-endian UCS-2 to UTF-8 up to a zero unit; units 0xFFFE are dropped.
// Returns the UTF-8 length; with no out buffer it only counts.
size_t rg_fsac_ucs2be_to_utf8(const uint8_t* bytes, size_t length, char* out, size_t out_size);
// A request name as a phone path: UCS-2 or 8-bit, relative names under
// the default directory.
std::optional<std::string> rg_fsac_make_path(RgResponseBuilder* b, const uint8_t* bytes,
                                             size_t length, bool ucs2);
int rg_fsac_is_path_allowed(const std::string& path);
int rg_fsac_wildcard_match(const char* name, const char* pattern);
uint16_t rg_crc16_ccitt(const uint8_t* data, size_t length, uint16_t* state);
// The attributes word of a search result.
uint16_t rg_fsac_attributes(uint32_t st_mode);

// Frees every result and sets the listed count to 0.
void rg_fsac_free_search_list();
// Test view of the process-wide state.
int rg_fsac_open_fd();
int32_t rg_fsac_matched_count();
size_t rg_fsac_results_left();
// Closes the open file and forgets the search, as at start-up.
void rg_fsac_reset_for_test();

// The handler's work; the dump sends its messages itself, the caller
// sends the builder's final answer (for tests).
void rg_fsac_handle(RgRequest* req, RgResponseBuilder* b);
