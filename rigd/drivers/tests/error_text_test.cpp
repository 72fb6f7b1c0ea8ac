/*
 * Checks the per-module pending error text, where setters append and a getter copies the text out
 * and clears it, and the mapping of driver outcomes to response codes. The slots are shared by the
 * whole process, so the ErrorText fixture drains the GPS slot before and after its tests. The
 * limits, the separation of modules and the behaviour under several threads are all observed
 * through the getters.
 */
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/common/driver_status.h"
#include "drivers/common/error_text.h"
#include "log/android_log.h"

namespace {

// The buffer has one byte more than the getter is told about, and that guard byte must keep its
// 'x'. strnlen bounds the scan, so a missing terminator gives a wrong text rather than a read past
// the buffer.
std::string take(RgErrorStringGetter getter, size_t len = kRgDrvErrorTextSize) {
  std::vector<char> buf(len + 1, 'x');
  EXPECT_EQ(getter(len, buf.data()), 0);
  // Nothing written past len, and the copy is terminated inside it.
  EXPECT_EQ(buf[len], 'x');
  return std::string(buf.data(), strnlen(buf.data(), len));
}

class ErrorText : public ::testing::Test {
 protected:
  void SetUp() override { take(RG_CMN_DRV_GPS_get_error_string); }
  void TearDown() override { take(RG_CMN_DRV_GPS_get_error_string); }
  platform::log::Capture log_;
};

// "open gps0 failed" has 16 characters, and 999 - 16 = 983 is the room the log reports. The second
// take must be empty because the first one cleared the slot.
TEST_F(ErrorText, LaterTextsAppendAfterSemicolonAndTakeClears) {
  rg_cmn_drv_set_error_string(RgDrvModule::kGps, "open %s failed", "gps0");
  rg_cmn_drv_set_error_string(RgDrvModule::kGps, "errno %d", 5);
  EXPECT_EQ(take(RG_CMN_DRV_GPS_get_error_string), "open gps0 failed; errno 5");
  EXPECT_EQ(take(RG_CMN_DRV_GPS_get_error_string), "");
  EXPECT_TRUE(log_.contains("RIGD ERROR:Driver error string set to: open gps0 failed"));
  EXPECT_TRUE(log_.contains("RIGD: Length of old error string= 16, remainging size = 983"));
  EXPECT_TRUE(log_.contains("RIGD ERROR:Combined Driver error string set to: open gps0 failed; errno 5"));
}

TEST_F(ErrorText, TakeWithNothingPendingGivesEmptyTerminatedText) {
  EXPECT_EQ(take(RG_CMN_DRV_GPS_get_error_string), "");
}

// Pending length, appended text, expected result (as lengths of the pending
// part and of what follows it).
struct LimitCase {
  const char* name;
  size_t pending;
  const char* append;
  std::string expected_tail;  // after the pending text
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

// Inherits the draining of ErrorText, which matters here because the pending length has to be
// exactly the one in the case.
class ErrorTextLimit : public ErrorText, public ::testing::WithParamInterface<LimitCase> {};

// Two sets build the state: the first fills the slot to the pending length, the second tries to
// append. The pending part must come through unchanged whatever happens to the new text.
TEST_P(ErrorTextLimit, AppendStaysWithin999Characters) {
  const LimitCase& c = GetParam();
  std::string first(c.pending, 'a');
  rg_cmn_drv_set_error_string(RgDrvModule::kGps, "%s", first.c_str());
  rg_cmn_drv_set_error_string(RgDrvModule::kGps, "%s", c.append);
  std::string got = take(RG_CMN_DRV_GPS_get_error_string);
  ASSERT_GE(got.size(), c.pending);
  EXPECT_EQ(got.substr(0, c.pending), first);
  EXPECT_EQ(got.substr(c.pending), c.expected_tail);
  EXPECT_LE(got.size(), 999u);
}

// With 995 pending, the separator brings the length to 997 and one character still fits, 998 in
// total. With 3 pending nothing is cut: "aaa; XYZ".
INSTANTIATE_TEST_SUITE_P(
    Lengths, ErrorTextLimit,
    ::testing::Values(
        // 997 - 995 = 2 bytes for the new text with its terminator.
        LimitCase{"Pending995", 995, "XYZ", "; X"},
        // 996: the separator still goes in, the text has no room left.
        LimitCase{"Pending996", 996, "XYZ", "; "},
        // 997 and over: the new text is dropped.
        LimitCase{"Pending997", 997, "XYZ", ""},
        LimitCase{"Pending999", 999, "XYZ", ""},
        LimitCase{"Short", 3, "XYZ", "; XYZ"}),
    [](const auto& p) { return std::string(p.param.name); });

// The first text has no separator to make room for, so it can use all 999 characters; the other
// 501 of the 1500 are dropped.
TEST_F(ErrorText, FirstTextIsCutAt999Characters) {
  std::string huge(1500, 'b');
  rg_cmn_drv_set_error_string(RgDrvModule::kGps, "%s", huge.c_str());
  EXPECT_EQ(take(RG_CMN_DRV_GPS_get_error_string), std::string(999, 'b'));
}

// A length of 8 yields 7 characters and the terminator. The uncopied rest, "789abcdef", is gone
// too, so a caller with a short buffer cannot fetch it by asking again.
TEST_F(ErrorText, TakeIntoSmallBufferIsTerminatedAndStillClears) {
  rg_cmn_drv_set_error_string(RgDrvModule::kGps, "0123456789abcdef");
  EXPECT_EQ(take(RG_CMN_DRV_GPS_get_error_string, 8), "0123456");
  EXPECT_EQ(take(RG_CMN_DRV_GPS_get_error_string), "");
}

// Every getter reads its own module's slot and no other.
struct GetterCase {
  RgDrvModule module;
  RgErrorStringGetter getter;
};

// A new module needs a row here, or the size check against kCount in the test below stops the
// build. That check compares the number of rows alone, so a repeated module would not be noticed
// by it.
const GetterCase kGetters[] = {
    {RgDrvModule::kLeds, RG_CMN_DRV_LEDS_get_error_string},
    {RgDrvModule::kCamera, RG_CMN_DRV_CAMERA_get_error_string},
    {RgDrvModule::kAccel, RG_CMN_DRV_ACCEL_get_error_string},
    {RgDrvModule::kAudio, RG_CMN_DRV_AUDIO_get_error_string},
    {RgDrvModule::kBaro, RG_CMN_DRV_BARO_get_error_string},
    {RgDrvModule::kBatt, RG_CMN_DRV_BATT_get_error_string},
    {RgDrvModule::kDock, RG_CMN_DRV_DOCK_get_error_string},
    {RgDrvModule::kGps, RG_CMN_DRV_GPS_get_error_string},
    {RgDrvModule::kGyro, RG_CMN_DRV_GYRO_get_error_string},
    {RgDrvModule::kHdmi, RG_CMN_DRV_HDMI_get_error_string},
    {RgDrvModule::kInvm, RG_CMN_DRV_INVM_get_error_string},
    {RgDrvModule::kMag, RG_CMN_DRV_MAG_get_error_string},
    {RgDrvModule::kPdb, RG_CMN_DRV_PDB_get_error_string},
    {RgDrvModule::kPki, RG_CMN_DRV_PKI_get_error_string},
    {RgDrvModule::kPowerOff, RG_CMN_DRV_POWER_OFF_get_error_string},
    {RgDrvModule::kGpio, RG_CMN_DRV_GPIO_get_error_string},
    {RgDrvModule::kRestart, RG_CMN_DRV_RESTART_get_error_string},
    {RgDrvModule::kRtcc, RG_CMN_DRV_RTCC_get_error_string},
    {RgDrvModule::kTouchScreen, RG_CMN_DRV_TOUCH_SCREEN_get_error_string},
    {RgDrvModule::kTvOut, RG_CMN_DRV_TV_OUT_get_error_string},
    {RgDrvModule::kElem, RG_CMN_DRV_ELEM_get_error_string},
    {RgDrvModule::kVerifyEfuse, RG_CMN_DRV_VERIFY_EFUSE_get_error_string},
    {RgDrvModule::kVerify, RG_VERIFY_get_error_string},
};

// For each module set, the other getters run first: one that reads the wrong slot returns the
// text, and has also cleared it before its owner asks. The owner's take at the end leaves the slot
// empty for the next round. The fixture drains GPS alone, so that last take is what empties the
// other slots.
TEST_F(ErrorText, EachGetterTakesOnlyItsOwnModule) {
  static_assert(std::size(kGetters) == static_cast<size_t>(RgDrvModule::kCount));
  for (const GetterCase& set : kGetters) {
    rg_cmn_drv_set_error_string(set.module, "module %d", static_cast<int>(set.module));
    for (const GetterCase& get : kGetters) {
      if (get.module == set.module) continue;
      EXPECT_EQ(take(get.getter), "") << "getter " << static_cast<int>(get.module)
                                      << " saw module " << static_cast<int>(set.module);
    }
    EXPECT_EQ(take(set.getter), "module " + std::to_string(static_cast<int>(set.module)));
  }
}

TEST_F(ErrorText, ConcurrentSettersAndTakersNeverSeeATornText) {
  constexpr int kSets = 3000;
  // Starts at 4 before any thread exists; counting up inside the threads could let the taking loop
  // see 0 and end at once.
  std::atomic<int> running{4};
  std::vector<std::thread> setters;
  for (int t = 0; t < 4; ++t) {
    setters.emplace_back([&] {
      for (int i = 0; i < kSets; ++i) rg_cmn_drv_set_error_string(RgDrvModule::kGps, "e%d", 7);
      --running;
    });
  }
  // An item and a separator are two characters each, so steps of two stay aligned on an intact
  // text such as "e7; e7". ASSERT_EQ returns from this lambda alone, so the test still reaches the
  // joins; leaving with joinable threads would end the process.
  auto check = [](const std::string& got) {
    // Only whole "e7" items joined by "; ", possibly a separator at the end
    // of a full text.
    for (size_t at = 0; at < got.size(); at += 2) {
      if (got.compare(at, 2, "e7") != 0) {
        ASSERT_EQ(got.compare(at, 2, "; "), 0) << got;
      }
    }
  };
  while (running > 0) check(take(RG_CMN_DRV_GPS_get_error_string));
  for (auto& t : setters) t.join();
  // Picks up what was set after the loop's last take.
  check(take(RG_CMN_DRV_GPS_get_error_string));
}

struct OutcomeCase {
  int err;
  uint32_t status;
  bool params_distinguished;
  uint8_t code;
};

// A non-zero err gives 0x87 whatever the status says. With err 0, status 0 gives 0x06 and another
// status gives 0x87, unless parameter errors are distinguished: then 1 and 2 become 0x85, while 3
// stays 0x87.
TEST(DriverStatus, OutcomeToResponseCode) {
  const OutcomeCase cases[] = {
      {0, 0, false, 0x06}, {0, 0, true, 0x06},  {3, 0, false, 0x87}, {0, 1, false, 0x87},
      {0, 1, true, 0x85},  {0, 2, true, 0x85},  {0, 3, true, 0x87},  {-1, 7, true, 0x87},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rg_drv_response_code(c.err, c.status, c.params_distinguished), c.code)
        << c.err << "/" << c.status << "/" << c.params_distinguished;
  }
}

// Since the status is not written, a caller has to look at the return value first; the status
// still holds whatever the caller put there.
TEST(DriverStatus, NotSupportedReturns3AndLeavesThePresetStatus) {
  uint32_t status = 0xA5;
  auto op = [](uint32_t* s) {
    (void)s;
    return RG_CMN_DRV_not_supported();
  };
  EXPECT_EQ(op(&status), kRgDrvErrNotSupported);
  EXPECT_EQ(status, 0xA5u);
}

}  // namespace
