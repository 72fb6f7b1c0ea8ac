// The GPS command inside the real daemon, talking to a simulated GPS
// service on the socket path under the daemon's device root.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "gps_service_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Fd = ClientFd;

// Keeps the closing NUL of an error text, which is why the expected strings below add '\0'.
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Runs several commands over one daemon, then checks that a reset's outcome also reaches a client
// that asked for nothing.
TEST(GpsDaemon, CommandsReachTheServiceAndResetBroadcastsItsOutcome) {
  TempRoot root;
  rigd_test::GpsServiceSim sim(root.host("/dev/socket/gps_rigd"));
  ASSERT_TRUE(sim.listening());
  sim.set_reply_data(10, {0});
  // Message 23 is the tcxo read: status 0, then 0xABCD with the low byte first. The client must
  // see it as AB CD.
  sim.set_reply_data(23, {0, 0xCD, 0xAB});
  Daemon d(RIGD_BIN, root);
  Fd c(d.ready_connection());
  // Sends no request of its own; it is there to receive the broadcast.
  Fd watcher(d.connect_local());
  ASSERT_GE(c.fd, 0) << d.log();
  ASSERT_GE(watcher.fd, 0);

  auto m = exchange(c.fd, 0x0c17, 3, Bytes{0x00, 0x01});
  ASSERT_TRUE(m) << d.log();
  EXPECT_EQ(m->header.flags, 0x82);
  EXPECT_EQ(m->header.code, 6);
  EXPECT_EQ(m->payload, Bytes{0});

  m = exchange(c.fd, 0x0c17, 4, Bytes{0x0e});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, (Bytes{0, 0xAB, 0xCD}));

  // One status byte 0 and 25 bytes of fix, all expected as 0xFF.
  Bytes fix(26, 0xFF);
  fix[0] = 0;
  m = exchange(c.fd, 0x0c17, 5, Bytes{0x01, 0x01, 0x10, 0x02, 0x12, 0x34});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, fix);

  // 0x13 is 19, one past the last sub-command.
  m = exchange(c.fd, 0x0c17, 6, Bytes{0x13});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, 0x85);
  EXPECT_EQ(text_of(m->payload), std::string("GPS: Invalid GPS sub_type, 13") + '\0');

  // Reset: the answer to the request, then the outcome to every client.
  m = exchange(c.fd, 0x0c17, 7, Bytes{0x0a});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.tag, 7);
  EXPECT_EQ(m->header.flags, 0x82);
  EXPECT_EQ(m->payload, Bytes{0});
  auto outcome = rg_client_receive(c.fd, 3000);
  auto seen = rg_client_receive(watcher.fd, 3000);
  ASSERT_TRUE(outcome && seen) << d.log();
  // 0x83 is the 0x82 of a plain data answer plus the unsolicited bit. The tag is 0 because the
  // outcome belongs to no request.
  EXPECT_EQ(outcome->header.flags, 0x83);
  EXPECT_EQ(outcome->header.tag, 0);
  EXPECT_EQ(outcome->payload, Bytes{0});
  EXPECT_EQ(seen->header.flags, 0x83);

  // 27 is the handshake, followed by power control, tcxo read, geolocation and reset in the order
  // sent. The refused 0x13 leaves no trace.
  EXPECT_EQ(sim.ids(), (Bytes{27, 9, 23, 10, 19})) << "one handshake for the daemon's life";
  EXPECT_EQ(sim.connections(), 1);
}

TEST(GpsDaemon, NoServiceAnswersErrcodeFour) {
  TempRoot root;
  Daemon d(RIGD_BIN, root);
  Fd c(d.ready_connection());
  ASSERT_GE(c.fd, 0) << d.log();
  // Cold start method 0 is valid, so the request passes the checks and fails in the driver.
  auto m = exchange(c.fd, 0x0c17, 1, Bytes{0x10, 0x00});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, 0x87);
  EXPECT_EQ(text_of(m->payload), std::string("GPS: Failed cold start. Errcode: 4") + '\0');
  EXPECT_TRUE(d.contains("RIGD ERROR:Not connected to GPS")) << d.log();
}

}  // namespace
