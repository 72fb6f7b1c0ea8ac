/*
 * Sends touch requests to the command handler and checks its answers, with the real driver code
 * talking to a simulated controller over a simulated bus. The parameter table covers requests
 * settled without the controller's help; the fixture tests script the simulator's results,
 * messages and line counts and then compare answers and bus writes. Self test mode is process-wide
 * state that decides which requests are accepted, so the fixture clears it before and after a
 * test. Update status and interrupt control are plain files under the device root.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/rg_bytes.h"
#include "drivers/common/error_text.h"
#include "drivers/touch/touch.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/touch/touch_handlers.h"
#include "server/testing/built_response.h"
#include "server/testing/handler_call.h"
#include "server/testing/phone_files.h"
#include "sim_touch.h"

namespace {

using Bytes = std::vector<uint8_t>;
using rigd_test::SimTouch;
using rigd_test::TouchBus;

using Answer = rigd_test::HandlerAnswer;

// The answer is copied out of the builder, so it stays valid after the builder is gone and several
// can be compared in one test.
Answer run(const Bytes& payload) { return rigd_test::call_handler(rg_touch_screen, 0x0c19, payload); }

class TouchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[kRgDrvErrorTextSize];
    RG_CMN_DRV_TOUCH_SCREEN_get_error_string(sizeof buf, buf);
    rg_touch_set_self_test_mode_for_test(0);
    // Puts the kernel driver's interrupt switch in place as on, the state before the handler takes
    // the controller over.
    put(kRgTouchIrqEnable, "1");
  }
  void TearDown() override { rg_touch_set_self_test_mode_for_test(0); }
  void put(const std::string& phone, const std::string& text) { rigd_test::write_phone_file(root_.host(phone), text); }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
  // Declared before the bus that holds its address, so it is built first and destroyed last.
  SimTouch sim_;
  TouchBus bus_{&sim_};
};

// Requests answered without the controller's help, in either mode.
struct Case {
  const char* name;
  bool self_test_mode;
  Bytes payload;
  uint32_t code;
  const char* error;  // null: none
  Bytes data;
};
// The test framework finds this by overload and prints the row's name in place of a dump of its
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TouchRequests : public TouchCommand, public ::testing::WithParamInterface<Case> {};

TEST_P(TouchRequests, Answer) {
  const Case& c = GetParam();
  // Set for rows of either kind, so a row's outcome does not depend on the one run before it.
  rg_touch_set_self_test_mode_for_test(c.self_test_mode ? 1 : 0);
  RgResponsePtr b = rigd_test::built_by(rg_touch_screen, 0x0c19, c.payload);
  ASSERT_NO_FATAL_FAILURE(rigd_test::expect_built_response(b.get(), c.code, c.error, c.data));
}

const char* const kInSelfTest =
    "In self test mode, please disable self test mode before issuing touch screen commands";

// The rows also pin the order of checks. In self test mode the gate comes before the action check,
// so unknown action 9 gets the gate's text, while an unknown self test gets 0x85 in both modes.
// Limits take four bytes for each touch object: a count of 2 needs 8 and 7 are refused, a count of
// 1 needs 4 and 5 are refused. Counts of 0 and 64 fall outside the accepted 1 to 63.
INSTANTIATE_TEST_SUITE_P(
    Table, TouchRequests,
    ::testing::Values(
        Case{"Empty", false, {}, 0x80, "Invalid Data Length, expected at least 1 bytes", {}},
        Case{"UnknownAction", false, {0x07}, 0x85, "Invalid action in RIGD req: 7 ", {}},
        Case{"PositionInSelfTestMode", true, {0x00, 0x00}, 0x87, kInSelfTest, {}},
        Case{"UnknownActionInSelfTestMode", true, {0x09}, 0x87, kInSelfTest, {}},
        Case{"PositionLength", false, {0x00}, 0x80, "Invalid Data Length, expected 2 bytes", {}},
        Case{"PositionType", false, {0x00, 0x02}, 0x85, "Invalid position type: 2", {}},
        Case{"Pressure", false, {0x01}, 0x87, "Driver returned error, err = 3, status = 0; ", {}},
        Case{"SimulatePress", false, {0x02, 0x00, 0x10, 0x00, 0x20}, 0x87,
             "Driver returned error, err = 3, status = 0; ", {}},
        Case{"SimulatePressLength", false, {0x02, 0x00, 0x10}, 0x80, "Invalid Data Length, expected 5 bytes", {}},
        Case{"DeviceZero", false, {0x04, 0x00}, 6, nullptr, {}},
        Case{"DeviceOne", false, {0x04, 0x01}, 0x85, "Invalid touch screen device ", {}},
        Case{"DownloadBuiltIn", false, {0x05, 0x00}, 6, nullptr, {0x00}},
        Case{"DownloadFile", false, {0x05, 0x01, 'f', 'w', 0x00}, 0x87, "Driver returned error, err = 3; ", {}},
        Case{"DownloadFileTooShort", false, {0x05, 0x01, 'f'}, 0x80,
             "Invalid Data Length: 2 requested; 1 remain", {}},
        Case{"FirmwareAction", false, {0x05, 0x03}, 0x85, "Invalid DL firmware action 3 ", {}},
        Case{"FirmwareLength", false, {0x05}, 0x80, "Invalid Data Length, expected at least 2 bytes", {}},
        Case{"SelfTestLength", false, {0x06, 0x00}, 0x80, "Invalid Data Length, expected at least 3 bytes", {}},
        Case{"SelfTestNeedsMode", false, {0x06, 0x00, 0x02}, 0x87,
             "Please enable self test mode before executing self test", {}},
        Case{"AllNeedsMode", false, {0x06, 0xFF, 0xFF, 0x00, 0x01, 0, 2, 0, 1}, 0x87,
             "Please enable self test mode before executing self test", {}},
        Case{"UnknownSelfTest", false, {0x06, 0x00, 0x05}, 0x85, "Invalid self test action 5 ", {}},
        Case{"UnknownSelfTestInMode", true, {0x06, 0x00, 0x05}, 0x85, "Invalid self test action 5 ", {}},
        Case{"LimitsMissing", true, {0x06, 0x00, 0x04}, 0x80, "Invalid Data Length: 1 requested; 0 remain",
             {}},
        Case{"LimitCountZero", true, {0x06, 0x00, 0x04, 0x00}, 0x85, "Number of touch objects cannot be 0", {}},
        Case{"LimitCountTooLarge", true, {0x06, 0x00, 0x04, 64}, 0x85, "Number of touch objects 64 is more than 63",
             {}},
        Case{"LimitBytesShort", true, {0x06, 0x00, 0x04, 0x02, 0, 2, 0, 1, 0, 2, 0}, 0x80,
             "Invalid Data Length: 8 requested; 7 remain", {}},
        Case{"LimitBytesLong", true, {0x06, 0x00, 0x04, 0x01, 0, 2, 0, 1, 0}, 0x80,
             "Invalid Data Length: 4 requested; 5 remain", {}},
        Case{"AllFormat", true, {0x06, 0xFF, 0xFF, 0x01, 0x01, 0, 2, 0, 1}, 0x85,
             "Invalid data format for exe all self test 1 ", {}},
        Case{"AllFormatMissing", true, {0x06, 0xFF, 0xFF}, 0x80, "Invalid Data Length: 1 requested; 0 remain",
             {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(TouchCommand, SelfTestModeGatesTheOtherActions) {
  Answer enter = run({0x06, 0x00, 0x01});
  EXPECT_EQ(enter.code, 6u);
  EXPECT_EQ(enter.error, "");
  EXPECT_EQ(rg_touch_self_test_mode(), 1);
  EXPECT_EQ(run({0x00, 0x00}).error, kInSelfTest);

  // Self test 0x17 with two limit pairs, passing.
  sim_.self_test_result = {4, 0xFE};
  // Limits arrive big-endian and go to the controller little-endian: 0x0300 is sent as 00 03 and
  // the last one, 0x0010, as 10 00. The count of pairs is used for checking and is not passed on.
  Answer t = run({0x06, 0x00, 0x04, 0x02, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x10});
  EXPECT_EQ(t.code, 6u);
  EXPECT_EQ(t.data, Bytes{0x00});
  EXPECT_EQ(t.flags, 0u);
  // The command is the write before the last, since one more write follows it on the bus.
  EXPECT_EQ(sim_.writes[sim_.writes.size() - 2],
            (Bytes{0x50, 0x01, 3, 0x17, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x10, 0x00}));
  EXPECT_TRUE(log_.contains("RIGD: status = 0"));

  // Self test 0x01 failing with vendor data.
  sim_.self_test_result = {4, 0x21, 1, 2, 3, 4, 5, 6};
  Answer f = run({0x06, 0x00, 0x02});
  EXPECT_EQ(f.code, 6u);
  // A failed test answers 0x01, the controller's result code 0x21 and five bytes of detail. The
  // leading 4 of the simulated message and its sixth detail byte are left out.
  EXPECT_EQ(f.data, (Bytes{0x01, 0x21, 1, 2, 3, 4, 5}));
  // The command itself worked, so the code is still 6; the failure flag alone tells that the test
  // did not pass.
  EXPECT_EQ(f.flags, kRgRspFailure);

  // All self tests, never answered.
  sim_.self_test_result.clear();
  Answer all = run({0x06, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01});
  EXPECT_EQ(all.code, 0x87u);
  // Nothing follows the semicolon because the bus worked and the controller merely kept silent; a
  // bus error would add its own text there.
  EXPECT_EQ(all.error, "Self test returned error, err = 0, status = 10; ");

  // Leaving has to work even after a self test that got no answer, or the other touch commands
  // would stay locked out.
  Answer leave = run({0x06, 0x00, 0x00});
  EXPECT_EQ(leave.code, 6u);
  EXPECT_EQ(rg_touch_self_test_mode(), 0);
  // The gate answers 0x87, so another code here shows that ordinary actions are let through again.
  EXPECT_NE(run({0x04, 0x00}).code, 0x87u);
}

TEST_F(TouchCommand, FailedEnterLeavesTheModeOff) {
  // Reads fail from the start, so entering breaks off on the bus and the bus error is added to the
  // self test's own text.
  sim_.fail_reads_after = 0;
  Answer a = run({0x06, 0x00, 0x01});
  EXPECT_EQ(a.code, 0x87u);
  EXPECT_EQ(a.error,
            "Self test returned error, err = 0, status = 10; I2c operation failed, err = 0, status = 1");
  // The mode is turned on after the controller has agreed; setting it sooner would block the
  // ordinary commands after a failed enter.
  EXPECT_EQ(rg_touch_self_test_mode(), 0);
}

TEST_F(TouchCommand, ControllerPositionAndNotTouched) {
  // The pointer rests on the messages object after a channel report.
  Answer ch = run({0x03});
  ASSERT_EQ(ch.code, 6u) << ch.error;
  sim_.messages.push_back({1, 0x80, 0xFF, 0xFF, 0xFF, 0, 0, 0});
  Answer p = run({0x00, 0x01});
  EXPECT_EQ(p.code, 6u);
  // Coordinates with all bits set come out at the far corner as two big-endian numbers: 0x0500 is
  // 1280 and 0x0320 is 800.
  EXPECT_EQ(p.data, (Bytes{0x05, 0x00, 0x03, 0x20}));
  sim_.messages.push_back({1, 0x00, 0, 0, 0, 0, 0, 0});
  Answer n = run({0x00, 0x01});
  EXPECT_EQ(n.code, 6u);
  // An untouched screen is no error: the code is 6 and both coordinates read 0xFFFF, while the
  // driver's status 6 shows up in the log alone.
  EXPECT_EQ(n.data, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(log_.contains("RIGD: RG_CMN_DRV_TOUCH_SCREEN_read_position returned, err = 0, status = 6"));
}

TEST_F(TouchCommand, ChannelReportOnTheWire) {
  sim_.set_lines(1, 2);
  Answer a = run({0x03});
  ASSERT_EQ(a.code, 6u);
  // The last two bytes give the length of what follows: two modes of two channels with two bytes
  // each make 8.
  Bytes want = {0x00, 0x01, 0x00, 0x08};
  // The order is part of the answer: all channels of mode 0x11 come first, then those of mode
  // 0x10.
  for (uint8_t mode : {0x11, 0x10}) {
    for (uint32_t j = 0; j < 2; ++j) {
      uint16_t v = SimTouch::value(mode, j);
      rg_append_be16(&want, v);
    }
  }
  EXPECT_EQ(a.data, want);

  // 40 by 38 lines make 1520 channels, and reading them in two modes doubles that to 3040, over
  // the limit of 3000.
  sim_.set_lines(40, 38);
  Answer big = run({0x03});
  EXPECT_EQ(big.code, 0x87u);
  EXPECT_EQ(big.error,
            "Driver returned error, err = 0, status = 7; number of channels 3040 is greater than max of 3000");
}

struct UpdateCase {
  const char* content;
  uint32_t code;
  const char* error;
  Bytes data;
  uint32_t flags;
};

TEST_F(TouchCommand, UpdateStatus) {
  // "100" reports 0x00 and "7" reports 0x01, both as successes without the failure flag; "255" is
  // turned into an error.
  const UpdateCase cases[] = {
      {"100", 6, nullptr, {0x00}, 0},
      {"255", 0x87, "Download failed; ", {}, 0},
      {"7", 6, nullptr, {0x01}, 0},
  };
  for (const UpdateCase& c : cases) {
    // The file is replaced whole, so no digits of a longer earlier value remain.
    put(kRgTouchUpdateStatus, c.content);
    Answer a = run({0x05, 0x02});
    EXPECT_EQ(a.code, c.code) << c.content;
    // A row with an error text is judged by code and text; its data and flags are not compared.
    if (c.error != nullptr) {
      EXPECT_EQ(a.error, std::string(c.error)) << c.content;
    } else {
      EXPECT_EQ(a.data, c.data) << c.content;
      EXPECT_EQ(a.flags, c.flags) << c.content;
    }
  }
}

}  // namespace
