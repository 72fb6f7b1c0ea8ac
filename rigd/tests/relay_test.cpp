// The baseband relay against the stand-in engine on a pseudo-terminal.
//
// The relay opens its port once per process; the suite that runs without a
// port comes first.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "devroot/devroot.h"
#include "log/android_log.h"
#include "server/rg_aux.h"
#include "server/rg_connection.h"
#include "server/rg_dispatch.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An error text takes precedence over the payload: if one is set, it is returned through with_nul
// and whatever was written is left out. Otherwise the result is the first write_cursor bytes of
// data, which is empty when nothing was written.
Bytes data_of(RgResponseBuilder* b) {
  const char* e = rg_rsp_get_error(b);
  if (e != nullptr) return with_nul(e);
  return Bytes(b->data.get(), b->data.get() + b->write_cursor);
}

TEST(RelayWithoutPort, AnswersEngineUnavailable) {
  if (!HANDSET_HOST_TESTS) GTEST_SKIP() << "runs the baseband stand-in program";
  TempRoot root;
  platform::set_device_root_for_test(root.path());
  // Two tries with a 10 ms pause keep this short; the first argument is the number of the last
  // try, so it must agree with "try #2" in the log line expected below.
  rg_aux_set_open_policy_for_test(2, std::chrono::milliseconds(10));
  platform::log::Capture log;
  auto req = rg_req_build(0x0050, 1, 0, Bytes{1});
  RgResponsePtr b = rg_rsp_make();
  rg_aux_relay(req.get(), b.get(), 1);
  EXPECT_EQ(rg_rsp_get_code(b.get()), kRgCodeAuxUnavailable);
  EXPECT_STREQ(rg_rsp_get_error(b.get()), "Aux RIGD engine not available");
  EXPECT_TRUE(log.contains("RIGD ERROR:Aux engine device open try #2 failed, error = 2"));
  EXPECT_TRUE(log.contains("RIGD ERROR:Reached max number of retries, giving up..."));
  EXPECT_TRUE(log.contains("RIGD ERROR:Failed to init the aux engine! aux_status = 1"));
  // The checks above are EXPECTs, which carry on after a failure, so this reset is reached and the
  // next test does not inherit the root.
  platform::set_device_root_for_test("");
}

TEST(RelayWithoutPort, RelaysArrivingDuringOneOpeningShareItsOutcome) {
  if (!HANDSET_HOST_TESTS) GTEST_SKIP() << "runs the baseband stand-in program";
  using Clock = std::chrono::steady_clock;
  TempRoot root;
  platform::set_device_root_for_test(root.path());
  // One opening attempt takes about 600 ms.
  rg_aux_set_open_policy_for_test(4, std::chrono::milliseconds(200));
  platform::log::Capture log;
  constexpr int kRelays = 3;
  // Each thread writes only its own element of codes and took, so no lock is needed; the results
  // are read after the joins.
  std::vector<uint8_t> codes(kRelays, 0);
  std::vector<Clock::duration> took(kRelays);
  const auto start = Clock::now();
  std::vector<std::thread> ts;
  for (int i = 0; i < kRelays; ++i) {
    // i is captured by value because the loop changes it while the threads run; the rest outlives
    // them and is captured by reference.
    ts.emplace_back([&, i] {
      auto req = rg_req_build(0x0050, static_cast<uint8_t>(i), 0, Bytes{1});
      RgResponsePtr b = rg_rsp_make();
      rg_aux_relay(req.get(), b.get(), 1);
      codes[i] = static_cast<uint8_t>(rg_rsp_get_code(b.get()));
      took[i] = Clock::now() - start;
    });
    // Only the first relay gets a head start. The other two then arrive about 100 ms into an
    // opening of about 600 ms (three 200 ms pauses between four tries), so they meet it under way.
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& t : ts) t.join();
  for (int i = 0; i < kRelays; ++i) {
    EXPECT_EQ(codes[i], kRgCodeAuxUnavailable) << "relay " << i;
    // All times count from the common start. A shared opening ends near 600 ms, whereas a second
    // one run after it would end near 1200 ms and break this limit.
    EXPECT_LT(took[i], std::chrono::milliseconds(1100)) << "relay " << i;
  }
  // Counts the openings that gave up, not the single tries. A plain contains() could not tell one
  // opening from three.
  size_t attempts = 0;
  for (const auto& l : log.lines()) {
    if (l.text == "RIGD ERROR:Reached max number of retries, giving up...") ++attempts;
  }
  EXPECT_EQ(attempts, 1u);
  platform::set_device_root_for_test("");
}

// A relay arriving during an opening waits for it no longer than its own
// bound: it answers "not available" then, while the opening goes on.
TEST(RelayWithoutPort, WaitForAnOpeningEndsAtTheRelaysBound) {
  if (!HANDSET_HOST_TESTS) GTEST_SKIP() << "runs the baseband stand-in program";
  using Clock = std::chrono::steady_clock;
  TempRoot root;
  platform::set_device_root_for_test(root.path());
  // One opening attempt takes about 2.4 s.
  rg_aux_set_open_policy_for_test(13, std::chrono::milliseconds(200));
  platform::log::Capture log;
  uint8_t opener_code = 0;
  std::thread opener([&] {
    auto req = rg_req_build(0x0050, 1, 0, Bytes{1});
    RgResponsePtr b = rg_rsp_make();
    // The 5 s bound outlasts the opening of about 2.4 s (twelve 200 ms pauses), so this relay ends
    // with the opening's own failure and not with a time-out.
    rg_aux_relay(req.get(), b.get(), 5);
    opener_code = static_cast<uint8_t>(rg_rsp_get_code(b.get()));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = Clock::now();
  auto req = rg_req_build(0x0050, 2, 0, Bytes{1});
  RgResponsePtr b = rg_rsp_make();
  rg_aux_relay(req.get(), b.get(), 1);
  const auto took = Clock::now() - start;
  EXPECT_EQ(rg_rsp_get_code(b.get()), kRgCodeAuxUnavailable);
  EXPECT_STREQ(rg_rsp_get_error(b.get()), "Aux RIGD engine not available");
  // The lower limit shows that the relay did wait. The upper one lies well below the 2.3 s or so
  // that the opening still had to run, so the relay cannot have stayed to its end.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(1600));
  // The opener is still at work when the second relay returns. It must be joined before
  // opener_code is read and before the device root is reset.
  opener.join();
  EXPECT_EQ(opener_code, kRgCodeAuxUnavailable);
  EXPECT_TRUE(log.contains("RIGD ERROR:Waiting for the aux engine to open timed out, time out = 1 seconds"));
  platform::set_device_root_for_test("");
}

class Relay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With host tests off both pointers stay null: SetUp skips each test before its body, and
    // deleting null at the end does nothing.
    if (!HANDSET_HOST_TESTS) return;
    root_ = new TempRoot;
    baseband_ = new Baseband(*root_);
    platform::set_device_root_for_test(root_->path());
  }
  static void TearDownTestSuite() {
    // The engine was built on the root, so it goes first.
    delete baseband_;
    delete root_;
    platform::set_device_root_for_test("");
  }
  void SetUp() override {
    if (!HANDSET_HOST_TESTS) GTEST_SKIP() << "runs the baseband stand-in program";
    ASSERT_TRUE(baseband_->ready());
  }

  // Relays one request; the builder holds the outcome.
  RgResponsePtr relay(uint16_t opcode, uint8_t tag, const Bytes& payload, uint32_t timeout_s,
                      uint8_t flags = 0) {
    auto req = rg_req_build(opcode, tag, flags, payload);
    RgResponsePtr b = rg_rsp_make();
    rg_aux_relay(req.get(), b.get(), timeout_s);
    return b;
  }

  static TempRoot* root_;
  static Baseband* baseband_;
};
TempRoot* Relay::root_ = nullptr;
Baseband* Relay::baseband_ = nullptr;

TEST_F(Relay, MatchingAnswerCarriesTheEngineCodeFlagsAndPayload) {
  auto ok = relay(0x0050, 0x10, Bytes{9, 8, 7}, 5);
  EXPECT_EQ(rg_rsp_get_code(ok.get()), 6u);
  EXPECT_EQ(ok->flags, 0u);
  EXPECT_EQ(data_of(ok.get()), (Bytes{9, 8, 7}));

  auto failed = relay(0x0fe1, 0x11, {}, 5);
  EXPECT_EQ(rg_rsp_get_code(failed.get()), 0x85u);
  EXPECT_EQ(failed->flags, kRgRspFailure);
  EXPECT_EQ(rg_rsp_get_error(failed.get()), nullptr);  // the engine's text is data here
  EXPECT_EQ(data_of(failed.get()), with_nul("engine refused"));

  // Drivers' own requests take the same road.
  RgResponsePtr d = rg_rsp_make();
  const uint8_t body[] = {0x42};
  rg_aux_send_request(0x0051, 1, body, d.get());
  EXPECT_EQ(rg_rsp_get_code(d.get()), 6u);
  EXPECT_EQ(data_of(d.get()), (Bytes{0x42}));
}

TEST_F(Relay, NoResponseWantedIsWrittenAndAnsweredHere) {
  auto b = relay(0x0050, 0x12, Bytes{1}, 5, kRgReqNoResponse);
  EXPECT_EQ(rg_rsp_get_code(b.get()), 6u);
  // Opcode 0x0050 returned its payload in the test above, so an empty builder shows that no engine
  // answer was taken here.
  EXPECT_EQ(b->write_cursor, 0u);
  // The next exchange is not confused by it.
  auto next = relay(0x0052, 0x13, Bytes{2}, 5);
  EXPECT_EQ(data_of(next.get()), (Bytes{2}));
}

TEST_F(Relay, WrongTagTimesOutAndTheLateAnswerIsDropped) {
  platform::log::Capture log;
  auto start = std::chrono::steady_clock::now();
  auto b = relay(0x0fe2, 0x20, {}, 1);
  // The right answer comes only after 2.5 s, so ending before 2.4 s shows that the 1 s bound ended
  // the wait. The answer with tag 0x21 neither completed the relay nor cut it short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
  EXPECT_EQ(rg_rsp_get_code(b.get()), kRgCodeTimeout);
  EXPECT_STREQ(rg_rsp_get_error(b.get()), "Aux RIGD wait response time out");
  EXPECT_TRUE(log.contains(
      "RIGD ERROR:Expected opcode = 0x0fe2, seq_tag = 0x20; Received opcode = 0x0fe2. seq_tag = "
      "0x21"));
  EXPECT_TRUE(log.contains("RIGD ERROR:Waiting for aux response time out, time out = 1 seconds"));
  // The right answer comes 2.5 s after the wrong one: nothing awaits it.
  const std::string dropped =
      "RIGD ERROR:Expected opcode = 0xffff, seq_tag = 0xffff; Received opcode = 0x0fe2. seq_tag = "
      "0x20";
  // The late answer is due about 1.5 s after the relay gave up. Polling ends as soon as its log
  // line appears, and the 5 s limit keeps a missing line from hanging the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!log.contains(dropped) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // With no relay waiting, the expected tag is logged as 0xffff, a value that no 8-bit request tag
  // can equal.
  EXPECT_TRUE(log.contains(dropped));
  auto after = relay(0x0050, 0x22, Bytes{5}, 5);
  EXPECT_EQ(data_of(after.get()), (Bytes{5}));
}

TEST_F(Relay, EngineUnsolicitedMessagesReachListedClients) {
  int a[2], c[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, c), 0);
  // The first end of each pair stands for the daemon's side of a client, and the test reads from
  // the other end. Both must be listed before the relay that makes the engine send its message.
  rg_client_list_add(a[0]);
  rg_client_list_add(c[0]);
  auto b = relay(0x0fe3, 0x30, {}, 5);
  EXPECT_EQ(rg_rsp_get_code(b.get()), 6u);
  for (int fd : {a[1], c[1]}) {
    auto m = rg_client_receive(fd, 3000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.flags, 0x83);
    // The relay used tag 0x30; the message carries 0, so it is not that relay's answer passed on
    // to the clients.
    EXPECT_EQ(m->header.tag, 0);
    EXPECT_EQ(m->header.opcode, 0x0fe3);
    EXPECT_EQ(m->payload, bytes_of("unsolicited"));
  }
  // Taken off the list before closing, so that it never holds a descriptor number which the system
  // may hand out again.
  rg_client_list_remove(a[0]);
  rg_client_list_remove(c[0]);
  for (int fd : {a[0], a[1], c[0], c[1]}) ::close(fd);
}

TEST_F(Relay, ConcurrentRelaysEachGetTheirOwnAnswer) {
  constexpr int kThreads = 6;
  std::vector<std::thread> ts;
  std::vector<int> good(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        Bytes p = {static_cast<uint8_t>(t), static_cast<uint8_t>(i)};
        // i stays below 16, so no two requests share a tag: thread 2 with i = 3 gives 35, and the
        // largest is 5 * 16 + 9 = 89, which fits in 8 bits. The payload holds the same pair, so
        // another relay's answer would fail the comparison.
        auto b = relay(0x0060, static_cast<uint8_t>(t * 16 + i), p, 5);
        if (rg_rsp_get_code(b.get()) == 6 && data_of(b.get()) == p) ++good[t];
      }
    });
  }
  for (auto& th : ts) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], 10) << "thread " << t;
}

}  // namespace
