// The one open file: open, read, write, seek and close.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>
#include <utility>

#include "common/rg_log.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/write_all.h"
#include "server/fsac/fsac_common.h"
#include "server/fsac/fsac_ops.h"
#include "server/fsac/fsac_paths.h"
#include "server/fsac/fsac_state.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

constexpr mode_t kRewriteMode = 0664;
// The most one read answers with; a station's count beyond it is a short
// read, which the command always allowed.
constexpr uint32_t kReadMax = 16u << 20;

// Opens a file, creating it when missing; `created` tells whether this open
// made it (O_EXCL decides, on the file the walk reached), so nothing but a
// new file ever gets the station's mode.
int open_or_create(const std::string& path, int flags, mode_t mode, RgUniqueFd* fd,
                   bool* created) {
  int e = ENOENT;
  // A file removed between the two opens is created on the next round.
  for (int round = 0; round < 3 && e == ENOENT; ++round) {
    e = rg_path_open(path, flags | O_CREAT | O_EXCL, mode, kRgFsacPathRule, fd);
    if (e == 0) {
      *created = true;
      return 0;
    }
    if (e != EEXIST) return e;
    e = rg_path_open(path, flags, mode, kRgFsacPathRule, fd);
  }
  *created = false;
  return e;
}

// Read-write, unless the file exists and refuses one of the two; a link
// met here is resolved by the open itself.
int open_flags(const std::string& path) {
  RgPathParent where;
  if (rg_path_parent(path, kRgFsacPathRule, &where) != 0) return O_RDWR;
  struct stat st {};
  if (fstatat(where.dir.get(), where.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return O_RDWR;
  if (S_ISLNK(st.st_mode)) return O_RDWR;
  const bool readable = faccessat(where.dir.get(), where.name.c_str(), R_OK, 0) == 0;
  const bool writable = faccessat(where.dir.get(), where.name.c_str(), W_OK, 0) == 0;
  if (readable && writable) return O_RDWR;
  return writable ? O_WRONLY : O_RDONLY;
}

// The status bytes of failed calls on the open file.
constexpr RgFsacErrnoStatus kOpenStatuses[] = {{EACCES, kRgFsacStAccess}};
constexpr RgFsacErrnoStatus kReadStatuses[] = {
    {EBADF, kRgFsacStBad}, {EINVAL, kRgFsacStBad}, {EISDIR, kRgFsacStBad}, {EACCES, kRgFsacStAccess}};
constexpr RgFsacErrnoStatus kNoFileStatus[] = {{EBADF, kRgFsacStBad}};

void open_failed(RgResponseBuilder* b, const std::string& path, int e) {
  if (rg_fsac_refused(e)) {
    rg_log_error("%s leaves the allowed folders or is no regular file, refused", path.c_str());
    rg_fsac_put_status(b, kRgFsacStAccess);
    return;
  }
  rg_fsac_answer_errno(b, e, kOpenStatuses, "failed to open file error = ");
}

// The first write after an open replaces the contents: the file is closed
// and opened again truncated. False after answering with a status.
bool rewrite_from_start(RgFsacState* s, RgResponseBuilder* b) {
  if (s->fd.close() != 0) {
    rg_log("FSAC WRITE close failed\n");
    s->path.clear();
    rg_fsac_put_status(b, kRgFsacStCloseFailed);
    return false;
  }
  // Walked again: what stands at the path now may be a link put there
  // since the open.
  RgUniqueFd fd;
  if (rg_path_open(s->path, O_RDWR | O_TRUNC | O_CREAT, kRewriteMode, kRgFsacPathRule, &fd) != 0) {
    rg_log("FSAC WRITE second open failed\n");
    s->path.clear();
    rg_fsac_put_status(b, kRgFsacStReopenFailed);
    return false;
  }
  s->fd = std::move(fd);
  return true;
}

// The lseek whence of an origin byte; none for an unknown origin.
bool seek_whence(uint8_t origin, int* whence) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin >= std::size(kWhence)) return false;
  *whence = kWhence[origin];
  return true;
}

// Closes the open file; 0 or the errno (EBADF when none is open).
int close_open_file(RgFsacState* s) {
  if (!s->fd.valid()) return EBADF;
  return s->fd.close() == 0 ? 0 : errno;
}

}  // namespace

void rg_fsac_open(RgRequest* req, bool ucs2, RgResponseBuilder* b) {
  RgFsacState& s = rg_fsac_state();
  if (s.fd.valid()) rg_fsac_forget_file(&s);
  const RgFsacPermissions perms = rg_fsac_read_permissions(req);
  s.touched = false;
  auto path = rg_fsac_name_path(req, b, ucs2);
  if (!path) return;
  if (!rg_fsac_is_path_allowed(*path)) {
    rg_log("FSAC OPEN file_flags=%x\n", static_cast<unsigned>(O_RDWR | O_CREAT));
    rg_fsac_put_status(b, kRgFsacStAccess);
    return;
  }
  const int flags = open_flags(*path);
  rg_log("FSAC OPEN file_flags=%x\n", static_cast<unsigned>(flags | O_CREAT));
  auto mode = rg_fsac_mode_of(perms);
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
    open_failed(b, *path, e);
    return;
  }
  // The station's mode stands as given: the daemon's umask is left alone
  // (other threads create files too), so a file this open created gets it
  // explicitly. An existing one, reached through a link or not, keeps its
  // own.
  if (created) ::fchmod(fd.get(), *mode);
  rg_fsac_keep_file(&s, std::move(fd), *path);
}

void rg_fsac_read(RgRequest* req, RgResponseBuilder* b) {
  uint32_t count = rg_req_get_u32(req);
  if (count == 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "number of bytes to read is not greater than zero");
    return;
  }
  rg_log("Fsac:Read file num %d", static_cast<int>(count));
  count = std::min(count, kReadMax);
  std::unique_ptr<uint8_t[]> buf = rg_rsp_alloc_buffer(count, b);
  if (!buf) return;
  const ssize_t n = rg_fsac_read_some(rg_fsac_state().fd.get(), buf.get(), count);
  const int e = errno;
  rg_log("Fsac:Read return %d", static_cast<int>(n));
  if (n < 0) {
    rg_fsac_answer_errno(b, e, kReadStatuses, "read failed error = ");
    return;
  }
  if (n == 0) {
    rg_fsac_put_status(b, kRgFsacStEof, false);
    return;
  }
  if (rg_rsp_alloc_data(b, static_cast<uint32_t>(n))) rg_rsp_put_bytes(b, buf.get(), static_cast<size_t>(n));
}

void rg_fsac_write(RgRequest* req, RgResponseBuilder* b) {
  RgFsacState& s = rg_fsac_state();
  const uint32_t count = rg_req_get_u32(req);
  if (!s.fd.valid()) {
    rg_fsac_put_status(b, kRgFsacStBad);
    return;
  }
  struct stat st {};
  if (::fstat(s.fd.get(), &st) != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "fstat failed error = %s", rg_fsac_err_text(errno).c_str());
    return;
  }
  // A malformed write is refused before the file is touched: checking it
  // after the rewrite would empty the file for nothing.
  if (rg_req_get_remaining(req) != count) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "file write number does not match write request data");
    return;
  }
  // Unless a seek came first.
  if (!s.touched && st.st_size > 0) {
    if (!rewrite_from_start(&s, b)) return;
  }
  if (rg_write_all_file(s.fd.get(), std::span<const uint8_t>(rg_req_get_cursor_ptr(req), count))) {
    s.touched = true;
    return;
  }
  const int e = errno;
  if (e == EACCES) {
    rg_fsac_put_status(b, kRgFsacStAccess);
    return;
  }
  rg_fsac_put_status(b, s.touched ? kRgFsacStWriteLater : kRgFsacStWriteFirst);
}

void rg_fsac_seek(RgRequest* req, RgResponseBuilder* b) {
  RgFsacState& s = rg_fsac_state();
  const auto offset = static_cast<int32_t>(rg_req_get_u32(req));
  const uint8_t origin = rg_req_get_u8(req);
  rg_log("Fsac:Seek offset %d, location %d", offset, origin);
  int whence = SEEK_SET;
  if (!seek_whence(origin, &whence)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "lseek parameter error param  = %d", origin);
    return;
  }
  // From the end the offset counts backwards.
  const off_t at = whence == SEEK_END ? -static_cast<off_t>(offset) : static_cast<off_t>(offset);
  if (::lseek(s.fd.get(), at, whence) >= 0) {
    s.touched = true;
    return;
  }
  rg_fsac_answer_errno(b, errno, kNoFileStatus, "lseek failed error = ");
}

void rg_fsac_close(RgResponseBuilder* b) {
  RgFsacState& s = rg_fsac_state();
  const int e = close_open_file(&s);
  s.touched = false;
  s.path.clear();
  if (e == 0) return;
  rg_fsac_answer_errno(b, e, kNoFileStatus, "close failed error=");
}
