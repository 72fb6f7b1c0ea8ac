/*
 * Keeps the command's one process-wide record: the open file with its path, and a queue of search
 * results with its counts. The functions above the test views take no lock and rely on the caller
 * to hold it. The views and the test reset lock it themselves, so code already holding the lock
 * must not call them.
 */
#include "server/fsac/fsac_state.h"

#include <utility>

RgFsacState& rg_fsac_state() {
  static RgFsacState state;
  return state;
}

void rg_fsac_forget_file(RgFsacState* s) {
  s->fd.reset();
  s->path.clear();
}

void rg_fsac_keep_file(RgFsacState* s, RgUniqueFd fd, const std::string& path) {
  s->fd = std::move(fd);
  s->path = path;
}

void rg_fsac_add_result(RgFsacState* s, RgFsacSearchEntry entry) {
  s->results.push_back(std::move(entry));
  ++s->matched_files_count;
}

void rg_fsac_count_deleted(RgFsacState* s) { ++s->matched_files_count; }

void rg_fsac_fail_search(RgFsacState* s, int32_t why) {
  rg_fsac_free_search_list();
  s->matched_files_count = why;
}

// The list must not be empty. From two results, the first take leaves 1 matched and 1 read; the
// second leaves 0 matched and sets the read count back to 0.
RgFsacSearchEntry rg_fsac_take_result(RgFsacState* s) {
  RgFsacSearchEntry e = std::move(s->results.front());
  s->results.pop_front();
  --s->matched_files_count;
  ++s->files_read;
  if (s->matched_files_count <= 0) s->files_read = 0;
  return e;
}

void rg_fsac_free_search_list() {
  RgFsacState& s = rg_fsac_state();
  s.results.clear();
  s.files_read = 0;
}

namespace {

// One look at the state under its lock, for the test views.
template <typename Look>
auto look_locked(Look look) {
  RgFsacState& s = rg_fsac_state();
  std::lock_guard lock(s.mu);
  return look(s);
}

}  // namespace

int rg_fsac_open_fd() {
  return look_locked([](const RgFsacState& s) { return s.fd.get(); });
}

int32_t rg_fsac_matched_count() {
  return look_locked([](const RgFsacState& s) { return s.matched_files_count; });
}

size_t rg_fsac_results_left() {
  return look_locked([](const RgFsacState& s) { return s.results.size(); });
}

void rg_fsac_reset_for_test() {
  RgFsacState& s = rg_fsac_state();
  std::lock_guard lock(s.mu);
  rg_fsac_forget_file(&s);
  s.touched = false;
  rg_fsac_free_search_list();
  s.matched_files_count = 0;
}
