// The real daemon under floods of connections and of announced payloads,
// and with threads it cannot start: each costs one connection or one
// request, never the daemon. In the cross build the daemon runs under the
// emulator, with the 32-bit address space of the phone.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "server/rg_connection.h"
#include "server/rg_protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr int kStartMs = 30000;  // the emulated daemon starts slowly

// The two-operand command: 7 > 3 is 1. Pure computation, no device.
constexpr uint16_t kOpCompare = 0x0074;
const Bytes kSevenAboveThree = {0, 0, 0, 0, 0, 4, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 3};
const Bytes kTrue = {0, 0, 0, 0, 0, 1};

bool answered(int fd, uint8_t tag) {
  auto m = exchange(fd, kOpCompare, tag, kSevenAboveThree, 10000);
  return m && m->header.tag == tag && m->header.code == kRgCodeSuccess && m->payload == kTrue;
}

// Connections this side holds; all closed at the end.
class Connections {
 public:
  Connections() = default;
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;
  ~Connections() { close_all(); }
  void add(int fd) { fds_.push_back(fd); }
  const std::vector<int>& fds() const { return fds_; }
  void close_all() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
};

// The daemon has closed its end: the stream ends without data.
bool closed_by_daemon(int fd) {
  uint8_t b;
  return ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool closed_within(int fd, int timeout_ms) {
  struct pollfd p {fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1 && closed_by_daemon(fd);
}

size_t count_closed(const Connections& c) {
  size_t n = 0;
  for (int fd : c.fds()) n += closed_by_daemon(fd) ? 1 : 0;
  return n;
}

// Waits until `want` of the connections have been closed by the daemon
// and no more follow for a moment; the number closed then.
size_t settle_closed(const Connections& c, size_t want, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (count_closed(c) < want && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return count_closed(c);
}

// A field of /proc/<pid>/status ("Threads", "VmSize"), or -1.
long proc_status(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The daemon's thread count once it has stopped changing.
long settled_threads(pid_t pid) {
  long last = proc_status(pid, "Threads");
  int same = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (same < 6 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    long now = proc_status(pid, "Threads");
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

// A new client is answered once the daemon has let go of the old ones.
bool new_client_served(const Daemon& d, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (uint8_t tag = 1; Clock::now() < deadline; ++tag) {
    ClientFd c(d.connect_local());
    if (c.fd >= 0 && answered(c.fd, tag)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class Flood : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon_.wait_ready(kStartMs)) << daemon_.log(); }

  // Connects `n` clients on the local socket, sending `first` on each.
  void flood(Connections& c, int n, const Bytes& first = {}) {
    for (int i = 0; i < n; ++i) {
      int fd = daemon_.connect_local();
      ASSERT_GE(fd, 0) << "connection " << i << " of " << n << "\n" << daemon_.log();
      c.add(fd);
      // A refused connection may be closed before this arrives.
      if (!first.empty()) (void)::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    }
  }

  TempRoot root_;
  // malloc keeps to one arena, so the daemon's address space grows by what
  // its connections take, not by arenas reserved for new threads.
  Daemon daemon_{RIGD_BIN, root_, DaemonOptions{.extra_env = {"MALLOC_ARENA_MAX=1"}}};
};

// Past the bound and past the point where thread stacks of the default
// size fill a 32-bit address space.
constexpr int kIdleFlood = 600;
static_assert(kIdleFlood > static_cast<int>(kRgMaxClients));

TEST_F(Flood, IdleConnectionsPastTheBoundAreRefusedAndTheRestServed) {
  Connections idle;
  ASSERT_NO_FATAL_FAILURE(flood(idle, kIdleFlood));
  EXPECT_EQ(settle_closed(idle, kIdleFlood - kRgMaxClients, 30000), kIdleFlood - kRgMaxClients)
      << daemon_.log().substr(0, 4000);
  EXPECT_FALSE(daemon_.wait_exit(0));
  EXPECT_TRUE(daemon_.wait_for_text("connections already, refusing socket", 1000));
  // The connections kept are served.
  uint8_t tag = 1;
  for (int fd : idle.fds()) {
    if (closed_by_daemon(fd)) continue;
    EXPECT_TRUE(answered(fd, tag));
    if (++tag > 3) break;
  }
  idle.close_all();
  EXPECT_TRUE(new_client_served(daemon_, 10000)) << daemon_.log().substr(0, 4000);
  EXPECT_FALSE(daemon_.wait_exit(0));
}

// A few hundred clients that each announce the largest payload and send a
// little of it.
constexpr int kAnnouncers = 300;
constexpr size_t kSentOfPayload = 100;

TEST_F(Flood, AnnouncedPayloadsCostNothingUntilSent) {
  Bytes first = rg_client_frame(kOpCompare, 1, 0, {});
  RgHeader h = rg_header_decode(first.data());
  h.length = kRgMaxRequestPayload;
  rg_header_encode(h, first.data());
  first.resize(first.size() + kSentOfPayload, 0);
  const long size_before = proc_status(daemon_.pid(), "VmSize");

  Connections announcing;
  ASSERT_NO_FATAL_FAILURE(flood(announcing, kAnnouncers, first));
  EXPECT_EQ(settle_closed(announcing, kAnnouncers - kRgMaxClients, 30000),
            kAnnouncers - kRgMaxClients);
  EXPECT_FALSE(daemon_.wait_exit(0));
  // The address space the held connections take: their threads and what
  // they sent, far below what they announced. (The emulator and the
  // sanitizer reserve their spaces up front, so the size tells nothing.)
  if (!kSanitized && !programs_emulated()) {
    const long grown_kb = proc_status(daemon_.pid(), "VmSize") - size_before;
    EXPECT_LT(grown_kb, static_cast<long>(kRgMaxClients * (kRgMaxRequestPayload / 4) / 1024));
  }
  // One of them sends the rest and gets its answer: the length check of
  // the command refuses a payload of the wrong length.
  int full = -1;
  for (int fd : announcing.fds()) {
    if (!closed_by_daemon(fd)) {
      full = fd;
      break;
    }
  }
  ASSERT_GE(full, 0);
  const Bytes rest(kRgMaxRequestPayload - kSentOfPayload, 0);
  ASSERT_TRUE(rg_client_write_all(full, rest));
  auto m = rg_client_receive(full, 20000);
  ASSERT_TRUE(m) << daemon_.log().substr(0, 4000);
  EXPECT_EQ(m->header.tag, 1);
  EXPECT_EQ(m->header.code, kRgCodeInvalidLength);

  announcing.close_all();
  EXPECT_TRUE(new_client_served(daemon_, 10000));
  EXPECT_FALSE(daemon_.wait_exit(0));
}

TEST_F(Flood, PayloadPastTheCapEndsOnlyThatConnection) {
  ClientFd kept(daemon_.connect_local());
  ASSERT_TRUE(answered(kept.fd, 1));
  Bytes over = rg_client_frame(kOpCompare, 2, 0, {});
  RgHeader h = rg_header_decode(over.data());
  h.length = kRgMaxRequestPayload + 1;
  rg_header_encode(h, over.data());
  ClientFd c(daemon_.connect_local());
  ASSERT_TRUE(rg_client_write_all(c.fd, over));
  EXPECT_TRUE(closed_within(c.fd, 10000));
  EXPECT_TRUE(daemon_.wait_for_line(
      "RIGD ERROR:Out of memory - malloc failed resposne data size of " +
          std::to_string(kRgMaxRequestPayload + 1),
      2000));
  EXPECT_TRUE(answered(kept.fd, 3));
}

// Takes every task the user may still have: a process of that user starts
// threads until its process limit refuses one. Killing it gives them back.
class UserTasks {
 public:
  UserTasks(uid_t uid, rlim_t limit) {
    int p[2];
    if (::pipe(p) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(p[0]);
      struct rlimit r {limit, limit};
      if (setrlimit(RLIMIT_NPROC, &r) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(1);
      pthread_attr_t attr;
      pthread_attr_init(&attr);
      pthread_attr_setstacksize(&attr, 64 * 1024);
      pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
      pthread_t t;
      while (pthread_create(&t, &attr, [](void*) -> void* {
               for (;;) pause();
             }, nullptr) == 0) {
      }
      (void)!::write(p[1], "f", 1);
      for (;;) pause();
    }
    ::close(p[1]);
    char c = 0;
    full_ = pid_ > 0 && ::read(p[0], &c, 1) == 1;
    ::close(p[0]);
  }
  ~UserTasks() { release(); }
  UserTasks(const UserTasks&) = delete;
  UserTasks& operator=(const UserTasks&) = delete;
  bool full() const { return full_; }
  void release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool full_ = false;
};

// The daemon runs as a user of this test alone, with a process limit; the
// limit binds only users other than root.
constexpr rlim_t kUserTaskLimit = 100;

TEST(ThreadLimit, AThreadThatCannotStartCostsOneRequestOrOneConnection) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the daemon as another user, which needs root";
  TempRoot root;
  DaemonOptions opts;
  opts.uid = static_cast<uid_t>(41000 + getpid() % 20000);
  opts.nproc = kUserTaskLimit;
  Daemon d(RIGD_BIN, root, opts);
  ASSERT_TRUE(d.wait_ready(kStartMs)) << d.log();
  ClientFd c(d.connect_local());
  ASSERT_GE(c.fd, 0);
  ASSERT_TRUE(answered(c.fd, 1)) << d.log();
  ASSERT_GT(settled_threads(d.pid()), 0);
  UserTasks taken(opts.uid, kUserTaskLimit);
  ASSERT_TRUE(taken.full());

  // No command thread: the request gets the failure, the connection stays.
  auto m = exchange(c.fd, kOpCompare, 2, kSevenAboveThree, 10000);
  ASSERT_TRUE(m) << d.log();
  EXPECT_EQ(m->header.tag, 2);
  EXPECT_EQ(m->header.code, kRgCodeDriverFailure);
  EXPECT_EQ(m->payload,
            with_nul("Creating handler thread failed, status = 11 (Resource temporarily unavailable)"));

  // No client thread: that connection is closed, and the daemon goes on.
  ClientFd refused(d.connect_local());
  ASSERT_GE(refused.fd, 0);
  EXPECT_TRUE(closed_within(refused.fd, 10000));
  EXPECT_TRUE(d.wait_for_text("RIGD ERROR:Error creating client thread for connection socket: ", 2000));

  taken.release();
  EXPECT_TRUE(answered(c.fd, 3)) << d.log();
  ClientFd next(d.connect_local());
  ASSERT_GE(next.fd, 0) << d.log();
  EXPECT_TRUE(answered(next.fd, 4)) << d.log();
  EXPECT_FALSE(d.wait_exit(0));
}

}  // namespace
