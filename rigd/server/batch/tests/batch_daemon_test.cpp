// The batch engine client inside the real daemon, with a simulated engine
// on "batch_socket" under the daemon's device root.
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "batch_engine_sim.h"
#include "daemon_harness.h"
#include "server/testing/phone_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rigd_test::BatchEngineSim;

using Fd = ClientFd;

std::string journal(const TempRoot& root) { return rigd_test::read_phone_file(root.host("/host/sysops.log")); }

// The simulator must be listening before the daemon gets its first batch request, and both
// callbacks are set before that request because it is what makes the daemon open the engine
// connection.
TEST(BatchDaemon, StartAnswerAndReportsToEveryClientButTheEngine) {
  TempRoot root;
  BatchEngineSim engine(root.path());
  ASSERT_TRUE(engine.listening());
  engine.write_state(0);
  Daemon d(RIGD_BIN, root);
  ASSERT_TRUE(d.wait_ready()) << d.log();
  // The engine connects back to the daemon as an ordinary client.
  std::atomic<int> back{-1};
  // The initial -1 in back makes the later check on engine_side fail if this callback never ran or
  // its connect failed.
  engine.set_on_accept([&] { back = d.connect_local(); });
  engine.set_responder([](const BatchEngineSim::Frame&) {
    return std::vector<BatchEngineSim::Frame>{BatchEngineSim::answer(0, {0x5A})};
  });
  Fd c(d.connect_local());
  ASSERT_GE(c.fd, 0);
  auto m = exchange(c.fd, 0x0c2f, 2, Bytes{0, 0, 0, 7, 0, 8, 0xC0, 0xDE});
  ASSERT_TRUE(m) << d.log();
  EXPECT_EQ(m->header.code, 6);
  EXPECT_EQ(m->payload, (Bytes{0, 0, 0x5A}));
  ASSERT_EQ(engine.received().size(), 1u);
  // The first two payload bytes do not reach the engine. The other six follow an eight-byte head
  // whose first four bytes hold 14, the size of the whole frame (8 + 6).
  EXPECT_EQ(engine.received()[0], (Bytes{0, 0, 0, 14, 0, 0x0A, 0x2B, 0xC1, 0, 7, 0, 8, 0xC0, 0xDE}));
  Fd engine_side(back.load());
  ASSERT_GE(engine_side.fd, 0);
  // Both connections are listed before the report goes.
  auto listed = [&] {
    std::string log = d.log();
    size_t n = 0;
    for (size_t at = log.find("Successfully added client to list"); at != std::string::npos;
         at = log.find("Successfully added client to list", at + 1)) {
      ++n;
    }
    return n;
  };
  // Polls the log up to 300 times at 10 ms, so about three seconds at most, and stops as soon as
  // both connections show.
  for (int i = 0; i < 300 && listed() < 2; ++i) usleep(10000);
  ASSERT_EQ(listed(), 2u) << d.log();

  auto state = exchange(c.fd, 0x0c2f, 3, Bytes{0, 2});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->payload, (Bytes{0, 0}));
  ASSERT_TRUE(engine.send(BatchEngineSim::report(5, {1})));
  auto r = rg_client_receive(c.fd, 3000);
  ASSERT_TRUE(r) << d.log();
  EXPECT_EQ(r->header.flags, 0x87);
  // Tag 0 matches none of this test's requests, which use 2 to 4, so the report cannot be taken
  // for an answer.
  EXPECT_EQ(r->header.tag, 0);
  EXPECT_EQ(r->payload, (Bytes{0x80, 0, 0, 5, 1}));
  EXPECT_FALSE(rg_client_receive(engine_side.fd, 300)) << "the engine takes no reports";

  m = exchange(c.fd, 0x0c2f, 4, Bytes{0, 9});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, 5);
  std::string j = journal(root);
  EXPECT_NE(j.find("shell /system/bin/batch"), std::string::npos) << j;
  // The first and the last match share a position only if the text occurs once, so the requests
  // above led to a single journal entry for the engine.
  EXPECT_EQ(j.find("shell /system/bin/batch"), j.rfind("shell /system/bin/batch")) << j;
}

}  // namespace
