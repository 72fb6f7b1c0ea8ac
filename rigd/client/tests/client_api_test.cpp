/*
 * Runs the client against a scripted daemon on a real local socket below a test root. A server
 * thread takes one connection, stores the request and writes prepared messages, while the test
 * checks the status, the destination bytes and the time taken. Further tests cover refused
 * arguments, a listener with a full queue, and the parser on its own. The fake daemon must be
 * listening before the client connects, and its thread is joined before the stored request is
 * read.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/client_api.h"
#include "common/rg_bytes.h"
#include "devroot/devroot.h"
#include "log/android_log.h"
#include "pds_partition.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a message with the 12-byte header the client expects. `announced` lets the header give a
// length other than the real one: a 2-byte payload announced as 11 makes a 14-byte message that
// promises 23. UINT32_MAX stands for "use the real size" and so cannot itself be announced.
Bytes message(uint8_t flags, uint8_t tag, uint16_t opcode, uint8_t code, const Bytes& payload,
              uint32_t announced = UINT32_MAX) {
  uint32_t len = announced == UINT32_MAX ? static_cast<uint32_t>(payload.size()) : announced;
  Bytes m = {flags, tag};
  rg_append_be16(&m, opcode);
  m.insert(m.end(), {0, code, 0, 0});
  rg_append_be32(&m, len);
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

const Bytes kTen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Puts the status byte in front that the client skips, so ten data bytes become an 11-byte
// payload.
Bytes with_status(const Bytes& data) {
  Bytes p = {0};
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// A stand-in for the daemon on its local socket: takes one connection,
// reads one request and plays back a script.
class FakeDaemon {
 public:
  explicit FakeDaemon(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // The socket listens once the constructor is done, so a client can connect before the thread
    // reaches accept4.
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          listen(fd_, 4) == 0;
  }
  ~FakeDaemon() {
    // The thread uses fd_, so it has to end before the descriptor is closed. After serve() some
    // client must connect, or accept4 and this join would wait on.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

  // Sends each reply after the request; then waits `hold_ms` and closes.
  void serve(std::vector<Bytes> replies, int hold_ms = 0) {
    thread_ = std::thread([this, replies = std::move(replies), hold_ms] {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      uint8_t buf[64];
      ssize_t n = read(c, buf, sizeof buf);
      if (n > 0) request_.assign(buf, buf + n);
      for (const Bytes& r : replies) {
        if (write(c, r.data(), r.size()) != static_cast<ssize_t>(r.size())) break;
      }
      // Keeping the connection open makes silence look like a slow daemon. With a hold of 0 the
      // client would see the stream end instead of a time-out.
      if (hold_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
      close(c);
    });
  }
  // Joining first makes request_ readable without a lock, at the cost of waiting out any hold
  // time.
  Bytes request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::thread thread_;
  Bytes request_;
};

class ClientApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // bind does not create directories, so the socket's parent has to exist first.
    fs::create_directories(root_.host("/dev/socket"));
  }
  std::string socket_path() const { return root_.host(kRgApiSocket); }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
};

struct ScriptCase {
  const char* name;
  std::vector<Bytes> replies;
  int hold_ms;
  int status;
  Bytes dst;  // expected destination afterwards
};
// Makes failure reports show the case name instead of a dump of the structure.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ClientApiScript : public ClientApi, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ClientApiScript, ReadsTheMatchingAnswer) {
  const ScriptCase& c = GetParam();
  FakeDaemon daemon(socket_path());
  ASSERT_TRUE(daemon.ok());
  daemon.serve(c.replies, c.hold_ms);
  // The fill value shows whether a failed read wrote anything to the destination.
  Bytes dst(10, 0xEE);
  auto start = std::chrono::steady_clock::now();
  // The 300 ms response limit is well below the 1000 ms hold, so the silent and stalled cases time
  // out before the daemon closes.
  EXPECT_EQ(RG_API_DORN_read(0x5A5B, 1, 0, 10, 10000, 300, dst.data()), c.status);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(dst, c.dst);
  EXPECT_LT(took, std::chrono::seconds(3));
  // One request: opcode 0x0020, tag 0, a response wanted, 8 bytes.
  EXPECT_EQ(daemon.request(), (Bytes{0, 0, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 8, 0x5A, 0x5B, 0, 1, 0, 0, 0, 10}));
}

const Bytes kUntouched(10, 0xEE);

// Flag bit 0x01 marks a message as unsolicited and 0x04 as failed, so 0x83 is skipped and 0x86
// ends the read with -1. ShortData brings 4 payload bytes where 11 are needed. ClosesAfterHeader
// gives -1 rather than -2, because the closed stream returns 0 on each of the three tries.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ClientApiScript,
    ::testing::Values(
        ScriptCase{"Success", {message(0x82, 0, 0x0020, 6, with_status(kTen))}, 0, 0, kTen},
        // A broadcast and another command's answer come first.
        ScriptCase{"SkipsUnrelated",
                   {message(0x83, 0, 0x0020, 6, with_status(Bytes(10, 0x55))),
                    message(0x82, 0, 0x0039, 6, {1, 2}),
                    message(0x82, 7, 0x0020, 6, with_status(Bytes(10, 0x66))),
                    message(0x82, 0, 0x0020, 6, with_status(kTen))},
                   0, 0, kTen},
        ScriptCase{"FailureBit", {message(0x86, 0, 0x0020, 7, {'n', 'o', 0})}, 0, -1, kUntouched},
        ScriptCase{"ShortData", {message(0x82, 0, 0x0020, 6, with_status({1, 2, 3}))}, 0, -1, kUntouched},
        ScriptCase{"NoAnswer", {}, 1000, -2, kUntouched},
        // The header promises more than ever comes.
        ScriptCase{"Stalls", {message(0x82, 0, 0x0020, 6, {0, 1}, 11)}, 1000, -2, kUntouched},
        ScriptCase{"ClosesAfterHeader", {message(0x82, 0, 0x0020, 6, {}, 11)}, 0, -1, kUntouched},
        ScriptCase{"AbsurdLength", {message(0x82, 0, 0x0020, 6, {}, 0xFFFFFFF8u)}, 0, -4, kUntouched}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ClientApi, BadArgumentsAndNoDaemon) {
  uint8_t dst[4];
  // No daemon is running, so -3 instead of -1 shows that the arguments are checked before
  // connecting.
  EXPECT_EQ(RG_API_DORN_read(1, 0, 0, 0, 100, 100, dst), -3);
  EXPECT_EQ(RG_API_DORN_read(1, 0, 0, 4, 100, 100, nullptr), -3);
  // Nothing listens: connect fails at once.
  EXPECT_EQ(RG_API_DORN_read(1, 0, 0, 4, 100, 100, dst), -1);
  EXPECT_EQ(RG_API_send_request(0, 0x20, 0, 4, nullptr), -3);
}

TEST_F(ClientApi, ConnectTimesOutWhileTheListenQueueStaysFull) {
  // A listener that never accepts, its queue filled by others.
  int l = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(l, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path().c_str());
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(l, 0), 0);
  std::vector<int> fillers;
  // Connects until the first refusal instead of counting on an exact queue length for a backlog of
  // 0. The sockets are non-blocking because a full queue would otherwise hang the test here.
  for (int i = 0; i < 8; ++i) {
    int f = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(f);
      break;
    }
    fillers.push_back(f);
  }
  int fd = -1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RG_API_connect(200, &fd), kRgApiTimeout);
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the call kept retrying until its deadline; 10 ms of slack allow for
  // rounding to whole milliseconds.
  EXPECT_GE(took, std::chrono::milliseconds(190));
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(fd, -1);
  EXPECT_TRUE(log_.contains("RIGD API ERROR: Timeout connecting to server"));
  // Once the queue drains the same call connects.
  int taken = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  // Accepting one connection frees the place in the queue that the next connect needs.
  EXPECT_GE(taken, 0);
  EXPECT_EQ(RG_API_connect(1000, &fd), kRgApiOk);
  EXPECT_EQ(RG_API_close(fd), 0);
  if (taken >= 0) close(taken);
  for (int f : fillers) close(f);
  close(l);
}

TEST(ClientApiParse, FieldsAndLengthCheck) {
  // 0x87 sets the failure and the unsolicited bit together. With three payload bytes the message
  // is 15 bytes long, so the calls below with 14 and 5 fail, the first on the length comparison
  // and the second for lack of a full header.
  Bytes m = message(0x87, 9, 0x0c2f, 0x85, {1, 2, 3});
  RgApiResponseInfo info;
  ASSERT_EQ(RG_API_parse_response(m.data(), static_cast<uint32_t>(m.size()), &info), 0);
  EXPECT_EQ(info.is_failed, 1);
  EXPECT_EQ(info.is_unsolicited, 1);
  EXPECT_EQ(info.tag, 9);
  EXPECT_EQ(info.opcode, 0x0c2f);
  EXPECT_EQ(info.code, 0x85);
  EXPECT_EQ(info.data_offset, 12u);
  EXPECT_EQ(info.data_length, 3u);
  EXPECT_EQ(RG_API_parse_response(m.data(), static_cast<uint32_t>(m.size()) - 1, nullptr), -1);
  EXPECT_EQ(RG_API_parse_response(m.data(), 5, nullptr), -1);
}

}  // namespace
