// Requests per second and round-trip times for a relayed request over
// loopback TCP, with 1 and with 32 concurrent clients, beside the same
// figures for a bare loopback echo server (the floor) measured in the same
// run.
//
//   rigd_bench [--requests N]   (N per client with one client; default 2000)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/rg_protocol.h"
#include "tools/rg_client.h"

// The parent's environment, which spawn copies so that each child inherits it plus its own extra
// settings.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr uint16_t kRelayedOpcode = 0x0050;  // outside the table: relayed
constexpr size_t kPayload = 16;

// Results of one measure run. They stay zero with ok false when any client failed, so ok has to be
// checked before the figures are divided or printed.
struct Figures {
  double per_second = 0;
  double median_us = 0;
  double p99_us = 0;
  bool ok = false;
};

// Starts argv[0] with stdout sent to the file `out` and returns the child's pid, or -1 if fork
// fails. execve does no PATH search, so argv[0] must be a path. The strings and pointer arrays are
// built before the fork, leaving the child only system calls to make.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& extra_env,
            const std::string& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // These arrays point into the strings of argv and env, so neither vector may change after this.
  // execve needs the null at the end of each.
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    dup2(null, 2);  // the daemon's log
    execve(av[0], av.data(), ev.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which exit would run and flush a second time.
    _exit(127);
  }
  return pid;
}

// Binds to port 0 so that the kernel picks an unused port, then reads the choice back. The socket
// is closed before returning, so that the daemon can bind the port itself.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The floor: reads whole messages and writes each straight back.
class EchoServer {
 public:
  // The socket is already listening when the constructor returns, so clients may connect at once.
  // The backlog of 64 holds the largest run's 32 clients even if they all connect before the first
  // accept.
  EchoServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<struct sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 64);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  // Shutdown makes the blocked accept4 fail, which ends accept_loop and lets join return.
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
  }
  uint16_t port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      int one = 1;
      // Without this, Nagle's algorithm could hold back small replies and inflate the floor's
      // round-trip times.
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The descriptor is captured by value because the detached thread outlives this loop pass.
      // It touches nothing of the EchoServer and closes the descriptor itself.
      std::thread([c] {
        for (;;) {
          auto m = rg_client_receive(c, 60000);
          if (!m) break;
          // Only the flags change. Tag and payload go back as received, which is what measure
          // compares.
          m->header.flags = static_cast<uint8_t>(kRgFlagResponse | kRgFlagData);
          uint8_t h[kRgHeaderSize];
          rg_header_encode(m->header, h);
          std::vector<uint8_t> out(h, h + kRgHeaderSize);
          out.insert(out.end(), m->payload.begin(), m->payload.end());
          if (!rg_client_write_all(c, out)) break;
        }
        ::close(c);
      }).detach();
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
};

// Runs one thread and one connection per client, each sending its next request only after the last
// reply. Every thread writes only its own samples slot, so the slots need no lock; the shared
// failure count is atomic.
Figures measure(uint16_t port, int clients, int per_client) {
  std::vector<std::vector<double>> samples(static_cast<size_t>(clients));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // The clock starts before the threads do, so requests per second includes connection set-up,
  // while the round-trip samples do not.
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      int fd = rg_client_connect_tcp("127.0.0.1", port);
      if (fd < 0) {
        ++failures;
        return;
      }
      // Filled with the client's number, so a reply delivered to the wrong client fails the
      // payload comparison.
      std::vector<uint8_t> payload(kPayload, static_cast<uint8_t>(c));
      auto& mine = samples[static_cast<size_t>(c)];
      mine.reserve(static_cast<size_t>(per_client));
      for (int i = 0; i < per_client; ++i) {
        auto t0 = Clock::now();
        // The tag wraps after 255, so request 256 uses 0 again. That is unambiguous because a
        // client has one request in flight.
        auto tag = static_cast<uint8_t>(i);
        if (!rg_client_send(fd, kRelayedOpcode, tag, 0, payload)) {
          ++failures;
          break;
        }
        auto m = rg_client_receive(fd, 30000);
        if (!m || m->header.tag != tag || m->payload != payload) {
          ++failures;
          break;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  Figures f;
  // One failure voids the whole run, so figures never come from a partial set. The empty check
  // also protects the indexing below.
  if (all.empty() || failures.load() != 0) return f;
  std::sort(all.begin(), all.end());
  f.per_second = static_cast<double>(all.size()) / wall;
  f.median_us = all[all.size() / 2];
  // With 2000 samples this is index 1980 and the median is index 1000; with a single sample both
  // are index 0.
  f.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  f.ok = true;
  return f;
}

// Polls by rereading the whole file every 10 ms until `text` appears or `ms` milliseconds pass. A
// file not yet created reads as empty, so the wait may begin before the child opens it.
bool wait_for(const std::string& path, const std::string& text, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    if (ss.str().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 2000;
  // Stopping one short of argc means a trailing --requests without a value is ignored. A value
  // atoi cannot parse gives 0, which is raised to 1.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--requests") == 0) requests = std::max(1, std::atoi(argv[i + 1]));
  }
  // A write to a connection the peer has closed then returns an error that can be counted, instead
  // of killing the benchmark.
  signal(SIGPIPE, SIG_IGN);
  char tmpl[] = "/tmp/rigd-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string root = tmpl;
  // Each name starts with a slash, so it is appended as text; joining with the path operator would
  // discard root.
  for (const char* d : {"/data/local/tmp", "/dev/socket", "/host"}) fs::create_directories(root + d);

  const std::string ready = root + "/host/bbsim.ready";
  pid_t bb = spawn({RIGD_BBSIM_BIN, root + "/dev/ttyUSB3"}, {}, ready);
  bool bb_up = wait_for(ready, "ready ", 5000);
  const uint16_t port = free_port();
  pid_t daemon = spawn({RIGD_INIT_SOCKET_BIN, root + "/dev/socket/local_rigd", RIGD_BIN},
                       {"RIGD_ROOT=" + root, "RIGD_TCP_PORT=" + std::to_string(port)},
                       root + "/host/rigd.out");
  // Ready once a request gets through.
  bool up = false;
  // Allows up to 200 tries with 25 ms pauses, and none if the simulator never reported ready. The
  // probe uses the measured opcode, so success shows that the whole relay path works.
  for (int i = 0; bb_up && i < 200 && !up; ++i) {
    int fd = rg_client_connect_tcp("127.0.0.1", port);
    if (fd >= 0) {
      up = rg_client_send(fd, kRelayedOpcode, 0, 0, {}) && rg_client_receive(fd, 5000).has_value();
      ::close(fd);
    }
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  int status = 0;
  if (!up) {
    std::fprintf(stderr, "rigd_bench: the daemon did not answer\n");
    status = 1;
  } else {
    EchoServer echo;
    std::printf("relayed request (%zu-byte payload) over loopback TCP; floor: bare echo server\n",
                kPayload);
    std::printf("%-8s %-6s %12s %12s %12s\n", "clients", "server", "requests/s", "median us",
                "p99 us");
    for (int clients : {1, 32}) {
      // By default the 32 clients send 125 requests each, 4000 in total, against 2000 for the
      // single client.
      int per_client = clients == 1 ? requests : std::max(1, requests / 16);
      // The two servers are measured one after the other, so their loads do not compete.
      Figures r = measure(port, clients, per_client);
      Figures e = measure(echo.port(), clients, per_client);
      if (!r.ok || !e.ok) {
        std::fprintf(stderr, "rigd_bench: a request failed with %d clients\n", clients);
        status = 1;
        break;
      }
      std::printf("%-8d %-6s %12.0f %12.1f %12.1f\n", clients, "rigd", r.per_second, r.median_us,
                  r.p99_us);
      std::printf("%-8d %-6s %12.0f %12.1f %12.1f\n", clients, "echo", e.per_second, e.median_us,
                  e.p99_us);
      // A relay twice as slow as the floor would show about 0.5 for requests per second and 2.0
      // for the times.
      std::printf("%-8d %-6s %12.3f %12.1f %12.1f   (rigd / echo)\n", clients, "ratio",
                  r.per_second / e.per_second, r.median_us / e.median_us, r.p99_us / e.p99_us);
    }
  }
  for (pid_t p : {daemon, bb}) {
    // A failed fork left -1 here, and kill(-1) would signal every process this user may signal.
    if (p > 0) {
      kill(p, SIGTERM);
      int st = 0;
      waitpid(p, &st, 0);
    }
  }
  // With the error_code overload, a failed clean-up neither throws nor changes the exit status.
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
