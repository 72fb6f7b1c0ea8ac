/*
 * Starts the programs under test as child processes on a temporary device root and follows them
 * through the files their output goes to. Daemon's constructor returns right after the fork, so
 * wait_ready() has to succeed before a test connects; it may restart the daemon on another port.
 * The waiting methods poll the log files again and again, and a destructor ends and reaps each
 * child. The logs lie inside the TempRoot, which therefore has to outlive the processes using it.
 */
#include "daemon_harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

// The emulator command of a cross build; test programs built without it run
// their programs directly.
#ifndef RIGD_EMULATOR
#define RIGD_EMULATOR ""
#endif

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A uid or nproc of 0 means leave as it is. The child exits with 126 when limits or ids cannot be
// set and 127 when the program cannot be executed, so the two can be told apart; a failed fork
// returns -1.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& out_path, const std::string& err_path, uid_t uid = 0,
            rlim_t nproc = 0) {
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(err, 2);
    struct rlimit limit {nproc, nproc};
    if (nproc != 0 && setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(126);
    // The order matters: after setuid gives up root, the calls that change the groups would be
    // refused.
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  ::close(out);
  ::close(err);
  return pid;
}

// The environment without the variables the tests set themselves.
std::vector<std::string> base_env() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string s = *e;
    // Without this, an inherited RIGD_ROOT would stand in the list ahead of the one start()
    // appends.
    if (s.rfind("RIGD_", 0) == 0 || s.rfind("ANDROID_SOCKET_", 0) == 0) continue;
    env.push_back(s);
  }
  return env;
}

// A file that cannot be opened reads as empty, so the polling loops can start before there is any
// output.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> words;
  std::istringstream in(s);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

int counter() {
  static int n = 0;
  return ++n;
}

}  // namespace

TempRoot::TempRoot() {
  char tmpl[] = "/tmp/rigd-test-XXXXXX";
  if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  for (const char* d : {"/data/local/tmp", "/data/local/k9t", "/data/property", "/dev/socket",
                        "/pds/misc", "/system/bin", "/host"}) {
    fs::create_directories(path_ + d);
  }
}

TempRoot::~TempRoot() {
  // The error_code form does not throw on a file that cannot be removed, which a destructor must
  // not do.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Without an emulator the result is just the program. The emulator setting is split at blanks, so
// it may carry options but no path with a blank in it.
std::vector<std::string> emulated(const std::string& program) {
  std::vector<std::string> cmd = split_words(RIGD_EMULATOR);
  cmd.push_back(program);
  return cmd;
}

bool programs_emulated() { return !split_words(RIGD_EMULATOR).empty(); }

uint16_t free_tcp_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free one, which getsockname then reports. The socket is closed
  // before the daemon binds, so another process can take the port in between; wait_ready() deals
  // with that. A result of 0 means failure.
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

Daemon::Daemon(const std::string& program, const TempRoot& root, DaemonOptions opts)
    : root_(root.path()), program_(program), opts_(std::move(opts)), pick_port_(opts_.port == 0) {
  start(program_, opts_);
}

void Daemon::start(const std::string& program, const DaemonOptions& opts) {
  port_ = pick_port_ ? free_tcp_port() : opts.port;
  // Every start gets a new log name, so after a restart wait_ready() does not find the lines of
  // the previous run.
  log_path_ = root_ + "/host/rigd-" + std::to_string(counter()) + ".log";
  std::vector<std::string> env = base_env();
  env.push_back("RIGD_ROOT=" + root_);
  env.push_back("RIGD_TCP_PORT=" + std::to_string(port_));
  for (const auto& e : opts.extra_env) env.push_back(e);
  std::vector<std::string> argv = emulated(program);
  if (opts.init_socket) {
    std::vector<std::string> wrapper = emulated(RIGD_INIT_SOCKET_BIN);
    wrapper.push_back(local_path());
    // The wrapper goes in front of the daemon's command and gets its own emulator prefix, giving:
    // emulator, wrapper, socket path, emulator, daemon.
    argv.insert(argv.begin(), wrapper.begin(), wrapper.end());
  }
  // The tree changes owner before the daemon starts, so that it can write there under its new uid.
  // lchown changes a symbolic link itself and not its target.
  if (opts.uid != 0) {
    std::error_code ec;
    int failed = ::chown(root_.c_str(), opts.uid, opts.uid);
    for (const auto& e : fs::recursive_directory_iterator(root_, ec)) {
      failed |= ::lchown(e.path().c_str(), opts.uid, opts.uid);
    }
    if (failed != 0) std::fprintf(stderr, "device root not handed to uid %u\n", opts.uid);
  }
  reaped_ = false;
  pid_ = spawn(argv, env, log_path_, log_path_ + ".err", opts.uid, opts.nproc);
}

void Daemon::stop() {
  // Once a child has been reaped its pid may belong to another process, so it must not be
  // signalled again.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    reaped_ = true;
  }
}

Daemon::~Daemon() { stop(); }

// All of standard error comes before all of standard output, so the position of a line says
// nothing about when it was written.
std::string Daemon::log() const { return read_file(log_path_ + ".err") + read_file(log_path_); }

bool Daemon::contains(const std::string& line) const {
  std::istringstream in(log());
  std::string l;
  while (std::getline(in, l)) {
    // Lines read "<priority>/RIGD: <text>".
    size_t at = l.find("/RIGD: ");
    // The marker is 7 characters long, and everything after it must equal the wanted line: "ready"
    // does not match a log line ending in "ready now". wait_for_text() is the one for partial
    // matches.
    if (at != std::string::npos && l.compare(at + 7, std::string::npos, line) == 0) return true;
  }
  return false;
}

bool Daemon::wait_for_line(const std::string& line, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    if (contains(line)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look, for a line written during the final sleep.
  return contains(line);
}

bool Daemon::wait_for_text(const std::string& part, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    if (log().find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return log().find(part) != std::string::npos;
}

bool Daemon::wait_ready(int timeout_ms) {
  // A port picked here can be taken by another test before the daemon binds
  // it: start again on another one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The timeout applies to each attempt, so three attempts can take three times as long. The
    // waiting line alone is not enough: for a port picked here, the log must also be free of the
    // bind error. A port fixed by the options is not retried.
    if (!wait_for_line("RIGD: Waiting for incoming connection request", timeout_ms)) return false;
    if (!pick_port_ || !contains("RIGD ERROR:Failed to bind to socket")) return true;
    stop();
    std::error_code ec;
    // The daemon was killed with SIGKILL and could not clean up, so its pid file is removed before
    // the next start.
    fs::remove(root_ + "/data/local/tmp/ap_rigd.pid", ec);
    start(program_, opts_);
  }
  return false;
}

// Returns the raw waitpid status, to be read with WIFEXITED and the like, or nothing if the child
// still runs at the deadline. A timeout of 0 still checks once.
std::optional<int> Daemon::wait_exit(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return st;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int Daemon::connect_tcp(const std::string& host) const {
  return rg_client_connect_tcp(host, port_);
}

int Daemon::connect_local() const { return rg_client_connect_local(local_path()); }

Baseband::Baseband(const TempRoot& root) {
  std::string ready = root.host("/host/bbsim.ready");
  std::vector<std::string> argv = emulated(RIGD_BBSIM_BIN);
  argv.push_back(root.host("/dev/ttyUSB3"));
  // The program's standard output goes to the ready file, so the "ready " line the loop waits for
  // is simply its first output. If it does not come within 5 seconds, ready_ is not set.
  pid_ = spawn(argv, base_env(), ready,
               root.host("/host/bbsim.log"));
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    if (read_file(ready).rfind("ready ", 0) == 0) {
      ready_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Baseband::~Baseband() {
  // A failed fork leaves -1 here, and kill with -1 would signal every process the test is allowed
  // to reach.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
}

// An empty result means either that sending failed or that no message was received.
std::optional<RgClientMessage> exchange(int fd, uint16_t opcode, uint8_t tag,
                                        std::span<const uint8_t> payload, int timeout_ms,
                                        uint8_t req_flags) {
  if (!rg_client_send(fd, opcode, tag, req_flags, payload)) return std::nullopt;
  return rg_client_receive(fd, timeout_ms);
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> with_nul(const std::string& s) {
  std::vector<uint8_t> b = bytes_of(s);
  b.push_back(0);
  return b;
}
