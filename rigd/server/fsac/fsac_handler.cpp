#include "server/fsac/fsac_handler.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "common/rg_dir.h"
#include "common/rg_log.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/unique_fd.h"
#include "drivers/common/write_all.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/rg_values.h"

namespace {

// Operations.
enum : uint16_t {
  kOpOpen = 0,
  kOpRead = 1,
  kOpWrite = 2,
  kOpSeek = 3,
  kOpClose = 4,
  kOpDelete = 5,
  kOpSearch = 7,
  kOpList = 8,
  kOpSpace = 11,
  kOpDump = 12,
  kOpSearchDelete = 13,
  kOpMkdir = 14,
  kOpRmdir = 15,
  kOpOpenW = 18,
  kOpDeleteW = 19,
  kOpMkdirW = 20,
  kOpRmdirW = 21,
  kOpListW = 22,
  kOpDumpW = 25,
  kOpChecksum = 26,
};

// Status bytes.
constexpr uint8_t kStBad = 1;
constexpr uint8_t kStCloseFailed = 4;
constexpr uint8_t kStReopenFailed = 5;
constexpr uint8_t kStWriteFirst = 6;
constexpr uint8_t kStWriteLater = 7;
constexpr uint8_t kStEof = 8;
constexpr uint8_t kStAccess = 11;

constexpr mode_t kDefaultMode = 0666;
constexpr mode_t kRewriteMode = 0664;
// The most one read answers with; a station's count beyond it is a short
// read, which the command always allowed.
constexpr uint32_t kReadMax = 16u << 20;
constexpr size_t kChecksumChunk = 1023;
constexpr size_t kListDefault = 3;
constexpr size_t kUcs2PathUnits = 263;
constexpr uint16_t kInvalidUnit = 0x220E;
constexpr int kCountNoMemory = -1;
constexpr int kCountDeleteFailed = -2;
constexpr uint8_t kSearchCollect = 255;
constexpr uint8_t kSearchDeleteHere = 2;

// Directories a station may reach, trailing slash included. The first 18
// are what a search of "/data/" walks.
constexpr const char* kAllowed[] = {
    "/data/anr/",     "/data/dontpanic/",      "/data/download/", "/data/local/",
    "/data/logger/",  "/data/panic/",          "/data/tombstones/", "/pds/rdc/",
    "/sdcard/",       "/system/etc/",          "/pds/comm_drv/",  "/sys/class/switch/h2w/",
    "/sys/devices/",  "/sys/module/",          "/pds/camera/",    "/pds/bt/",
    "/pds/wifi/",     "/pds/gps/",             "/pds/bp_nvm/",    "/pds/public/",
};
constexpr size_t kSearchAllCount = 18;
constexpr const char* kSearchAll = "/data/";

// The allowed folder a path lies in, without its slash: links in it (such
// as the folder itself being a link) are the system's layout; links below
// it must lead into an allowed folder.
size_t allowed_prefix(std::string_view path) {
  for (const char* dir : kAllowed) {
    const std::string_view d(dir);
    if (path.substr(0, d.size()) == d) return d.size() - 1;
  }
  return 0;
}
bool allowed_path(std::string_view path) { return rg_fsac_is_path_allowed(std::string(path)) == 1; }
const RgPathRule kFsacRule = {allowed_prefix, allowed_path};

// Walk errors that mean "not a place a station may reach".
bool refused(int e) { return e == kRgPathRefused || e == kRgPathSpecial; }

// The open file and the search, process-wide; one station at a time uses
// them, but a command thread that outlived its time-out must not race the
// next request.
struct FsacState {
  RgUniqueFd fd;
  std::string path;
  bool touched = false;
  std::deque<RgFsacSearchEntry> results;
  int32_t matched = 0;   // results not yet listed, or a negative failure
  uint16_t files_read = 0;
};
std::mutex g_mu;
FsacState g;

std::string err_text(int e) { return std::strerror(e); }

// One status byte; most come with the failure flag.
void put_status(RgResponseBuilder* b, uint8_t status, bool failure = true) {
  if (b->data) {
    rg_rsp_reset_data(b);
  } else if (!rg_rsp_alloc_data(b, 1)) {
    return;
  }
  rg_rsp_put_u8(b, status);
  if (failure) rg_rsp_set_flags(b, kRgRspFailure);
}

void forget_file() {
  g.fd.reset();
  g.path.clear();
}

// Owner, group and other bytes to a mode: all 0 or all 0xFF is 0666, each
// 1..7 gives its digit; none for anything else.
std::optional<mode_t> mode_of(uint8_t owner, uint8_t group, uint8_t other) {
  if ((owner == 0xFF && group == 0xFF && other == 0xFF) || (owner == 0 && group == 0 && other == 0)) {
    return kDefaultMode;
  }
  auto digit = [](uint8_t v) { return v >= 1 && v <= 7; };
  if (!digit(owner) || !digit(group) || !digit(other)) return std::nullopt;
  return static_cast<mode_t>((owner << 6) | (group << 3) | other);
}

bool ucs2_terminated(const uint8_t* bytes, size_t n) {
  return n >= 2 && bytes[n - 2] == 0 && bytes[n - 1] == 0;
}

// The name at the cursor (the rest of the payload) as a path; none after
// setting an error.
std::optional<std::string> name_path(RgRequest* req, RgResponseBuilder* b, bool ucs2) {
  const uint8_t* bytes = rg_req_get_cursor_ptr(req);
  const size_t n = rg_req_get_remaining(req);
  if (ucs2 && !ucs2_terminated(bytes, n)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "file name not null terminated");
    return std::nullopt;
  }
  return rg_fsac_make_path(b, bytes, n, ucs2);
}

// ---- single-file operations -------------------------------------------

// Opens a file, creating it when missing; `created` tells whether this open
// made it (O_EXCL decides, on the file the walk reached), so nothing but a
// new file ever gets the station's mode.
int open_or_create(const std::string& path, int flags, mode_t mode, RgUniqueFd* fd,
                   bool* created) {
  int e = ENOENT;
  // A file removed between the two opens is created on the next round.
  for (int round = 0; round < 3 && e == ENOENT; ++round) {
    e = rg_path_open(path, flags | O_CREAT | O_EXCL, mode, kFsacRule, fd);
    if (e == 0) {
      *created = true;
      return 0;
    }
    if (e != EEXIST) return e;
    e = rg_path_open(path, flags, mode, kFsacRule, fd);
  }
  *created = false;
  return e;
}

void op_open(RgRequest* req, RgResponseBuilder* b, bool ucs2) {
  if (g.fd.valid()) forget_file();
  rg_req_get_u8(req);  // reserved
  const uint8_t owner = rg_req_get_u8(req);
  const uint8_t group = rg_req_get_u8(req);
  const uint8_t other = rg_req_get_u8(req);
  g.touched = false;
  auto path = name_path(req, b, ucs2);
  if (!path) return;
  if (!rg_fsac_is_path_allowed(*path)) {
    rg_log("FSAC OPEN file_flags=%x\n", static_cast<unsigned>(O_RDWR | O_CREAT));
    put_status(b, kStAccess);
    return;
  }
  // The flags follow what the file allows; a link met here is resolved by
  // the open itself.
  int flags = O_RDWR;
  RgPathParent where;
  struct stat st {};
  if (rg_path_parent(*path, kFsacRule, &where) == 0 &&
      fstatat(where.dir.get(), where.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISLNK(st.st_mode)) {
    const bool readable = faccessat(where.dir.get(), where.name.c_str(), R_OK, 0) == 0;
    const bool writable = faccessat(where.dir.get(), where.name.c_str(), W_OK, 0) == 0;
    if (!(readable && writable)) flags = writable ? O_WRONLY : O_RDONLY;
  }
  rg_log("FSAC OPEN file_flags=%x\n", static_cast<unsigned>(flags | O_CREAT));
  auto mode = mode_of(owner, group, other);
  if (!mode) {
    rg_rsp_set_code(b, kRgCodeBadSubcommand);
    return;
  }
  rg_log("FSAC OPEN mode setting  = %x\n", static_cast<unsigned>(*mode));
  RgUniqueFd fd;
  bool created = false;
  int e = open_or_create(*path, flags, *mode, &fd, &created);
  if (e == EACCES || e == EROFS) e = open_or_create(*path, O_RDONLY, *mode, &fd, &created);
  if (e != 0) {
    if (refused(e)) {
      rg_log_error("%s leaves the allowed folders or is no regular file, refused", path->c_str());
      put_status(b, kStAccess);
    } else if (e == EACCES) {
      put_status(b, kStAccess);
    } else {
      rg_rsp_set_error(b, kRgCodeDriverFailure, "failed to open file error = %s",
                       err_text(e).c_str());
    }
    return;
  }
  // The station's mode stands as given: the daemon's umask is left alone
  // (other threads create files too), so a file this open created gets it
  // explicitly. An existing one, reached through a link or not, keeps its
  // own.
  if (created) ::fchmod(fd.get(), *mode);
  g.fd = std::move(fd);
  g.path = *path;
}

void op_read(RgRequest* req, RgResponseBuilder* b) {
  uint32_t count = rg_req_get_u32(req);
  if (count == 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "number of bytes to read is not greater than zero");
    return;
  }
  rg_log("Fsac:Read file num %d", static_cast<int>(count));
  count = std::min(count, kReadMax);
  std::unique_ptr<uint8_t[]> buf = rg_rsp_alloc_buffer(count, b);
  if (!buf) return;
  ssize_t n;
  do {
    n = ::read(g.fd.get(), buf.get(), count);
  } while (n < 0 && errno == EINTR);
  const int e = errno;
  rg_log("Fsac:Read return %d", static_cast<int>(n));
  if (n > 0) {
    if (rg_rsp_alloc_data(b, static_cast<uint32_t>(n))) rg_rsp_put_bytes(b, buf.get(), static_cast<size_t>(n));
  } else if (n == 0) {
    put_status(b, kStEof, false);
  } else if (e == EBADF || e == EINVAL || e == EISDIR) {
    put_status(b, kStBad);
  } else if (e == EACCES) {
    put_status(b, kStAccess);
  } else {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "read failed error = %s", err_text(e).c_str());
  }
}

void op_write(RgRequest* req, RgResponseBuilder* b) {
  const uint32_t count = rg_req_get_u32(req);
  if (!g.fd.valid()) {
    put_status(b, kStBad);
    return;
  }
  struct stat st {};
  if (::fstat(g.fd.get(), &st) != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "fstat failed error = %s", err_text(errno).c_str());
    return;
  }
  // A malformed write is refused before the file is touched: checking it
  // after the rewrite would empty the file for nothing.
  if (rg_req_get_remaining(req) != count) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "file write number does not match write request data");
    return;
  }
  // The first write after an open replaces the contents, unless a seek
  // came first.
  if (!g.touched && st.st_size > 0) {
    if (g.fd.close() != 0) {
      rg_log("FSAC WRITE close failed\n");
      g.path.clear();
      put_status(b, kStCloseFailed);
      return;
    }
    // Walked again: what stands at the path now may be a link put there
    // since the open.
    RgUniqueFd fd;
    if (rg_path_open(g.path, O_RDWR | O_TRUNC | O_CREAT, kRewriteMode, kFsacRule, &fd) != 0) {
      rg_log("FSAC WRITE second open failed\n");
      g.path.clear();
      put_status(b, kStReopenFailed);
      return;
    }
    g.fd = std::move(fd);
  }
  if (rg_write_all_file(g.fd.get(), std::span<const uint8_t>(rg_req_get_cursor_ptr(req), count))) {
    g.touched = true;
    return;
  }
  const int e = errno;
  put_status(b, e == EACCES ? kStAccess : (g.touched ? kStWriteLater : kStWriteFirst));
}

void op_seek(RgRequest* req, RgResponseBuilder* b) {
  const auto offset = static_cast<int32_t>(rg_req_get_u32(req));
  const uint8_t origin = rg_req_get_u8(req);
  rg_log("Fsac:Seek offset %d, location %d", offset, origin);
  off_t r;
  switch (origin) {
    case 0:
      r = ::lseek(g.fd.get(), offset, SEEK_SET);
      break;
    case 1:
      r = ::lseek(g.fd.get(), offset, SEEK_CUR);
      break;
    case 2:
      r = ::lseek(g.fd.get(), -static_cast<off_t>(offset), SEEK_END);
      break;
    default:
      rg_rsp_set_error(b, kRgCodeDriverFailure, "lseek parameter error param  = %d", origin);
      return;
  }
  if (r < 0) {
    const int e = errno;
    if (e == EBADF) {
      put_status(b, kStBad);
    } else {
      rg_rsp_set_error(b, kRgCodeDriverFailure, "lseek failed error = %s", err_text(e).c_str());
    }
    return;
  }
  g.touched = true;
}

void op_close(RgResponseBuilder* b) {
  int r = g.fd.valid() ? g.fd.close() : (errno = EBADF, -1);
  const int e = errno;
  g.touched = false;
  g.path.clear();
  if (r == 0) return;
  if (e == EBADF) {
    put_status(b, kStBad);
  } else {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "close failed error=%s", err_text(e).c_str());
  }
}

void op_delete(RgRequest* req, RgResponseBuilder* b, bool ucs2) {
  rg_log("Fsac:Delete parameter len %d", static_cast<int>(rg_req_get_remaining(req)));
  auto path = name_path(req, b, ucs2);
  if (!path) return;
  rg_log("Fsac:Delete file name %s", path->c_str());
  if (!rg_fsac_is_path_allowed(*path)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Access not allowed");
    return;
  }
  RgPathParent where;
  int e = rg_path_parent(*path, kFsacRule, &where);
  if (refused(e)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Access not allowed");
    return;
  }
  if (e == 0 && ::unlinkat(where.dir.get(), where.name.c_str(), 0) != 0) e = errno;
  if (e != 0) rg_rsp_set_error(b, kRgCodeDriverFailure, "delete file failed =%s", err_text(e).c_str());
}

void op_mkdir(RgRequest* req, RgResponseBuilder* b, bool ucs2) {
  rg_req_get_u8(req);  // reserved
  const uint8_t owner = rg_req_get_u8(req);
  const uint8_t group = rg_req_get_u8(req);
  const uint8_t other = rg_req_get_u8(req);
  auto mode = mode_of(owner, group, other);
  if (!mode) {
    rg_rsp_set_code(b, kRgCodeBadSubcommand);
    return;
  }
  rg_log("MAKE DIR: MODE = %x \n", static_cast<unsigned>(*mode));
  auto path = name_path(req, b, ucs2);
  if (!path) return;
  if (!rg_fsac_is_path_allowed(*path)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Access not allowed");
    return;
  }
  RgPathParent where;
  int e = rg_path_parent(*path, kFsacRule, &where);
  if (refused(e)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Access not allowed");
    return;
  }
  if (e == 0 && ::mkdirat(where.dir.get(), where.name.c_str(), *mode) != 0) e = errno;
  if (e != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "failed to create dir errno = %s", err_text(e).c_str());
    return;
  }
  // As given, whatever the umask; on the folder just made, not on a link
  // put in its place.
  RgUniqueFd made(::openat(where.dir.get(), where.name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made.valid()) ::fchmod(made.get(), *mode);
}

void op_rmdir(RgRequest* req, RgResponseBuilder* b, bool ucs2) {
  rg_req_get_u32(req);  // reserved
  auto path = name_path(req, b, ucs2);
  if (!path) return;
  if (!rg_fsac_is_path_allowed(*path)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "NO ACCESS ALLOWED");
    return;
  }
  RgPathParent where;
  int e = rg_path_parent(*path, kFsacRule, &where);
  if (refused(e)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "NO ACCESS ALLOWED");
    return;
  }
  if (e == 0 && ::unlinkat(where.dir.get(), where.name.c_str(), AT_REMOVEDIR) != 0) e = errno;
  if (e != 0) rg_rsp_set_error(b, kRgCodeDriverFailure, "failed to remove dir errno=%s", err_text(e).c_str());
}

// ---- search, listing, dump, checksum --------------------------------------


// What a search reports for an entry: the entry itself, or for a link
// what it leads to when that lies in the allowed folders (a link leading
// elsewhere is reported as the link).
struct stat entry_stat(const std::string& path, const struct stat& lst) {
  if (!S_ISLNK(lst.st_mode)) return lst;
  RgUniqueFd fd;
  struct stat st {};
  if (rg_path_open(path, O_RDONLY, 0, kFsacRule, &fd) == 0 && ::fstat(fd.get(), &st) == 0) return st;
  return lst;
}

// One directory, and its subdirectories unless the mode says otherwise.
// Walked by descriptor: the daemon's working directory is not changed, and
// a subdirectory is entered only as what was listed, never through a link.
void search_dir(const std::string& dir, int dir_fd, const std::string& pattern, uint8_t mode,
                bool reset, RgResponseBuilder* b) {
  if (reset) g.matched = 0;
  std::vector<std::string> names;
  RgUniqueFd opened;
  int e = 0;
  if (dir_fd < 0) {
    e = rg_path_open(dir, O_RDONLY | O_DIRECTORY, 0, kFsacRule, &opened);
    dir_fd = opened.get();
  }
  if (e == 0) e = rg_dir_sorted_names(dir_fd, &names);
  if (e != 0) {
    rg_log_error("scandir failed, dirname: %s\nfailed error = %s", dir.c_str(), err_text(e).c_str());
    return;
  }
  for (const std::string& name : names) {
    const int match = rg_fsac_wildcard_match(name.c_str(), pattern.c_str());
    rg_log("rg_fsac_search_file: dir name = %s, match name =%s\n", dir.c_str(), name.c_str());
    rg_log("rg_fsac_search_file: Match return = %d\n", match);
    const std::string path = rg_path_join(dir, name);
    struct stat lst {};
    if (::fstatat(dir_fd, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    const struct stat st = entry_stat(path, lst);
    if (match) {
      if (mode == kSearchCollect) {
        RgFsacSearchEntry r;
        r.path = path;
        r.path_length = static_cast<int>(path.size());
        r.attributes = rg_fsac_attributes(st.st_mode);
        r.owner = static_cast<uint16_t>(st.st_uid & 0xFFFF);
        r.size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
        g.results.push_back(std::move(r));
        ++g.matched;
      } else if (S_ISREG(st.st_mode)) {
        // The entry is unlinked, never what a link leads to.
        if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
          rg_log_error("SearchFile Delete failed");
          rg_rsp_set_flags(b, kRgRspFailure);
          g.matched = kCountDeleteFailed;
          return;
        }
        ++g.matched;
      }
    }
    if (mode != kSearchDeleteHere && S_ISDIR(st.st_mode)) {
      if (S_ISLNK(lst.st_mode)) {
        rg_log("*** %s is a symbolic directory, skipping path", path.c_str());
        continue;
      }
      RgUniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.valid()) {
        rg_log_error("scandir failed, dirname: %s\nfailed error = %s", path.c_str(),
                     err_text(errno).c_str());
        continue;
      }
      search_dir(path, sub.get(), pattern, mode, false, b);
      if (g.matched < 0) return;
    }
  }
  rg_log("DONE WITH LOOP\n");
}

void op_search(RgRequest* req, RgResponseBuilder* b, bool with_mode) {
  rg_log("Fsac:Search Reqest parameter len %d", static_cast<int>(rg_req_get_remaining(req)));
  uint8_t mode = kSearchCollect;
  if (with_mode) {
    rg_req_get_u8(req);  // reserved
    mode = rg_req_get_u8(req);
  }
  const uint8_t* bytes = rg_req_get_cursor_ptr(req);
  const size_t n = rg_req_get_remaining(req);
  rg_hex_dump(bytes, n);
  std::string text(rg_fsac_ucs2be_to_utf8(bytes, n, nullptr, 0), '\0');
  rg_fsac_ucs2be_to_utf8(bytes, n, text.data(), text.size() + 1);
  const size_t slash = text.rfind('/');
  std::string dir;
  std::string pattern;
  if (with_mode && (slash == std::string::npos || slash < 1)) {
    rg_rsp_set_error(b, kRgCodeBadFileName, "error dir/file name");
    return;
  }
  if (text.empty()) {
    dir = kSearchAll;
    pattern = "*";
  } else if (slash == std::string::npos) {
    dir = kSearchAll;
    pattern = text;
  } else {
    dir = text.substr(0, slash + 1);
    pattern = text.substr(slash + 1);
  }
  rg_fsac_free_search_list();
  if (dir == kSearchAll) {
    for (size_t i = 0; i < kSearchAllCount; ++i) {
      search_dir(kAllowed[i], -1, pattern, mode, i == 0, b);
      if (g.matched < 0) break;
    }
  } else if (rg_fsac_is_path_allowed(dir)) {
    search_dir(dir, -1, pattern, mode, true, b);
  } else {
    g.matched = 0;
  }
  if (g.matched < 0) {
    const int32_t why = g.matched;
    rg_fsac_free_search_list();
    g.matched = why;
    rg_rsp_set_code(b, why == kCountNoMemory ? kRgCodeNoWorkBuffer : kRgCodeFailure);
    return;
  }
  rg_log("Fsac:Search Request searched file Num %d", static_cast<int>(g.matched));
  if (rg_rsp_alloc_data(b, 2)) rg_rsp_put_u16(b, static_cast<uint16_t>(g.matched & 0xFFFF));
}

// UTF-8 to big-endian UCS-2 units: runs of bytes that are no valid
// sequence become one unit 0x220E each.
std::vector<uint16_t> utf8_to_ucs2(const std::string& s, size_t max_units) {
  std::vector<uint16_t> out;
  size_t i = 0;
  bool in_bad = false;
  while (i < s.size() && out.size() < max_units) {
    const auto c = static_cast<uint8_t>(s[i]);
    size_t len = 0;
    uint16_t u = 0;
    if (c < 0x80) {
      len = 1;
      u = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && (static_cast<uint8_t>(s[i + 1]) & 0xC0) == 0x80) {
      len = 2;
      u = static_cast<uint16_t>(((c & 0x1F) << 6) | (static_cast<uint8_t>(s[i + 1]) & 0x3F));
    } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size() &&
               (static_cast<uint8_t>(s[i + 1]) & 0xC0) == 0x80 &&
               (static_cast<uint8_t>(s[i + 2]) & 0xC0) == 0x80) {
      len = 3;
      u = static_cast<uint16_t>(((c & 0x0F) << 12) | ((static_cast<uint8_t>(s[i + 1]) & 0x3F) << 6) |
                                (static_cast<uint8_t>(s[i + 2]) & 0x3F));
    }
    if (len == 0) {
      if (!in_bad) out.push_back(kInvalidUnit);
      in_bad = true;
      ++i;
      continue;
    }
    in_bad = false;
    out.push_back(u);
    i += len;
  }
  return out;
}

void op_list(RgRequest* req, RgResponseBuilder* b, bool ucs2) {
  const uint32_t n = rg_req_get_remaining(req);
  rg_log("Fsac:Search Response parameter len %d", static_cast<int>(n));
  rg_log("Fsac:Search Response  file count = %d\n", static_cast<int>(g.matched));
  if (g.results.empty()) {
    if (rg_rsp_alloc_data(b, 4)) rg_rsp_put_u32(b, 0);
    return;
  }
  size_t wanted = kListDefault;
  if (n >= 1) {
    const uint8_t v = rg_req_get_u8(req);
    if (v <= kListDefault) wanted = v;
  }
  const size_t sent = std::min(wanted, g.results.size());
  std::vector<std::vector<uint16_t>> units;
  size_t size = 4;
  for (size_t i = 0; i < sent; ++i) {
    if (ucs2) {
      units.push_back(utf8_to_ucs2(g.results[i].path, kUcs2PathUnits));
      size += 2 * (units.back().size() + 1) + 8;
    } else {
      size += kRgFsacPathField + 8;
    }
  }
  if (!rg_rsp_alloc_data(b, static_cast<uint32_t>(size))) return;
  const uint8_t header[4] = {0, static_cast<uint8_t>(sent), 0, 0};
  rg_rsp_put_bytes(b, header, sizeof header);
  for (size_t i = 0; i < sent; ++i) {
    const RgFsacSearchEntry& e = g.results.front();
    if (ucs2) {
      for (uint16_t u : units[i]) rg_rsp_put_u16(b, u);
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
    g.results.pop_front();
    --g.matched;
    ++g.files_read;
    if (g.matched <= 0) g.files_read = 0;
  }
  rg_log("Fsac:Search Response rg_fsac_matched_files_count %d, rg_fsac_files_read %d",
         static_cast<int>(g.matched), static_cast<int>(g.files_read));
}

void op_dump(RgRequest* req, RgResponseBuilder* b, bool ucs2) {
  const uint32_t block = rg_req_get_u32(req);
  if (block == 0) {
    rg_rsp_set_error(b, kRgCodeBadSubcommand, "invalid block size");
    return;
  }
  auto path = name_path(req, b, ucs2);
  if (!path) return;
  rg_log("FSAC DUMP  file name = %s \n", path->c_str());
  if (!rg_fsac_is_path_allowed(*path)) {
    rg_rsp_set_flags(b, kRgRspFailure);
    rg_rsp_set_error(b, kRgCodeDriverFailure, "ACCESS not allowed pathway =%s", path->c_str());
    return;
  }
  RgUniqueFd fd;
  if (int e = rg_path_open(*path, O_RDONLY, 0, kFsacRule, &fd); e != 0) {
    if (refused(e)) {
      rg_rsp_set_flags(b, kRgRspFailure);
      rg_rsp_set_error(b, kRgCodeDriverFailure, "ACCESS not allowed pathway =%s", path->c_str());
    } else {
      put_status(b, e == ENOENT ? 1 : 2);
    }
    return;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    rg_rsp_set_error(b, kRgCodeFailure, "failed to get file info errno = %d", errno);
    return;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  const uint64_t parts = size / block + (size % block != 0 ? 1 : 0);
  // No part is longer than the file, so a huge block size costs nothing.
  const auto part_max = static_cast<size_t>(std::min<uint64_t>(block, size));
  const size_t cap = std::max<size_t>(part_max + 2, 12);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[cap]);
  if (!buf) {
    rg_rsp_set_code(b, kRgCodeNoWorkBuffer);
    return;
  }
  if (!rg_rsp_alloc_data(b, static_cast<uint32_t>(cap))) return;
  rg_rsp_put_u8(b, size == 0 ? 7 : 0);
  rg_rsp_put_u8(b, 0);
  rg_rsp_put_u16(b, 0);
  rg_rsp_put_u32(b, static_cast<uint32_t>(size & 0xFFFFFFFFu));
  rg_rsp_put_u32(b, static_cast<uint32_t>(parts & 0xFFFFFFFFu));
  rg_log("FSAC DUMP: file size = %d , part num = %d \n", static_cast<int>(size), static_cast<int>(parts));
  if (size == 0) return;
  rg_rsp_send(b, req);
  uint64_t left = size;
  for (uint64_t part = 1; part <= parts; ++part) {
    const size_t len = static_cast<size_t>(std::min<uint64_t>(block, left));
    const bool last = part == parts;
    const auto wire = static_cast<uint16_t>(part % 8192);
    rg_rsp_reset_data(b);
    rg_rsp_set_flags(b, kRgRspUnsolicited);
    size_t got = 0;
    while (got < len) {
      ssize_t r = ::read(fd.get(), buf.get() + got, len - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    if (got < len) {
      rg_rsp_set_flags(b, kRgRspFailure);
      rg_rsp_put_u8(b, part > 255 ? 0x21 : 0x20);
      rg_rsp_put_u8(b, 0x01);
      return;
    }
    rg_rsp_put_u8(b, static_cast<uint8_t>(((last ? 7 : 0) << 5) | ((wire >> 8) & 0x1F)));
    rg_rsp_put_u8(b, static_cast<uint8_t>(wire & 0xFF));
    rg_rsp_put_bytes(b, buf.get(), len);
    left -= len;
    if (!last) rg_rsp_send(b, req);
  }
}

void checksum_status(RgResponseBuilder* b, uint8_t status) { put_status(b, status); }

void op_checksum(RgRequest* req, RgResponseBuilder* b) {
  const uint8_t type = rg_req_get_u8(req);
  const uint8_t content = rg_req_get_u8(req);
  const uint32_t max_len = rg_req_get_u32(req);
  const uint8_t* bytes = rg_req_get_cursor_ptr(req);
  const size_t n = rg_req_get_remaining(req);
  if (type > 1 || content > 1 || !ucs2_terminated(bytes, n)) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter,
                     "chksum_type=%x,content=%x,max_chksum_len=%4x or not null terminated", type,
                     content, static_cast<unsigned>(max_len));
    return;
  }
  auto path = rg_fsac_make_path(b, bytes, n, true);
  if (!path) return;
  rg_log("Fsac:Open file Name %s", path->c_str());
  if (!rg_fsac_is_path_allowed(*path)) {
    checksum_status(b, 1);
    return;
  }
  RgUniqueFd fd;
  if (int e = rg_path_open(*path, O_RDONLY, 0, kFsacRule, &fd); e != 0) {
    checksum_status(b, refused(e) ? 1 : (e == ENOENT ? 2 : 3));
    return;
  }
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kChecksumChunk]);
  std::unique_ptr<uint32_t> crc32 = type == 1 ? rg_crc32_new(nullptr) : nullptr;
  if (!buf || (type == 1 && !crc32)) {
    checksum_status(b, 5);
    return;
  }
  uint16_t crc16 = 0xFFFF;
  uint32_t crc32_out = 0;
  auto feed = [&](const uint8_t* p, size_t len) {
    if (type == 1) {
      crc32_out = rg_crc32_update(p, len, crc32.get());
    } else {
      rg_crc16_ccitt(p, len, &crc16);
    }
  };
  if (type == 1) crc32_out = rg_crc32_update(nullptr, 0, crc32.get());
  if (content == 1) {
    const size_t at = path->rfind('/');
    const std::string base = at == std::string::npos ? *path : path->substr(at + 1);
    feed(reinterpret_cast<const uint8_t*>(base.c_str()), base.size() + 1);
  }
  uint64_t total = 0;
  bool read_error = false;
  for (;;) {
    size_t want = kChecksumChunk;
    if (max_len != 0) {
      if (total >= max_len) break;
      want = static_cast<size_t>(std::min<uint64_t>(want, max_len - total));
    }
    ssize_t r = ::read(fd.get(), buf.get(), want);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      read_error = true;
      break;
    }
    if (r == 0) break;
    feed(buf.get(), static_cast<size_t>(r));
    total += static_cast<uint64_t>(r);
  }
  if (read_error) {
    checksum_status(b, 4);
    return;
  }
  if (!rg_rsp_alloc_data(b, type == 1 ? 5 : 3)) return;
  rg_rsp_put_u8(b, 0);
  if (type == 1) {
    rg_rsp_put_u32(b, crc32_out);
  } else {
    rg_rsp_put_u16(b, crc16);
  }
}

// ---- frame ------------------------------------------------------------

// A length rule: at least `min` (the request check's own text) and at
// most `max` remaining bytes (this text).
bool within(RgRequest* req, RgResponseBuilder* b, uint32_t min, uint32_t max, const char* text) {
  if (!rg_req_check_remaining_min(req, min, b)) {
    rg_rsp_set_error(b, kRgCodeInvalidLength, "%s", text);
    return false;
  }
  if (rg_req_get_remaining(req) > max) {
    rg_rsp_set_error(b, kRgCodeInvalidLength, "%s", text);
    return false;
  }
  return true;
}

constexpr const char* kFileLenText = "error in file name length or parameter length";

bool uses_shared_state(uint16_t op) {
  switch (op) {
    case kOpOpen:
    case kOpOpenW:
    case kOpRead:
    case kOpWrite:
    case kOpSeek:
    case kOpClose:
    case kOpSearch:
    case kOpSearchDelete:
    case kOpList:
    case kOpListW:
      return true;
    default:
      return false;
  }
}

void run_op(uint16_t op, RgRequest* req, RgResponseBuilder* b) {
  const uint32_t rem = rg_req_get_remaining(req);
  switch (op) {
    case kOpOpen:
      if (within(req, b, 5, 260, "error in filename length or parameter length error")) op_open(req, b, false);
      return;
    case kOpOpenW:
      if (within(req, b, 7, 517, kFileLenText)) op_open(req, b, true);
      return;
    case kOpRead:
      if (rg_req_check_remaining_equal(req, 4, b)) op_read(req, b);
      return;
    case kOpWrite:
      if (rg_req_check_remaining_min(req, 4, b)) op_write(req, b);
      return;
    case kOpSeek:
      if (rg_req_check_remaining_equal(req, 5, b)) op_seek(req, b);
      return;
    case kOpClose:
      op_close(b);
      return;
    case kOpDelete:
      if (within(req, b, 1, 256, "fsac delete file name length too long")) op_delete(req, b, false);
      return;
    case kOpDeleteW:
      if (within(req, b, 3, 517, kFileLenText)) op_delete(req, b, true);
      return;
    case kOpSearch:
      op_search(req, b, false);
      return;
    case kOpSearchDelete:
      if (rem <= 2) {
        rg_rsp_set_error(b, kRgCodeBadFileName, "fsac search and delete invalid data length");
        return;
      }
      op_search(req, b, true);
      return;
    case kOpList:
      op_list(req, b, false);
      return;
    case kOpListW:
      op_list(req, b, true);
      return;
    case kOpSpace:
      if (within(req, b, 3, 515, "fsac space file name too long")) {
        rg_rsp_set_error(b, kRgCodeInvalidParameter, "fsac space not implemented yet");
      }
      return;
    case kOpDump:
      if (within(req, b, 5, 517, "error in filename length or dump buffer size")) op_dump(req, b, false);
      return;
    case kOpDumpW:
      if (within(req, b, 5, 517, kFileLenText)) op_dump(req, b, true);
      return;
    case kOpMkdir:
      if (within(req, b, 5, 260, "error in dir name length or parameter error")) op_mkdir(req, b, false);
      return;
    case kOpMkdirW:
      if (within(req, b, 7, 517, kFileLenText)) op_mkdir(req, b, true);
      return;
    case kOpRmdir:
      if (within(req, b, 5, 260, "error in dir name length or parameter error")) op_rmdir(req, b, false);
      return;
    case kOpRmdirW:
      if (within(req, b, 7, 517, kFileLenText)) op_rmdir(req, b, true);
      return;
    case kOpChecksum:
      if (within(req, b, 9, 517, kFileLenText)) op_checksum(req, b);
      return;
    default:
      rg_log("Fsac:op %d can't handle\n", op);
      rg_rsp_set_error(b, kRgCodeBadSubcommand, "FSAC invalid parameter");
      return;
  }
}

}  // namespace

size_t rg_fsac_ucs2be_to_utf8(const uint8_t* bytes, size_t length, char* out, size_t out_size) {
  size_t w = 0;
  for (size_t i = 0; i + 1 < length; i += 2) {
    const auto u = static_cast<uint16_t>((bytes[i] << 8) | bytes[i + 1]);
    if (u == 0) break;
    if (u == 0xFFFE) continue;
    uint8_t enc[3];
    size_t n;
    if (u < 0x80) {
      enc[0] = static_cast<uint8_t>(u);
      n = 1;
    } else if (u < 0x800) {
      enc[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
      enc[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      n = 2;
    } else {
      enc[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
      enc[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      enc[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      n = 3;
    }
    if (out != nullptr) {
      if (w + n + 1 > out_size) break;
      std::memcpy(out + w, enc, n);
    }
    w += n;
  }
  if (out != nullptr && out_size > 0) out[std::min(w, out_size - 1)] = '\0';
  return w;
}

std::optional<std::string> rg_fsac_make_path(RgResponseBuilder* b, const uint8_t* bytes,
                                             size_t length, bool ucs2) {
  std::string name;
  if (ucs2) {
    const size_t cap = 3 * length + 2;
    std::unique_ptr<char[]> out(new (std::nothrow) char[cap]);
    if (!out) {
      rg_rsp_set_error(b, kRgCodeNoMemory, "Allocate %d bytes for generic buffer failed",
                       static_cast<int>(cap));
      return std::nullopt;
    }
    const size_t n = rg_fsac_ucs2be_to_utf8(bytes, length, out.get(), cap);
    name.assign(out.get(), n);
  } else {
    name.assign(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), length));
  }
  if (!name.empty() && name.front() == '/') return name;
  return std::string(kRgDefaultDir) + name;
}

int rg_fsac_is_path_allowed(const std::string& path) {
  if (path.find("..") != std::string::npos) return 0;
  for (const char* dir : kAllowed) {
    if (path.rfind(dir, 0) == 0) return 1;
  }
  return 0;
}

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

uint16_t rg_crc16_ccitt(const uint8_t* data, size_t length, uint16_t* state) {
  uint16_t crc = *state;
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int k = 0; k < 8; ++k) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  *state = crc;
  return crc;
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
  return static_cast<uint16_t>((type << 12) | (((m >> 6) & 7) << 8) | (((m >> 3) & 7) << 4) | (m & 7));
}

void rg_fsac_free_search_list() {
  g.results.clear();
  g.files_read = 0;
}

int rg_fsac_open_fd() {
  std::lock_guard lock(g_mu);
  return g.fd.get();
}

int32_t rg_fsac_matched_count() {
  std::lock_guard lock(g_mu);
  return g.matched;
}

size_t rg_fsac_results_left() {
  std::lock_guard lock(g_mu);
  return g.results.size();
}

void rg_fsac_reset_for_test() {
  std::lock_guard lock(g_mu);
  forget_file();
  g.touched = false;
  rg_fsac_free_search_list();
  g.matched = 0;
}

void rg_fsac_handle(RgRequest* req, RgResponseBuilder* b) {
  rg_rsp_set_code(b, kRgCodeSuccess);
  if (!rg_req_check_length_min(req, 4, b)) return;
  const uint16_t param = rg_req_get_u16(req);
  if (param != 1) {
    rg_rsp_set_error(b, kRgCodeBadSubcommand, "Unsupported ap-bp parameter code = %x", param);
    return;
  }
  const uint16_t op = rg_req_get_u16(req);
  rg_log("Fsac:AP op:%d", op);
  // Only the operations on the open file and the search results share
  // state; a dump streams to the station and takes no lock, so a slow
  // station never holds up other connections.
  std::unique_lock lock(g_mu, std::defer_lock);
  if (uses_shared_state(op)) lock.lock();
  run_op(op, req, b);
  rg_log("Fsac:Handler ended");
}

extern "C" void RG_FSAC_handler_main(RgRequest* req) {
  RgResponsePtr b = rg_rsp_make();
  if (!b) return;
  rg_fsac_handle(req, b.get());
  rg_rsp_send(b.get(), req);
}
