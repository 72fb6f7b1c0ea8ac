/*
 * Runs the clock command against a simulated power IC and alarm device, and checks the answer, the
 * writes that reached the IC and the journal. The parameterised test covers accepted and rejected
 * requests; a separate test makes both devices fail and checks that the driver's text reaches the
 * answer.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/system/pwric_node.h"
#include "sim_alarm.h"
#include "sim_pwric.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/testing/handler_call.h"
#include "server/testing/phone_journal.h"
#include "server/rtcc/rtcc_handlers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rigd_test::SimPwric;

struct RtccCase {
  const char* name;
  Bytes payload;
  uint32_t code;
  const char* error;  // null: none
  Bytes data;
  std::vector<SimPwric::Write> writes;
  // Expected journal lines; all the cases below expect none.
  std::vector<std::string> journal;
};
void PrintTo(const RtccCase& c, std::ostream* os) { *os << c.name; }

class RtccCommand : public ::testing::TestWithParam<RtccCase> {
 protected:
  void SetUp() override {
    pwric_ = rigd_test::attach_node<SimPwric>(root_.path(), kRgPwricDevice);
    // Day 0x1234, one hour.
    pwric_->set(38, 0x10);
    // 38 holds the low byte of the seconds and 39 the bits above it: 0x0E over 0x10 is 0x0E10 =
    // 3600.
    pwric_->set(39, 0x0E);
    // 42 counts days from 1970, hence the 10957 days up to 2000. The Read case gets back 0x1234
    // without them.
    pwric_->set(42, 10957 + 0x1234);
    alarm_ = rigd_test::attach_node<rigd_test::SimAlarm>(root_.path(), kRgAlarmDevice);
  }
  // The devices are attached outside the fixture object, so they are detached here before the next
  // test attaches its own.
  void TearDown() override { platform::sim_device_io().detach_all(); }
  rigd_test::DeviceRoot root_;
  std::shared_ptr<SimPwric> pwric_;
  std::shared_ptr<rigd_test::SimAlarm> alarm_;
  rigd_test::PhoneJournal journal_;
  platform::log::Capture log_;
};

TEST_P(RtccCommand, Answers) {
  const RtccCase& c = GetParam();
  RgResponsePtr b = rigd_test::built_by(rg_rtcc_handle, 0x0029, c.payload);
  ASSERT_TRUE(b);
  // A fatal failure inside a helper leaves just that helper; the macro makes it end this test too.
  ASSERT_NO_FATAL_FAILURE(
      rigd_test::expect_built_response_or_any_error(b.get(), c.code, c.error, c.data));
  // Rejected requests expect an empty list, which shows that they changed nothing on the IC.
  EXPECT_EQ(pwric_->writes(), c.writes);
  EXPECT_EQ(journal_.lines(), c.journal);
}

// WriteValue sends 0x1517F = 86399, the last second of a day: 0x7F goes to 38 and 0x151 to 39,
// while day 2 becomes 10959 in 42. The seconds case sends 0x20000 = 131072, more than the 86400 of
// a day.
INSTANTIATE_TEST_SUITE_P(
    Requests, RtccCommand,
    ::testing::Values(
        RtccCase{"Read", {0x01}, 6, nullptr, {0x12, 0x34, 0x00, 0x00, 0x0E, 0x10}, {}, {}},
        RtccCase{"WriteEpoch", {0x00, 0, 0, 0, 0, 0, 0}, 6, nullptr, {}, {{42, 10957, 0x7FFF}, {38, 0, 0xFF}, {39, 0, 0x1FF}}, {}},
        RtccCase{"WriteValue",
                 {0x00, 0x00, 0x02, 0x00, 0x01, 0x51, 0x7F},
                 6,
                 nullptr,
                 {},
                 {{42, 10959, 0x7FFF}, {38, 0x7F, 0xFF}, {39, 0x151, 0x1FF}},
                 {}},
        // The alarm driver sets the clock: no second setting of the wall clock.
        RtccCase{"SetSystemClock", {0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C}, 6, nullptr, {}, {}, {}},
        RtccCase{"UnknownParameter", {0x03}, 0x85, "rg_rtcc_handler_dispatch(). Unsupported parameter: 0x3", {}, {}, {}},
        RtccCase{"ReadTakesOneByte", {0x01, 0x00}, 0x80, "", {}, {}, {}},
        RtccCase{"WriteShort", {0x00, 0, 0, 0, 0, 0}, 0x80, "", {}, {}, {}},
        RtccCase{"SetClockLong", {0x02, 0, 0, 0, 0, 0, 0, 0}, 0x80, "", {}, {}, {}},
        RtccCase{"Empty", {}, 0x80, "", {}, {}, {}},
        RtccCase{"WriteOutOfRange", {0x00, 0x7F, 0xFF, 0, 0, 0, 0}, 0x87,
                 "RG_CMN_DRV_RTCC_set() err: 0, status: 2; RTC value out of range: days = 32767, seconds = 0", {}, {},
                 {}},
        RtccCase{"WriteSecondsOutOfRange", {0x00, 0, 0, 0x00, 0x02, 0x00, 0x00}, 0x87,
                 "RG_CMN_DRV_RTCC_set() err: 0, status: 2; RTC value out of range: days = 0, seconds = 131072", {}, {},
                 {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Borrows the parameterised fixture for its devices but has no parameter, so GetParam() must not
// be called here.
TEST_F(RtccCommand, DriverFailuresCarryTheModuleText) {
  struct Failure {
    Bytes payload;
    const char* error;
  };
  // The refusal makes the system clock request fail, and the failed read of 42 the clock read. Day
  // 0, second 0 appears in the first one's text as 10957 * 86400 = 946684800.
  alarm_->refuse = true;
  pwric_->fail_read(42);
  for (const Failure& f : {
           Failure{{0x01}, "RG_CMN_DRV_RTCC_get() err: 0, status: 1; "},
           Failure{{0x02, 0, 0, 0, 0, 0, 0}, "RG_CMN_DRV_RTCC_set_sys() err: 0, status: 2; Unable to set rtc to 946684800: Operation not permitted"},
       }) {
    RgResponsePtr b = rigd_test::built_by(rg_rtcc_handle, 0x0029, f.payload);
    ASSERT_TRUE(b);
    ASSERT_NO_FATAL_FAILURE(rigd_test::expect_built_response(b.get(), 0x87, f.error, {}));
  }
  EXPECT_TRUE(log_.contains("RIGD: parameter=0x2"));
  // The handler logs a value to be set before calling the driver, so the refused request still
  // leaves this line; a failed read logs no value.
  EXPECT_TRUE(log_.contains("RIGD: rtcc_value.days   =0x0"));
}

}  // namespace
