#include "server/rg_engine.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/unique_fd.h"
#include "server/rg_aux.h"
#include "server/rg_command_table.h"
#include "server/rg_listener.h"

namespace {

// How much of a command line is compared.
constexpr size_t kCmdlineRead = 256;

bool names_live_program(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
  RgUniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buf[kCmdlineRead];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  const std::string prefix = rg_program_path();
  if (n <= 0 || static_cast<size_t>(n) < prefix.size()) return false;
  return std::memcmp(buf, prefix.data(), prefix.size()) == 0;
}

// This process's id as the whole content of the locked pid file. The file
// is cut first: a shorter id must not leave digits of a longer one.
bool write_own_pid(int fd) {
  char text[16];
  int len = std::snprintf(text, sizeof text, "%d", static_cast<int>(getpid()));
  if (::ftruncate(fd, 0) != 0) return false;
  if (::pwrite(fd, text, static_cast<size_t>(len), 0) != len) return false;
  return ::fsync(fd) == 0;
}

void remove_stale_pid_file(const std::string& path) {
  ::unlink(path.c_str());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    rg_log("Successfully removed stale pid file");
  } else {
    rg_log_error("Unable to remove stale pid file");
  }
}

}  // namespace

std::string rg_program_path() {
#ifdef HANDSET_DEVICE_BUILD
  return kRgProgramPath;
#else
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return kRgProgramPath;
  return std::string(buf, static_cast<size_t>(n));
#endif
}

int rg_read_pid_file(const std::string& path) {
  // Never through a link, never stalled by a FIFO in its place.
  RgUniqueFd fd;
  if (rg_open_regular(path.c_str(), O_RDONLY, 0, &fd) != 0) return 0;
  char buf[64];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return 0;
  // Digits only: a sign would turn the liveness probe on a process group.
  ssize_t i = 0;
  while (i < n && (buf[i] < '0' || buf[i] > '9')) ++i;
  long long v = 0;
  bool any = false;
  for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
    any = true;
    v = v * 10 + (buf[i] - '0');
    if (v > INT_MAX) return 0;
  }
  return any ? static_cast<int>(v) : 0;
}

int rg_pid_lock() {
  const std::string path = platform::device_path(kRgPidFile);
  const int pid = rg_read_pid_file(path);
  if (pid != 0 && pid != getpid()) {
    if (::kill(pid, 0) == 0 || errno != ESRCH) return 1;
  }
  // Updated in place under its lock, which another instance shares, so it
  // is never replaced; but never written through a link or onto a special
  // file put in its place.
  RgUniqueFd fd;
  const int e = rg_path_open_file(kRgPidFile, O_RDWR | O_CREAT, 0644, kRgPathNoLinkedFile, &fd);
  if (e == kRgPathRefused || e == kRgPathSpecial || e == ELOOP) {
    rg_log_error("%s is not a regular file, running without a pid file", kRgPidFile);
  }
  if (e != 0) return 0;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    rg_log("Can't lock process, lock held by pid %d", rg_read_pid_file(path));
    return 0;
  }
  if (write_own_pid(fd.get())) ::flock(fd.get(), LOCK_UN);
  return 0;
}

int rg_engine_run(std::span<const RgOpcodeEntry> table) {
  if (rg_pid_lock() == 1) {
    rg_log_error("RIGD Process already running, exiting RIGD engine!");
    return -1;
  }
  rg_set_opcode_table(table);
  rg_aux_register_baseband_link();
  pthread_t tid;
  if (pthread_create(&tid, nullptr, rg_listener_thread, nullptr) != 0) {
    rg_log_error("could not create thread!");
    return -1;
  }
  rg_log("Created connection handler thread");
  pthread_join(tid, nullptr);
  return 0;
}

int rg_main() {
  const std::string path = platform::device_path(kRgPidFile);
  const int pid = rg_read_pid_file(path);
  if (pid != 0 && !names_live_program(pid)) remove_stale_pid_file(path);
  rg_log("Starting RIGD Task!");
  int status = rg_engine_run(rg_command_table());
  rg_log("RIGD Task exit, status = %d", status);
  return 0;
}
