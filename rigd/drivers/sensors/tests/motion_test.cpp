/*
 * Drives the barometer, gyroscope and magnetometer calls against simulated hardware and checks
 * status, values, error text, log lines and the calls that reached the simulation. Set-state goes
 * through a kernel node, pressure and magnetic field through the sensors module, and gyro output
 * and self test through a chip on I2C adapter 2. Every Motion test gets a rig of its own, so the
 * recorded calls and error texts start empty. Cases looped inside one test share that rig, which
 * is why the failure table clears the recorded calls in each round.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "sensor_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;
using rigd_test::SensorRig;

class Motion : public ::testing::Test {
 protected:
  SensorRig rig_;
};

TEST_F(Motion, SetStateHandsTheStateToTheKernelNode) {
  struct Case {
    bool baro;
    uint32_t state;
  };
  auto baro = rig_.node(kBaroNode);
  auto gyro = rig_.node(kGyroNode);
  // The on case comes before the off case for each sensor, so a node's last recorded call belongs
  // to the case just run. The loop gives each node two calls.
  for (Case c : {Case{true, 1}, Case{true, 0}, Case{false, 1}, Case{false, 0}}) {
    // The preset 9 is neither success nor failure, so a driver that leaves the status untouched is
    // caught.
    uint32_t status = 9;
    int err = c.baro ? RG_CMN_DRV_BARO_set_state(c.state, &status) : RG_CMN_DRV_GYRO_set_state(c.state, &status);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(status, 0u);
    auto calls = (c.baro ? baro : gyro)->calls();
    // ASSERT rather than EXPECT, because back() on an empty list is undefined behaviour.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().request, c.baro ? kBaroIoctlSetState : kGyroIoctlSetState);
    EXPECT_EQ(calls.back().value, c.state);
  }
  EXPECT_EQ(baro->calls().size(), 2u);
  EXPECT_TRUE(rig_.log().contains("RIGD: Barometer sensor set state passed. state: 1"));
  EXPECT_TRUE(rig_.log().contains("RIGD: Gyro sensor set state passed. state: 0"));
}

// With no node attached yet, both opens fail with errno 2. Attaching the gyro node with EIO lets
// the open succeed and moves the failure to the set-state request, which has a different text.
TEST_F(Motion, SetStateFailuresLeaveTheirText) {
  uint32_t status = 0;
  RG_CMN_DRV_BARO_set_state(1, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(SensorRig::text(RG_CMN_DRV_BARO_get_error_string),
            "Error opening /dev/bmp085, err = 2 (No such file or directory)");
  RG_CMN_DRV_GYRO_set_state(0, &status);
  EXPECT_EQ(SensorRig::text(RG_CMN_DRV_GYRO_get_error_string),
            "Error opening gyro, err = 2 (No such file or directory)");

  rig_.node(kGyroNode)->fail_with(EIO);
  status = 0;
  RG_CMN_DRV_GYRO_set_state(1, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(SensorRig::text(RG_CMN_DRV_GYRO_get_error_string),
            "Gyro sensor set state failed. action: 1, errno = 5 (Input/output error)");
}

TEST_F(Motion, PressureIsOneEventAtTheSensorsMinimumDelay) {
  // Each sensor line gives type, handle and minimum delay. Type 6 has handle 8 and delay 20000,
  // which reaches set_delay multiplied by 1000 as 20000000; 1013.7 loses its fraction and reads
  // 1013.
  rig_.hal("sensor 1 4 10000\nsensor 6 8 20000\nsensor 2 3 0\nevent 6 1013.7\n");
  int32_t pressure = 0;
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_BARO_read_pressure(&pressure, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(pressure, 1013);
  // The full sequence is compared, so order counts: every listed sensor is switched off first, in
  // list order, then the wanted one goes on, is polled once and goes off before the close.
  EXPECT_EQ(platform::sensors::calls(),
            (Calls{"get_module sensors", "open poll", "list", "activate 4 0", "activate 8 0", "activate 3 0",
                   "activate 8 1", "set_delay 8 20000000", "poll", "activate 8 0", "close"}));
}

TEST_F(Motion, MagneticFieldIsThreeSignedIntegers) {
  // A minimum delay of 0 means no set_delay call is expected. The values are cut toward zero, so
  // -5.5 gives -5 and not -6, while the log keeps the fractions.
  rig_.hal("sensor 2 3 0\nevent 2 -5.5 3.25 40.75 3\n");
  int32_t x = 0, y = 0, z = 0;
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_MAG_read_xyz(&x, &y, &z, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(x, -5);
  EXPECT_EQ(y, 3);
  EXPECT_EQ(z, 40);
  EXPECT_TRUE(rig_.log().contains("RIGD: x=-5.500000, y=3.250000, z=40.750000, status=3"));
  EXPECT_EQ(platform::sensors::calls(), (Calls{"get_module sensors", "open poll", "list", "activate 3 0",
                                               "activate 3 1", "poll", "activate 3 0", "close"}));
}

TEST_F(Motion, ModuleFailures) {
  struct Case {
    const char* name;
    bool baro;
    const char* hal;  // null: no module
    const char* text;
    bool activated;  // the sensor was switched on
    bool polled;
  };
  // The rows go through the stages of a read in turn: module, support, open, activate, delay,
  // poll, event type. A missing magnetometer leaves an empty text, whereas a missing barometer is
  // named.
  const Case cases[] = {
      {"no magnetometer", false, "sensor 6 8 0\n", "", false, false},
      {"no barometer", true, "sensor 2 3 0\n", "Barometer sensor is not supported", false, false},
      {"no module", true, nullptr, "hw_get_module failed, err = -2 (No such file or directory)", false, false},
      {"open fails", false, "sensor 2 3 0\nfail open -19\n", "device open failed, err = -19 (No such device)",
       false, false},
      {"activate fails", false, "sensor 2 3 0\nfail activate -16\nevent 2 1 2 3 0\n",
       "activate sensor of handle 3 failed, err = -16 (Device or resource busy)", true, false},
      {"set delay fails", true, "sensor 6 8 5\nfail set_delay -22\nevent 6 1000\n",
       "set delay failed, err = -22 (Invalid argument)", true, false},
      {"poll fails", true, "sensor 6 8 5\nfail poll -5\n", "poll failed, err = -5 (Input/output error)", true, true},
      {"nothing comes", false, "sensor 2 3 0\n", "poll failed, err = -110 (Connection timed out)", true, true},
      {"other event", false, "sensor 2 3 0\nsensor 6 8 0\nevent 6 1000\n", "Sensor type 6 data returned", true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.hal_or_none(c.hal);
    // The rig survives from row to row, so without this an "activate" or "poll" from an earlier
    // row would satisfy the checks below.
    platform::sensors::clear_calls();
    uint32_t status = 0;
    int32_t v = 0;
    if (c.baro) {
      RG_CMN_DRV_BARO_read_pressure(&v, &status);
    } else {
      // One variable can take all three axes because the failure rows look at status, text and
      // calls, not at values.
      RG_CMN_DRV_MAG_read_xyz(&v, &v, &v, &status);
    }
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(SensorRig::text(c.baro ? RG_CMN_DRV_BARO_get_error_string : RG_CMN_DRV_MAG_get_error_string), c.text);
    Calls calls = platform::sensors::calls();
    auto has = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
    // A refused activation still counts as activated here, since the call is recorded even when it
    // fails. Handle 8 is the barometer and 3 the magnetometer in every row.
    EXPECT_EQ(has(c.baro ? "activate 8 1" : "activate 3 1"), c.activated);
    EXPECT_EQ(has("poll"), c.polled);
    // Whatever failed, every sensor is off again and the device closed.
    if (c.activated) {
      EXPECT_EQ(calls.end()[-2], c.baro ? "activate 8 0" : "activate 3 0");
    }
    EXPECT_EQ(platform::sensors::open_devices(), 0);
  }
}

TEST(GyroRate, WordTimesSevenHundredthsTowardZero) {
  struct Case {
    uint8_t low, high;
    int16_t rate;
  };
  // The bytes form a signed little-endian word, scaled by 0.07 and cut toward zero: 0x8000 is
  // -32768, giving -2293.76 and so -2293; 0xFFF0 is -16, giving -1.12 and so -1; 0x000E is 14,
  // giving 0.98 and so 0.
  const Case cases[] = {{0x00, 0x80, -2293}, {0x10, 0x00, 1}, {0xFF, 0x7F, 2293}, {0xF0, 0xFF, -1},
                        {0x0E, 0x00, 0},     {0x64, 0x00, 7}};
  for (const Case& c : cases) EXPECT_EQ(rg_cmn_drv_gyro_rate(c.low, c.high), c.rate) << int(c.low) << " " << int(c.high);
}

TEST_F(Motion, GyroOutputReadsSixRegistersFromThePointer) {
  auto chip = rig_.chip(2);
  const Bytes regs = {0x10, 0x00, 0x00, 0x80, 0x64, 0x00};
  for (size_t i = 0; i < regs.size(); ++i) chip->set_reg(static_cast<uint8_t>(0x28 + i), regs[i]);
  int16_t x = 0, y = 0, z = 0;
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_GYRO_read_output(&x, &y, &z, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, -2293);
  EXPECT_EQ(z, 7);
  // One write is expected for all six registers: the start register 0x28 with its top bit set,
  // 0xA8.
  EXPECT_EQ(chip->writes(), (std::vector<Bytes>{{0xA8}}));
  EXPECT_EQ(chip->address(), kGyroAddress);
  // The log shows the raw words in hex before scaling, so the negative y appears sign-extended to
  // 32 bits.
  EXPECT_TRUE(rig_.log().contains("RIGD: x=10, y=ffff8000, z=64,"));
}

TEST_F(Motion, GyroOutputFailures) {
  auto chip = rig_.chip(2);
  uint32_t status = 0;
  int16_t v = 0;
  chip->fail_from(0);  // the pointer write
  RG_CMN_DRV_GYRO_read_output(&v, &v, &v, &status);
  EXPECT_EQ(status, 1u);
  // A failed pointer write sets the status but leaves no text; the failed read further down does
  // leave one.
  EXPECT_EQ(SensorRig::text(RG_CMN_DRV_GYRO_get_error_string), "");
  chip->fail_from(1);  // the read
  status = 0;
  RG_CMN_DRV_GYRO_read_output(&v, &v, &v, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(SensorRig::text(RG_CMN_DRV_GYRO_get_error_string), "I2c operation failed, err = 0, status = 1");
}

TEST_F(Motion, GyroSelfTestWritesTheModesControlByte) {
  auto chip = rig_.chip(2);
  // Modes 0 and 2 share control byte 0x26 and mode 1 uses 0x22. The rest of the block, sent in one
  // write from 0xA0, is the same for the three.
  for (auto [mode, control] : {std::pair<uint32_t, uint8_t>{0, 0x26}, {1, 0x22}, {2, 0x26}}) {
    uint32_t status = 1;
    EXPECT_EQ(RG_CMN_DRV_GYRO_self_test(mode, &status), 0);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(chip->writes().back(), (Bytes{0xA0, 0x8F, 0x00, 0xB8, control, 0x00})) << mode;
  }
  // The self test's first bus operation is already the register block, so failing from 0 hits it,
  // and unlike the pointer write it leaves a text.
  chip->fail_from(0);
  uint32_t status = 0;
  RG_CMN_DRV_GYRO_self_test(1, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(SensorRig::text(RG_CMN_DRV_GYRO_get_error_string), "I2c operation failed, err = 0, status = 1");
}

}  // namespace
