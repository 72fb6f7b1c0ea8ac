// Wildcard search through the allowed directories, collecting results or
// deleting what matches, and the listing of collected results.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/rg_dir.h"
#include "common/rg_log.h"
#include "drivers/common/path_walk.h"
#include "server/fsac/fsac_common.h"
#include "server/fsac/fsac_ops.h"
#include "server/fsac/fsac_paths.h"
#include "server/fsac/fsac_state.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

constexpr size_t kListDefault = 3;
constexpr size_t kUcs2PathUnits = 263;
constexpr size_t kEntryTail = 8;  // attributes, owner, size
constexpr size_t kListHeader = 4;

// What a search reports for an entry: the entry itself, or for a link
// what it leads to when that lies in the allowed folders (a link leading
// elsewhere is reported as the link).
struct stat entry_stat(const std::string& path, const struct stat& lst) {
  if (!S_ISLNK(lst.st_mode)) return lst;
  RgUniqueFd fd;
  struct stat st {};
  // The walk refuses a link that leaves the allowed folders; that or another failure, such as a
  // dangling link, reports the link itself.
  if (rg_path_open(path, O_RDONLY, 0, kRgFsacPathRule, &fd) != 0) return lst;
  if (::fstat(fd.get(), &st) != 0) return lst;
  return st;
}

RgFsacSearchEntry result_of(const std::string& path, const struct stat& st) {
  RgFsacSearchEntry r;
  r.path = path;
  r.path_length = static_cast<int>(path.size());
  r.attributes = rg_fsac_attributes(st.st_mode);
  r.owner = static_cast<uint16_t>(st.st_uid & 0xFFFF);
  // Only the low 32 bits fit the answer, so a file of 4 GiB plus 1 byte is listed with size 1.
  r.size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
  return r;
}

void log_unlistable(const std::string& dir, int e) {
  rg_log_error("scandir failed, dirname: %s\nfailed error = %s", dir.c_str(), rg_fsac_err_text(e).c_str());
}

// One search: what is looked for and what is done with it.
struct Search {
  std::string pattern;
  uint8_t mode;
  RgResponseBuilder* b;
};

// A matching entry collected or (a regular file) deleted; false when a
// deletion failed, which ends the search.
bool take_match(const Search& q, int dir_fd, const std::string& name, const std::string& path,
                const struct stat& st) {
  RgFsacState& s = rg_fsac_state();
  if (q.mode == kRgFsacSearchCollect) {
    rg_fsac_add_result(&s, result_of(path, st));
    return true;
  }
  // For a link into the allowed folders st describes the target, so a link to a regular file
  // passes and is itself removed. Other kinds of entry stay in place and are not counted.
  if (!S_ISREG(st.st_mode)) return true;
  // The entry is unlinked, never what a link leads to.
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
    rg_log_error("SearchFile Delete failed");
    rg_rsp_set_flags(q.b, kRgRspFailure);
    // A negative count is the stop signal: the levels above see it after the nested walk returns,
    // and rg_fsac_search_request turns it into an error code.
    s.matched_files_count = kRgFsacCountDeleteFailed;
    return false;
  }
  rg_fsac_count_deleted(&s);
  return true;
}

// Declared early because the walk is recursive: search_in calls search_entry for each name, which
// calls descend, which calls search_in on the subdirectory.
void search_in(const std::string& dir, int dir_fd, const Search& q);

// Into a subdirectory as what was listed, never through a link.
void descend(const std::string& path, int dir_fd, const std::string& name, const struct stat& lst,
             const Search& q) {
  if (S_ISLNK(lst.st_mode)) {
    rg_log("*** %s is a symbolic directory, skipping path", path.c_str());
    return;
  }
  // O_NOFOLLOW makes the open fail if the entry was swapped for a link after it was examined. Each
  // level of depth holds one descriptor open until its walk ends.
  RgUniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub.valid()) {
    log_unlistable(path, errno);
    return;
  }
  search_in(path, sub.get(), q);
}

// One entry of a directory; false when the search ends.
bool search_entry(const std::string& dir, int dir_fd, const std::string& name, const Search& q) {
  const int match = rg_fsac_wildcard_match(name.c_str(), q.pattern.c_str());
  rg_log("rg_fsac_search_file: dir name = %s, match name =%s\n", dir.c_str(), name.c_str());
  rg_log("rg_fsac_search_file: Match return = %d\n", match);
  const std::string path = rg_path_join(dir, name);
  struct stat lst {};
  if (::fstatat(dir_fd, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) return true;  // gone meanwhile
  const struct stat st = entry_stat(path, lst);
  if (match) {
    if (!take_match(q, dir_fd, name, path, st)) return false;
  }
  // Going down does not depend on the match, so "*.txt" is also looked for in folders whose own
  // names do not match.
  if (q.mode == kRgFsacSearchDeleteHere || !S_ISDIR(st.st_mode)) return true;
  descend(path, dir_fd, name, lst, q);
  return rg_fsac_state().matched_files_count >= 0;
}

// Walked by descriptor: the daemon's working directory is not changed.
void search_in(const std::string& dir, int dir_fd, const Search& q) {
  // The names are read in full before the first is handled, so deleting entries does not disturb
  // the listing.
  std::vector<std::string> names;
  if (int e = rg_dir_sorted_names(dir_fd, &names); e != 0) {
    log_unlistable(dir, e);
    return;
  }
  for (const std::string& name : names) {
    if (!search_entry(dir, dir_fd, name, q)) return;
  }
  rg_log("DONE WITH LOOP\n");
}

// Where a search text points: the directory keeps its slash, the pattern
// is what follows.
struct SearchTarget {
  std::string dir;
  std::string pattern;
};

// None for a search and delete without a directory.
std::optional<SearchTarget> split_search_text(const std::string& text, bool with_mode) {
  const size_t slash = text.rfind('/');
  // A slash at position 0 counts as no directory, so a deletion for "/x" is refused.
  if (with_mode && (slash == std::string::npos || slash < 1)) return std::nullopt;
  if (text.empty()) return SearchTarget{kRgFsacSearchAll, "*"};
  if (slash == std::string::npos) return SearchTarget{kRgFsacSearchAll, text};
  return SearchTarget{text.substr(0, slash + 1), text.substr(slash + 1)};
}

void search_target(const SearchTarget& t, uint8_t mode, RgResponseBuilder* b) {
  RgFsacState& s = rg_fsac_state();
  // Tested before the allowed list, where "/data/" itself does not stand. It covers more than its
  // text says: a search or deletion given as "/data/x*" runs through the first 18 folders,
  // "/sdcard/" among them.
  if (t.dir == kRgFsacSearchAll) {
    for (size_t i = 0; i < kRgFsacSearchAllCount; ++i) {
      // Only the first folder resets the count, so the matches of all of them add up.
      rg_fsac_search_file(kRgFsacAllowed[i], t.pattern, mode, i == 0, b);
      if (s.matched_files_count < 0) return;
    }
    return;
  }
  if (rg_fsac_is_path_allowed(t.dir)) {
    rg_fsac_search_file(t.dir, t.pattern, mode, true, b);
    return;
  }
  // A folder outside the list is answered as a search with 0 matches, not as an error.
  s.matched_files_count = 0;
}

std::string search_text(const uint8_t* bytes, size_t n) {
  // Converted twice: the first call only counts, the second fills a string of exactly that size,
  // its closing zero landing on the string's own terminator.
  std::string text(rg_fsac_ucs2be_to_utf8(bytes, n, nullptr, 0), '\0');
  rg_fsac_ucs2be_to_utf8(bytes, n, text.data(), text.size() + 1);
  return text;
}

// The entries a listing sends: the byte after the operation code, at most
// 3 (and 3 without one), no more than are left.
size_t entries_wanted(RgRequest* req, uint32_t n, size_t left) {
  size_t wanted = kListDefault;
  if (n >= 1) {
    const uint8_t v = rg_req_get_u8(req);
    // A byte of 2 sends up to two entries, 0 sends none, and 9 falls back to 3.
    if (v <= kListDefault) wanted = v;
  }
  return std::min(wanted, left);
}

void put_entry(RgResponseBuilder* b, const RgFsacSearchEntry& e, const std::vector<uint16_t>* units) {
  if (units != nullptr) {
    for (uint16_t u : *units) rg_rsp_put_u16(b, u);
    rg_rsp_put_u16(b, 0);
  } else {
    // The path field as stored: zero-filled, and never without its zero.
    char field[kRgFsacPathField] = {};
    std::memcpy(field, e.path.data(), std::min(e.path.size(), kRgFsacPathField - 1));
    rg_rsp_put_bytes(b, field, sizeof field);
  }
  rg_rsp_put_u16(b, e.attributes);
  rg_rsp_put_u16(b, e.owner);
  rg_rsp_put_u32(b, e.size);
}

}  // namespace

// Each star first stands for nothing; on a mismatch the latest star takes one more character and
// matching resumes after it. For "aab" and "*ab", the try at the first "a" fails on its second
// character and the try at the second "a" succeeds. The whole name must match, and case counts.
int rg_fsac_wildcard_match(const char* name, const char* pattern) {
  if (pattern == nullptr || name == nullptr || *pattern == '\0') return 0;
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      while (*pattern == '*') ++pattern;
      if (*pattern == '\0') return 1;
      star = pattern;
      resume = name;
    } else if (*pattern == '?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star;
      name = ++resume;
    } else {
      return 0;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0' ? 1 : 0;
}

uint16_t rg_fsac_attributes(uint32_t m) {
  uint16_t type = 0;
  if (S_ISDIR(m)) {
    type = 1;
  } else if (S_ISCHR(m)) {
    type = 2;
  } else if (S_ISBLK(m)) {
    type = 3;
  } else if (S_ISFIFO(m)) {
    type = 4;
  } else if (S_ISLNK(m)) {
    type = 5;
  } else if (S_ISSOCK(m)) {
    type = 6;
  }
  // A regular file keeps type 0, so mode 0644 gives 0x0644, while a directory with 0755 gives
  // 0x1755. The set-uid, set-gid and sticky bits are not carried over.
  return static_cast<uint16_t>((type << 12) | (((m >> 6) & 7) << 8) | (((m >> 3) & 7) << 4) | (m & 7));
}

void rg_fsac_search_file(const std::string& dir, const std::string& pattern, uint8_t mode,
                         bool reset, RgResponseBuilder* b) {
  if (reset) rg_fsac_state().matched_files_count = 0;
  RgUniqueFd fd;
  // A folder that cannot be opened is logged and adds nothing to the count, so a missing one does
  // not end a search of all folders.
  if (int e = rg_path_open(dir, O_RDONLY | O_DIRECTORY, 0, kRgFsacPathRule, &fd); e != 0) {
    log_unlistable(dir, e);
    return;
  }
  search_in(dir, fd.get(), Search{pattern, mode, b});
}

void rg_fsac_search_request(RgRequest* req, bool with_mode, RgResponseBuilder* b) {
  RgFsacState& s = rg_fsac_state();
  rg_log("Fsac:Search Reqest parameter len %d", static_cast<int>(rg_req_get_remaining(req)));
  uint8_t mode = kRgFsacSearchCollect;
  if (with_mode) {
    // The dispatcher lets a search and delete through only with more than 2 bytes left, so both
    // reads have data.
    rg_req_get_u8(req);  // reserved
    mode = rg_req_get_u8(req);
  }
  const uint8_t* bytes = rg_req_get_cursor_ptr(req);
  const size_t n = rg_req_get_remaining(req);
  rg_hex_dump(bytes, n);
  auto target = split_search_text(search_text(bytes, n), with_mode);
  if (!target) {
    rg_rsp_set_error(b, kRgCodeBadFileName, "error dir/file name");
    return;
  }
  // Done only once the text is accepted, so a refused request leaves the earlier results in place.
  rg_fsac_free_search_list();
  search_target(*target, mode, b);
  if (s.matched_files_count < 0) {
    const int32_t why = s.matched_files_count;
    rg_fsac_fail_search(&s, why);
    rg_rsp_set_code(b, why == kRgFsacCountNoMemory ? kRgCodeNoWorkBuffer : kRgCodeFailure);
    return;
  }
  rg_log("Fsac:Search Request searched file Num %d", static_cast<int>(s.matched_files_count));
  // Only the low 16 bits are sent: 65537 matches are answered as 1.
  if (rg_rsp_alloc_data(b, 2)) rg_rsp_put_u16(b, static_cast<uint16_t>(s.matched_files_count & 0xFFFF));
}

void rg_fsac_search_response(RgRequest* req, RgResponseBuilder* b, bool ucs2) {
  RgFsacState& s = rg_fsac_state();
  const uint32_t n = rg_req_get_remaining(req);
  rg_log("Fsac:Search Response parameter len %d", static_cast<int>(n));
  rg_log("Fsac:Search Response  file count = %d\n", static_cast<int>(s.matched_files_count));
  if (s.results.empty()) {
    if (rg_rsp_alloc_data(b, kListHeader)) rg_rsp_put_u32(b, 0);
    return;
  }
  const size_t sent = entries_wanted(req, n, s.results.size());
  std::vector<std::vector<uint16_t>> units;
  // The allocation needs the full size first, so UCS-2 paths are converted here and kept for the
  // second loop. Three 8-bit entries take 4 + 3 * (260 + 8) = 808 bytes; a UCS-2 entry with a
  // 10-unit path adds 2 * 11 + 8 = 30.
  size_t size = kListHeader;
  for (size_t i = 0; i < sent; ++i) {
    if (!ucs2) {
      size += kRgFsacPathField + kEntryTail;
      continue;
    }
    units.push_back(rg_fsac_utf8_to_ucs2(s.results[i].path, kUcs2PathUnits));
    size += 2 * (units.back().size() + 1) + kEntryTail;
  }
  // Results are taken only after this succeeds, so a failed allocation loses none.
  if (!rg_rsp_alloc_data(b, static_cast<uint32_t>(size))) return;
  const uint8_t header[kListHeader] = {0, static_cast<uint8_t>(sent), 0, 0};
  rg_rsp_put_bytes(b, header, sizeof header);
  for (size_t i = 0; i < sent; ++i) {
    put_entry(b, rg_fsac_take_result(&s), ucs2 ? &units[i] : nullptr);
  }
  rg_log("Fsac:Search Response rg_fsac_matched_files_count %d, rg_fsac_files_read %d",
         static_cast<int>(s.matched_files_count), static_cast<int>(s.files_read));
}
