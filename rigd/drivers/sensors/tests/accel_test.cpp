/*
 * Runs the accelerometer operations against a simulated chip and a scripted sensors module, and
 * compares exact bus writes, register reads, module calls, log lines and pending texts. The first
 * operation takes the chip over: it switches the module's accelerometer off and sends the kReset
 * sequence, so that sequence heads the expected writes of most cases. The cases depend on starting
 * with that takeover not yet done. The interrupt line is a plain file, which a case leaves out,
 * fixes at one level or ties to the chip's writes.
 */
#include <gtest/gtest.h>

#include "sensor_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rigd_test::SensorRig;

// One entry per bus write: the register, then its values. The long entry sends seven values
// starting at 0x2B. Order matters, since the cases compare the list exactly and one of them stops
// it at a chosen entry.
const std::vector<Bytes> kReset = {
    {0x1B, 0x00}, {0x21, 0x01}, {0x1D, 0x4C}, {0x28, 0x03}, {0x29, 0x0A}, {0x29, 0x20},
    {0x2B, 0x78, 0xB6, 0x1A, 0xA2, 0x24, 0x28, 0xA0}, {0x1E, 0x30}, {0x1B, 0xD5},
};

// Flattens the parts in order, so a case can state its writes as reset, checks, reset.
std::vector<Bytes> join(std::initializer_list<std::vector<Bytes>> parts) {
  std::vector<Bytes> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class Accel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Type 1 is listed twice, with handles 4 and 7, so a case can tell that the first match is the
    // one switched off. The type 5 sensor ahead of them must be passed over.
    rig_.hal("sensor 5 9 0\nsensor 1 4 10000\nsensor 1 7 10000\n");
    chip_ = rig_.chip(3);
  }
  // The interrupt line follows the level the chip is told to drive.
  void wire_interrupt_line() {
    rig_.put(kAccelIrqGpio, "1\n");
    std::string path = rig_.root().host(kAccelIrqGpio);
    // The callback copies the path because it runs after this function has returned. Writing 0x20
    // to register 0x1E raises the line; any other value there, such as 0x30, lowers it.
    chip_->on_write([path](const Bytes& w) {
      if (w.size() == 2 && w[0] == 0x1E) std::ofstream(path, std::ios::trunc) << (w[1] == 0x20 ? "1\n" : "0\n");
    });
  }
  SensorRig rig_;
  std::shared_ptr<rigd_test::SimChip> chip_;
};

struct AxisCase {
  Bytes regs;  // X low, X high, Y low, Y high, Z low, Z high
  int16_t x, y, z;
};

TEST_F(Accel, AxesAreSignedWordsShiftedByTwo) {
  // Registers 0x40 and 0x12 make 0x1240 = 4672, and shifted right by two that is 1168. The sign
  // survives: 0x8000 is -32768 and gives -8192. The low two bits are lost, so 3 gives 0, while
  // 0xFFFF stays -1 because the shift rounds downward.
  const AxisCase cases[] = {
      {{0x00, 0x80, 0xFC, 0x7F, 0x00, 0x00}, -8192, 8191, 0},
      {{0x04, 0x00, 0xFC, 0xFF, 0x03, 0x00}, 1, -1, 0},
      {{0x40, 0x12, 0x00, 0xC0, 0xFF, 0xFF}, 1168, -4096, -1},
  };
  for (const AxisCase& c : cases) {
    for (size_t i = 0; i < c.regs.size(); ++i) chip_->set_reg(static_cast<uint8_t>(6 + i), c.regs[i]);
    // Start values that no case expects, so an output left unwritten shows up.
    int16_t x = 99, y = 99, z = 99;
    uint32_t status = 7;
    EXPECT_EQ(RG_CMN_DRV_ACCEL_query_xyz(&x, &y, &z, &status), 0);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(z, c.z);
  }
  EXPECT_TRUE(rig_.log().contains("RIGD: XOUT_H = 0x12, XOUT_L = 0x40"));
  EXPECT_EQ(chip_->address(), kAccelAddress);
}

TEST_F(Accel, FirstOperationTakesTheChipOverOnce) {
  int16_t x, y, z;
  uint32_t status = 1;
  RG_CMN_DRV_ACCEL_query_xyz(&x, &y, &z, &status);
  ASSERT_EQ(status, 0u);
  // Only the first listed accelerometer is switched off, and the device is closed.
  EXPECT_EQ(platform::sensors::calls(),
            (std::vector<std::string>{"get_module sensors", "open poll", "list", "activate 4 0", "close"}));
  EXPECT_EQ(platform::sensors::open_devices(), 0);
  EXPECT_EQ(chip_->writes(), kReset);
  EXPECT_TRUE(rig_.log().contains("RIGD: Successfully init KXTF9 ic"));

  // With the call record emptied, a second query must add no module call and no write. Only the
  // reads grow, by one entry for each query.
  platform::sensors::clear_calls();
  RG_CMN_DRV_ACCEL_query_xyz(&x, &y, &z, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(platform::sensors::calls().empty());
  EXPECT_EQ(chip_->writes(), kReset);
  EXPECT_EQ(chip_->reads(), (Bytes{0x06, 0x06}));
}

TEST_F(Accel, ModeOneAloneSwitchesTheSelfTestOutputOn) {
  const std::pair<uint32_t, uint8_t> cases[] = {{1, 0xCA}, {0, 0x00}, {2, 0x00}};
  for (auto [mode, value] : cases) {
    uint32_t status = 1;
    EXPECT_EQ(RG_CMN_DRV_ACCEL_set_mode(mode, &status), 0);
    EXPECT_EQ(status, 0u);
    // Only the last write is compared, because the first round also sends the reset sequence.
    EXPECT_EQ(chip_->writes().back(), (Bytes{0x3A, value})) << mode;
  }
}

TEST_F(Accel, WithoutAnAccelerometerInTheModuleNoRegisterIsTouched) {
  // Replaces the list from SetUp with one that has no type 1. Each of the three operations must
  // then fail afresh, which shows that a failed takeover is not remembered as done.
  rig_.hal("sensor 5 9 0\n");
  int16_t x = 0, y = 0, z = 0;
  uint32_t s1 = 0, s2 = 0, s3 = 0;
  RG_CMN_DRV_ACCEL_query_xyz(&x, &y, &z, &s1);
  EXPECT_EQ(SensorRig::text(RG_CMN_DRV_ACCEL_get_error_string), "Failed to disable HAL");
  RG_CMN_DRV_ACCEL_set_mode(1, &s2);
  EXPECT_EQ(SensorRig::text(RG_CMN_DRV_ACCEL_get_error_string), "Failed to disable HAL");
  RG_CMN_DRV_ACCEL_test_interrupt(&s3);
  EXPECT_EQ(SensorRig::text(RG_CMN_DRV_ACCEL_get_error_string), "Failed to disable HAL");
  EXPECT_EQ(s1, 1u);
  EXPECT_EQ(s2, 1u);
  EXPECT_EQ(s3, 1u);
  EXPECT_TRUE(chip_->writes().empty());
  EXPECT_TRUE(chip_->reads().empty());
  EXPECT_TRUE(rig_.log().contains("RIGD ERROR:sensor type 1 not found"));
  EXPECT_EQ(platform::sensors::open_devices(), 0);
}

TEST_F(Accel, FailedResetStopsAtTheFailingWriteAndIsRetried) {
  // Writes count from 0, so entries 0 and 1 of kReset get through and the third, to register 0x1D,
  // is refused. The chip records only the two that succeeded.
  chip_->fail_from(2);
  int16_t x, y, z;
  uint32_t status = 0;
  RG_CMN_DRV_ACCEL_query_xyz(&x, &y, &z, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(SensorRig::text(RG_CMN_DRV_ACCEL_get_error_string),
            "I2C write failed to reg 0x1d, err = 0, status = 1");
  EXPECT_EQ(chip_->writes(), (std::vector<Bytes>{kReset[0], kReset[1]}));

  // Lifts the failure. New module calls then prove that the whole takeover is repeated, not just
  // the rest of the reset.
  chip_->fail_from(-1);
  platform::sensors::clear_calls();
  RG_CMN_DRV_ACCEL_query_xyz(&x, &y, &z, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_FALSE(platform::sensors::calls().empty());
}

TEST_F(Accel, InterruptLineFollowingBothLevelsPasses) {
  wire_interrupt_line();
  uint32_t status = 1;
  EXPECT_EQ(RG_CMN_DRV_ACCEL_test_interrupt(&status), 0);
  EXPECT_EQ(status, 0u);
  // The line is checked low after 0x30 and high after 0x20, with one read of register 0x1A for
  // each level. The closing reset puts the chip back into its normal set-up.
  const std::vector<Bytes> checks = {{0x1B, 0x00}, {0x1E, 0x30}, {0x1B, 0xD0},
                                     {0x1B, 0x00}, {0x1E, 0x20}, {0x1B, 0xD0}};
  EXPECT_EQ(chip_->writes(), join({kReset, checks, kReset}));
  EXPECT_EQ(chip_->reads(), (Bytes{0x1A, 0x1A}));
  EXPECT_TRUE(rig_.log().contains("RIGD: GPIO State = 0"));
  EXPECT_TRUE(rig_.log().contains("RIGD: GPIO State = 1"));
}

TEST_F(Accel, InterruptLineStuckHighFailsTheFirstCheckAndResetsTheChip) {
  rig_.put(kAccelIrqGpio, "1\n");
  uint32_t status = 0;
  RG_CMN_DRV_ACCEL_test_interrupt(&status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(SensorRig::text(RG_CMN_DRV_ACCEL_get_error_string),
            "Invalid interrupt state, expected = 0, actual = 1");
  EXPECT_EQ(chip_->reads(), (Bytes{0x1A}));
  // The low check fails on a line fixed at 1, so the writes for the high level never appear, yet
  // the closing reset still does.
  EXPECT_EQ(chip_->writes(), join({kReset, {{0x1B, 0x00}, {0x1E, 0x30}, {0x1B, 0xD0}}, kReset}));
}

TEST_F(Accel, MissingInterruptLineIsNamedInTheText) {
  uint32_t status = 0;
  RG_CMN_DRV_ACCEL_test_interrupt(&status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(SensorRig::text(RG_CMN_DRV_ACCEL_get_error_string),
            "Open /sys/class/gpio/gpio171/value failed, errno = 2 (No such file or directory)");
}

}  // namespace
