/*
 * Runs the GPIO operations against value files under a substitute device root, so no board is
 * needed. A parameterised test walks the signal ids through both directions, and the remaining
 * tests cover read formats, missing files and the written digit. Checks go through the three
 * visible results: the status, the file or value, and the pending error text or log.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "drivers/common/error_text.h"
#include "drivers/gpio/gpio.h"
#include "drivers/tests/pending_text.h"
#include "drivers/tests/phone_files.h"
#include "log/android_log.h"
#include "pds_partition.h"

namespace fs = std::filesystem;

namespace {

// Taking the text also empties the slot, so each check sees only what was queued since the last
// take.
std::string take_text() { return rigd_test::take_pending_text(RG_CMN_DRV_GPIO_get_error_string); }

class Gpio : public ::testing::Test {
 protected:
  // Drops text an earlier test may have left pending, since the slot outlives the fixture.
  void SetUp() override { take_text(); }
  std::string value_file(int line) const {
    return root_.host("/sys/class/gpio/gpio" + std::to_string(line) + "/value");
  }
  void put(int line, const std::string& text) {
    rigd_test::write_phone_file(value_file(line), text);
  }
  std::string get(int line) { return rigd_test::read_phone_file(value_file(line)); }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
};

// One signal and the line expected in each direction; -1 in both, as for 0x48, means that set and
// get must both refuse it.
struct LineCase {
  uint8_t signal;
  int out;  // gpio number, or -1
  int in;
};

class GpioTables : public Gpio, public ::testing::WithParamInterface<LineCase> {};

// Each signal reaches its own line, and only in the directions it has.
TEST_P(GpioTables, SignalToLine) {
  const LineCase& c = GetParam();
  uint32_t status = 0;
  if (c.out >= 0) {
    // The file has to exist first because the driver opens it without creating it.
    put(c.out, "");
    // State 5 shows that a nonzero state is reduced to '1' and not written as a number.
    RG_CMN_DRV_GPIO_set_signal(c.signal, 5, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(get(c.out), "1");
  } else {
    RG_CMN_DRV_GPIO_set_signal(c.signal, 1, &status);
    EXPECT_EQ(status, kGpioNotSupported);
    char want[80];
    std::snprintf(want, sizeof want, "Signal 0x%x not supported; Unable to open gpio file for signal",
                  c.signal);
    EXPECT_EQ(take_text(), want);
  }
  // 7 is a value the driver never stores, so finding it afterwards proves the output was left
  // alone.
  uint32_t value = 7;
  if (c.in >= 0) {
    // For 0x38 this replaces the "1" written above on the same line, so reading 0 proves the file
    // was read afresh.
    put(c.in, "0\n");
    RG_CMN_DRV_GPIO_get_signal(c.signal, &value, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(value, 0u);
  } else {
    RG_CMN_DRV_GPIO_get_signal(c.signal, &value, &status);
    EXPECT_EQ(status, kGpioNotSupported);
    EXPECT_EQ(value, 7u);
    take_text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, GpioTables,
    ::testing::Values(LineCase{0x38, 172, 172}, LineCase{0x39, -1, 77}, LineCase{0x3A, 78, -1},
                      LineCase{0x3B, 28, -1}, LineCase{0x3C, 154, -1}, LineCase{0x3D, -1, 0},
                      LineCase{0x3E, -1, 173}, LineCase{0x3F, -1, 25}, LineCase{0x40, 168, -1},
                      LineCase{0x41, -1, 203}, LineCase{0x42, -1, 135}, LineCase{0x43, 179, -1},
                      LineCase{0x44, 157, -1}, LineCase{0x45, 48, -1}, LineCase{0x46, 70, -1},
                      LineCase{0x47, 177, -1}, LineCase{0x48, -1, -1}, LineCase{0x49, 151, -1},
                      LineCase{0x2F, -1, -1}));

TEST_F(Gpio, ReadValues) {
  uint32_t value = 7, status = 0;
  put(172, "1\n");
  RG_CMN_DRV_GPIO_get_signal(0x38, &value, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(log_.contains("RIGD: GPIO State = 1"));

  // An unexpected character reads, but leaves the value alone.
  value = 7;
  put(172, "x\n");
  RG_CMN_DRV_GPIO_get_signal(0x38, &value, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(value, 7u);

  // One byte without the newline is a short read: it fails although no system call did, hence
  // errno 0 in the text.
  put(172, "1");
  RG_CMN_DRV_GPIO_get_signal(0x38, &value, &status);
  EXPECT_EQ(status, kGpioGetFailed);
  EXPECT_EQ(take_text(), "Read error!  errno = 0 (Success)");
}

TEST_F(Gpio, MissingLineFile) {
  uint32_t value = 0, status = 0;
  RG_CMN_DRV_GPIO_get_signal(0x39, &value, &status);
  EXPECT_EQ(status, kGpioGetFailed);
  RG_CMN_DRV_GPIO_set_signal(0x3A, 0, &status);
  EXPECT_EQ(status, kGpioSetFailed);
  // Neither call took the text in between, so the failed get and the failed set each contribute
  // one entry.
  EXPECT_EQ(take_text(), "Unable to open gpio file for signal; Unable to open gpio file for signal");
}

TEST_F(Gpio, SetZeroWritesZero) {
  put(78, "");
  // Starts at a value that is no status code, so the 0 below must come from the driver.
  uint32_t status = 9;
  RG_CMN_DRV_GPIO_set_signal(0x3A, 0, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(get(78), "0");
  EXPECT_TRUE(log_.contains("RIGD: write_char 0"));
  EXPECT_TRUE(log_.contains("RIGD: write_ret 1"));
}

}  // namespace
