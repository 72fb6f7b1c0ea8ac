// Files and directories by name: delete, make directory, remove directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/rg_log.h"
#include "drivers/common/path_walk.h"
#include "server/fsac/fsac_common.h"
#include "server/fsac/fsac_ops.h"
#include "server/fsac/fsac_paths.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// What one of these operations does to the name in its folder, and how it
// answers (code 0x87): a path out of reach, or a failure followed by the
// error's text.
struct DirOp {
  const char* denied;
  const char* failed;
  int (*act)(const RgPathParent& where, mode_t mode);  // 0 or an errno
};

int errno_of(int r) { return r == 0 ? 0 : errno; }
int unlink_file(const RgPathParent& w, mode_t) {
  return errno_of(::unlinkat(w.dir.get(), w.name.c_str(), 0));
}
int make_dir(const RgPathParent& w, mode_t mode) {
  return errno_of(::mkdirat(w.dir.get(), w.name.c_str(), mode));
}
int remove_dir(const RgPathParent& w, mode_t) {
  return errno_of(::unlinkat(w.dir.get(), w.name.c_str(), AT_REMOVEDIR));
}

constexpr DirOp kDelete = {"Access not allowed", "delete file failed =", unlink_file};
constexpr DirOp kMkdir = {"Access not allowed", "failed to create dir errno = ", make_dir};
constexpr DirOp kRmdir = {"NO ACCESS ALLOWED", "failed to remove dir errno=", remove_dir};

// Walks to the folder of an allowed path and acts on its last component;
// false after answering.
bool run_dir_op(const DirOp& op, const std::string& path, mode_t mode, RgResponseBuilder* b,
                RgPathParent* where) {
  if (!rg_fsac_is_path_allowed(path)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "%s", op.denied);
    return false;
  }
  int e = rg_path_parent(path, kRgFsacPathRule, where);
  if (rg_fsac_refused(e)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "%s", op.denied);
    return false;
  }
  if (e == 0) e = op.act(*where, mode);
  if (e != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "%s%s", op.failed, rg_fsac_err_text(e).c_str());
    return false;
  }
  return true;
}

}  // namespace

void rg_fsac_delete(RgRequest* req, bool ucs2, RgResponseBuilder* b) {
  rg_log("Fsac:Delete parameter len %d", static_cast<int>(rg_req_get_remaining(req)));
  auto path = rg_fsac_name_path(req, b, ucs2);
  if (!path) return;
  rg_log("Fsac:Delete file name %s", path->c_str());
  RgPathParent where;
  run_dir_op(kDelete, *path, 0, b, &where);
}

void rg_fsac_mkdir(RgRequest* req, bool ucs2, RgResponseBuilder* b) {
  auto mode = rg_fsac_mode_of(rg_fsac_read_permissions(req));
  if (!mode) {
    rg_rsp_set_code(b, kRgCodeBadSubcommand);
    return;
  }
  rg_log("MAKE DIR: MODE = %x \n", static_cast<unsigned>(*mode));
  auto path = rg_fsac_name_path(req, b, ucs2);
  if (!path) return;
  RgPathParent where;
  if (!run_dir_op(kMkdir, *path, *mode, b, &where)) return;
  // As given, whatever the umask; on the folder just made, not on a link
  // put in its place.
  RgUniqueFd made(::openat(where.dir.get(), where.name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made.valid()) ::fchmod(made.get(), *mode);
}

void rg_fsac_rmdir(RgRequest* req, bool ucs2, RgResponseBuilder* b) {
  rg_req_get_u32(req);  // reserved
  auto path = rg_fsac_name_path(req, b, ucs2);
  if (!path) return;
  RgPathParent where;
  run_dir_op(kRmdir, *path, 0, b, &where);
}
