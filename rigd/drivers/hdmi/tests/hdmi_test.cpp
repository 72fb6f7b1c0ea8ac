/*
 * Runs the HDMI and TV-out calls against simulated hardware: an I2C device installed on adapter 1
 * plays the sink, and files written by the test stand in for the display driver's mode list and
 * mode file. The fixture resets the display driver and drains pending text before each test, then
 * detaches the simulated devices, so no test sees another's leftovers. Statuses start at values
 * such as 9 that the calls do not produce, which exposes a status left unwritten.
 */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/common/driver_status.h"
#include "drivers/display/display.h"
#include "drivers/hdmi/hdmi.h"
#include "drivers/hdmi/tv_out.h"
#include "drivers/tests/pending_text.h"
#include "drivers/tests/phone_files.h"
#include "drivers/tests/phone_root.h"
#include "sim_edid.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "sim_i2c.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using rigd_test::SimI2c;

// The display data channel's bus index 2 is adapter 1.
constexpr int kDdcAdapter = 1;

class Hdmi : public ::testing::Test, protected rigd_test::PhoneRoot {
 protected:
  void SetUp() override {
    rg_cmn_drv_disp_reset_for_test();
    take_text();
  }
  void TearDown() override {
    platform::sim_device_io().detach_all();
    rg_cmn_drv_disp_reset_for_test();
  }
  std::string take_text() { return rigd_test::take_pending_text(RG_CMN_DRV_HDMI_get_error_string); }
  platform::log::Capture log_;
};

TEST_F(Hdmi, CableStateIsWhetherTheSinkAnswers) {
  int connected = 7;
  int status = 9;
  // No sink: not a failure, the answer 0.
  EXPECT_EQ(RG_CMN_DRV_HDMI_get_cable_state(&connected, &status), 0);
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(log_.contains("RIGD: Succeed reading HDMI cable state: 0"));

  // With a node on adapter 1 the same call must now answer 1; the bound address shows that the
  // driver reached it through bus index 2.
  auto ddc = SimI2c::install(root_.path(), kDdcAdapter, rigd_test::make_edid());
  EXPECT_EQ(RG_CMN_DRV_HDMI_get_cable_state(&connected, &status), 0);
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ddc->bound(), kHdmiDdcAddress);

  // The node still exists but the device stops acknowledging. That too is an answer of 0 with
  // status 0, and the cable check leaves no pending text behind.
  ddc->set_acks(false);
  EXPECT_EQ(RG_CMN_DRV_HDMI_get_cable_state(&connected, &status), 0);
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(take_text(), "");
}

struct EdidCase {
  const char* name;
  std::string ddc;  // node content; empty: no node
  int status;
  const char* text;
};
// Lets GoogleTest print the case name when a case fails, in place of a dump of the struct's raw
// bytes.
void PrintTo(const EdidCase& c, std::ostream* os) { *os << c.name; }

class HdmiEdid : public Hdmi, public ::testing::WithParamInterface<EdidCase> {};

TEST_P(HdmiEdid, BaseBlockOrText) {
  const EdidCase& c = GetParam();
  if (!c.ddc.empty()) SimI2c::install(root_.path(), kDdcAdapter, c.ddc);
  uint8_t record[kHdmiEdidRecordSize];
  // The filler makes writes visible: on failure byte 0 must still be 0xAB, while on success it
  // must be the format value 0.
  std::memset(record, 0xAB, sizeof record);
  int status = 9;
  // Block 3 is requested on purpose: the result is still compared with the first 128 bytes of the
  // DDC content, while the log must show the number asked for.
  EXPECT_EQ(RG_CMN_DRV_HDMI_query_e_edid(3, &record, &status), 0);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(take_text(), c.text);
  EXPECT_TRUE(log_.contains("RIGD: RG_CMN_DRV_HDMI_query_e_edid block: 3"));
  if (c.status == 0) {
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(Bytes(record + 1, record + 129), Bytes(c.ddc.begin(), c.ddc.begin() + 128));
  } else {
    EXPECT_EQ(record[0], 0xAB);
  }
}

// The short read supplies 200 of 256 bytes, so it fails in the I2C driver before any header check
// and shares its text with the missing sink. Version 1.4 differs from 1.3 in the revision alone,
// 2.0 in both numbers.
INSTANTIATE_TEST_SUITE_P(
    Sinks, HdmiEdid,
    ::testing::Values(EdidCase{"edid_1_3", rigd_test::make_edid(), 0, ""},
                      EdidCase{"no_sink", "", 1, "Could not read EDID"},
                      EdidCase{"short_read", rigd_test::make_edid().substr(0, 200), 1, "Could not read EDID"},
                      EdidCase{"edid_1_4", rigd_test::make_edid(1, 4), 1, "EDID VERSION is not 1.3, major: 1, minor: 4"},
                      EdidCase{"edid_2_0", rigd_test::make_edid(2, 0), 1, "EDID VERSION is not 1.3, major: 2, minor: 0"},
                      EdidCase{"bad_header", rigd_test::make_edid(1, 3, false), 1,
                               "Invalid EDID header: 00ffff12ffffff00"}),
    [](const ::testing::TestParamInfo<EdidCase>& i) { return std::string(i.param.name); });

TEST_F(Hdmi, VideoModesGoToTheModeFile) {
  put(kDispHdmiModes, "S:1280x720p-60\nD:1920x1080p-60\n");
  struct Case {
    int mode;
    int status;
    const char* written;
  };
  // Modes 4 and 5 must write the whole matching list line, prefix and newline included. Modes 19
  // and 0 have no name, so nothing may be written.
  const Case cases[] = {{4, 0, "S:1280x720p-60\n"}, {5, 0, "D:1920x1080p-60\n"}, {19, 2, ""}, {0, 2, ""}};
  for (const Case& c : cases) {
    // Emptied before each case so that the content read afterwards comes from this call alone.
    put(kDispHdmiMode, "");
    int status = 9;
    EXPECT_EQ(RG_CMN_DRV_HDMI_set_video_mode(c.mode, &status), 0);
    EXPECT_EQ(status, c.status) << c.mode;
    EXPECT_EQ(get(kDispHdmiMode), c.written) << c.mode;
  }
  // A listed mode the sysfs list does not hold.
  put(kDispHdmiModes, "S:1280x720p-60\n");
  int status = 9;
  EXPECT_EQ(RG_CMN_DRV_HDMI_set_video_mode(5, &status), 0);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(take_text(), "");
}

TEST_F(Hdmi, UnsupportedOperationsKeepThePreset) {
  int status = 1;
  EXPECT_EQ(RG_CMN_DRV_HDMI_set_state(1, &status), 0);
  EXPECT_EQ(status, 0);
  // The state call above wrote 0, so the preset is restored to show that the not-supported calls
  // leave it alone.
  status = 1;
  EXPECT_EQ(RG_CMN_DRV_HDMI_send_cec_message(0, &status), kRgDrvErrNotSupported);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(RG_CMN_DRV_TV_OUT_set_state(1, &status), kRgDrvErrNotSupported);
  EXPECT_EQ(RG_CMN_DRV_TV_OUT_set_encoding(16, &status), kRgDrvErrNotSupported);
  EXPECT_EQ(RG_CMN_DRV_TV_OUT_set_orientation(0, &status), kRgDrvErrNotSupported);
  EXPECT_EQ(status, 1);
}

}  // namespace
