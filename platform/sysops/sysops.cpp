/*
 * Carries out system-level operations: reboot, clock, mounts, kernel modules and child programs.
 * HANDSET_DEVICE_BUILD picks between real system calls and a host version that journals the
 * request to a log file and an observer. On the host, reboot, set_wall_clock and insmod then just
 * return 0, while mount and umount go ahead only in a private mount namespace and below the device
 * root. run and run_streamed pass through run_program to spawn, which forks, streams output and
 * enforces any deadline; the host's shell uses spawn directly.
 */
#include "sysops/sysops.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/reboot.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "devroot/devroot.h"

namespace platform::sys {
namespace {

#ifndef HANDSET_DEVICE_BUILD
std::mutex g_mu;
Observer g_observer;

// The host records what the phone would have done.
void journal(const std::string& line) {
  Observer obs;
  {
    std::lock_guard lock(g_mu);
    // Copied so the observer runs unlocked and may itself call set_observer or a journalled
    // operation.
    obs = g_observer;
  }
  std::string dir = device_path("/host");
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/sysops.log";
  // Append mode with one write per line puts each line at the current end even with several
  // writers, and O_NOFOLLOW refuses a log that is a symlink. If the open fails, the line still
  // reaches the observer.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    std::string l = line + "\n";
    ssize_t ignored = write(fd, l.data(), l.size());
    (void)ignored;
    close(fd);
  }
  if (obs) obs(line);
}
#else
void journal(const std::string&) {}
#endif

std::string join(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

// The character after the prefix must be '/', so with root "/tmp/r" the path "/tmp/r/data" matches
// but "/tmp/rx" does not. An empty root matches nothing.
[[maybe_unused]] bool under_root(const std::string& host_path) {
  std::string root = device_root();
  return !root.empty() && host_path.size() > root.size() &&
         host_path.compare(0, root.size(), root) == 0 && host_path[root.size()] == '/' &&
         host_path.find("/../") == std::string::npos;
}

// Milliseconds on the monotonic clock.
long long now_ms() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs a program; with `deadline_ms` >= 0 it is given that long in all
// (output read and exit), after which it and everything it started (its
// own process group) are killed and reaped, and -1 with ETIMEDOUT is
// returned.
int spawn(const std::string& path, const std::vector<std::string>& argv, const OutputSink* output,
          long long deadline_ms = -1) {
  const bool bounded = deadline_ms >= 0;
  const long long end = bounded ? now_ms() + deadline_ms : 0;
  int pipefd[2] = {-1, -1};
  if (output && pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    if (output) {
      close(pipefd[0]);
      close(pipefd[1]);
    }
    return -1;
  }
  if (pid == 0) {
    if (bounded) setpgid(0, 0);
    // dup2 leaves close-on-exec off on the copy, so stdout survives execv while the original pipe
    // ends close. stderr stays inherited.
    if (output) dup2(pipefd[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(path.c_str(), args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent; 127 is the shell's
    // code for a command that was not found.
    _exit(127);
  }
  // Set on both sides: a kill must not find the child not yet in its group.
  if (bounded) setpgid(pid, pid);
  bool expired = false;
  if (output) {
    // Otherwise the parent's own write end would keep read from ever reporting end of file.
    close(pipefd[1]);
    char buf[4096];
    for (;;) {
      if (bounded) {
        const long long left = end - now_ms();
        struct pollfd p {pipefd[0], POLLIN, 0};
        // Waits at most a second at a time, so the remaining time always fits poll's int; the loop
        // works out afresh what is left.
        int r = left > 0 ? poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) : 0;
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 && left <= 0) {
          expired = true;
          break;
        }
        if (r == 0) continue;
      }
      ssize_t n = read(pipefd[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // End of file comes once every process holding the write end has closed it, including any
      // the program started.
      if (n <= 0) break;
      (*output)(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
  }
  if (expired) {
    // The negative pid reaches the whole group; the second call covers a child that is not leading
    // a group of its own.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  int status = 0;
  for (;;) {
    // Polls while a deadline is pending; with no deadline, or after the kill, it blocks until the
    // child is reaped.
    pid_t r = waitpid(pid, &status, bounded && !expired ? WNOHANG : 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // Still running (bounded only).
    if (now_ms() >= end) {
      expired = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      continue;
    }
    usleep(10 * 1000);
  }
  if (expired) {
    // The group may outlive its leader: nothing it started is left behind.
    kill(-pid, SIGKILL);
    // Set after the kill, which may overwrite errno.
    errno = ETIMEDOUT;
    return -1;
  }
  // This is the raw wait status, not the exit code: exit code 3 comes back as 3 << 8 = 768.
  return status;
}

}  // namespace

#ifndef HANDSET_DEVICE_BUILD
void set_observer(Observer obs) {
  std::lock_guard lock(g_mu);
  g_observer = std::move(obs);
}
#endif

namespace {

// Scans from the last ')', so "42 (a) b) S 7" gives 7. Returns 0 on failure, which ends the
// caller's walk up the ancestors.
pid_t parent_of(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return 0;
  char buf[512];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
  const char* close = std::strrchr(buf, ')');
  int ppid = 0;
  if (close == nullptr || std::sscanf(close + 1, " %*c %d", &ppid) != 1) return 0;
  return ppid;
}

}  // namespace

// Returns false when no difference can be established, so the host's mount and umount refuse. A
// namespace is identified by the inode and device of its /proc entry.
bool in_private_mount_namespace() {
  struct stat self{};
  if (stat("/proc/self/ns/mnt", &self) != 0) return false;
  // Compared with init's namespace; where init's cannot be read (some
  // sandboxes hide it), with the nearest ancestor's that can: a process
  // that left its ancestors' namespace is in one of its own.
  for (pid_t pid = getppid(); pid > 0; pid = parent_of(pid)) {
    struct stat other{};
    std::string ns = "/proc/" + std::to_string(pid) + "/ns/mnt";
    if (stat(ns.c_str(), &other) != 0) {
      if (pid == 1) break;
      continue;
    }
    if (other.st_ino != self.st_ino || other.st_dev != self.st_dev) return true;
    if (pid == 1) break;
  }
  return false;
}

int reboot(RebootKind kind, const std::string& command) {
  const char* what = kind == RebootKind::kPowerOff ? "power-off"
                     : kind == RebootKind::kRestart ? "restart"
                                                    : "restart-with-command";
  journal(std::string("reboot ") + what + (command.empty() ? "" : " " + command));
#ifdef HANDSET_DEVICE_BUILD
  // The reboot system call does not flush file systems itself, so unwritten data would be lost
  // without this.
  sync();
  if (kind == RebootKind::kPowerOff) return ::reboot(RB_POWER_OFF);
  if (kind == RebootKind::kRestart) return ::reboot(RB_AUTOBOOT);
  // The library's reboot() takes no command string, so the restart with a command needs the raw
  // system call.
  return static_cast<int>(syscall(SYS_reboot, LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2,
                                  LINUX_REBOOT_CMD_RESTART2, command.c_str()));
#else
  return 0;
#endif
}

int set_wall_clock(const struct timespec& ts) {
  journal("set-clock " + std::to_string(static_cast<long long>(ts.tv_sec)));
#ifdef HANDSET_DEVICE_BUILD
  return clock_settime(CLOCK_REALTIME, &ts);
#else
  return 0;
#endif
}

int mount(const std::string& source, const std::string& target, const std::string& fstype,
          unsigned long flags, const std::string& data) {
  // Journalled before the host's checks, so a refused mount is recorded too.
  journal("mount " + source + " " + target + " " + fstype + " " + std::to_string(flags));
#ifdef HANDSET_DEVICE_BUILD
  return ::mount(source.c_str(), target.c_str(), fstype.c_str(), flags, data.c_str());
#else
  std::string host_target = device_path(target);
  // Both conditions are needed: the namespace keeps the mount out of the host's own table, and the
  // root check keeps it off paths outside the simulated phone.
  if (!in_private_mount_namespace() || !under_root(host_target)) {
    errno = EPERM;
    return -1;
  }
  return ::mount(device_path(source).c_str(), host_target.c_str(), fstype.c_str(), flags,
                 data.c_str());
#endif
}

int umount(const std::string& target) {
  journal("umount " + target);
#ifdef HANDSET_DEVICE_BUILD
  return ::umount(target.c_str());
#else
  std::string host_target = device_path(target);
  if (!in_private_mount_namespace() || !under_root(host_target)) {
    errno = EPERM;
    return -1;
  }
  return ::umount(host_target.c_str());
#endif
}

int insmod(const std::string& module_path, const std::string& params) {
  journal("insmod " + module_path + (params.empty() ? "" : " " + params));
#ifdef HANDSET_DEVICE_BUILD
  int fd = open(module_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // The kernel reads the module from the descriptor, which is needed only for the duration of this
  // call.
  int r = static_cast<int>(syscall(SYS_finit_module, fd, params.c_str(), 0));
  close(fd);
  return r;
#else
  return 0;
#endif
}

namespace {

int run_program(const std::vector<std::string>& argv, const OutputSink* sink,
                long long deadline_ms = -1) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  journal("run " + join(argv));
  // Only the file to execute is mapped; the program still sees argv[0] and its arguments as the
  // caller wrote them.
  std::string path = device_path(argv[0]);
#ifndef HANDSET_DEVICE_BUILD
  // 127 << 8 is the wait status for exit code 127, the same result spawn gives when execv fails,
  // so callers see one form for a missing program.
  if (!under_root(path) || access(path.c_str(), X_OK) != 0) return 127 << 8;
#endif
  return spawn(path, argv, sink, deadline_ms);
}

}  // namespace

int run(const std::vector<std::string>& argv, std::string* output) {
  // With no string to fill, the program writes to this process's own stdout. Otherwise output is
  // appended and earlier content kept.
  if (output == nullptr) return run_program(argv, nullptr);
  const OutputSink append = [output](const char* data, size_t n) { output->append(data, n); };
  return run_program(argv, &append);
}

int run_streamed(const std::vector<std::string>& argv, const OutputSink& sink) {
  return run_program(argv, &sink);
}

int run_streamed(const std::vector<std::string>& argv, const OutputSink& sink,
                 std::chrono::milliseconds deadline) {
  // A negative deadline means unlimited to spawn, so one already past is raised to 0 and expires
  // at once.
  return run_program(argv, &sink, std::max<long long>(0, deadline.count()));
}

int shell(const std::string& command_line) {
  journal("shell " + command_line);
#ifdef HANDSET_DEVICE_BUILD
  return std::system(command_line.c_str());
#else
  std::string sh = device_path("/system/bin/sh");
  if (!under_root(sh) || access(sh.c_str(), X_OK) != 0) return 127 << 8;
  // The command line stays a single argument, leaving quoting and expansion to the shell. The
  // result is a wait status, as std::system returns.
  return spawn(sh, {"sh", "-c", command_line}, nullptr);
#endif
}

}  // namespace platform::sys
