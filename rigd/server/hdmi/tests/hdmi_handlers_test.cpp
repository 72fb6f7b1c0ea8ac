// The HDMI and TV-out commands over the HDMI driver, a simulated display
// data channel and the HDMI mode files.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/common/error_text.h"
#include "drivers/display/display.h"
#include "drivers/tests/pending_text.h"
#include "drivers/tests/phone_files.h"
#include "drivers/tests/phone_root.h"
#include "sim_edid.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/hdmi/hdmi_handlers.h"
#include "server/rg_dispatch.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/testing/handler_call.h"
#include "sim_i2c.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// One result for both outcomes: run() fills either data or text, so a test can compare both fields
// and also notice a payload that came with an error.
struct Answer {
  uint32_t code;
  Bytes data;        // the payload when no text
  std::string text;  // the error text, or ""
};

// Runs the command functions in suspend mode with HDMI off, over a phone root that belongs to the
// test. The engine mode, the enabled flag and the simulated devices are shared by the whole
// process, so they are set before each test and put back after it.
class VideoOut : public ::testing::Test, protected rigd_test::PhoneRoot {
 protected:
  void SetUp() override {
    rg_set_engine_mode(kRgModeSuspend);
    rg_hdmi_set_enabled_for_test(0);
    rg_cmn_drv_disp_reset_for_test();
    // Takes away driver text left by an earlier test, which could otherwise turn up behind the ";
    // " of a failure text compared here.
    rigd_test::take_pending_text(RG_CMN_DRV_HDMI_get_error_string);
    // The two modes the simulated display offers. Video modes 4 and 5 find their line here, while
    // 19 passes the handler's check and is then refused by the driver with status 2.
    put(kDispHdmiModes, "S:1280x720p-60\nD:1920x1080p-60\n");
    // Starts empty, so a case that expects "" afterwards proves that no mode was written.
    put(kDispHdmiMode, "");
  }
  void TearDown() override {
    rg_set_engine_mode(kRgModeNormal);
    rg_hdmi_set_enabled_for_test(0);
    platform::sim_device_io().detach_all();
    rg_cmn_drv_disp_reset_for_test();
  }
  // A failure's text, else the answer's data.
  static Answer run(rigd_test::HandlerBody command, uint16_t opcode, const Bytes& payload) {
    rigd_test::HandlerAnswer a = rigd_test::call_handler(command, opcode, payload);
    // Any data beside an error is dropped here, so the empty data in a failure case says nothing
    // about the builder's payload.
    if (a.has_error) return {a.code, {}, a.error};
    return {a.code, a.data, {}};
  }
  static Answer hdmi(const Bytes& payload) { return run(rg_hdmi_command, kRgHdmiOpcode, payload); }
  static Answer tv(const Bytes& payload) { return run(rg_tv_out_command, kRgTvOutOpcode, payload); }

  platform::log::Capture log_;
};

TEST_F(VideoOut, BothNeedSuspendMode) {
  // Neither normal mode nor the mode value 0 counts as suspend. The payload {0, 1} is valid for
  // both commands, so the mode alone causes the refusal.
  for (RgEngineMode mode : {kRgModeNormal, RgEngineMode{0}}) {
    rg_set_engine_mode(mode);
    for (const Answer& a : {hdmi({0, 1}), tv({0, 1})}) {
      EXPECT_EQ(a.code, 0x83u);
      EXPECT_EQ(a.text, "Phone must be in suspend mode");
    }
  }
  // The second suspend mode is accepted as well.
  rg_set_engine_mode(kRgModeSuspend2);
  EXPECT_EQ(hdmi({0, 1}).code, 6u);
}

TEST_F(VideoOut, HdmiMustBeEnabledFirstAndCanBeDisabledAgain) {
  // Puts a display with a readable EDID on bus 1, which is what makes the cable state below come
  // back as 1. Without it the "no_sink" case gets 0.
  rigd_test::SimI2c::install(root_.path(), 1, rigd_test::make_edid());
  Answer a = hdmi({1});
  EXPECT_EQ(a.code, 0x87u);
  EXPECT_EQ(a.text, "HDMI: Interface not enabled.");
  // Before the enabled check comes nothing: an unknown command is refused
  // as not enabled too.
  EXPECT_EQ(hdmi({7}).text, "HDMI: Interface not enabled.");

  a = hdmi({0, 1});
  EXPECT_EQ(a.code, 6u);
  EXPECT_TRUE(a.data.empty());
  EXPECT_EQ(rg_hdmi_is_enabled(), 1);
  a = hdmi({1});
  EXPECT_EQ(a.code, 6u);
  EXPECT_EQ(a.data, Bytes{1});

  EXPECT_EQ(hdmi({0, 0}).code, 6u);
  for (uint8_t cmd = 1; cmd <= 4; ++cmd) {
    // The enabled check runs before the length checks, so the same three bytes do for all four
    // commands, even where they would not fit the command.
    EXPECT_EQ(hdmi({cmd, 0, 4}).text, "HDMI: Interface not enabled.") << int(cmd);
  }
}

// One request made after HDMI has been switched on. An empty text stands for success.
struct HdmiCase {
  const char* name;
  Bytes payload;
  uint32_t code;
  Bytes data;
  const char* text;
  const char* mode_written;  // the mode file afterwards
};
void PrintTo(const HdmiCase& c, std::ostream* os) { *os << c.name; }

class HdmiCommand : public VideoOut, public ::testing::WithParamInterface<HdmiCase> {};

TEST_P(HdmiCommand, AnswersOnceEnabled) {
  const HdmiCase& c = GetParam();
  // Has to succeed first, or the commands other than 0 would be answered as not enabled and their
  // own checks would not be reached.
  ASSERT_EQ(hdmi({0, 1}).code, 6u);
  Answer a = hdmi(c.payload);
  EXPECT_EQ(a.code, c.code);
  EXPECT_EQ(a.text, c.text);
  EXPECT_EQ(a.data, c.data);
  // Checked for refused requests too, which shows that a failure left the mode file alone.
  EXPECT_EQ(get(kDispHdmiMode), c.mode_written);
}

// Builds the expected payload of 129 bytes: the format byte 0, then the first 128 bytes of the
// simulated EDID.
Bytes edid_answer() {
  std::string e = rigd_test::make_edid();
  Bytes b{0};
  b.insert(b.end(), e.begin(), e.begin() + 128);
  return b;
}

// The numbers after the command are two bytes, high byte first: {4, 0, 19} asks for mode 19, shown
// as 0x13 in the text. The "edid_no_sink" case has drv_ret 0 and status 1, so it proves that the
// status alone makes a request fail.
INSTANTIATE_TEST_SUITE_P(
    Commands, HdmiCommand,
    ::testing::Values(
        HdmiCase{"empty", {}, 0x80, {}, "Invalid Data Length, expected at least 1 bytes", ""},
        HdmiCase{"command_5", {5}, 0x85, {}, "HDMI: Invalid HDMI command, 0x5", ""},
        HdmiCase{"state_2", {0, 2}, 0x85, {}, "HDMI: error HDMI state.", ""},
        HdmiCase{"state_length", {0, 1, 0}, 0x80, {}, "Invalid Data Length: 1 requested; 2 remain", ""},
        HdmiCase{"no_sink", {1}, 6, {0}, "", ""},
        HdmiCase{"edid_block_1", {2, 0, 1}, 0x85, {}, "HDMI: Invalid E-EDID block, 0x1", ""},
        HdmiCase{"edid_no_sink", {2, 0, 0}, 0x87, {},
                 "HDMI: Failed to query E-EDID data block 0x0, drv_ret = 0, status = 1; Could not read EDID", ""},
        HdmiCase{"cec_type_2", {3, 0, 2}, 0x85, {}, "HDMI: Invalid CEC msg type, 0x2", ""},
        HdmiCase{"cec_not_supported", {3, 0, 1}, 0x87, {},
                 "HDMI: Failed to send CEC message 0x1, drv_ret = 3, status = 1; ", ""},
        HdmiCase{"mode_7", {4, 0, 7}, 0x85, {}, "HDMI: Invalid video mode 0x7", ""},
        HdmiCase{"mode_19", {4, 0, 19}, 0x87, {},
                 "HDMI: Driver failed to set video mode 0x13, drv_ret = 0, status = 2; ", ""},
        HdmiCase{"mode_4", {4, 0, 4}, 6, {}, "", "S:1280x720p-60\n"},
        HdmiCase{"mode_5", {4, 0, 5}, 6, {}, "", "D:1920x1080p-60\n"},
        HdmiCase{"mode_length", {4, 5}, 0x80, {}, "Invalid Data Length: 2 requested; 1 remain", ""}),
    [](const ::testing::TestParamInfo<HdmiCase>& i) { return std::string(i.param.name); });

TEST_F(VideoOut, HdmiEdidFromTheSink) {
  rigd_test::SimI2c::install(root_.path(), 1, rigd_test::make_edid());
  ASSERT_EQ(hdmi({0, 1}).code, 6u);
  Answer a = hdmi({2, 0, 0});
  EXPECT_EQ(a.code, 6u);
  EXPECT_EQ(a.data, edid_answer());
  EXPECT_TRUE(log_.contains("RIGD: Successfully read the EDID data block"));

  // Installs a display on the same bus whose EDID states version 1.4. HDMI stays enabled, so the
  // second query gets as far as the driver, which refuses the version and adds its own text.
  rigd_test::SimI2c::install(root_.path(), 1, rigd_test::make_edid(1, 4));
  a = hdmi({2, 0, 0});
  EXPECT_EQ(a.code, 0x87u);
  EXPECT_EQ(a.text,
            "HDMI: Failed to query E-EDID data block 0x0, drv_ret = 0, status = 1; "
            "EDID VERSION is not 1.3, major: 1, minor: 4");
}

// There is no data field because each case in this suite ends in an error.
struct TvCase {
  const char* name;
  Bytes payload;
  uint32_t code;
  const char* text;
};
void PrintTo(const TvCase& c, std::ostream* os) { *os << c.name; }

class TvOutCommand : public VideoOut, public ::testing::WithParamInterface<TvCase> {};

// HDMI stays off here, which also shows that the TV-out commands do not depend on the HDMI flag.
// Requests that pass the checks reach the driver and come back with err 3.
TEST_P(TvOutCommand, ChecksThenReportsTheMissingDriver) {
  const TvCase& c = GetParam();
  Answer a = tv(c.payload);
  EXPECT_EQ(a.code, c.code);
  EXPECT_EQ(a.text, c.text);
}

// The two halves are the handler's own refusals, 0x80 for length and 0x85 for values, and the
// driver's failures, 0x87. Encoding 8 is refused while 16 goes through, and command 0x1a is
// printed as plain 1a.
INSTANTIATE_TEST_SUITE_P(
    Commands, TvOutCommand,
    ::testing::Values(
        TvCase{"short", {0}, 0x80, "Invalid Data Length, expected 2 bytes"},
        TvCase{"long", {0, 1, 0}, 0x80, "Invalid Data Length, expected 2 bytes"},
        TvCase{"state_2", {0, 2}, 0x85, "Error TV_OUT state: 2"},
        TvCase{"encoding_8", {1, 8}, 0x85, "Error TV_OUT encoding: 8"},
        TvCase{"orientation_2", {2, 2}, 0x85, "Error TV_OUT orientation: 2"},
        TvCase{"command_3", {3, 0}, 0x85, "TV_OUT: Invalid TV_OUT command, 3"},
        TvCase{"command_0x1a", {0x1a, 0}, 0x85, "TV_OUT: Invalid TV_OUT command, 1a"},
        TvCase{"state_on", {0, 1}, 0x87, "Failed to set TV_OUT state 1. Driver err = 3, status = 1; "},
        TvCase{"encoding_16", {1, 16}, 0x87, "Failed to set TV_OUT encoding 16. Driver err = 3, status = 1; "},
        TvCase{"orientation_0", {2, 0}, 0x87,
               "Failed to set TV_OUT orientation 0. Driver err = 3, status = 1; "}),
    [](const ::testing::TestParamInfo<TvCase>& i) { return std::string(i.param.name); });

}  // namespace
