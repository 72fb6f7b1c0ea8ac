// The file access command's process-wide state: the one open file and the
// search results. One record with its lock; the dispatcher holds the lock
// while an operation that uses the record runs.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "drivers/common/unique_fd.h"
#include "server/fsac/fsac_handler.h"

struct RgFsacState {
  std::mutex mu;
  // The open file (rg_fsac_fd: none when not valid), its path, and whether
  // a write or seek came since the open.
  RgUniqueFd fd;
  std::string path;
  bool touched = false;
  // Search results, oldest first; results not yet listed (or a negative
  // failure) and results already listed.
  std::deque<RgFsacSearchEntry> results;
  int32_t matched_files_count = 0;
  uint16_t files_read = 0;
};

// Search counts that stand for a failed search.
inline constexpr int32_t kRgFsacCountNoMemory = -1;
inline constexpr int32_t kRgFsacCountDeleteFailed = -2;

RgFsacState& rg_fsac_state();

// Closes the open file, if any, and forgets its path.
void rg_fsac_forget_file(RgFsacState* s);
// The file an open reached becomes the open file, not yet touched.
void rg_fsac_keep_file(RgFsacState* s, RgUniqueFd fd, const std::string& path);

// One result more (collect mode) or one file more deleted.
void rg_fsac_add_result(RgFsacState* s, RgFsacSearchEntry entry);
void rg_fsac_count_deleted(RgFsacState* s);
// A failed search: no results, and the failure as the count.
void rg_fsac_fail_search(RgFsacState* s, int32_t why);
// The oldest result, taken off the list and counted as listed.
RgFsacSearchEntry rg_fsac_take_result(RgFsacState* s);
