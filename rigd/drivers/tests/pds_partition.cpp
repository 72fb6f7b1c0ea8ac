/*
 * Builds the device root and the ext2 partition that tests work on. An image file is created,
 * formatted with host tools and attached to a loop device, which is then bound to the partition's
 * device name. Mounting tests first move into a private mount namespace so that the host's mounts
 * stay as they are. The partition setup calls return an empty string on success and a reason
 * otherwise.
 */
#include "pds_partition.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "devroot/devroot.h"
#include "drivers/pds/pds.h"

#ifndef HANDSET_STANDIN_DIR
#error "HANDSET_STANDIN_DIR must name platform/standins"
#endif

namespace fs = std::filesystem;

namespace rigd_test {

// Returns the tool's exit code, 127 when it could not be started, and -1 when the pipe, fork or
// wait failed or a signal ended it. Output is appended, so the caller clears the string if needed.
int run_host_tool(const std::vector<std::string>& argv, std::string* output, bool stdout_only) {
  if (argv.empty()) return -1;
  int pipefd[2];
  // Close-on-exec drops the child's spare pipe ends; the copies dup2 makes on 1 and 2 stay open.
  if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(pipefd[1], 1);
    if (!stdout_only) {
      dup2(pipefd[1], 2);
    } else {
      int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0) dup2(null, 2);
    }
    setenv("PATH", "/usr/sbin:/sbin:/usr/bin:/bin", 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and buffered output inherited from the parent, which would
    // otherwise run or appear twice.
    _exit(127);
  }
  // The read loop would never see the end of the output while the parent itself held the write end
  // open.
  close(pipefd[1]);
  char buf[4096];
  // Drains the pipe before waiting: a tool with more output than the pipe holds would block, and
  // waitpid with it.
  for (;;) {
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output) output->append(buf, static_cast<size_t>(n));
  }
  close(pipefd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool enter_private_mount_namespace(std::string* why) {
  if (geteuid() != 0) {
    *why = "mount tests need root";
    return false;
  }
  if (unshare(CLONE_NEWNS) != 0) {
    *why = std::string("cannot make a private mount namespace: ") + std::strerror(errno);
    return false;
  }
  // A new namespace can still share mount events with the old one; making the tree private stops
  // mounts from spreading back to the host.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = std::string("cannot make mounts private: ") + std::strerror(errno);
    return false;
  }
  return true;
}

DeviceRoot::DeviceRoot() {
  char tmpl[] = "/tmp/rigd-root-XXXXXX";
  if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  platform::set_device_root_for_test(path_);
  fs::create_directories(path_ + "/pds");
}

DeviceRoot::~DeviceRoot() {
  // With an empty path the unmount below would name the host's own /pds.
  if (path_.empty()) return;
  // Whatever a test left mounted under the root goes first.
  for (int i = 0; i < 8; ++i) {
    // Mounts can be stacked, and each call takes off the top one. The first failure normally means
    // that nothing is mounted any more; removing the tree earlier would delete files inside the
    // partition.
    if (umount2((path_ + "/pds").c_str(), MNT_DETACH) != 0) break;
  }
  std::error_code ec;
  fs::remove_all(path_, ec);
}

bool install_standin(const std::string& root, const std::string& name, const std::string& phone_path) {
  std::error_code ec;
  // Joined as strings, because the path operator / would drop the root in front of an absolute
  // phone path.
  fs::path dst = root + phone_path;
  fs::create_directories(dst.parent_path(), ec);
  fs::copy_file(fs::path(HANDSET_STANDIN_DIR) / name, dst, fs::copy_options::overwrite_existing,
                ec);
  if (ec) return false;
  fs::permissions(dst, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, ec);
  return !ec;
}

std::string PdsPartition::create_private(const std::string& root, unsigned size_kib) {
  std::string why;
  if (!enter_private_mount_namespace(&why)) return why;
  return create(root, size_kib);
}

std::string PdsPartition::create(const std::string& root, unsigned size_kib) {
  std::string image = root + "/host/pds.img";
  std::error_code ec;
  fs::create_directories(root + "/host", ec);
  {
    std::ofstream f(image, std::ios::binary | std::ios::trunc);
    if (!f) return "cannot create " + image;
  }
  // Widened before multiplying, since 4194304 KiB * 1024 would wrap to 0 in 32 bits.
  fs::resize_file(image, static_cast<uintmax_t>(size_kib) * 1024, ec);
  if (ec) return "cannot size " + image;
  std::string out;
  // -F is needed because the target is a regular file and not a block device.
  if (run_host_tool({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", image}, &out) != 0) {
    return "mke2fs failed: " + out;
  }
  return attach(root, image);
}

// Also takes an existing image and keeps its contents. image_ is set last, so it names an image
// whose setup went through.
std::string PdsPartition::attach(const std::string& root, const std::string& image) {
  std::string why;
  if (!loop_.attach(image, &why)) return "no loop device: " + why;
  if (platform::blockdev::bind_block_device(kPdsDevice, loop_.path()) != 0) {
    return std::string("cannot bind the partition device: ") + std::strerror(errno);
  }
  if (!install_standin(root, "e2fsck", kPdsE2fsck)) return "cannot install the e2fsck stand-in";
  image_ = image;
  return "";
}

int PdsPartition::debugfs(const std::string& command, std::string* output) const {
  // Through the loop device, so no stale page cache sits between the
  // damage and the next mount.
  return run_host_tool({"debugfs", "-w", "-R", command, loop_.path()}, output);
}

}  // namespace rigd_test

namespace rigd_test {

bool PdsPartition::read_with_debugfs(const std::string& path_in_partition, std::string* bytes) const {
  // debugfs prints its banner on stderr, so taking stdout alone keeps it out of the file's bytes.
  bytes->clear();
  return run_host_tool({"debugfs", "-R", "cat " + path_in_partition, loop_.path()}, bytes, true) == 0;
}

}  // namespace rigd_test
