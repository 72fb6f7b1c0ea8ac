#include "drivers/pds/pds.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "devroot/devroot.h"
#include "common/rg_log.h"
#include "drivers/common/file_replace.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/unique_fd.h"
#include "mounts/mount_table.h"
#include "sysops/sysops.h"

namespace {

// Serialises the partition's operations: two commands must not mount,
// check and unmount it at once.
std::mutex g_pdb_mu;
// Set when a read-write mount passed the folder check; cleared by a
// successful unmount.
std::atomic<bool> g_pdb_mounted_rw{false};

std::string host(const char* phone) { return platform::device_path(phone); }

bool partition_mounted() { return platform::mounts::is_mounted_at(kPdsDevice, kPdsMountPoint); }

// Opens an entry that lstat showed as `want` (S_IFREG or S_IFDIR) through
// the path walker (never through a link, never blocking on a special file)
// and checks it is still that entry.
RgUniqueFd open_checked(const char* phone, const struct stat& seen, mode_t want) {
  RgUniqueFd fd;
  const int flags = O_RDONLY | (want == S_IFDIR ? O_DIRECTORY : 0);
  if (int e = rg_path_open(phone, flags, 0, kRgPathNoLinkedFile, &fd); e != 0) {
    errno = e;
    return RgUniqueFd();
  }
  struct stat now{};
  if (fstat(fd.get(), &now) != 0 || (now.st_mode & S_IFMT) != want || now.st_ino != seen.st_ino ||
      now.st_dev != seen.st_dev) {
    errno = ESTALE;
    return RgUniqueFd();
  }
  return fd;
}

int fix_owner_and_mode(int fd, const struct stat& st, uint32_t owner, mode_t mode) {
  int result = 0;
  if (st.st_uid != owner || st.st_gid != owner) {
    if (fchown(fd, owner, owner) != 0) result = -1;
  }
  if ((st.st_mode & 0777) != mode) {
    if (fchmod(fd, mode) != 0) result = -1;
  }
  return result;
}

}  // namespace

int rg_cmn_drv_pdb_check_directories() {
  int result = 0;
  for (const RgPdsOwnership& row : kPdsDirectories) {
    std::string path = host(row.path);
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
      // An existing folder is left as it is; anything else in its place
      // (a link, a file) cannot serve as the folder.
      if (!S_ISDIR(st.st_mode)) {
        rg_log_error("%s is not a directory", row.path);
        result = -1;
      }
      continue;
    }
    if (errno != ENOENT || mkdir(path.c_str(), kPdsDirMode) != 0) {
      result = -1;
      continue;
    }
    if (lstat(path.c_str(), &st) != 0) {
      result = -1;
      continue;
    }
    RgUniqueFd fd = open_checked(row.path, st, S_IFDIR);
    if (!fd.valid()) {
      result = -1;
      continue;
    }
    // The mode is set as well: mkdir's mode is cut by the umask.
    result |= fix_owner_and_mode(fd.get(), st, row.owner, kPdsDirMode);
  }
  if (result != 0) rg_log_error("Unable to validate PDS directories");
  return result;
}

int rg_cmn_drv_pdb_set_file_permissions() {
  int result = 0;
  for (const RgPdsOwnership& row : kPdsFiles) {
    std::string path = host(row.path);
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      result = -1;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      // Never follow a link planted in a folder other users can write.
      rg_log_error("%s is not a regular file, left alone", row.path);
      continue;
    }
    RgUniqueFd fd = open_checked(row.path, st, S_IFREG);
    if (!fd.valid()) {
      result = -1;
      continue;
    }
    result |= fix_owner_and_mode(fd.get(), st, row.owner, kPdsFileMode);
  }
  if (result != 0) rg_log_error("Error while validating PDS file permissions");
  return result;
}

int rg_cmn_drv_pdb_do_mount_rw() {
  if (platform::sys::mount(kPdsDevice, kPdsMountPoint, "ext2", kPdsRwMountFlags, "") != 0) {
    int e = errno;
    rg_log_error("Failed to mount pds rw, errno %d (%s)", e, std::strerror(e));
    // Only the partition already mounted read-write here lets the check go
    // on: the folder underneath must never receive the partition's files,
    // and a read-only mount is no read-write one.
    auto m = platform::mounts::device_mount_at(kPdsDevice, kPdsMountPoint);
    if (!m || m->read_only) {
      rg_log_error("pds is not mounted read-write, directories not checked");
      return -1;
    }
  }
  int result = rg_cmn_drv_pdb_check_directories();
  if (result >= 0) g_pdb_mounted_rw = true;
  return result;
}

int rg_cmn_drv_pdb_do_mount_ro() {
  if (platform::sys::mount(kPdsDevice, kPdsMountPoint, "ext2", MS_RDONLY, "") != 0) {
    int e = errno;
    rg_log_error("Failed to mount pds ro, errno %d (%s)", e, std::strerror(e));
    return -1;
  }
  return 0;
}

int rg_cmn_drv_pdb_do_unmount() {
  if (g_pdb_mounted_rw) {
    int r = rg_cmn_drv_pdb_set_file_permissions();
    if (r < 0) {
      rg_log_error("Failure while setting up pds file permissions");
      return r;
    }
  }
  if (platform::sys::umount(kPdsMountPoint) != 0) {
    int e = errno;
    rg_log_error("Failed to unmount pds, errno %d (%s)", e, std::strerror(e));
    return -1;
  }
  g_pdb_mounted_rw = false;
  return 0;
}

int rg_cmn_drv_pdb_set_update_marker(const char* op, std::string* failure, const char* file_word) {
  // Replaced whole, never written through what stands at its path: a link
  // or a FIFO planted there is refused instead of followed or waited on.
  const auto* text = reinterpret_cast<const uint8_t*>(kPdsUpdateMarkerText);
  RgReplaceResult r =
      rg_replace_file(kPdsUpdateMarker, std::span(text, kPdsUpdateMarkerSize), kPdsFileMode);
  if (r.ok()) return 0;
  char line[512];
  switch (r.failed) {
    case RgReplaceStep::kOpen:
      std::snprintf(line, sizeof line, "%s(%d) Failed to create %s file %s errno %d (%s)", op, __LINE__,
                    file_word, kPdsUpdateMarker, r.error, std::strerror(r.error));
      break;
    case RgReplaceStep::kClose:
      std::snprintf(line, sizeof line, "%s(%d) Failed to close PDS update file errno %d (%s)", op,
                    __LINE__, r.error, std::strerror(r.error));
      break;
    default:
      std::snprintf(line, sizeof line, "%s(%d) Failed to write PDS update file errno %d (%s)", op,
                    __LINE__, r.error, std::strerror(r.error));
      break;
  }
  rg_log_error("%s", line);
  if (failure != nullptr) *failure = line;
  return -1;
}

int RG_CMN_DRV_PDB_mount(uint32_t* status) {
  std::lock_guard lock(g_pdb_mu);
  *status = rg_cmn_drv_pdb_do_mount_rw() < 0 ? 1 : 0;
  return 0;
}

int RG_CMN_DRV_PDB_unmount(uint32_t* status) {
  std::lock_guard lock(g_pdb_mu);
  *status = rg_cmn_drv_pdb_do_unmount() < 0 ? 1 : 0;
  return 0;
}

int RG_CMN_DRV_PDB_mount_ro(uint32_t* status) {
  std::lock_guard lock(g_pdb_mu);
  *status = rg_cmn_drv_pdb_do_mount_ro() < 0 ? 1 : 0;
  return 0;
}

int RG_CMN_DRV_PDB_force_save(uint32_t* status) {
  *status = rg_cmn_drv_pdb_set_update_marker("RG_CMN_DRV_PDB_force_save") == 0 ? 0 : 1;
  return 0;
}

int RG_CMN_DRV_PDB_force_restore(uint32_t* status) {
  if (unlink(host(kPdsUpdateMarker).c_str()) != 0) {
    rg_log_error("Could not remove update file to force PDS restore.");
    *status = 1;
  } else {
    *status = 0;
  }
  return 0;
}

int RG_CMN_DRV_PDB_clean(uint32_t* status) {
  std::lock_guard lock(g_pdb_mu);
  rg_cmn_drv_pdb_do_unmount();
  // e2fsck must never run on a mounted partition.
  if (partition_mounted()) {
    rg_log_error("pds still mounted, file system check not run");
    *status = 1;
    return 0;
  }
  int r = platform::sys::run({kPdsE2fsck, "-y", "-f", kPdsDevice});
  if (r != 0) {
    rg_log_error("Could not run e2fsck, result %d", r);
    *status = 1;
    return 0;
  }
  r = rg_cmn_drv_pdb_do_mount_rw();
  if (r < 0) {
    *status = 1;
    return r;
  }
  if (rg_cmn_drv_pdb_set_update_marker("RG_CMN_DRV_PDB_clean") != 0) {
    // The clean leaves the partition unmounted, also when it fails here.
    rg_cmn_drv_pdb_do_unmount();
    *status = 1;
    return 0;
  }
  *status = rg_cmn_drv_pdb_do_unmount() < 0 ? 1 : 0;
  return 0;
}
