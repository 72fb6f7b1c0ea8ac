// Real daemon processes for the tests: a private device root, the daemon
// started as init would start it, and a few client helpers.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/rg_client.h"

// A device root under /tmp with the folders the daemon uses; removed at the
// end.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const std::string& path() const { return path_; }
  std::string host(const std::string& phone_path) const { return path_ + phone_path; }

 private:
  std::string path_;
};

// A client connection, closed at the end of the test.
struct ClientFd {
  int fd;
  explicit ClientFd(int f) : fd(f) {}
  ~ClientFd() {
    if (fd >= 0) ::close(fd);
  }
  ClientFd(const ClientFd&) = delete;
  ClientFd& operator=(const ClientFd&) = delete;
};

// A TCP port nothing listens on right now.
uint16_t free_tcp_port();

struct DaemonOptions {
  bool init_socket = true;
  uint16_t port = 0;  // 0: a free one
  std::vector<std::string> extra_env;
  // Not 0: the daemon runs under this user and group id, and the device
  // root is handed to it (resource limits per user bind only other users).
  uid_t uid = 0;
  // Not 0: the process limit of that user, for the daemon's threads.
  unsigned long nproc = 0;
};

// A cross-built test runs its programs through the build's emulator:
// the command that runs `program`.
std::vector<std::string> emulated(const std::string& program);
// True when the programs run under an emulator.
bool programs_emulated();

class Daemon {
 public:
  Daemon(const std::string& program, const TempRoot& root, DaemonOptions opts = {});
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // True once the log shows the accept loop waiting.
  bool wait_ready(int timeout_ms = 10000);
  // The exit status (as waitpid gives it), or none while it still runs.
  std::optional<int> wait_exit(int timeout_ms);
  bool contains(const std::string& line) const;  // some log line equals it
  std::string log() const;
  bool wait_for_line(const std::string& line, int timeout_ms);
  bool wait_for_text(const std::string& part, int timeout_ms);

  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }
  std::string local_path() const { return root_ + "/dev/socket/local_rigd"; }
  int connect_tcp(const std::string& host = "127.0.0.1") const;
  int connect_local() const;

 private:
  void start(const std::string& program, const DaemonOptions& opts);
  void stop();

  std::string root_;
  std::string program_;
  DaemonOptions opts_;
  bool pick_port_ = false;
  std::string log_path_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool reaped_ = false;
};

// A started stand-in engine on root/dev/ttyUSB3; stopped at the end.
class Baseband {
 public:
  explicit Baseband(const TempRoot& root);
  ~Baseband();
  Baseband(const Baseband&) = delete;
  Baseband& operator=(const Baseband&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Sends one request and returns the next message on the connection.
std::optional<RgClientMessage> exchange(int fd, uint16_t opcode, uint8_t tag,
                                        std::span<const uint8_t> payload, int timeout_ms = 5000,
                                        uint8_t req_flags = 0);

std::vector<uint8_t> bytes_of(const std::string& s);
std::vector<uint8_t> with_nul(const std::string& s);
