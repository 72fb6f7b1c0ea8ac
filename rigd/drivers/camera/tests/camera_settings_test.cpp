// Settings of the open camera: attributes, parameters, debug commands.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_fixture.h"

namespace {

using camtest::CameraTest;
using camtest::take_camera_text;

// One call of set_attribute: the control word is control_before when it starts and must be
// control_after when it ends. A refused setting has to leave the control word as it was.
struct AttributeCase {
  const char* name;
  // The number of the setting, which is not the number of the debug attribute it ends up in:
  // setting 1 with value 200 writes 2000 to attribute 13, the one named in written_attr.
  uint32_t attribute;
  int value;
  uint32_t control_before;
  uint8_t status;
  uint32_t control_after;
  uint32_t written_attr;  // 0: none checked
  uint32_t written_value;
  const char* text;
};

class CameraAttribute : public CameraTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(CameraAttribute, WritesTheCameraOrRefuses) {
  const AttributeCase& c = GetParam();
  ASSERT_EQ(open_camera(), 0);
  // Set after the open, so whatever opening did to the control word cannot disturb the comparison
  // below.
  sim_->SetDebugAttrib(kCamAttrControl, c.control_before);
  uint8_t status = 9;
  EXPECT_EQ(RG_CMN_DRV_CAMERA_set_attribute(c.attribute, c.value, &status), 0);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(sim_->attribute(kCamAttrControl), c.control_after);
  if (c.written_attr != 0) {
    EXPECT_EQ(sim_->attribute(c.written_attr), c.written_value);
  }
  EXPECT_EQ(take_camera_text(), c.text);
}

// Exposure is scaled by 100 (5 becomes 500) and gain by 10 (200 becomes 2000, while 201 becomes
// 2010 and is refused). Target exposure and iso go through unscaled. Gamma and sharpening work the
// other way round from the rest: value 1 clears their bit, so 0xFFFF becomes 0xFFEF and 0xFF
// becomes 0xF7, and for gamma both 0 and 2 set it. Other bits must survive, as in optical_black,
// where 1 becomes 513 (512 + 1).
INSTANTIATE_TEST_SUITE_P(
    Attributes, CameraAttribute,
    ::testing::Values(
        AttributeCase{"exposure", 0, 5, 0, 0, 32, 14, 500, ""},
        AttributeCase{"gain_200", 1, 200, 0, 0, 32, 13, 2000, ""},
        AttributeCase{"gain_201", 1, 201, 0, 2, 0, 13, 0, "Gain control value of 2010 not supported"},
        AttributeCase{"gamma_1_clears", 2, 1, 0xFFFF, 0, 0xFFEF, 0, 0, ""},
        AttributeCase{"gamma_0_sets", 2, 0, 0, 0, 16, 0, 0, ""},
        AttributeCase{"gamma_2_sets", 2, 2, 0, 0, 16, 0, 0, ""},
        // Only the low byte counts: 0x101 reads as 1.
        AttributeCase{"sharpening_low_byte", 3, 0x101, 0xFF, 0, 0xF7, 0, 0, ""},
        AttributeCase{"lens_correction", 4, 0, 0, 0, 64, 0, 0, ""},
        AttributeCase{"optical_black", 9, 0, 1, 0, 513, 0, 0, ""},
        AttributeCase{"target_exposure", 7, 100, 0, 0, 128, 17, 100, ""},
        AttributeCase{"iso", 8, 400, 0, 0, 32, 25, 400, ""},
        AttributeCase{"compensation", 5, 3, 0, 2, 0, 0, 0, "Invalid attribute = 5"},
        AttributeCase{"compensation_mode", 6, 1, 0, 2, 0, 0, 0, "Invalid attribute = 6"},
        AttributeCase{"unknown", 10, 1, 0, 2, 0, 0, 0, "Invalid attribute = 10"}),
    [](const ::testing::TestParamInfo<AttributeCase>& i) { return std::string(i.param.name); });

// A setting can fail at its own attribute or at the control word, and both give status 3 with
// different texts. The exposure text carries the scaled value, 500 for an input of 5.
TEST_F(CameraTest, AttributeWriteFailuresGiveStatusThree) {
  config_.failing_attributes = {kCamAttrExposure};
  ASSERT_EQ(open_camera(), 0);
  uint8_t status = 9;
  RG_CMN_DRV_CAMERA_set_attribute(kCamSetExposure, 5, &status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(take_camera_text(), "Failed setting exposure control to 500 msec");
  // The assignment replaces the whole set, so the exposure attribute can be written again and only
  // the control word fails.
  sim_->configure([](camsim::SimCameraConfig& s) { s.failing_attributes = {kCamAttrControl}; });
  RG_CMN_DRV_CAMERA_set_attribute(kCamSetGamma, 1, &status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(take_camera_text(), "Failed updating gamma control, action = 1");
}

// Every operation with no camera open: its status and text, and the camera
// library is never asked.
TEST_F(CameraTest, OperationsWithoutACamera) {
  // The calls differ in signature and in the width of their status, so each lambda wraps one of
  // them and widens its status to 32 bits. err is the call's return value, kept apart from the
  // status.
  struct Case {
    const char* name;
    int (*op)(uint32_t* status);
    int err;
    uint32_t status;
    const char* text;
  };
  // The lambdas preset the status to 9, so a 9 afterwards means the call did not write it. That is
  // expected only of "string", which reports through its return value 4. "picture info" adds two
  // fields preset to 7 to its status, so a sum of 0 shows that the status, the sensor kind and the
  // width were all cleared.
  const Case cases[] = {
      {"attribute", [](uint32_t* s) { uint8_t b = 9; int e = RG_CMN_DRV_CAMERA_set_attribute(1, 2, &b); *s = b; return e; }, 0, 3, "Viewfinder not open"},
      {"white balance", [](uint32_t* s) { return RG_CMN_DRV_CAMERA_set_white_balance(0, s); }, 0, 1, "Viewfinder not open"},
      {"flash", [](uint32_t* s) { uint8_t b = 9; int e = RG_CMN_DRV_CAMERA_set_flash_mode(0, 0, &b); *s = b; return e; }, 0, 1, "Viewfinder not open"},
      {"af", [](uint32_t* s) { uint8_t b = 9; int e = RG_CMN_DRV_CAMERA_set_af_mode(0, &b); *s = b; return e; }, 0, 1, "Viewfinder not open"},
      {"cal", [](uint32_t* s) { return RG_CMN_DRV_CAMERA_get_cal_status(s); }, 0, 7, "Viewfinder not open"},
      {"lens get", [](uint32_t* s) { uint8_t b = 9; int16_t p = 0; int e = RG_CMN_DRV_CAMERA_get_lens_position(&p, &b); *s = b; return e; }, 0, 1, ""},
      {"lens set", [](uint32_t* s) { uint8_t b = 9; int e = RG_CMN_DRV_CAMERA_set_lens_position(3, &b); *s = b; return e; }, 0, 1, ""},
      {"sharpness", [](uint32_t* s) { uint8_t b = 9; uint32_t v = 0; int e = RG_CMN_DRV_CAMERA_get_sharpness(&v, &b); *s = b; return e; }, 0, 1, ""},
      {"pattern load", [](uint32_t* s) { uint8_t b = 9; int e = RG_CMN_DRV_CAMERA_load_test_pattern(0, 0, &b); *s = b; return e; }, 0, 1, ""},
      {"pattern clear", [](uint32_t* s) { uint8_t b = 9; int e = RG_CMN_DRV_CAMERA_clear_test_pattern(&b); *s = b; return e; }, 0, 1, ""},
      {"mipi", [](uint32_t* s) { uint8_t b = 9; uint32_t c = 0; int e = RG_CMN_DRV_CAMERA_get_mipi_counters(&c, &c, &c, &b); *s = b; return e; }, 0, 1, "viewfinder is not opened for get mipi counters"},
      {"mipi reset", [](uint32_t* s) { uint8_t b = 9; int e = RG_CMN_DRV_CAMERA_reset_mipi_counters(&b); *s = b; return e; }, 0, 1, "viewfinder is not opened for get mipi counters"},
      {"dli", [](uint32_t* s) { uint8_t b = 9; RgCameraDli r{}; int e = RG_CMN_DRV_CAMERA_dli_test(5, 1, &r, &b); *s = b; return e; }, 0, 10, ""},
      {"serial dli", [](uint32_t* s) { uint8_t b = 9; RgCameraSerialDli r{}; int e = RG_CMN_DRV_CAMERA_serial_dli_test(0, &r, &b); *s = b; return e; }, 0, 3, ""},
      {"module", [](uint32_t* s) { uint8_t b = 9; char buf[kCamModuleInfoSize]; int e = RG_CMN_DRV_CAMERA_get_module_info(buf, &b); *s = b; return e; }, 0, 1, "Viewfinder not open"},
      {"string", [](uint32_t* s) { char buf[kCamDebugStringSize]; *s = 9; return RG_CMN_DRV_CAMERA_get_string(buf, s); }, 4, 9, "Viewfinder not open"},
      {"shutter", [](uint32_t* s) { uint8_t b = 9; int e = RG_CMN_DRV_CAMERA_set_mech_shutter(1, &b); *s = b; return e; }, 0, 1, "Viewfinder not open"},
      {"luminance", [](uint32_t* s) { uint8_t b = 9; float f = 0; int e = RG_CMN_DRV_CAMERA_get_luminance(0, &f, &b); *s = b; return e; }, 0, 1, "Viewfinder not open"},
      {"picture info", [](uint32_t* s) { uint8_t b = 9; RgCameraPictureInfo i{7, 7, 7, 7}; int e = RG_CMN_DRV_CAMERA_get_picture_info(&i, &b); *s = b + i.sensor_kind + i.width; return e; }, 0, 0, ""},
  };
  for (const Case& c : cases) {
    uint32_t status = 0;
    EXPECT_EQ(c.op(&status), c.err) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    // Taking the text also clears it, so a message left by one case cannot be mistaken for the
    // next one's.
    EXPECT_EQ(take_camera_text(), c.text) << c.name;
  }
  EXPECT_TRUE(opened_ids_.empty());
}

// The mode number is first turned into a name (0 is auto, 2 fluorescent, 4 daylight) and the name
// must then be a whole entry of the camera's own list. A number without a name, such as 8, gets a
// different text from a name the camera does not list.
TEST_F(CameraTest, WhiteBalanceNeedsTheModeInTheCameraList) {
  ASSERT_EQ(open_camera(), 0);
  uint32_t status = 9;
  RG_CMN_DRV_CAMERA_set_white_balance(4, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_STREQ(sim_->getParameters().get("whitebalance"), "daylight");
  // "fluorescent" is part of "warm-fluorescent" but not an entry.
  RG_CMN_DRV_CAMERA_set_white_balance(2, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(take_camera_text(),
            "White balance mode fluorescent not supported, supported values = "
            "auto,daylight,warm-fluorescent");
  RG_CMN_DRV_CAMERA_set_white_balance(8, &status);
  EXPECT_EQ(take_camera_text(), "Invalid white balance mode 8");
  // The mode is valid and listed here, so the failure comes from handing the parameters to the
  // camera, and the camera's own result, -38, must reach the text.
  sim_->configure([](camsim::SimCameraConfig& s) { s.set_parameters_result = -38; });
  RG_CMN_DRV_CAMERA_set_white_balance(0, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(take_camera_text(), "Setting parameter to value 'auto' failed, andr_status = -38");
}

// The flash state lives in two places: the mode in the "flash-mode" parameter and the power in a
// debug attribute. Setting writes both and reading combines them, so mode 1 with power 50 must
// come back as 1 and 50.
TEST_F(CameraTest, FlashModeSetAndRead) {
  ASSERT_EQ(open_camera(), 0);
  uint8_t status = 9;
  uint32_t mode = 9, power = 0;
  RG_CMN_DRV_CAMERA_get_flash_mode(&mode, &power, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mode, 0u);
  RG_CMN_DRV_CAMERA_set_flash_mode(1, 50, &status);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(sim_->getParameters().get("flash-mode"), "on");
  EXPECT_EQ(sim_->attribute(kCamAttrStrobePower), 50u);
  RG_CMN_DRV_CAMERA_get_flash_mode(&mode, &power, &status);
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(power, 50u);
  // Number 3 is refused although the camera lists three modes, since they count from 0. The text
  // quotes the camera's list.
  RG_CMN_DRV_CAMERA_set_flash_mode(3, 50, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(take_camera_text(), "Failed to set flash mode to 3, supported modes: off,on,auto");

  // Changes the mode behind the module's back. get_flash_mode has to read it from the camera, not
  // remember the last mode set, to meet "torch" and refuse it. The whole set is read and written
  // back so that the other parameters are kept.
  android::CameraParameters p = sim_->getParameters();
  p.set("flash-mode", "torch");
  sim_->setParameters(p);
  RG_CMN_DRV_CAMERA_get_flash_mode(&mode, &power, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(take_camera_text(), "Unknown flash mode of 'torch'");
}

// The lens can be placed by hand only while the lens enable attribute is set. set_af_mode(0) sets
// it and fixes the focus mode, set_af_mode(1) clears it and runs a focus. The order of the steps
// therefore matters: the same move to 40 fails with status 3 before mode 0 and succeeds after it.
TEST_F(CameraTest, FocusModeAndLensPosition) {
  ASSERT_EQ(open_camera(), 0);
  uint8_t status = 9;
  RG_CMN_DRV_CAMERA_set_lens_position(40, &status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(take_camera_text(), "AF not disabled, en_lens_pos = 0");

  RG_CMN_DRV_CAMERA_set_af_mode(0, &status);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(sim_->getParameters().get("focus-mode"), "fixed");
  EXPECT_EQ(sim_->attribute(kCamAttrLensEnable), 1u);
  RG_CMN_DRV_CAMERA_set_lens_position(40, &status);
  EXPECT_EQ(status, 0);
  int16_t position = -1;
  RG_CMN_DRV_CAMERA_get_lens_position(&position, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(position, 40);
  // Written straight to the camera, past the checks of set_lens_position, to give the read a
  // position it must refuse. Position 40 was read back without complaint just before.
  sim_->SetDebugAttrib(kCamAttrLensPosition, 101);
  RG_CMN_DRV_CAMERA_get_lens_position(&position, &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(take_camera_text(), "Read unknown lens position 101");

  // Compared as a difference, so focus runs from the steps above do not matter.
  size_t focus_runs = count("autoFocus");
  RG_CMN_DRV_CAMERA_set_af_mode(1, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sim_->attribute(kCamAttrLensEnable), 0u);
  EXPECT_EQ(count("autoFocus"), focus_runs + 1);
  sim_->configure([](camsim::SimCameraConfig& s) { s.focus_succeeds = false; });
  RG_CMN_DRV_CAMERA_set_af_mode(1, &status);
  // The mode change itself reports 128 when the focus it starts does not succeed. Both levels add
  // their message, and the pending text joins them with "; ".
  EXPECT_EQ(status, 128);
  EXPECT_EQ(take_camera_text(), "Failed to auto focus; Failed to focus");
}

// One strobe record, made of value and level, and the command word it must produce. A refused
// setting must leave the word at 0.
struct StrobeCase {
  const char* name;
  uint32_t setting;
  uint32_t value;
  uint8_t level;
  uint8_t status;
  uint32_t word;  // attribute 20 afterwards
  const char* text;
};

class CameraStrobe : public CameraTest, public ::testing::WithParamInterface<StrobeCase> {};

TEST_P(CameraStrobe, BuildsTheCommandWord) {
  const StrobeCase& c = GetParam();
  ASSERT_EQ(open_camera(), 0);
  RgCameraStrobe rec{c.value, c.level};
  uint8_t status = 9;
  RG_CMN_DRV_CAMERA_set_strobe(c.setting, &rec, &status);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(sim_->attribute(kCamAttrStrobe), c.word);
  EXPECT_EQ(take_camera_text(), c.text);
}

// The setting sits in the low byte of the word, the value in the next byte and the level above
// that. Quench with 0x133 keeps only the low byte 0x33 and gives 0x3301, and setting 2 with level
// 7 gives 0x070002. Setting 2 accepts value 0 but refuses 1, and settings outside 1 to 4 are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Settings, CameraStrobe,
    ::testing::Values(StrobeCase{"quench", 1, 0x133, 0, 0, 0x3301, ""},
                      StrobeCase{"charge_level", 2, 0, 7, 0, 0x070002, ""},
                      StrobeCase{"charge_action", 2, 1, 7, 1, 0,
                                 "Invalid strobe charge level action = 1 not supported"},
                      StrobeCase{"charge_enable", 3, 1, 0, 0, 0x0103, ""},
                      StrobeCase{"word_alone", 4, 0, 0, 0, 4, ""},
                      StrobeCase{"setting_0", 0, 1, 1, 1, 0, "Invalid setting = 0 not supported"},
                      StrobeCase{"setting_5", 5, 1, 0, 1, 0, "Invalid setting = 5 not supported"}),
    [](const ::testing::TestParamInfo<StrobeCase>& i) { return std::string(i.param.name); });

// Setting 0 is stored as 2 and setting 1 as 0, so the number asked for and the number in the
// attribute must not be confused.
TEST_F(CameraTest, MechanicalShutterMapsTheSetting) {
  ASSERT_EQ(open_camera(), 0);
  uint8_t status = 9;
  RG_CMN_DRV_CAMERA_set_mech_shutter(0, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sim_->attribute(kCamAttrMechShutter), 2u);
  // The attribute is moved away from 0 first, so the 0 found after the call must have been written
  // by it.
  sim_->SetDebugAttrib(kCamAttrMechShutter, 7);
  RG_CMN_DRV_CAMERA_set_mech_shutter(1, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sim_->attribute(kCamAttrMechShutter), 0u);
  RG_CMN_DRV_CAMERA_set_mech_shutter(3, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(take_camera_text(), "Invalid setting 3, not supported");
}

// Both tests report a line error through the status and return nonzero only for an algorithm they
// do not support. The parallel test accepts algorithm 1 and the serial one algorithm 0.
TEST_F(CameraTest, DataLineIntegrityTests) {
  ASSERT_EQ(open_camera(), 0);
  uint8_t status = 9;
  RgCameraDli rec{0, 0, 0};
  EXPECT_EQ(RG_CMN_DRV_CAMERA_dli_test(0x55, 0, &rec, &status), 1);
  // An unsupported algorithm returns 1 before the status is touched, so the preset 9 is still
  // there.
  EXPECT_EQ(status, 9);
  EXPECT_EQ(take_camera_text(), "Normal DLI algorithm not supported");
  EXPECT_EQ(RG_CMN_DRV_CAMERA_dli_test(0x55, 1, &rec, &status), 0);
  EXPECT_EQ(status, 0);
  // The test value is passed on as the input of debug command 0 and is journalled in decimal: 0x55
  // is 85.
  EXPECT_EQ(journal().back(), "DebugCommand 0 85");

  // The test passes only when all three words read 0xFFFF, as they do by default, so one differing
  // word is enough for status 1. Each word lands in the low half of its field with the high half
  // all ones: 0x1234 becomes 0xFFFF1234.
  sim_->configure([](camsim::SimCameraConfig& s) {
    s.dli_words[0] = 0x1234;
    s.dli_words[1] = 0xFFFF;
    s.dli_words[2] = 0x00AB;
  });
  EXPECT_EQ(RG_CMN_DRV_CAMERA_dli_test(0x55, 1, &rec, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(rec.w2, 0xFFFF00ABu);
  EXPECT_EQ(rec.w0, 0xFFFF1234u);
  EXPECT_EQ(rec.w1, 0xFFFFFFFFu);

  RgCameraSerialDli srec{0, 0};
  EXPECT_EQ(RG_CMN_DRV_CAMERA_serial_dli_test(1, &srec, &status), 1);
  EXPECT_EQ(take_camera_text(), "Invalid algo specified");
  EXPECT_EQ(RG_CMN_DRV_CAMERA_serial_dli_test(0, &srec, &status), 0);
  EXPECT_EQ(status, 0);
  // The serial test has the opposite idea of a pass: both values must be 0, and otherwise they are
  // handed back unchanged with status 1.
  sim_->configure([](camsim::SimCameraConfig& s) {
    s.serial[0] = 17;
    s.serial[1] = 4;
  });
  RG_CMN_DRV_CAMERA_serial_dli_test(0, &srec, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(srec.v0, 17u);
  EXPECT_EQ(srec.v1, 4u);

  // Command 0 belongs to the parallel test and command 2 to the serial one. A command that fails
  // to run has its own status, 2 and 3 in turn, distinct from the 1 of a line error. The text is
  // read once at the end, so it holds both messages in order.
  sim_->configure([](camsim::SimCameraConfig& s) { s.failing_commands = {0, 2}; });
  RG_CMN_DRV_CAMERA_dli_test(0x55, 1, &rec, &status);
  EXPECT_EQ(status, 2);
  RG_CMN_DRV_CAMERA_serial_dli_test(0, &srec, &status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(take_camera_text(), "DLI test failed to execute; Serial DLI test failed to execute");
}

// The three counters come back in the camera's order. A reset must be visible in the next read,
// which is why the values are read again and not just the reset's status.
TEST_F(CameraTest, MipiCountersReadAndReset) {
  config_.mipi[0] = 10;
  config_.mipi[1] = 20;
  config_.mipi[2] = 30;
  ASSERT_EQ(open_camera(), 0);
  uint8_t status = 9;
  uint32_t c0 = 0, c1 = 0, c2 = 0;
  RG_CMN_DRV_CAMERA_get_mipi_counters(&c0, &c1, &c2, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::vector<uint32_t>({c0, c1, c2}), std::vector<uint32_t>({10, 20, 30}));
  RG_CMN_DRV_CAMERA_reset_mipi_counters(&status);
  EXPECT_EQ(status, 0);
  RG_CMN_DRV_CAMERA_get_mipi_counters(&c0, &c1, &c2, &status);
  EXPECT_EQ(std::vector<uint32_t>({c0, c1, c2}), std::vector<uint32_t>({0, 0, 0}));
  // Making debug command 1 fail is enough to make the reset fail with status 1.
  sim_->configure([](camsim::SimCameraConfig& s) { s.failing_commands = {1}; });
  RG_CMN_DRV_CAMERA_reset_mipi_counters(&status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(take_camera_text(), "Get MIPI frame counters failed");
}

// The attributes are written straight into the simulated camera and read back through the module,
// so each block checks one conversion. Opening with 0 x 0 picks the smallest listed size, which is
// where the 640 and 480 further down come from.
TEST_F(CameraTest, ReadingsFromDebugAttributes) {
  config_.sensor_id = 3;
  ASSERT_EQ(open_camera(0, 0), 0);
  // A raw calibration attribute and the status it must turn into: 0 stays 0, 1 and 2 both give 1,
  // and 3 and 99 both give 2.
  struct Cal {
    uint32_t raw, value;
  };
  for (Cal c : {Cal{0, 0}, Cal{1, 1}, Cal{2, 1}, Cal{3, 2}, Cal{99, 2}}) {
    sim_->SetDebugAttrib(kCamAttrCalibration, c.raw);
    uint32_t v = 9;
    RG_CMN_DRV_CAMERA_get_cal_status(&v);
    EXPECT_EQ(v, c.value) << c.raw;
  }
  // The attribute is unsigned, so -5 is stored as 0xFFFFFFFB. The reading has to treat it as
  // signed before turning it into a float, or it would be about 4.29 billion.
  sim_->SetDebugAttrib(kCamAttrLuminance, static_cast<uint32_t>(-5));
  float lum = 0;
  uint8_t status = 9;
  RG_CMN_DRV_CAMERA_get_luminance(0, &lum, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lum, -5.0f);
  RG_CMN_DRV_CAMERA_get_luminance(1, &lum, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(take_camera_text(), "Invalid format 1, not supported");

  sim_->SetDebugAttrib(kCamAttrSharpness, 77);
  uint32_t sharp = 0;
  RG_CMN_DRV_CAMERA_get_sharpness(&sharp, &status);
  EXPECT_EQ(sharp, 77u);

  RgCameraPictureInfo info{};
  RG_CMN_DRV_CAMERA_get_picture_info(&info, &status);
  EXPECT_EQ(status, 0);
  // The kind is derived from the camera's sensor id and is not the id itself: id 3, set before the
  // open, gives kind 2.
  EXPECT_EQ(info.sensor_kind, 2u);
  EXPECT_EQ(info.width, 640u);
  EXPECT_EQ(info.height, 480u);

  char module[kCamModuleInfoSize];
  RG_CMN_DRV_CAMERA_get_module_info(module, &status);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(module, "sim_camera rev 1");
  sim_->configure([](camsim::SimCameraConfig& s) { s.module_info_ok = false; });
  RG_CMN_DRV_CAMERA_get_module_info(module, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(take_camera_text(), "Failed getting module info");
}

// Loading pattern 0 adds bit 2 to the control word and keeps what was there: 0x100 becomes 0x102.
// Clearing is not the reverse step, because it leaves the whole word at 0 and so drops 0x100 too.
TEST_F(CameraTest, TestPatternBits) {
  ASSERT_EQ(open_camera(), 0);
  sim_->SetDebugAttrib(kCamAttrControl, 0x100);
  uint8_t status = 9;
  RG_CMN_DRV_CAMERA_load_test_pattern(0, 0x1234, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sim_->attribute(kCamAttrControl), 0x102u);
  EXPECT_TRUE(log_.contains("RIGD: Initiating test pattern load\n"));
  // Other patterns only apply their settings; the bits stay.
  RG_CMN_DRV_CAMERA_load_test_pattern(3, 0, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sim_->attribute(kCamAttrControl), 0x102u);
  RG_CMN_DRV_CAMERA_clear_test_pattern(&status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sim_->attribute(kCamAttrControl), 0u);
  // Loading and clearing both need to write the control word, so with that write refused each
  // gives status 4.
  sim_->configure([](camsim::SimCameraConfig& s) { s.failing_attributes = {kCamAttrControl}; });
  RG_CMN_DRV_CAMERA_load_test_pattern(0, 0, &status);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(take_camera_text(), "Failed to set test pattern bits 2");
  RG_CMN_DRV_CAMERA_clear_test_pattern(&status);
  EXPECT_EQ(status, 4);
}

}  // namespace
