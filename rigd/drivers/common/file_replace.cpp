#include "drivers/common/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "common/rg_log.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/write_all.h"
#include "drivers/pds/pds.h"

namespace {

// One replacement at a time: the temporary beside a file has a fixed name,
// so one left by an interrupted run is cleared by the next, and two
// replacements of one file must not share it.
std::mutex g_mu;

struct Attributes {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

Attributes for_new_file(const std::string& phone, mode_t new_mode) {
  for (const RgPdsOwnership& row : kPdsFiles) {
    if (phone == row.path) return {row.owner, row.owner, kPdsFileMode};
  }
  return {geteuid(), getegid(), new_mode};
}

RgReplaceResult failed(RgReplaceStep step, int e) {
  RgReplaceResult r;
  r.failed = step;
  r.error = e;
  return r;
}

// Removes the temporary on every path that does not rename it.
class Temporary {
 public:
  Temporary(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  ~Temporary() {
    if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  const char* name() const { return name_.c_str(); }
  void keep() { name_.clear(); }

 private:
  int dir_;
  std::string name_;
};

}  // namespace

RgReplaceResult rg_replace_file(std::string_view phone_path, mode_t new_mode,
                                const RgReplaceFill& fill) {
  std::lock_guard lock(g_mu);
  RgPathParent where;
  if (int e = rg_path_parent(phone_path, kRgPathAnywhere, &where); e != 0) {
    return failed(RgReplaceStep::kOpen, e);
  }
  const int dir = where.dir.get();
  if (where.name == ".") return failed(RgReplaceStep::kOpen, EISDIR);

  struct stat old {};
  Attributes want{};
  if (fstatat(dir, where.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(old.st_mode)) return failed(RgReplaceStep::kOpen, ELOOP);
    if (S_ISDIR(old.st_mode)) return failed(RgReplaceStep::kOpen, EISDIR);
    if (!S_ISREG(old.st_mode)) return failed(RgReplaceStep::kOpen, kRgPathSpecial);
    want = {old.st_uid, old.st_gid, static_cast<mode_t>(old.st_mode & 07777)};
  } else if (errno == ENOENT) {
    want = for_new_file(where.phone, new_mode);
  } else {
    return failed(RgReplaceStep::kOpen, errno);
  }

  // Nobody but the daemon may read the new content before it is complete.
  // Whatever stands at the temporary's name (left over, or planted) is
  // removed, never opened; if it cannot be, the replacement fails here.
  const std::string temp = where.name + kRgReplaceSuffix;
  if (::unlinkat(dir, temp.c_str(), 0) != 0 && errno != ENOENT) {
    return failed(RgReplaceStep::kOpen, errno);
  }
  int fd = ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed(RgReplaceStep::kOpen, errno);
  RgUniqueFd out(fd);
  Temporary guard(dir, temp);

  if (!fill(fd)) return failed(RgReplaceStep::kWrite, errno != 0 ? errno : EIO);
  struct stat now {};
  if (fstat(fd, &now) != 0) return failed(RgReplaceStep::kWrite, errno);
  // Owner first: a change of owner clears set-id bits that the mode puts back.
  if ((now.st_uid != want.uid || now.st_gid != want.gid) && fchown(fd, want.uid, want.gid) != 0) {
    return failed(RgReplaceStep::kWrite, errno);
  }
  if (fchmod(fd, want.mode) != 0 || fsync(fd) != 0) return failed(RgReplaceStep::kWrite, errno);
  if (out.close() != 0) return failed(RgReplaceStep::kClose, errno);
  if (renameat(dir, guard.name(), dir, where.name.c_str()) != 0) {
    return failed(RgReplaceStep::kWrite, errno);
  }
  guard.keep();
  if (fsync(dir) != 0) {
    int e = errno;
    rg_log_error("Failed to sync the folder of %s, errno = %d (%s)", where.phone.c_str(), e,
                 std::strerror(e));
  }
  return {};
}

RgReplaceResult rg_replace_file(std::string_view phone_path, std::span<const uint8_t> content,
                                mode_t new_mode) {
  return rg_replace_file(phone_path, new_mode, [content](int fd) { return rg_write_all_file(fd, content); });
}
