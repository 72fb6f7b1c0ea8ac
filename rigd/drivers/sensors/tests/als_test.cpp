/*
 * Checks the ambient light reading on both of its routes: straight to the chip over I2C when the
 * interrupt line's file exists, and through the sensors module when it does not. Direct cases call
 * direct_setup, and the success case needs a second thread to play the chip's interrupt while the
 * read is waiting. Module cases script the sensors and events instead. Both routes are held to the
 * same status values, and the chip must be put back in order after failures too.
 */
#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "sensor_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rigd_test::SensorRig;

// The high byte carries the exponent in its upper half and the top four mantissa bits in its lower
// half; the low byte adds the last four. For 0x57 and 0x0C the exponent is 5 and the mantissa 0x7C
// = 124, so raw is 124 x 32 = 3968 and the level 198. One mantissa step more gives 4000 and level
// 200, where the factor changes, so the reported value drops from 1980 to 1400.
TEST(AlsValue, RegistersToReportedValue) {
  struct Case {
    uint8_t high, low;
    uint32_t value;
  };
  const Case cases[] = {
      {0x12, 0x05, 30},       // exponent 1, mantissa 37: raw 74, level 3
      {0xFF, 0x0F, 2924544},  // exponent 15, mantissa 255: level 417792, x 7
      {0x57, 0x0C, 1980},     // level 198: still x 10
      {0x57, 0x0D, 1400},     // level 200: x 7
      {0x00, 0x00, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(rg_cmn_drv_als_value(c.high, c.low), c.value) << int(c.high);
}

// Holds one simulated chip on adapter 0. A case that does not call direct_setup has no interrupt
// line and so gets the module route, unless it creates the line itself.
class Als : public ::testing::Test {
 protected:
  void SetUp() override { chip_ = rig_.chip(0); }

  // The I2C set-up: the light sensor's interrupt line is exported.
  void direct_setup(const char* line = "1\n") {
    rig_.put(kAlsIrqGpio, line);
    node_ = rig_.node(kAlsNode);
  }
  // Pulls the interrupt line low once the chip's interrupt is switched on.
  std::thread interrupt_when_enabled() {
    std::string i2c = rig_.root().host("/dev/i2c-0");
    std::string gpio = rig_.root().host(kAlsIrqGpio);
    // Paths are captured by value, as the thread outlives this function. It looks about every
    // millisecond for the write {0x01, 0x01} in the bus file and gives up after 3000 tries, so
    // join returns even if that write never comes. Lowering the line sooner would fail the read's
    // check before the trigger.
    return std::thread([i2c, gpio] {
      for (int i = 0; i < 3000; ++i) {
        std::ifstream f(i2c, std::ios::binary);
        std::string s((std::istreambuf_iterator<char>(f)), {});
        // The explicit length makes this an exact two-byte comparison with the whole file.
        if (s == std::string("\x01\x01", 2)) {
          std::ofstream(gpio, std::ios::trunc) << "0\n";
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // The call's own result must be 0 whatever happens; the outcome is in the returned status.
  uint32_t read(uint32_t channel, uint32_t* value) {
    uint32_t status = 0;
    EXPECT_EQ(RG_CMN_DRV_ALS_read_channel(channel, value, &status), 0);
    return status;
  }

  SensorRig rig_;
  std::shared_ptr<rigd_test::SimChip> chip_;
  std::shared_ptr<rigd_test::SimNode> node_;
};

// The two writes that end a direct read, whether it succeeded or not.
const std::vector<Bytes> kCleanUp = {{0x07, 0x14}, {0x01, 0x00}};

TEST_F(Als, OtherChannelsTouchNoDevice) {
  direct_setup();
  // A value that must survive, since an unsupported channel leaves the output alone.
  uint32_t value = 5;
  EXPECT_EQ(read(0x0031, &value), kAlsNotSupported);
  EXPECT_EQ(value, 5u);
  EXPECT_TRUE(chip_->writes().empty());
  EXPECT_TRUE(node_->calls().empty());
  EXPECT_TRUE(platform::sensors::calls().empty());
  EXPECT_TRUE(rig_.log().contains("RIGD: A/D Channel 0x0031 is not supported!"));
}

TEST_F(Als, DirectReadWaitsForTheInterruptAndCleansUp) {
  direct_setup();
  chip_->set_reg(3, 0x12);
  chip_->set_reg(4, 0x05);
  std::thread irq = interrupt_when_enabled();
  uint32_t value = 0;
  EXPECT_EQ(read(kAlsChannel, &value), 0u);
  // Joined before the first ASSERT: leaving the test early with a joinable thread would terminate
  // the process.
  irq.join();
  EXPECT_EQ(value, 30u);
  ASSERT_EQ(node_->calls().size(), 1u);
  EXPECT_EQ(node_->calls()[0].request, kAlsIoctlSetEnable);
  EXPECT_EQ(node_->calls()[0].value, 0u);
  // The first four writes set the chip up and end with the interrupt being enabled; the last two
  // are the clean-up.
  EXPECT_EQ(chip_->writes(), (std::vector<Bytes>{{0x07, 0x01}, {0x05, 0xFF}, {0x06, 0xFE}, {0x01, 0x01},
                                                 {0x07, 0x14}, {0x01, 0x00}}));
  EXPECT_EQ(chip_->reads(), (Bytes{0, 3, 4, 0}));
  EXPECT_EQ(chip_->address(), kAlsAddress);
  EXPECT_TRUE(rig_.log().contains("RIGD: ALS through i2c"));
  EXPECT_TRUE(platform::sensors::calls().empty());
}

TEST_F(Als, LineLowBeforeTheTriggerFailsAndStillCleansUp) {
  direct_setup("0\n");
  uint32_t value = 0;
  EXPECT_EQ(read(kAlsChannel, &value), kAlsFailed);
  EXPECT_TRUE(rig_.log().contains("RIGD ERROR:ALS pre-trigger interrupt line test failed, read 0\n"));
  auto w = chip_->writes();
  // One write fewer than a full read: the enabling {0x01, 0x01} is not sent, and registers 3 and 4
  // are not read.
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(std::vector<Bytes>(w.end() - 2, w.end()), kCleanUp);
  EXPECT_EQ(chip_->reads(), (Bytes{0, 0}));
}

TEST_F(Als, MissingKernelNodeFailsBeforeAnySetUp) {
  // The line exists, so the direct route is taken, but the kernel node does not. Only the clean-up
  // writes reach the chip.
  rig_.put(kAlsIrqGpio, "1\n");
  uint32_t value = 0;
  EXPECT_EQ(read(kAlsChannel, &value), kAlsFailed);
  EXPECT_TRUE(rig_.log().contains("RIGD ERROR:Failed to open ALS driver"));
  EXPECT_EQ(chip_->writes(), kCleanUp);
}

TEST_F(Als, NoInterruptTimesOut) {
  direct_setup();
  auto start = std::chrono::steady_clock::now();
  uint32_t value = 0;
  EXPECT_EQ(read(kAlsChannel, &value), kAlsFailed);
  auto waited = std::chrono::steady_clock::now() - start;
  // The line stays high throughout, so this case takes at least 201 waits of 20 ms, or 4020 ms.
  EXPECT_GE(waited, std::chrono::milliseconds(201 * 20));
  EXPECT_TRUE(rig_.log().contains("RIGD ERROR:Timed out waiting for ALS interrupt"));
  EXPECT_EQ(chip_->writes().back(), (Bytes{0x01, 0x00}));
}

TEST_F(Als, ModuleReadingSwitchesEverySensorOffAndTakesTheSecondEvent) {
  // Two light events are queued: 120.5 is polled and dropped, and 250.75 is reported as 250.
  // Handle 9 is switched off along with the rest before it is switched on, which is why it appears
  // three times in the calls.
  rig_.hal("sensor 1 4 10000\nsensor 5 9 0\nevent 5 120.5\nevent 5 250.75\n");
  uint32_t value = 0;
  EXPECT_EQ(read(kAlsChannel, &value), 0u);
  EXPECT_EQ(value, 250u);
  EXPECT_EQ(platform::sensors::calls(),
            (std::vector<std::string>{"get_module sensors", "open poll", "list", "activate 4 0", "activate 9 0",
                                      "activate 9 1", "poll", "poll", "activate 9 0", "close"}));
  EXPECT_EQ(chip_->writes(), (std::vector<Bytes>{{0x07, 0x01}, {0x07, 0x14}}));
  EXPECT_TRUE(rig_.log().contains("RIGD: ALS value=250.750000,"));
}

TEST_F(Als, ModuleOutcomes) {
  // Each case pairs a module script with the status, one log line and the value expected
  // afterwards. The default of 77 matches the start value in the loop, so a failing case also
  // checks that the output was not written.
  struct Case {
    const char* name;
    const char* hal;  // null: no module
    uint32_t status;
    const char* line;
    uint32_t value = 77;  // 77: left alone
  };
  const Case cases[] = {
      {"no module", nullptr, kAlsFailed, "RIGD ERROR:hw_get_module failed, err = -2 (No such file or directory)"},
      {"open fails", "sensor 5 9 0\nfail open -19\n", kAlsFailed,
       "RIGD ERROR:device open failed, err = -19 (No such device)"},
      {"no light sensor", "sensor 1 4 0\n", kAlsFailed, "RIGD ERROR:Light sensor is not supported"},
      {"second event of another type", "sensor 5 9 0\nevent 5 3\nevent 6 1000\n", kAlsFailed,
       "RIGD ERROR:Sensor type 6 data returned"},
      {"only the second poll counts", "sensor 5 9 0\nevent 6 1000\nevent 5 3\n", 0, "RIGD: ALS value=3.000000,", 3},
      {"poll fails", "sensor 5 9 0\nfail poll -5\n", kAlsFailed, "RIGD ERROR:poll failed, err = -5 (Input/output error)"},
      {"activate fails", "sensor 5 9 0\nfail activate -22\n", kAlsFailed,
       "RIGD ERROR:activate sensor of handle 9 failed, err = -22 (Invalid argument)"},
      // A steady reading serves the active sensor once the queue is empty,
      // never one that is switched off.
      {"steady reading after the queue", "sensor 1 4 0\nsensor 5 9 0\nsteady 1 0 0 9.8\nevent 5 7\nsteady 5 320\n",
       0, "RIGD: ALS value=320.000000,", 320},
      {"steady reading of another sensor only", "sensor 1 4 0\nsensor 5 9 0\nsteady 1 0 0 9.8\n", kAlsFailed,
       "RIGD ERROR:poll failed, err = -110 (Connection timed out)"},
      // A reading below zero is no light at all.
      {"negative reading", "sensor 5 9 0\nevent 5 -4\nevent 5 -4\n", 0, "RIGD: ALS value=-4.000000,", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.hal_or_none(c.hal);
    // Emptied for each case, so that a line logged by an earlier one cannot satisfy the check.
    rig_.log().clear();
    uint32_t value = 77;
    EXPECT_EQ(read(kAlsChannel, &value), c.status);
    EXPECT_TRUE(rig_.log().contains(c.line));
    EXPECT_EQ(value, c.value);
    // Holds for the failing cases as well: each way out must close the device it opened.
    EXPECT_EQ(platform::sensors::open_devices(), 0);
  }
}

}  // namespace
