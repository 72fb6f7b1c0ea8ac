/*
 * Exercises the clock operations against a simulated power chip and a simulated alarm driver. In
 * these tests the return value is 0 even when an operation fails, so the outcome is read from the
 * status word and the detail from the log or the pending error text. The chip counts days from an
 * origin 10957 days before day 0 of the clock value, and splits the seconds of the day over two
 * registers. Pending text outlives a test, so the Rtcc fixture empties it before starting.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/common/error_text.h"
#include "drivers/system/rtcc.h"
#include "drivers/system/pwric_node.h"
#include "drivers/system/tests/pwric_rig.h"
#include "drivers/tests/pending_text.h"
#include "sim_alarm.h"
#include "sim_pwric.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "sysops/sysops.h"

namespace {

using rigd_test::SimPwric;
using Write = SimPwric::Write;

// Taking also clears the text, so a second call returns just what was set in between.
std::string take_rtcc_text() {
  return rigd_test::take_pending_text(RG_CMN_DRV_RTCC_get_error_string);
}

struct CounterCase {
  const char* name;
  uint16_t tod1, tod2, day;
  uint16_t days;
  uint32_t seconds;
};
void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

class RtccCounters : public ::testing::TestWithParam<CounterCase>, protected rigd_test::PwricRig {};

// The starting values 0xAAAA and 99 match no expected result, so a field that the read leaves
// unwritten fails the case instead of passing by luck.
TEST_P(RtccCounters, ReadBackAsDaysAndSeconds) {
  const CounterCase& c = GetParam();
  pwric_->set(kRgPwricRegTod1, c.tod1);
  pwric_->set(kRgPwricRegTod2, c.tod2);
  pwric_->set(kRgPwricRegDay, c.day);
  RgRtccValue v{0xAAAA, 0xAAAA};
  uint32_t status = 99;
  EXPECT_EQ(RG_CMN_DRV_RTCC_get(&v, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(v.days, c.days);
  EXPECT_EQ(v.seconds, c.seconds);
}

// Seconds are tod2 * 256 + tod1: 0x151 * 256 + 0x7F = 86272 + 127 = 86399. HighBitsIgnored keeps
// 8, 9 and 15 bits, so 0xFF10 counts as 16 and 0xFE0E as 14, giving 14 * 256 + 16 = 3600. A day
// counter below 10957 gives day 0 rather than wrapping, while its seconds still count.
INSTANTIATE_TEST_SUITE_P(
    Counters, RtccCounters,
    ::testing::Values(CounterCase{"Epoch", 0, 0, 0x2ACD, 0, 0},
                      CounterCase{"LastSecondOfDay", 0x7F, 0x151, 0x2ACE, 1, 86399},
                      CounterCase{"HighBitsIgnored", 0xFF10, 0xFE0E, 0x8000 | (10957 + 0x1234), 0x1234,
                                  3600},
                      CounterCase{"DayBeforeEpochIsZero", 5, 0, 10956, 0, 5},
                      CounterCase{"ZeroCounter", 0, 1, 0, 0, 256}),
    [](const auto& p) { return std::string(p.param.name); });

class Rtcc : public ::testing::Test, protected rigd_test::PwricRig {
 protected:
  void SetUp() override { take_rtcc_text(); }
  platform::log::Capture log_;
};

// Writes are compared as register, value and mask, in order: day in 42, then the low 8 bits of the
// seconds in 38 and the upper 9 bits in 39. Day 0 is stored as 0x2ACD, which is 10957.
TEST_F(Rtcc, SetWritesDayThenTimeOfDaySplit) {
  RgRtccValue v{0, 0};
  uint32_t status = 99;
  EXPECT_EQ(RG_CMN_DRV_RTCC_set(&v, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(pwric_->writes(), (std::vector<Write>{{42, 0x2ACD, 0x7FFF}, {38, 0, 0xFF}, {39, 0, 0x1FF}}));

  pwric_->clear_calls();
  v = {0x1234, 86399};
  EXPECT_EQ(RG_CMN_DRV_RTCC_set(&v, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(pwric_->writes(),
            (std::vector<Write>{{42, 10957 + 0x1234, 0x7FFF}, {38, 0x7F, 0xFF}, {39, 0x151, 0x1FF}}));
  // The log prints the raw counters in hex: 10957 + 0x1234 = 15617 = 0x3d01.
  EXPECT_TRUE(log_.contains("RIGD: tod1=7f, tod2=151, day=3d01"));

  // What was written reads back unchanged.
  RgRtccValue back;
  EXPECT_EQ(RG_CMN_DRV_RTCC_get(&back, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(back.days, 0x1234);
  EXPECT_EQ(back.seconds, 86399u);
}

// A failed write ends the sequence, and writes() lists just those that succeeded. In the second
// half the day write goes through again, so day and tod1 are already changed when tod2 fails;
// nothing is rolled back.
TEST_F(Rtcc, FailedDayWriteStopsBeforeTimeOfDay) {
  pwric_->fail_write(kRgPwricRegDay);
  RgRtccValue v{1, 2};
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_RTCC_set(&v, &status), 0);
  EXPECT_EQ(status, kRgRtccSetFailed);
  EXPECT_TRUE(pwric_->writes().empty());
  EXPECT_TRUE(log_.contains("RIGD ERROR:IOCTL write DAY failed, ret_val = -1, errno = 5 (Input/output error)"));

  pwric_->fail_write(kRgPwricRegTod2);
  EXPECT_EQ(RG_CMN_DRV_RTCC_set(&v, &status), 0);
  EXPECT_EQ(status, kRgRtccSetFailed);
  EXPECT_EQ(pwric_->writes(), (std::vector<Write>{{42, 10958, 0x7FFF}, {38, 2, 0xFF}}));
}

// The day counter holds 15 bits, so the last day is 32767 - 10957 = 21810; the seconds hold 17
// bits, so 0x20000 is one too many. The range check precedes the first write. The top value
// 0x1FFFF passes although it is longer than a day: the limit is the counter's width, not 86400.
TEST_F(Rtcc, ValuesTheCountersCannotHoldAreRefused) {
  uint32_t status = 0;
  for (RgRtccValue v : {RgRtccValue{0x7FFF - 10957 + 1, 0}, RgRtccValue{0, 0x20000}}) {
    EXPECT_EQ(RG_CMN_DRV_RTCC_set(&v, &status), 0);
    EXPECT_EQ(status, kRgRtccSetFailed);
  }
  EXPECT_TRUE(pwric_->writes().empty());
  EXPECT_EQ(take_rtcc_text(),
            "RTC value out of range: days = 21811, seconds = 0; RTC value out of range: days = 0, seconds = 131072");
  RgRtccValue top{0x7FFF - 10957, 0x1FFFF};
  EXPECT_EQ(RG_CMN_DRV_RTCC_set(&top, &status), 0);
  EXPECT_EQ(status, 0u);
}

TEST_F(Rtcc, FailedReadAndMissingDevice) {
  pwric_->fail_read(kRgPwricRegTod2);
  RgRtccValue v;
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_RTCC_get(&v, &status), 0);
  EXPECT_EQ(status, kRgRtccGetFailed);
  EXPECT_TRUE(log_.contains("RIGD ERROR:IOCTL read TOD2 failed, ret_val = -1, errno = 5 (Input/output error)"));

  // Removing the node's file makes the open fail with ENOENT even though the simulated chip is
  // still attached.
  std::filesystem::remove(root_.host(kRgPwricDevice));
  EXPECT_EQ(RG_CMN_DRV_RTCC_get(&v, &status), 0);
  EXPECT_EQ(status, kRgRtccGetFailed);
  status = 0;
  EXPECT_EQ(RG_CMN_DRV_RTCC_set(&v, &status), 0);
  EXPECT_EQ(status, kRgRtccSetFailed);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Opening pwric device failed, fd = -1, errno = 2 (No such file or directory)"));
  // The clock's own operations only log.
  EXPECT_EQ(take_rtcc_text(), "");
}

// 946684800 is 10957 * 86400, the clock's day 0 in Unix seconds; one day and 60 seconds more give
// 946771260.
TEST_F(Rtcc, SystemClockThroughTheAlarmDriver) {
  auto alarm = rigd_test::attach_node<rigd_test::SimAlarm>(root_.path(), kRgAlarmDevice);
  RgRtccValue v{1, 60};
  uint32_t status = 99;
  EXPECT_EQ(RG_CMN_DRV_RTCC_set_sys(&v, &status), 0);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(alarm->set_to.size(), 1u);
  EXPECT_EQ(alarm->set_to[0].tv_sec, 946684800 + 86400 + 60);
  EXPECT_EQ(alarm->set_to[0].tv_nsec, 0);
  EXPECT_TRUE(journal_.lines().empty()) << "the alarm driver sets the clock itself";
  EXPECT_TRUE(log_.contains("RIGD: Setting time of day to sec = 946771260"));
  EXPECT_TRUE(log_.contains("RIGD: Set system clock successful: 946771260 sec"));

  alarm->refuse = true;
  v = {0, 0};
  EXPECT_EQ(RG_CMN_DRV_RTCC_set_sys(&v, &status), 0);
  EXPECT_EQ(status, kRgRtccSetFailed);
  EXPECT_EQ(take_rtcc_text(), "Unable to set rtc to 946684800: Operation not permitted");
  EXPECT_TRUE(journal_.lines().empty());
}

TEST_F(Rtcc, SystemClockFailures) {
  RgRtccValue v{0, 0};
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_RTCC_set_sys(&v, &status), 0);
  EXPECT_EQ(status, kRgRtccSetFailed);
  EXPECT_EQ(take_rtcc_text(),
            "Unable to open alarm driver: fd = -1, errno = 2 (No such file or directory)");

  // Past what the driver's 32-bit seconds can carry.
  auto alarm = rigd_test::attach_node<rigd_test::SimAlarm>(root_.path(), kRgAlarmDevice);
  // 65535 days are 5662224000 seconds, and adding 946684800 gives 6608908800, far above
  // 2147483647. The value is refused before the driver is asked, so set_to stays empty.
  v = {0xFFFF, 0};
  status = 0;
  EXPECT_EQ(RG_CMN_DRV_RTCC_set_sys(&v, &status), 0);
  EXPECT_EQ(status, kRgRtccSetFailed);
  EXPECT_EQ(take_rtcc_text(), "Time out of range for the alarm driver: 6608908800 sec");
  EXPECT_TRUE(alarm->set_to.empty());
  EXPECT_TRUE(journal_.lines().empty());
}

}  // namespace
