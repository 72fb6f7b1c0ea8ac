// The daemon as a process: start-up and the pid file, both sockets, the
// connection rules, dispatch and the relay to the baseband stand-in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "drivers/tests/phone_files.h"
#include "server/rg_protocol.h"
#include "test_daemon_ops.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Fd = ClientFd;

// Gives the first line without its newline. A file that can't be opened, or is empty, gives an
// empty string, so a missing pid file shows up as a failed comparison.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

void write_text(const std::string& path, const std::string& s) {
  rigd_test::write_phone_file(path, s);
}

// ---- start-up ----

TEST(StartUp, SecondInstanceExitsWithoutOpeningASocket) {
  // Both daemons share this root and therefore the pid file path, which is what makes the second
  // one meet the first.
  TempRoot root;
  Daemon first(RIGD_BIN, root);
  ASSERT_TRUE(first.wait_ready()) << first.log();
  EXPECT_EQ(read_text(root.host("/data/local/tmp/ap_rigd.pid")), std::to_string(first.pid()));

  Daemon second(RIGD_BIN, root);
  // None comes back if the process still runs after 10 seconds, so a second instance that went on
  // serving fails at the next assertion.
  auto status = second.wait_exit(10000);
  ASSERT_TRUE(status) << second.log();
  EXPECT_TRUE(WIFEXITED(*status));
  // The process exits with 0 even though its log line below reports status -1; the two values are
  // checked separately.
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(second.contains("RIGD ERROR:RIGD Process already running, exiting RIGD engine!"))
      << second.log();
  EXPECT_TRUE(second.contains("RIGD: RIGD Task exit, status = -1"));
  // Absence checks pass for any text the daemon doesn't print, so these strings have to follow the
  // daemon's wording letter for letter, odd spelling included. find() looks for a part of the log,
  // where contains() wants a whole line.
  EXPECT_EQ(second.log().find("Listening for RIGD clients"), std::string::npos);
  EXPECT_EQ(second.log().find("Succesfully create RIGD socket"), std::string::npos);

  // The first one still serves and still owns the pid file.
  Fd c(first.connect_tcp());
  ASSERT_GE(c.fd, 0);
  auto m = exchange(c.fd, 0x0fff, 3, {});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.tag, 3);
  EXPECT_EQ(read_text(root.host("/data/local/tmp/ap_rigd.pid")), std::to_string(first.pid()));
}

// What stands in the pid file before start-up.
struct PidCase {
  const char* name;
  // A function instead of a ready string: the suite's parameters are built at program start, and a
  // process created that early could be gone, or its id reused, when the test runs.
  std::string (*content)();
  // Compared for equality with the log check, so false demands that the removal message is absent.
  bool removed_as_stale;
};
// gtest finds this by argument-dependent lookup and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const PidCase& c, std::ostream* os) { *os << c.name; }

// Yields an id that no longer names a process. The waitpid matters: an unreaped child stays in the
// process table as a zombie, and its id would still count as existing.
std::string dead_pid() {
  pid_t p = fork();
  // _exit leaves out the exit handlers and the stdio buffers copied from the test process.
  if (p == 0) _exit(0);
  int st = 0;
  waitpid(p, &st, 0);
  return std::to_string(p);
}
// A live process that is not the daemon (pid reuse after a restart).
pid_t g_other = -1;
// The id is also kept in g_other so that the test body can kill and reap the process. The 30
// seconds of sleep bound its life if that never happens.
std::string other_program_pid() {
  g_other = fork();
  if (g_other == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // exec'd by now
  return std::to_string(g_other);
}
// With no number there is no process to look up, so this case expects no removal message, yet the
// daemon's id must still replace the text.
std::string garbage() { return "not a number\n"; }

class PidFile : public ::testing::TestWithParam<PidCase> {};

// Plants the case's content, starts a daemon on the same root and expects the daemon's own id in
// the file whatever stood there before.
TEST_P(PidFile, ReplacedByTheNewInstance) {
  const PidCase& c = GetParam();
  TempRoot root;
  const std::string pid_path = root.host("/data/local/tmp/ap_rigd.pid");
  // A longer text first: the new id must not leave digits of it behind.
  write_text(pid_path, c.content() + "          ");
  Daemon d(RIGD_BIN, root);
  ASSERT_TRUE(d.wait_ready()) << d.log();
  EXPECT_EQ(d.contains("RIGD: Successfully removed stale pid file"), c.removed_as_stale)
      << d.log();
  EXPECT_EQ(read_text(pid_path), std::to_string(d.pid()));
  // Set only by other_program_pid. The reset to -1 keeps the next parameter, which runs in the
  // same test process, from signalling an id that was already reaped.
  if (g_other > 0) {
    ::kill(g_other, SIGKILL);
    int st = 0;
    waitpid(g_other, &st, 0);
    g_other = -1;
  }
}

// The lambda turns the case name into the last part of the test name. gtest wants these unique and
// made of letters, digits and underscores, which a new case's name has to respect.
INSTANTIATE_TEST_SUITE_P(StartUp, PidFile,
                         ::testing::Values(PidCase{"DeadProcess", dead_pid, true},
                                           PidCase{"OtherProgram", other_program_pid, true},
                                           PidCase{"NoNumber", garbage, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(StartUp, TcpPortTakenLeavesTheLocalSocketAndWithoutItTheDaemonEnds) {
  // A listening socket on the port makes the daemon's bind fail.
  int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  uint16_t port = 0;
  // The port is only known to be free at the moment of the call, so another process can take it
  // before the bind. A failed bind sets port back to 0 and the loop tries another, at most 20
  // times; a port other than 0 afterwards means busy holds it.
  for (int i = 0; i < 20 && port == 0; ++i) {
    port = free_tcp_port();
    a.sin_port = htons(port);
    if (bind(busy, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) port = 0;
  }
  ASSERT_NE(port, 0);
  ASSERT_EQ(listen(busy, 1), 0);
  // Declared before both daemons, so it is destroyed after them and the port stays taken while
  // they run.
  Fd hold(busy);

  TempRoot root;
  {
    // The inner block destroys this daemon before the next one starts on the same root. With both
    // alive, the second would end because of the pid file and not because of its sockets.
    Daemon local_only(RIGD_BIN, root, {.init_socket = true, .port = port, .extra_env = {}});
    ASSERT_TRUE(local_only.wait_ready()) << local_only.log();
    EXPECT_TRUE(local_only.contains("RIGD ERROR:Failed to bind to socket"));
    Fd c(local_only.connect_local());
    ASSERT_GE(c.fd, 0);
    EXPECT_TRUE(exchange(c.fd, 0x0fff, 1, {}));
  }
  // No init socket and a taken port leave nothing to listen on. The log then reports status 0,
  // where the second instance in the test above reports -1.
  Daemon none(RIGD_BIN, root, {.init_socket = false, .port = port, .extra_env = {}});
  auto status = none.wait_exit(10000);
  ASSERT_TRUE(status) << none.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_TRUE(none.contains("RIGD: RIGD Task exit, status = 0")) << none.log();
  // The errno value follows this text, so it is searched as a part of the log; contains() would
  // need the whole line.
  EXPECT_TRUE(none.log().find("RIGD ERROR:Failed to create socket, errno = ") != std::string::npos);
}

// ---- sockets and connections (test table) ----

class TestDaemon : public ::testing::Test {
 protected:
  // A failed assertion in SetUp makes gtest skip the test body, so the tests below can rely on a
  // daemon that accepts connections.
  void SetUp() override { ASSERT_TRUE(daemon_.wait_ready()) << daemon_.log(); }
  // Must stay above daemon_: members are built in order of declaration and daemon_ is given this
  // root. They are destroyed in reverse, so the root outlives the daemon.
  TempRoot root_;
  Daemon daemon_{RIGD_TEST_DAEMON_BIN, root_};
};

TEST_F(TestDaemon, BothSocketsServeTheSameProtocol) {
  Fd tcp(daemon_.connect_tcp());
  Fd local(daemon_.connect_local());
  ASSERT_GE(tcp.fd, 0);
  ASSERT_GE(local.fd, 0);
  const Bytes payload = {1, 2, 3, 4, 5};
  // The same checks run over TCP and over the local socket: tag and opcode come back as sent, and
  // the payload returns unchanged.
  for (int fd : {tcp.fd, local.fd}) {
    auto m = exchange(fd, kOpEcho, 0x21, payload);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.flags, 0x82);
    EXPECT_EQ(m->header.tag, 0x21);
    EXPECT_EQ(m->header.opcode, kOpEcho);
    EXPECT_EQ(m->header.code, 6);
    EXPECT_EQ(m->payload, payload);
  }
}

TEST_F(TestDaemon, SeveralClientsAtOnce) {
  constexpr int kClients = 8;
  constexpr int kRequests = 20;
  // The threads count good answers and leave the verdict to the main thread, since a fatal gtest
  // assertion would only leave the lambda it stands in.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      // Odd clients use the local socket and even ones TCP, four of each. A client that can't
      // connect returns early and leaves the total 20 short of 160.
      int fd = c % 2 ? daemon_.connect_local() : daemon_.connect_tcp();
      if (fd < 0) return;
      for (int i = 0; i < kRequests; ++i) {
        // The tags are the same in each client, so the client number goes into the payload: an
        // answer delivered to the wrong connection has a matching tag but a different first byte.
        Bytes p = {static_cast<uint8_t>(c), static_cast<uint8_t>(i)};
        auto m = exchange(fd, kOpEcho, static_cast<uint8_t>(i), p);
        if (m && m->header.tag == i && m->payload == p) ++good;
      }
      ::close(fd);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kClients * kRequests);
}

TEST_F(TestDaemon, SplitAndBackToBackRequests) {
  Fd c(daemon_.connect_tcp());
  ASSERT_GE(c.fd, 0);
  // One request a byte at a time.
  Bytes frame = rg_client_frame(kOpEcho, 9, 0, Bytes{7, 8, 9});
  // The pauses make it likely that the bytes arrive in separate reads, so the daemon has to put
  // both header and payload together from short pieces.
  for (uint8_t b : frame) {
    ASSERT_TRUE(rg_client_write_all(c.fd, {&b, 1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto m = rg_client_receive(c.fd, 5000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.tag, 9);
  EXPECT_EQ(m->payload, (Bytes{7, 8, 9}));
  // Three in one write, the middle one empty: answered in order.
  Bytes all;
  for (uint8_t tag : {1, 2, 3}) {
    // Tag 2 has no payload, so its header is followed directly by the header of tag 3. The
    // expected lengths are 1, 0, 1.
    Bytes p = tag == 2 ? Bytes{} : Bytes{tag};
    Bytes f = rg_client_frame(kOpEcho, tag, 0, p);
    all.insert(all.end(), f.begin(), f.end());
  }
  ASSERT_TRUE(rg_client_write_all(c.fd, all));
  // The three frames may reach the daemon in a single read. Taking more than one request's length
  // from the stream would lose the start of the next and break this order.
  for (uint8_t tag : {1, 2, 3}) {
    auto r = rg_client_receive(c.fd, 5000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.tag, tag);
    EXPECT_EQ(r->header.length, tag == 2 ? 0u : 1u);
  }
}

TEST_F(TestDaemon, ClientLeavingMidRequestIsDroppedAndOthersAreServed) {
  {
    // The end of this block closes the socket, so the daemon, still owed 7 of the 10 payload
    // bytes, meets the end of the stream.
    Fd quitter(daemon_.connect_tcp());
    ASSERT_GE(quitter.fd, 0);
    Bytes frame = rg_client_frame(kOpEcho, 1, 0, Bytes(10, 0xaa));
    frame.resize(kRgHeaderSize + 3);  // the header announces 10, 3 arrive
    ASSERT_TRUE(rg_client_write_all(quitter.fd, frame));
  }
  // The daemon notices the closed connection in its own time, so both log checks wait instead of
  // looking once.
  EXPECT_TRUE(daemon_.wait_for_line("RIGD ERROR:Read payload data failed", 5000)) << daemon_.log();
  EXPECT_TRUE(daemon_.wait_for_text("from the client list", 5000));
  Fd other(daemon_.connect_tcp());
  auto m = exchange(other.fd, kOpEcho, 2, Bytes{1});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.tag, 2);
}

TEST_F(TestDaemon, AbsurdLengthEndsTheConnectionWithoutAnswer) {
  Fd c(daemon_.connect_tcp());
  RgHeader h;
  h.opcode = kOpEcho;
  // As a signed 32-bit number this is 4294967280 - 4294967296 = -16, the size in the log line
  // expected below.
  h.length = 0xFFFFFFF0u;
  uint8_t w[kRgHeaderSize];
  rg_header_encode(h, w);
  // Only the header is sent, so the daemon has to decide from the announced length without a
  // single payload byte.
  ASSERT_TRUE(rg_client_write_all(c.fd, {w, sizeof w}));
  EXPECT_FALSE(rg_client_receive(c.fd, 5000));
  uint8_t byte;
  // An empty result from the receive above doesn't tell silence from a closed connection; a read
  // that returns 0 does.
  EXPECT_EQ(::read(c.fd, &byte, 1), 0);  // closed by the daemon
  EXPECT_TRUE(daemon_.contains("RIGD ERROR:Out of memory - malloc failed resposne data size of -16"));
  Fd other(daemon_.connect_tcp());
  EXPECT_TRUE(exchange(other.fd, kOpEcho, 1, {}));
}

TEST_F(TestDaemon, LargeResponseArrivesWhole) {
  Fd c(daemon_.connect_local());
  Bytes big(3 * 1024 * 1024);
  // The low byte of i * 7 runs through all 256 values before it repeats (i = 37 gives 259, stored
  // as 3), so a lost or shifted piece of the 3 MiB shows up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  // Sending from a second thread lets this one read meanwhile, so full socket buffers in both
  // directions can't leave the two sides waiting for each other.
  std::thread sender([&] { rg_client_send(c.fd, kOpEcho, 5, 0, big); });
  auto m = rg_client_receive(c.fd, 20000);
  sender.join();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.length, big.size());
  EXPECT_TRUE(m->payload == big);
}

// ---- dispatch ----

TEST_F(TestDaemon, EngineModeRefusalAndMissingHandler) {
  Fd c(daemon_.connect_tcp());
  // A fresh daemon is in mode 1 and this opcode asks for mode 2, so the answer is code 3 with an
  // empty body. The log line names both modes.
  auto refused = exchange(c.fd, kOpSuspendOnly, 1, Bytes{1});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->header.flags, 0x84);
  EXPECT_EQ(refused->header.code, 3);
  EXPECT_EQ(refused->header.length, 0u);
  EXPECT_TRUE(daemon_.contains("RIGD ERROR:RIGD Mode Error!  Current mode = 1, rigd mode = 2"));
  // Suspend variant 6 is not mode 2 either.
  ASSERT_TRUE(exchange(c.fd, kOpSetMode, 2, Bytes{6}));
  EXPECT_EQ(exchange(c.fd, kOpSuspendOnly, 3, Bytes{1})->header.code, 3);
  ASSERT_TRUE(exchange(c.fd, kOpSetMode, 4, Bytes{2}));
  // Same opcode and payload as the two refused requests; the changed mode alone turns code 3 into
  // code 6.
  auto allowed = exchange(c.fd, kOpSuspendOnly, 5, Bytes{1});
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->header.code, 6);

  // The flags are 0x84 as for the mode refusal, so the code is what tells the two apart: 3 for the
  // mode, 4 here.
  auto missing = exchange(c.fd, kOpMissing, 6, {});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->header.flags, 0x84);
  EXPECT_EQ(missing->header.code, 4);
  EXPECT_TRUE(daemon_.contains("RIGD ERROR:Opcode 0x0105 was not found"));
}

TEST_F(TestDaemon, TimeOutIsAnsweredOnceAndTheConnectionGoesOn) {
  Fd c(daemon_.connect_tcp());
  auto start = std::chrono::steady_clock::now();
  auto m = exchange(c.fd, kOpSlow, 0x31, Bytes{1});
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.tag, 0x31);
  EXPECT_EQ(m->header.code, 0x8c);
  EXPECT_EQ(m->header.flags, 0x86);
  EXPECT_EQ(m->payload, with_nul("Handler thread timed out, time out = 1 seconds"));
  // An answer earlier than the handler's own run time shows that the time-out was reported while
  // the handler was still busy, not after it had finished.
  EXPECT_LT(waited, std::chrono::milliseconds(kSlowHandlerMs));
  // The next request is served while the slow handler still runs...
  auto next = exchange(c.fd, kOpEcho, 0x32, Bytes{2});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->header.tag, 0x32);
  // ...and its late answer never reaches the connection.
  EXPECT_TRUE(daemon_.wait_for_line(
      "RIGD ERROR:Error, tried to send RIGD response for a request marked to be deleted. Setting "
      "header to indicate no response required",
      kSlowHandlerMs + 2000));
  // Checked after the log line above has appeared: by then the handler has tried to answer, so
  // silence here means the answer was dropped and is not merely still on its way.
  EXPECT_FALSE(rg_client_receive(c.fd, 300));
  // This message writes the opcode with five hex digits, the "was not found" message with four.
  // contains() compares whole lines, so the difference counts.
  EXPECT_TRUE(daemon_.contains("RIGD: Delete RIGD request for RIGD opcode 0x00102"));
}

TEST_F(TestDaemon, NoResponseBitRunsTheHandlerSilently) {
  Fd c(daemon_.connect_tcp());
  ASSERT_TRUE(rg_client_send(c.fd, kOpSetMode, 1, kRgReqNoResponse, Bytes{2}));
  ASSERT_TRUE(rg_client_send(c.fd, kOpMissing, 2, kRgReqNoResponse, {}));  // failure too
  // exchange() returns the next message on the connection, so tag 3 here shows that neither silent
  // request was answered before it, not even the one that fails.
  auto m = exchange(c.fd, kOpSuspendOnly, 3, Bytes{1});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.tag, 3);
  EXPECT_EQ(m->header.code, 6);  // the silent request did set the mode
}

TEST_F(TestDaemon, UnsolicitedReachesEveryClient) {
  Fd a(daemon_.connect_tcp()), b(daemon_.connect_local()), c(daemon_.connect_tcp());
  // Every client is listed once it has been served.
  for (int fd : {a.fd, b.fd, c.fd}) ASSERT_TRUE(exchange(fd, kOpEcho, 1, {}));
  ASSERT_TRUE(rg_client_send(a.fd, kOpBroadcast, 0x44, 0, Bytes{0xbe, 0xef}));
  // The sender gets a copy as well. Tag 0 and flags 0x83 set it apart from an answer, which would
  // carry the request's 0x44.
  for (int fd : {a.fd, b.fd, c.fd}) {
    auto u = rg_client_receive(fd, 5000);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->header.flags, 0x83);
    EXPECT_EQ(u->header.tag, 0);
    EXPECT_EQ(u->header.opcode, kOpBroadcast);
    EXPECT_EQ(u->payload, (Bytes{0xbe, 0xef}));
  }
  // The sender's own answer comes second, behind its copy of the broadcast, so the order of these
  // reads matters.
  auto own = rg_client_receive(a.fd, 5000);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->header.flags, 0x82);
  EXPECT_EQ(own->header.tag, 0x44);
  // A client that asked for nothing gets the one copy and no answer meant for the sender.
  EXPECT_FALSE(rg_client_receive(b.fd, 200));
}

TEST_F(TestDaemon, ClientThatNeverReadsIsDroppedAndHoldsUpNoOne) {
  using Clock = std::chrono::steady_clock;
  Fd stuck(daemon_.connect_local()), sender(daemon_.connect_local());
  for (int fd : {stuck.fd, sender.fd}) ASSERT_TRUE(exchange(fd, kOpEcho, 1, {}));
  // Far more than the silent client's socket holds; the sender keeps
  // reading its own copy and answer.
  const Bytes big(4u * 1024u * 1024u, 0x5a);
  std::atomic<int> sender_got{0};
  ASSERT_TRUE(rg_client_send(sender.fd, kOpBroadcast, 0x31, 0, big));
  // Two messages are due, the broadcast copy and the answer, each with the full payload. Without
  // this thread the sender would itself be a client that doesn't read.
  std::thread drain([&] {
    for (int i = 0; i < 2; ++i) {
      auto m = rg_client_receive(sender.fd, 10000);
      if (m && m->payload == big) ++sender_got;
    }
  });
  // Leaves time for the silent client's socket to fill, yet stays well inside the 2000 ms after
  // which the daemon drops it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // While the broadcast waits on the silent client, a new client is
  // accepted and answered at once.
  const auto start = Clock::now();
  Fd late(daemon_.connect_tcp());
  auto m = exchange(late.fd, kOpEcho, 2, Bytes{7}, 1500);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, Bytes{7});
  // 300 ms of pause plus at most 1000 ms ends before the 2000 ms limit, so a daemon that accepted
  // nobody until the drop would fail here.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  drain.join();
  EXPECT_EQ(sender_got.load(), 2);
  EXPECT_TRUE(daemon_.wait_for_text("took no unsolicited response within 2000 ms, dropped", 5000))
      << daemon_.log();
  // The dropped client's connection ends once it reads what had arrived.
  uint8_t buf[65536];
  ssize_t r = 0;
  const auto until = Clock::now() + std::chrono::seconds(5);
  // Reads away what was buffered before the drop. The loop ends with 0 at the end of the stream;
  // if data still comes after 5 seconds, r stays above 0 and the check below fails.
  while ((r = ::read(stuck.fd, buf, sizeof buf)) > 0 && Clock::now() < until) {
  }
  EXPECT_EQ(r, 0);
}

// ---- the real table and the relay ----

class RealDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(baseband_.ready());
    ASSERT_TRUE(daemon_.wait_ready()) << daemon_.log();
  }
  TempRoot root_;
  // Declared between the root and the daemon: the engine is started before the daemon and outlives
  // it at the end of the test.
  Baseband baseband_{root_};
  Daemon daemon_{RIGD_BIN, root_};
};

TEST_F(RealDaemon, RelaysOpcodesOutsideTheTable) {
  Fd c(daemon_.connect_tcp());
  auto m = exchange(c.fd, 0x0050, 0x11, Bytes{1, 2, 3}, 10000);
  ASSERT_TRUE(m) << daemon_.log();
  EXPECT_EQ(m->header.flags, 0x82);
  EXPECT_EQ(m->header.tag, 0x11);
  EXPECT_EQ(m->header.opcode, 0x0050);
  EXPECT_EQ(m->header.code, 6);
  EXPECT_EQ(m->payload, (Bytes{1, 2, 3}));

  // A failure reported by the engine reaches the client with its code and its text, closing NUL
  // included.
  auto failed = exchange(c.fd, 0x0fe1, 0x12, {}, 10000);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->header.flags, 0x86);
  EXPECT_EQ(failed->header.code, 0x85);
  EXPECT_EQ(failed->payload, with_nul("engine refused"));
}

TEST_F(RealDaemon, EngineUnsolicitedMessagesFanOut) {
  Fd a(daemon_.connect_tcp()), b(daemon_.connect_local());
  // Only b needs this extra request; a is served through the request it sends next.
  ASSERT_TRUE(exchange(b.fd, 0x0050, 1, {}, 10000));  // b is listed
  // The next message on a's connection is the unsolicited one and not the answer, hence tag 0
  // here. The answer with tag 0x55 is read afterwards.
  auto first = exchange(a.fd, 0x0fe3, 0x55, {}, 10000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->header.flags, 0x83);
  EXPECT_EQ(first->header.tag, 0);
  EXPECT_EQ(first->payload, bytes_of("unsolicited"));
  auto answer = rg_client_receive(a.fd, 5000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header.tag, 0x55);
  auto other = rg_client_receive(b.fd, 5000);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->header.flags, 0x83);
  EXPECT_EQ(other->header.opcode, 0x0fe3);
}

TEST_F(RealDaemon, KeyProvisioningBodiesStayOutOfTheLog) {
  Fd c(daemon_.connect_tcp());
  const Bytes key = {0xc0, 0xff, 0xee, 0x11, 0x22};
  auto m = exchange(c.fd, 0x006a, 1, key, 10000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.opcode, 0x006a);
  std::string log = daemon_.log();
  // Looks for the first three key bytes as a lower-case hex dump with spaces. If the daemon's dump
  // format changes, this text has to change with it, or the check passes without meaning anything.
  EXPECT_EQ(log.find("c0 ff ee"), std::string::npos);
  // Shows that the daemon did handle the body and chose to leave it out; the absence above would
  // also hold if nothing had been logged at all.
  EXPECT_TRUE(daemon_.contains("RIGD: Body of 5 bytes not logged")) << log;
}

// ---- the interface rule, in a network namespace of its own ----

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Returns the first path that can be executed, or an empty string, on which the callers skip their
// test.
std::string find_ip() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

// In the child: 'A' accepted / 'R' refused per address, or 'S' + reason.
std::string probe_in_namespace(const std::string& ip) {
  // Moves the calling process into an empty network namespace, which the shell commands and the
  // daemon started later inherit. It needs privileges, so a failure is reported with 'S' and the
  // test is skipped.
  if (unshare(CLONE_NEWNET) != 0) return "Sunshare failed";
  const std::string q = " >/dev/null 2>&1";
  if (!run(ip + " link set lo up" + q)) return "Slo";
  bool veth = run(ip + " link add usb0 type veth peer name wlan7" + q);
  // Where veth isn't available, two dummy links do as well: this probe needs only interfaces with
  // the right names and addresses, not traffic between them.
  if (!veth && !(run(ip + " link add usb0 type dummy" + q) && run(ip + " link add wlan7 type dummy" + q))) {
    return "Sno veth or dummy links";
  }
  if (!run(ip + " addr add 10.77.0.1/24 dev usb0" + q) ||
      !run(ip + " addr add 10.77.1.1/24 dev wlan7" + q) || !run(ip + " link set usb0 up" + q) ||
      !run(ip + " link set wlan7 up" + q)) {
    return "Saddresses";
  }
  TempRoot root;
  Daemon d(RIGD_TEST_DAEMON_BIN, root);
  if (!d.wait_ready()) return "Sdaemon did not start";
  std::string out;
  // The three addresses belong to this same namespace, so the kernel carries the connections over
  // loopback. What differs between them is the local address, and that has to decide.
  for (const char* host : {"10.77.0.1", "10.77.1.1", "127.0.0.1"}) {
    int fd = d.connect_tcp(host);
    // A failed connect and a connection without an answer both count as 'R'.
    auto m = fd >= 0 ? exchange(fd, kOpEcho, 1, {}, 3000) : std::nullopt;
    out += m ? 'A' : 'R';
    if (fd >= 0) ::close(fd);
  }
  // The extra character turns "ARA" into "ARA?", so a refusal that left no log line fails the
  // comparison in the parent.
  if (d.log().find("RIGD ERROR:Socket connection is not allowed (") == std::string::npos) out += "?";
  return out;
}

TEST(InterfaceRule, UsbAndLoopbackAcceptedOtherInterfacesRefused) {
  std::string ip = find_ip();
  if (ip.empty()) GTEST_SKIP() << "no ip tool";
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The namespace change would otherwise stick to the test process and affect later tests. The
  // child reports through the pipe and leaves with _exit, so it doesn't run the rest of the gtest
  // program a second time.
  pid_t child = fork();
  if (child == 0) {
    ::close(p[0]);
    std::string r = probe_in_namespace(ip);
    ssize_t ignored = write(p[1], r.data(), r.size());
    (void)ignored;
    _exit(0);
  }
  ::close(p[1]);
  // The parent has just closed its own write end; with it open, the read loop below would never
  // see the end of the pipe.
  std::string result;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int st = 0;
  waitpid(child, &st, 0);
  if (!result.empty() && result[0] == 'S') GTEST_SKIP() << "namespace set-up: " << result.substr(1);
  // usb0 accepted, wlan7 refused, lo accepted; the refusal was logged.
  EXPECT_EQ(result, "ARA");
}

// ---- the interface rule against peers in namespaces of their own ----
//
// The phone's namespace holds the daemon, usb0 (10.77.0.1) and wlan7
// (10.77.1.1). Each peer runs in a namespace of its own, at the far end of
// a veth link: a PC on usb0, a station on the WLAN.

// A TCP connection that gives up after two seconds.
int connect_to(const std::string& host, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct timeval tv {};
  tv.tv_sec = 2;
  // On Linux the send time-out also bounds a blocking connect, which could otherwise wait far
  // longer for an address that doesn't reply.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A peer: the far end `link` of a veth pair moves into its namespace, where
// `setup` runs; then it connects to each target and reports 'A' (served)
// or 'R' (refused) per target, or 'S' + reason.
// The peer stays (and its namespace keeps the link) until *release is
// closed.
struct PeerProcess {
  pid_t pid = -1;
  int release = -1;
  // Closing the pipe has to come first: the peer leaves only when its read on that pipe ends, so
  // waiting before closing would hang.
  ~PeerProcess() {
    if (release >= 0) ::close(release);
    int st = 0;
    if (pid > 0) waitpid(pid, &st, 0);
  }
};

// Three pipes keep the two processes in step: the peer reports on ready that its namespace exists,
// the parent moves the link there and says so on go, and the result comes back on out. The go pipe
// stays open afterwards to hold the peer alive.
std::string run_peer(const std::string& ip, uint16_t port, const std::string& link,
                     const std::vector<std::string>& setup, const std::vector<std::string>& targets,
                     PeerProcess* keep) {
  int ready[2], go[2], out[2];
  if (pipe(ready) != 0 || pipe(go) != 0 || pipe(out) != 0) return "Spipes";
  pid_t peer = fork();
  if (peer == 0) {
    // Only its own pipe ends: an inherited release end of another peer
    // would keep that peer waiting.
    for (int fd = 3; fd < 1024; ++fd) {
      // Starts at 3 to keep the standard streams; of the rest, only the three ends the peer uses
      // stay open.
      if (fd != ready[1] && fd != go[0] && fd != out[1]) ::close(fd);
    }
    char c = 0;
    std::string r;
    // The namespace must exist before the byte on ready is sent, because the parent names it by
    // the peer's process id. Moved too early, the link would land in the namespace the peer is
    // about to leave.
    if (unshare(CLONE_NEWNET) != 0) {
      r = "Sunshare";
    } else if (write(ready[1], "r", 1) != 1 || read(go[0], &c, 1) != 1) {
      r = "Ssync";
    } else {
      for (const std::string& cmd : setup) {
        // The first command that fails is kept as the reason, and the remaining ones are skipped.
        if (r.empty() && !run(ip + " " + cmd + " >/dev/null 2>&1")) r = "S" + cmd;
      }
      // Fixed before the loop, since r then collects the result letters and is no longer empty
      // after the first target.
      const bool set_up = r.empty();
      for (size_t i = 0; set_up && i < targets.size(); ++i) {
        // Connected only once the link is up in both namespaces.
        int fd = -1;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // Tries again every 40 ms for about 3 seconds. A single attempt may itself take up to 2
        // seconds, so the last one can end later than that.
        while ((fd = connect_to(targets[i], port)) < 0 && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        auto m = fd >= 0 ? exchange(fd, kOpEcho, 1, {}, 3000) : std::nullopt;
        if (fd >= 0) ::close(fd);
        // 'X' means no connection came about at all, 'R' that it did but brought no answer. An
        // expected 'R' therefore shows a refusal by the daemon, not a broken route.
        r.push_back(fd < 0 ? 'X' : (m ? 'A' : 'R'));
      }
    }
    ssize_t ignored = write(out[1], r.data(), r.size());
    (void)ignored;
    ::close(out[1]);
    // Blocks until the parent closes its end. If the peer left earlier, its namespace would go,
    // its end of the veth pair with it, and so the phone's end too.
    while (read(go[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  ::close(out[1]);
  // Stored before any step that can fail, so that the PeerProcess destructor can release and reap
  // the peer.
  keep->pid = peer;
  keep->release = go[1];
  char c = 0;
  std::string result;
  if (read(ready[0], &c, 1) == 1 &&
      run(ip + " link set " + link + " netns " + std::to_string(peer) + " >/dev/null 2>&1")) {
    ssize_t ignored = write(go[1], "g", 1);
    (void)ignored;
  } else {
    result = "Smove " + link;
  }
  char buf[256];
  ssize_t n;
  std::string got;
  while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(ready[0]);
  ::close(out[0]);
  return result.empty() ? got : result;
}

struct PeerCase {
  const char* name;
  // "-" stands for no peer at all: the targets are then probed from the phone's own namespace.
  const char* link;  // the peer's end
  std::vector<std::string> setup;
  std::vector<std::string> targets;
  // One letter per target, in the order of targets.
  std::string expected;
};

// Runs in the phone's namespace; one result string per case, in order.
std::vector<std::string> probe_peers(const std::string& ip, const std::vector<PeerCase>& cases,
                                     const PeerCase& late) {
  const std::string q = " >/dev/null 2>&1";
  if (unshare(CLONE_NEWNET) != 0) return {"Sunshare failed"};
  if (!run(ip + " link set lo up" + q) ||
      !run(ip + " link add usb0 type veth peer name pc0" + q) ||
      !run(ip + " link add wlan7 type veth peer name sta0" + q)) {
    return {"Sno veth links"};
  }
  if (!run(ip + " addr add 10.77.0.1/24 dev usb0" + q) ||
      !run(ip + " addr add 10.77.1.1/24 dev wlan7" + q) || !run(ip + " link set usb0 up" + q) ||
      !run(ip + " link set wlan7 up" + q)) {
    return {"Saddresses"};
  }
  TempRoot root;
  Daemon d(RIGD_TEST_DAEMON_BIN, root);
  if (!d.wait_ready()) return {"Sdaemon did not start"};
  std::vector<std::string> out;
  // Holds the peers until the function returns, so links made for earlier cases are still there
  // during later ones. Declared after the daemon, it is destroyed first.
  std::vector<std::unique_ptr<PeerProcess>> peers;
  for (const PeerCase& c : cases) {
    if (std::string(c.link) == "-") {
      std::string r;
      for (const std::string& t : c.targets) {
        Fd fd(d.connect_tcp(t));
        r.push_back(fd.fd >= 0 && exchange(fd.fd, kOpEcho, 1, {}, 3000) ? 'A' : 'R');
      }
      out.push_back(r);
    } else {
      peers.push_back(std::make_unique<PeerProcess>());
      out.push_back(run_peer(ip, d.port(), c.link, c.setup, c.targets, peers.back().get()));
    }
  }
  // An interface that comes up after the daemon started.
  if (!run(ip + " link add usb1 type veth peer name pc1" + q) ||
      !run(ip + " addr add 10.77.2.1/24 dev usb1" + q) || !run(ip + " link set usb1 up" + q)) {
    out.push_back("Slate usb1");
  } else {
    peers.push_back(std::make_unique<PeerProcess>());
    // usb1 and its address didn't exist when the daemon started, so an 'A' here needs a daemon
    // that doesn't depend on the interfaces it found at start-up.
    out.push_back(run_peer(ip, d.port(), late.link, late.setup, late.targets, peers.back().get()));
  }
  return out;
}

TEST(InterfaceRule, PeersAreJudgedByTheInterfaceTheyReallyUse) {
  std::string ip = find_ip();
  if (ip.empty()) GTEST_SKIP() << "no ip tool";
  const std::vector<std::string> pc = {"link set lo up", "addr add 10.77.0.2/24 dev pc0",
                                       "link set pc0 up",
                                       "route add 10.77.1.0/24 via 10.77.0.1 dev pc0"};
  const std::vector<std::string> station = {"link set lo up", "addr add 10.77.1.2/24 dev sta0",
                                            "link set sta0 up",
                                            // Everything else through the phone's WLAN address.
                                            "route add 10.77.0.0/24 via 10.77.1.1 dev sta0"};
  const std::vector<PeerCase> cases = {
      // PC on usb0: its own usb0 address served; the WLAN address (routed
      // to the PC over usb0) refused, as the local address decides.
      {"pc_on_usb0", "pc0", pc, {"10.77.0.1", "10.77.1.1"}, "AR"},
      {"loopback", "-", {}, {"127.0.0.1"}, "A"},
      // Station on the WLAN: the WLAN address, and the usb0 address sent
      // through the WLAN link, both refused.
      {"station_on_wlan7", "sta0", station, {"10.77.1.1", "10.77.0.1"}, "RR"},
  };
  const PeerCase late = {"usb1_after_start", "pc1",
                         {"link set lo up", "addr add 10.77.2.2/24 dev pc1", "link set pc1 up"},
                         {"10.77.2.1"}, "A"};
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t child = fork();
  if (child == 0) {
    ::close(p[0]);
    std::string joined;
    // One line per case, so the parent can split the text again; the results themselves hold no
    // newline.
    for (const std::string& r : probe_peers(ip, cases, late)) joined += r + "\n";
    ssize_t ignored = write(p[1], joined.data(), joined.size());
    (void)ignored;
    _exit(0);
  }
  ::close(p[1]);
  std::string result;
  char buf[512];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int st = 0;
  waitpid(child, &st, 0);
  std::vector<std::string> got;
  // Cuts at each newline: "AR\nA\n" gives "AR" and "A". Text after the last newline would be
  // dropped.
  for (size_t at = 0, nl; (nl = result.find('\n', at)) != std::string::npos; at = nl + 1) {
    got.push_back(result.substr(at, nl - at));
  }
  // Set-up failures in the phone's namespace come back as a single entry, so the first one is
  // examined. An 'S' in a later entry shows up as a mismatch below.
  if (!got.empty() && !got[0].empty() && got[0][0] == 'S') {
    GTEST_SKIP() << "namespace set-up: " << got[0].substr(1);
  }
  std::vector<PeerCase> all = cases;
  // Last, because probe_peers adds the late case's result after those of the other cases, and the
  // comparison goes by index.
  all.push_back(late);
  // Has to be fatal: the loop below indexes got by the number of cases.
  ASSERT_EQ(got.size(), all.size()) << result;
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(got[i], all[i].expected) << all[i].name;
}

}  // namespace
