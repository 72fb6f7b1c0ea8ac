/*
 * Checks the I2C driver against simulated adapters whose nodes are files under a private device
 * root. Parameterised cases cover the mapping from index to adapter, and the other tests cover a
 * plain write, a combined write and read, and the failure paths with their log text. The simulator
 * records the bound address, with -1 for a device never bound, which shows which node a call
 * reached.
 */
#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/i2c/i2c.h"
#include "drivers/tests/phone_files.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "sim_i2c.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using rigd_test::SimI2c;

// The iteration's own descriptor is counted too, but equally in each call, so comparing two counts
// still reveals a leak.
int open_fd_count() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

class I2c : public ::testing::Test {
 protected:
  // The simulated devices are registered outside the fixture, so they must be detached here or
  // they would stay for the next test.
  void TearDown() override { platform::sim_device_io().detach_all(); }
  std::string node_text(int adapter) {
    return rigd_test::read_phone_file(root_.host("/dev/i2c-" + std::to_string(adapter)));
  }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
};

// Which node each bus index reaches, or status 2 without any node.
struct BusCase {
  int bus;
  int adapter;  // -1: rejected
};

class I2cBus : public I2c, public ::testing::WithParamInterface<BusCase> {};

TEST_P(I2cBus, IndexToAdapter) {
  const BusCase& c = GetParam();
  // Every adapter node exists, so only the index decides.
  std::shared_ptr<SimI2c> devs[4];
  // Each device holds the single byte 0x5a, so a successful read proves the transfer but not the
  // adapter; the bound addresses checked below settle that.
  for (int a = 0; a < 4; ++a) devs[a] = SimI2c::install(root_.path(), a, "\x5a");
  uint8_t byte = 0;
  uint32_t status = 99;
  EXPECT_EQ(RG_CMN_DRV_I2C_read(c.bus, 0x50, 1, &byte, &status), 0);
  if (c.adapter < 0) {
    EXPECT_EQ(status, kI2cInvalidBus);
    for (auto& d : devs) EXPECT_EQ(d->bound(), -1);
    // A rejected index returns before the message about opening a bus, so even the log stays
    // empty.
    EXPECT_TRUE(log_.lines().empty());
    return;
  }
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(byte, 0x5a);
  for (int a = 0; a < 4; ++a) EXPECT_EQ(devs[a]->bound(), a == c.adapter ? 0x50 : -1) << a;
  // The prefix appears twice because the driver's message carries its own and the logger adds
  // another.
  EXPECT_TRUE(log_.contains("RIGD: RIGD: I2C DRIVER bus to open  /dev/i2c-" + std::to_string(c.adapter)));
}

// Covers both edges of the table: -1 and 5 lie just outside it, 0 and 4 are its ends, and 1 is the
// hole inside.
INSTANTIATE_TEST_SUITE_P(Indexes, I2cBus,
                         ::testing::Values(BusCase{0, 0}, BusCase{1, -1}, BusCase{2, 1}, BusCase{3, 2},
                                           BusCase{4, 3}, BusCase{5, -1}, BusCase{255, -1},
                                           BusCase{-1, -1}));

TEST_F(I2c, WriteReachesTheNode) {
  auto dev = SimI2c::install(root_.path(), 1);
  const Bytes data = {0x01, 0x02, 0x03};
  uint32_t status = 99;
  EXPECT_EQ(RG_CMN_DRV_I2C_write(2, 0x1d, 3, data.data(), &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(dev->bound(), 0x1d);
  // The explicit length keeps the comparison to exactly the three bytes sent.
  EXPECT_EQ(node_text(1), std::string("\x01\x02\x03", 3));
}

TEST_F(I2c, WriteThenReadIsOneCombinedTransfer) {
  auto dev = SimI2c::install(root_.path(), 3);
  const Bytes reg = {0x20};
  Bytes in(3, 0);
  uint32_t status = 99;
  // Bus index 4 leads to adapter 3. The simulator answers the written 0x20 with 0x30, 0x31 and
  // 0x32, and records the address and flags of both messages.
  EXPECT_EQ(RG_CMN_DRV_I2C_write_read(4, 0x48, 1, reg.data(), 3, in.data(), &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(in, (Bytes{0x30, 0x31, 0x32}));
  EXPECT_EQ(dev->written(), reg);
  EXPECT_EQ(dev->msg_addrs(), (std::vector<uint16_t>{0x48, 0x48}));
  EXPECT_EQ(dev->flags(), (std::vector<uint16_t>{0, kI2cMsgRead}));
  EXPECT_TRUE(log_.contains("RIGD: DATA TO WRITE BEFORE READ"));
  EXPECT_TRUE(log_.contains("RIGD: 20 "));
  EXPECT_TRUE(log_.contains("RIGD: 30 31 32 "));
}

// Every failure after the bus index is status 1 with err 0, and no
// descriptor of the node outlives the call.
TEST_F(I2c, FailuresAreStatusOneAndCloseTheNode) {
  int before = open_fd_count();
  Bytes buf(4, 0);
  uint32_t status = 0;

  // No node.
  EXPECT_EQ(RG_CMN_DRV_I2C_read(0, 0x50, 2, buf.data(), &status), 0);
  EXPECT_EQ(status, kI2cTransferFailed);
  EXPECT_TRUE(log_.contains("RIGD: RIGD: I2C DRIVER FAILED TO OPEN BUS /dev/i2c-0 No such file or directory"));
  // The address is logged in decimal, so 0x50 appears as 80.
  EXPECT_TRUE(log_.contains("RIGD ERROR:RIGD: I2C DRIVER FAILED TO CONNECT device addr  80"));

  // The device does not acknowledge.
  auto dev = SimI2c::install(root_.path(), 0, "abcd");
  // Without an acknowledge, binding the address already fails, so all three operations stop before
  // their transfer and report the same status.
  dev->set_acks(false);
  status = 0;
  RG_CMN_DRV_I2C_read(0, 0x50, 2, buf.data(), &status);
  EXPECT_EQ(status, kI2cTransferFailed);
  status = 0;
  RG_CMN_DRV_I2C_write(0, 0x50, 2, buf.data(), &status);
  EXPECT_EQ(status, kI2cTransferFailed);
  status = 0;
  RG_CMN_DRV_I2C_write_read(0, 0x50, 1, buf.data(), 2, buf.data() + 1, &status);
  EXPECT_EQ(status, kI2cTransferFailed);
  EXPECT_TRUE(log_.contains("RIGD: RIGD: I2C DRIVER FAILED TO OPEN device 80 No such device or address"));

  // Bound, but the combined transfer or a full read fails.
  dev->set_acks(true);
  status = 0;
  RG_CMN_DRV_I2C_read(0, 0x50, 4, buf.data(), &status);
  EXPECT_EQ(status, 0u);
  status = 0;
  RG_CMN_DRV_I2C_read(0, 0x50, 4, buf.data(), &status);  // from offset 0 again: a fresh open
  EXPECT_EQ(status, 0u);
  // The node now holds 2 bytes, so a read of 4 comes back short and must be reported as a failure.
  std::ofstream(root_.host("/dev/i2c-0"), std::ios::trunc) << "ab";
  RG_CMN_DRV_I2C_read(0, 0x50, 4, buf.data(), &status);
  EXPECT_EQ(status, kI2cTransferFailed);
  EXPECT_TRUE(log_.contains("RIGD ERROR:RIGD: I2C DRIVER FAILED TO READ FROM DEVICE "));

  // Covers the missing node, the failed bind, the good reads and the short read together.
  EXPECT_EQ(open_fd_count(), before);
}

}  // namespace
