/*
 * Feeds the battery, charger and dock entry points with small files placed under a phone root, so
 * results depend on file contents rather than on real hardware. The shared fixture drains both
 * modules' pending error texts and captures the log. Two parameterised suites put one content per
 * case through the gauge and dock readers, while the plain tests walk through sequences of calls.
 * Return value, status word, output value and pending text are checked separately, because the
 * drivers report through each of them independently.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "drivers/batt/batt.h"
#include "drivers/common/error_text.h"
#include "drivers/tests/pending_text.h"
#include "drivers/tests/phone_files.h"
#include "drivers/tests/phone_root.h"
#include "log/android_log.h"
#include "pds_partition.h"

namespace fs = std::filesystem;

namespace {

using rigd_test::take_pending_text;

class Power : public ::testing::Test, protected rigd_test::PhoneRoot {
 protected:
  // Drains texts that earlier tests may have left pending, so a test that expects an empty text
  // sees only what its own calls produced.
  void SetUp() override {
    take_pending_text(RG_CMN_DRV_BATT_get_error_string);
    take_pending_text(RG_CMN_DRV_DOCK_get_error_string);
  }
  // gtest builds a new fixture object for each test, so each test starts with its own capture.
  platform::log::Capture log_;
};

struct GaugeCase {
  const char* name;
  uint32_t element;
  const char* file;     // phone file name under battery/, or null: none
  const char* content;
  uint32_t status;
  int32_t value;        // with status 0
};
// gtest prints a failing parameter through this overload; without it the report would show the raw
// bytes of the struct.
void PrintTo(const GaugeCase& c, std::ostream* os) { *os << c.name; }

class Gauge : public Power, public ::testing::WithParamInterface<GaugeCase> {};

TEST_P(Gauge, ValueAndStatus) {
  const GaugeCase& c = GetParam();
  if (c.file) put(std::string("/sys/class/power_supply/battery/") + c.file, c.content);
  // The start value differs from the expected readings, so the last check also proves that a
  // failed read leaves the output untouched.
  int32_t value = -12345;
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_BATT_read(c.element, &value, &status), 0);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(value, c.status == 0 ? c.value : -12345);
}

// Currents and voltage come back divided by 1000 and cut toward zero: -123456 gives -123, -1999
// gives -1 and 4123456 gives 4123. Temperature and cycle count are passed on unscaled. Text
// without a number still has status 0 and reads as 0, while a missing file gives status 7 and an
// element past 5 gives status 1.
INSTANTIATE_TEST_SUITE_P(
    Elements, Gauge,
    ::testing::Values(GaugeCase{"CapacityFull", 0, "capacity", "100", 0, 100},
                      GaugeCase{"CapacityNewline", 0, "capacity", "85\n", 0, 85},
                      // Only three bytes are read: "1234" reads as 123.
                      GaugeCase{"CapacityShortRead", 0, "capacity", "1234", 0, 123},
                      GaugeCase{"CurrentAvgNegative", 1, "current_avg", "-123456\n", 0, -123},
                      GaugeCase{"CurrentNowTowardZero", 2, "current_now", "-1999\n", 0, -1},
                      GaugeCase{"CycleCount", 3, "cycle_count", "  7\n", 0, 7},
                      GaugeCase{"Temp", 4, "temp", "285\n", 0, 285},
                      GaugeCase{"Voltage", 5, "voltage_now", "4123456\n", 0, 4123},
                      GaugeCase{"NotANumber", 5, "voltage_now", "x\n", 0, 0},
                      GaugeCase{"NoFile", 5, nullptr, nullptr, 7, 0},
                      GaugeCase{"ElementSix", 6, nullptr, nullptr, 1, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// The missing-file read has to come before capacity is put in place, since both reads use element
// 0.
TEST_F(Power, GaugeTexts) {
  int32_t v = 0;
  uint32_t status = 0;
  RG_CMN_DRV_BATT_read(6, &v, &status);
  EXPECT_EQ(take_pending_text(RG_CMN_DRV_BATT_get_error_string), "element ID  0x6 not supported");
  RG_CMN_DRV_BATT_read(0, &v, &status);  // missing file: no text
  EXPECT_EQ(take_pending_text(RG_CMN_DRV_BATT_get_error_string), "");
  put("/sys/class/power_supply/battery/capacity", "42\n");
  RG_CMN_DRV_BATT_read(0, &v, &status);
  EXPECT_TRUE(log_.contains("RIGD: Batt value = 42\n"));
}

// Takes one file through missing, empty, "0" and "1". Missing and empty share status 6, so only
// the pending text tells them apart.
TEST_F(Power, Charger) {
  // Starting from 9 shows that the zeros checked later were written by the driver.
  uint32_t state = 9, status = 9;
  RG_CMN_DRV_CHARGER_get_state(&state, &status);
  EXPECT_EQ(status, 6u);
  EXPECT_EQ(take_pending_text(RG_CMN_DRV_BATT_get_error_string),
            "Generic detect: Unable to open driver fd -1");

  put(kChargerOnlineFile, "");
  RG_CMN_DRV_CHARGER_get_state(&state, &status);
  EXPECT_EQ(status, 6u);
  EXPECT_EQ(take_pending_text(RG_CMN_DRV_BATT_get_error_string),
            "Generic detect: reading from driver failed rtn val 0");

  put(kChargerOnlineFile, "0\n");
  RG_CMN_DRV_CHARGER_get_state(&state, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(state, 0u);
  put(kChargerOnlineFile, "1\n");
  RG_CMN_DRV_CHARGER_get_state(&state, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_TRUE(log_.contains("RIGD: Charger detetcted"));

  EXPECT_EQ(RG_CMN_DRV_CHARGER_set_state(1, &status), 3);
  EXPECT_EQ(status, 2u);
  // detect_tta returns 3 without writing status, which the surviving 77 proves; set_state also
  // returns 3 but writes 2.
  status = 77;
  EXPECT_EQ(RG_CMN_DRV_CHARGER_detect_tta(&state, &status), 3);
  EXPECT_EQ(status, 77u);
}

struct DockCase {
  const char* name;
  // nullopt leaves the file absent, which the driver reports as a failed open; a held string
  // creates the file first.
  std::optional<std::string> content;
  uint32_t status;
  uint8_t state;
  const char* text;
};
void PrintTo(const DockCase& c, std::ostream* os) { *os << c.name; }

class Dock : public Power, public ::testing::WithParamInterface<DockCase> {};

TEST_P(Dock, StateStatusText) {
  const DockCase& c = GetParam();
  if (c.content) put(kDockStateFile, *c.content);
  uint8_t state = 0xEE;
  uint32_t status = 99;
  EXPECT_EQ(RG_CMN_DRV_DOCK_get_state(&state, &status), 0);
  EXPECT_EQ(status, c.status);
  // State is compared only on success; the zeros in the failing rows are fillers.
  if (c.status == 0) {
    EXPECT_EQ(state, c.state);
  }
  EXPECT_EQ(take_pending_text(RG_CMN_DRV_DOCK_get_error_string), c.text);
}

// The expected texts contain the C library's wording for errno 0 and 2, so they depend on the
// library the tests run with.
INSTANTIATE_TEST_SUITE_P(
    States, Dock,
    ::testing::Values(
        DockCase{"None", "0\n", 0, 0, ""}, DockCase{"Desk", "1", 0, 1, ""}, DockCase{"Car", "2\n", 0, 2, ""},
        DockCase{"Unknown", "3\n", 2, 0,
                 "Read unknown state from dock device /sys/class/switch/dock/state, state = 3"},
        DockCase{"Empty", "", 1, 0,
                 "Failed to read dock device /sys/class/switch/dock/state, 0 bytes read, errno = 0 (Success)"},
        DockCase{"Missing", std::nullopt, 1, 0,
                 "Failed to open dock device /sys/class/switch/dock/state, errno = 2 (No such file or "
                 "directory)"}),
    [](const auto& p) { return std::string(p.param.name); });

// A null state pointer is refused through the return value, with a text of its own.
TEST_F(Power, DockWithoutPointers) {
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_DOCK_get_state(nullptr, &status), 1);
  EXPECT_EQ(take_pending_text(RG_CMN_DRV_DOCK_get_error_string), "Invalid parameter!");
}

}  // namespace
