// The camera command over the driver and the simulated camera, and the
// camera settings file.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_fixture.h"
#include "server/camera/camera_handlers.h"
#include "server/testing/handler_call.h"

namespace {

using Bytes = std::vector<uint8_t>;
using camtest::take_camera_text;

using Answer = rigd_test::HandlerAnswer;

// Sends one request through the real handler and returns its answer, so the tests see the same
// bytes, flags and error text a requester would. The first payload byte is the sub-command.
Answer run(const Bytes& payload) {
  return rigd_test::call_handler(rg_camera_command, 0x0061, payload);
}

// Appends the name and a closing NUL to head, which is a copy, so the caller's bytes stay as they
// were. with_name({1, 0}, "a.jpg") gives 1, 0, the five letters and 0. It builds file name
// requests and also the expected answers that end in text.
Bytes with_name(Bytes head, const std::string& name) {
  head.insert(head.end(), name.begin(), name.end());
  head.push_back(0);
  return head;
}

// One request and its expected answer. The code decides which of the last two fields counts, so a
// row leaves the other one empty.
struct Case {
  const char* name;
  Bytes payload;
  // In these tables 6 is success, 0x80 a wrong length, 0x85 a refused parameter and 0x87 a failure
  // reported by the driver.
  uint32_t code;
  std::string error;  // checked when code is not 6
  Bytes data;         // checked when code is 6
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Shared base of the command tests: it keeps the forced-shutter flag from leaking between tests
// and compares an answer with a Case.
class CameraCommandTest : public camtest::CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    // The flag is a global that outlives the fixture. Left set by an earlier test, it would make
    // the handler refuse sub-commands such as 82 here.
    rg_camera_mech_shutter_forced = 0;
  }
  void TearDown() override {
    // Cleared again for whatever runs next in this process. GoogleTest calls TearDown even when
    // the test body stopped at a failed assertion.
    rg_camera_mech_shutter_forced = 0;
    CameraTest::TearDown();
  }
  // Success must come with no error text, the exact data and no flags at all, so a result that
  // carries the failure flag cannot be written as a Case; TestResultsCarryTheFailureFlag handles
  // those. For other codes only the error text is compared, not the data.
  void check(const Case& c) {
    Answer a = run(c.payload);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.error;
    if (c.code == 6) {
      EXPECT_EQ(a.error, "") << c.name;
      EXPECT_EQ(a.data, c.data) << c.name;
      EXPECT_EQ(a.flags, 0u) << c.name;
    } else {
      EXPECT_EQ(a.error, c.error) << c.name;
    }
  }
};

// Argument and length errors, and every sub-command with no camera open.
class CameraCommandClosed : public CameraCommandTest, public ::testing::WithParamInterface<Case> {};

// Each row runs on a fresh fixture. The list has to stay empty for the rows that succeed too:
// asking for viewfinder info or switching the viewfinder off must not open a camera.
TEST_P(CameraCommandClosed, Answers) {
  check(GetParam());
  EXPECT_TRUE(opened_ids_.empty());
}

// Rows with 0x80 and 0x85 are refused while the request is read; those with 0x87 get as far as the
// driver. Length errors count what is left after the bytes already read: {10, 0, 1, 0, 0, 0, 0, 0}
// has eight bytes, three are consumed as sub-command, action and state, so 10 are requested and 5
// remain. Optional bytes have defaults: {6, 50} names no algorithm and is refused as the normal
// one, while {6, 50, 1} picks another and fails for want of a camera.
const Case kClosedCases[] = {
    {"empty", {}, 0x80, "Invalid Data Length, expected at least 1 bytes", {}},
    {"unknown sub-command", {2}, 0x85, "Invalid parameter in RIGD(TST_CAMERA) request : 2 ", {}},
    {"capture action", with_name({1, 7}, "a"), 0x85, "TST_CAMERA capture jpeg unknown action : 7 ", {}},
    {"capture short name", {1, 0, 'a'}, 0x80, "Invalid Data Length: 2 requested; 1 remain", {}},
    {"capture no camera", with_name({1, 0}, "a.jpg"), 0x87,
     "Failed to capture image; driver err = 0, status = 128; ", {}},
    {"dli percent", {6, 201}, 0x85,
     "TST_CAMERA percent value invalid: 201 - must be less than or equal to 200", {}},
    {"dli algorithm", {6, 50, 2}, 0x85, "TST_CAMERA algorithm type invalid : 2 ", {}},
    {"dli default algorithm", {6, 50}, 0x87,
     "DLI execution failure; driver err = 1, status = 0; Normal DLI algorithm not supported", {}},
    {"dli no camera", {6, 50, 1}, 0x87, "DLI execution failure; driver err = 0, status = 10; ", {}},
    {"pattern action", {8, 2}, 0x85, "TST_CAMERA data line integrity pattern unknown action : 2 ", {}},
    {"pattern length", {8, 0, 1}, 0x80, "Invalid Data Length: 3 requested; 1 remain", {}},
    {"pattern no camera", {8, 0, 0, 0, 0}, 0x87,
     "Detect camera failed; driver err = 0, status = 1; Viewfinder not open", {}},
    {"viewfinder info closed", {10, 1}, 6, "", Bytes(12, 0)},
    {"viewfinder action", {10, 2}, 0x85, "TST_CAMERA enhanced viewfinder unknown action 2", {}},
    {"viewfinder state", {10, 0, 3}, 0x85, "TST_CAMERA enhanced viewfinder unknown viewfinder state 3", {}},
    {"viewfinder media", {10, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x85,
     "TST_CAMERA enhanced viewfinder unknown media type 1", {}},
    {"viewfinder length", {10, 0, 1, 0, 0, 0, 0, 0}, 0x80, "Invalid Data Length: 10 requested; 5 remain", {}},
    {"viewfinder off closed", {10, 0, 0}, 6, "", {0}},
    {"flash action", {11, 2}, 0x85, "Invalid flash mode action 2 used", {}},
    {"flash mode", {11, 0, 3}, 0x85, "Invalid flash mode 3 used", {}},
    {"flash intensity", {11, 0, 1, 0}, 0x85, "Invalid intensity of 0 used, valid range is 1 to 100", {}},
    {"flash intensity missing", {11, 0, 1}, 0x80, "Invalid Data Length: 1 requested; 0 remain", {}},
    {"flash get closed", {11, 1}, 0x87, "Get flash failed; driver err = 0, status = 1; Viewfinder not open", {}},
    {"calibration closed", {12}, 0x87,
     "Failed to verify calibration data; driver err = 0, status = 7; Viewfinder not open", {}},
    {"mipi action", {13, 2}, 0x85, "TST_CAMERA MIPI frame counters unknown action : 2 ", {}},
    {"mipi closed", {13, 1}, 0x87,
     "Get MIPI frame counters failed; driver err = 0, status = 1; viewfinder is not opened for get mipi "
     "counters",
     {}},
    {"white balance action", {14, 1, 0, 0}, 0x85, "Invalid action 0x01", {}},
    {"white balance mode", {14, 0, 0, 8}, 0x85, "Invalid mode 0x0008", {}},
    {"module query closed", {15}, 0x87, "Module query failed; driver err = 4, status = 1; Viewfinder not open", {}},
    {"cal capture action", with_name({16, 1}, "c"), 0x85, "TST_CAMERA calibration capture unknown action : 1", {}},
    {"cal capture closed", with_name({16, 0}, "c.raw"), 0x87,
     "Failed to capture calibration data; driver err = 4, status = 1; Viewfinder not open!", {}},
    {"serial dli algorithm", {17, 1}, 0x85, "Algorithm type invalid = 1", {}},
    {"read register", {49, 0, 1}, 0x87, "Read reg failed; driver err = 3, status = 0; ", {}},
    {"write register", {50, 0, 1, 0, 2}, 0x87, "Write reg failed; driver err = 3, status = 0; ", {}},
    {"write register length", {50, 0, 1}, 0x80, "Invalid Data Length: 4 requested; 2 remain", {}},
    {"detect closed", {51}, 0x87, "Detect failed; driver err = 0, status = 1; Viewfinder not open", {}},
    {"jpeg quality", {54, 0}, 0x85, "TST_CAMERA percent value invalid: 0 - must be in range 1 to 100", {}},
    {"focus mode", {80, 2}, 0x85, "TST_CAMERA auto focus - unknown algorithm state : 2 ", {}},
    {"lens position", {81, 0, 101}, 0x85, "Lens position = 101, must be in range 0 - 100", {}},
    {"sharpness closed", {82}, 0x87, "Query sharpness failed; driver err = 0, status = 1; ", {}},
    {"aperture mode", {96, 1, 50}, 0x85, "TST_CAMERA aperture shutter setting - unknown mode : 1 ", {}},
    {"aperture position", {96, 0, 101}, 0x85, "Aperture position = 101, must be in range 0 - 100", {}},
    {"aperture", {96, 0, 50}, 0x87, "Set aperture failed; driver err = 3, status = 0; ", {}},
    {"strobe length", {97, 1}, 0x80, "Invalid Data Length: 3 requested; 1 remain", {}},
    {"strobe setting", {97, 6, 0, 0}, 0x85, "TST_CAMERA strobe setting - unknown setting : 6 ", {}},
    {"strobe charge action", {97, 2, 1, 0}, 0x85, "TST_CAMERA strobe charge level - unknown action: 1 ", {}},
    {"strobe charge level", {97, 2, 0, 101}, 0x85, "TST_CAMERA strobe charge level 101 invalid", {}},
    {"strobe charge enable", {97, 3, 2, 0}, 0x85, "TST_CAMERA strobe charge enable - unknown action: 2 ", {}},
    {"strobe enable", {97, 5, 2, 0}, 0x85, "TST_CAMERA strobe enable - unknown action: 2 ", {}},
    {"lens cover", {99}, 0x87, "Get lens cover state failed; driver err = 3, status = 0; ", {}},
    {"shutter setting", {100, 2}, 0x85, "TST_CAMERA mech shutter - unknown setting : 2 ", {}},
    {"luminance unit", {101, 1}, 0x85, "TST_CAMERA luminance - unknown measurement unit : 1 ", {}},
};

INSTANTIATE_TEST_SUITE_P(All, CameraCommandClosed, ::testing::ValuesIn(kClosedCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs the names to be unique, so "unknown sub-command" becomes
                           // unknown_sub_command. A new row whose name holds other punctuation
                           // needs another replacement in this loop.
                           std::string n = i.param.name;
                           for (char& ch : n) {
                             if (ch == ' ' || ch == '-') ch = '_';
                           }
                           return n;
                         });

// Starts each test with the viewfinder already on, opened through the command itself rather than
// behind its back.
class CameraCommandOpen : public CameraCommandTest {
 protected:
  void SetUp() override {
    CameraCommandTest::SetUp();
    // Sub-command 10, action 0, state 1, then the ten further bytes that this state requires, the
    // first of them the media type. With fewer the request fails on its length.
    Answer a = run({10, 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // Fatal assertions, because the tests dereference sim_. When one fails in SetUp, GoogleTest
    // skips the test body.
    ASSERT_EQ(a.code, 6u) << a.error;
    ASSERT_EQ(a.data, Bytes{0});
    ASSERT_TRUE(sim_);
  }
};

// The rows share one camera and run as a sequence: several of them depend on what an earlier row
// has set, so they cannot be reordered freely.
TEST_F(CameraCommandOpen, QueriesAndSettingsAnswerWithData) {
  // Four different bytes make the byte order visible: the sharpness row expects 1, 2, 3, 4 after
  // the result byte, high byte first.
  sim_->SetDebugAttrib(kCamAttrSharpness, 0x01020304);
  // A negative luminance is answered as sign and magnitude, not two's complement: -3 becomes 0x80,
  // 0x03 and two zero bytes.
  sim_->SetDebugAttrib(kCamAttrLuminance, static_cast<uint32_t>(-3));
  sim_->configure([](camsim::SimCameraConfig& s) {
    // Each counter has its one set bit in a different byte, so swapped counters or swapped bytes
    // would both show. They go out as three 32-bit values, high byte first: 00 00 00 01, 00 00 01
    // 00, 00 01 00 00.
    s.mipi[0] = 1;
    s.mipi[1] = 0x100;
    s.mipi[2] = 0x10000;
  });
  // Pairs to keep in order: flash set to mode 2 at 30 is read back as 2, 30, and after flash off
  // as 0, 0. The lens position is refused until the fixed focus row has run, then accepted and
  // read back as 40. The picture info ends in two 32-bit values, 0x0a20 = 2592 and 0x0798 = 1944.
  const Case cases[] = {
      {"picture info", {10, 1}, 6, "", {0, 1, 0, 0, 0, 0, 0x0a, 0x20, 0, 0, 0x07, 0x98}},
      {"already open", {10, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x87,
       "Set viewfinder failed; driver err = 0, status = 6; ", {}},
      {"module query", {15}, 6, "", with_name({0}, "sim debug")},
      {"detect", {51}, 6, "", with_name({0}, "sim_camera rev 1")},
      {"white balance", {14, 0, 0, 4}, 6, "", {0}},
      {"white balance unsupported", {14, 0, 0, 2}, 0x87,
       "Set white balance failed; driver err = 0, status = 1; White balance mode fluorescent not supported, "
       "supported values = auto,daylight,warm-fluorescent",
       {}},
      {"jpeg quality", {54, 80}, 6, "", {0}},
      {"flash set", {11, 0, 2, 30}, 6, "", {0}},
      {"flash get", {11, 1}, 6, "", {0, 2, 30}},
      {"flash off", {11, 0, 0}, 6, "", {0}},
      {"flash get off", {11, 1}, 6, "", {0, 0, 0}},
      {"mipi get", {13, 1}, 6, "", {0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}},
      {"mipi reset", {13, 0}, 6, "", {0}},
      {"lens before fixed focus", {81, 0, 40}, 0x87,
       "Set lens position failed; driver err = 0, status = 3; AF not disabled, en_lens_pos = 0", {}},
      {"fixed focus", {80, 0}, 6, "", {0}},
      {"lens set", {81, 0, 40}, 6, "", {0}},
      {"lens read", {83}, 6, "", {0, 0, 40}},
      {"sharpness", {82}, 6, "", {0, 1, 2, 3, 4}},
      {"strobe charge", {97, 2, 0, 7}, 6, "", {0}},
      {"strobe word", {97, 4, 9, 9}, 6, "", {0, 0}},
      {"strobe setting 0", {97, 0, 1, 1}, 0x87,
       "Set strobe failed; driver err = 0, status = 1; Invalid setting = 0 not supported", {}},
      {"luminance", {101, 0}, 6, "", {0, 0x80, 0x03, 0, 0}},
      {"dli pass", {6, 200, 1}, 6, "", {0}},
      {"calibration good", {12}, 6, "", {0}},
  };
  for (const Case& c : cases) check(c);
  // Read once the whole sequence is done, so this also shows that the refused fluorescent mode
  // left the earlier daylight setting in place.
  EXPECT_STREQ(sim_->getParameters().get("whitebalance"), "daylight");
  EXPECT_STREQ(sim_->getParameters().get("jpeg-quality"), "80");
  EXPECT_EQ(sim_->attribute(kCamAttrStrobe), 0x4u);
  // The value comes from the second lens row; the first was turned down because autofocus was
  // still on.
  EXPECT_EQ(sim_->attribute(kCamAttrLensPosition), 40u);
}

// A camera test that ran and found something wrong is not an error: the code is still 6, with a
// nonzero first data byte and the failure flag. A requester that looks only at the code would take
// it for a pass.
TEST_F(CameraCommandOpen, TestResultsCarryTheFailureFlag) {
  struct FlagCase {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture anything and get the camera as
    // their argument.
    void (*change)(camsim::SimCamera&);
    Bytes payload;
    Bytes data;
  };
  const FlagCase cases[] = {
      {"calibration bad", [](camsim::SimCamera& s) { s.SetDebugAttrib(kCamAttrCalibration, 3); }, {12}, {2}},
      {"dli mismatch",
       [](camsim::SimCamera& s) {
         // The words do not go out in index order: after the result byte, word 2 (00 AB) is second
         // and word 0 (12 34) is fourth. Setting two of them to different values pins that order
         // down.
         s.configure([](camsim::SimCameraConfig& c) {
           c.dli_words[0] = 0x1234;
           c.dli_words[2] = 0x00AB;
         });
       },
       {6, 5, 1},
       {1, 0xFF, 0xFF, 0x00, 0xAB, 0xFF, 0xFF, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"serial dli mismatch",
       [](camsim::SimCamera& s) {
         // The two serial values are answered as 32-bit numbers, high byte first, so 17 and 4 take
         // eight bytes after the result byte.
         s.configure([](camsim::SimCameraConfig& c) {
           c.serial[0] = 17;
           c.serial[1] = 4;
         });
       },
       {17, 0},
       {1, 0, 0, 0, 17, 0, 0, 0, 4}},
      {"jpeg not taken",
       [](camsim::SimCamera& s) { s.configure([](camsim::SimCameraConfig& c) { c.take_picture_result = -1; }); },
       with_name({1, 0}, "x.jpg"),
       {1}},
  };
  // The changes pile up, since all rows use the same camera: the bad calibration value is still
  // there during the rows that follow. This works because each row requests a different
  // sub-command.
  for (const FlagCase& c : cases) {
    c.change(*sim_);
    Answer a = run(c.payload);
    EXPECT_EQ(a.code, 6u) << c.name << ": " << a.error;
    // Compares the whole flag word, so any further flag beside the failure flag would fail the row
    // as well.
    EXPECT_EQ(a.flags, kRgRspFailure) << c.name;
    EXPECT_EQ(a.data, c.data) << c.name;
    take_camera_text();
  }
  // Calibration values of 6 and more are failures, not results.
  sim_->SetDebugAttrib(kCamAttrCalibration, 0);
  // The same request as in the first row, now with a good value: result 0 and no flag show that
  // the flag belongs to one answer and does not stick.
  Answer a = run({12});
  EXPECT_EQ(a.flags, 0u);
  EXPECT_EQ(a.data, Bytes{0});
}

// A name without a directory is saved under /data/local/k9t, while an absolute one is used as
// given. The two capture sub-commands, 1 and 16, treat plain names alike.
TEST_F(CameraCommandOpen, CaptureSavesUnderTheDefaultDirectory) {
  Answer a = run(with_name({1, 0}, "shot.jpg"));
  EXPECT_EQ(a.code, 6u) << a.error;
  EXPECT_EQ(a.data, Bytes{0});
  // Action 0 has to store exactly the picture bytes the simulated camera was set up with.
  EXPECT_EQ(read_file("/data/local/k9t/shot.jpg"), config_.jpeg_data);
  EXPECT_TRUE(log_.contains("RIGD: Capture image action = 0"));
  // Action 4 writes the raw frame instead of the JPEG. The path is already absolute, so a second
  // prefix would put the file elsewhere and the read below would fail.
  a = run(with_name({1, 4}, "/data/local/k9t/shot.raw"));
  EXPECT_EQ(a.code, 6u) << a.error;
  EXPECT_EQ(read_file("/data/local/k9t/shot.raw"), "bayer10 bytes");
  a = run(with_name({16, 0}, "cal.raw"));
  EXPECT_EQ(a.code, 6u) << a.error;
  EXPECT_EQ(read_file("/data/local/k9t/cal.raw"), "bayer10 bytes");
}

// Goes through a full cycle: force the shutter closed, see sharpness refused while luminance still
// answers, release the shutter and see sharpness work again.
TEST_F(CameraCommandOpen, ForcedClosedShutterBlocksOtherSubCommands) {
  sim_->SetDebugAttrib(kCamAttrLuminance, 12);
  EXPECT_EQ(run({100, 1}).data, Bytes{0});
  // The setting in the request and the attribute value are different numbers: setting 1 writes 0
  // to the camera and setting 0, further down, writes 2.
  EXPECT_EQ(sim_->attribute(kCamAttrMechShutter), 0u);
  EXPECT_TRUE(log_.contains("RIGD: mechanical shutter setting = 1"));
  Answer a = run({82});
  // Refused as a parameter error and not as a driver failure, although a camera is open and the
  // request is well formed.
  EXPECT_EQ(a.code, 0x85u);
  EXPECT_EQ(a.error,
            "Invalid param in RIGD(TST_CAMERA)- when mech shutter is forced closed, request : 82 ");
  a = run({101, 0});
  EXPECT_EQ(a.code, 6u);
  // Luminance is still allowed while the shutter is forced closed. The 12 set above comes back as
  // 0, 12 and two zero bytes behind the result.
  EXPECT_EQ(a.data, (Bytes{0, 0, 12, 0, 0}));
  EXPECT_EQ(run({100, 0}).data, Bytes{0});
  EXPECT_EQ(sim_->attribute(kCamAttrMechShutter), 2u);
  // The request that was refused above now succeeds, so the refusal came from the forced state and
  // not from the camera.
  EXPECT_EQ(run({82}).code, 6u);
}

// The forced flag may be set only once the driver has accepted the change. Set any earlier, a
// failed attempt would lock out other sub-commands with the shutter not closed.
TEST_F(CameraCommandOpen, ShutterStaysUnforcedWhenTheDriverFails) {
  sim_->configure([](camsim::SimCameraConfig& s) { s.failing_attributes = {kCamAttrMechShutter}; });
  Answer a = run({100, 1});
  EXPECT_EQ(a.code, 0x87u);
  EXPECT_EQ(a.error, "Set mech shutter failed; driver err = 0, status = 1; Failed setting ME Shutter Control");
  EXPECT_EQ(rg_camera_mech_shutter_forced.load(), 0);
}

// The settings file ------------------------------------------------------

class CameraConfig : public CameraCommandOpen {
 protected:
  // Tests call this repeatedly with new text and expect the next load to follow it, so the loader
  // must read the file on each call and keep no copy.
  void put_config(const std::string& text) { write_file("/data/local/k9t/rigd_camera.cfg", text); }
  // rg_camera_load_config's result and the builder's error.
  std::pair<int, std::string> load(const char* section) {
    // A new builder for each load, so that an error left by an earlier call cannot be mistaken for
    // this one's.
    RgResponsePtr b = rg_rsp_make();
    int r = rg_camera_load_config(section, b.get());
    const char* e = rg_rsp_get_error(b.get());
    if (e != nullptr) {
      EXPECT_EQ(rg_rsp_get_code(b.get()), 0x87u) << e;
    }
    // No error becomes an empty string, which lets the tests compare one pair: (1, "") is success
    // and (0, text) a failure. The text is copied before b is destroyed.
    return {r, e != nullptr ? e : ""};
  }
};

// Covers what the parser tolerates: comments, blank lines, spaces and tabs around key and value, a
// carriage return at the line end, and words after the closing bracket. The first section has the
// right name but another module's id, so its gain of 50 must not be used.
TEST_F(CameraConfig, SectionLinesBecomeAttributes) {
  put_config(
      "# factory settings\n"
      "[test_pattern_0 \"other module\"]\n"
      "gain_control=50\n"
      "[test_pattern_0 \"sim_camera rev 1\"] trailing words\n"
      "\n"
      "  gain_control =  20 \n"
      "# a note\n" +
      // Longer than a line may be: its tail is not a line of its own.
      std::string("# ") + std::string(600, 'x') + "\n" +
      "target_exposure=\t128\r\n"
      "exposure_control=5\n"
      "gamma_control=1\n"
      "[clear \"sim_camera rev 1\"]\n"
      "iso_value=100\n");
  // Starts with the gamma bit set so that gamma_control=1 can be seen to clear it. The bit is the
  // inverse of the file's value: 1 clears it, as 0 sets the sharpening bit in a later test.
  sim_->SetDebugAttrib(kCamAttrControl, kCamBitGamma);
  EXPECT_EQ(load("test_pattern_0"), std::make_pair(1, std::string()));
  // Some values are scaled on the way to the camera: gain 20 is stored as 200 and exposure 5 as
  // 500, while the target exposure of 128 goes through unchanged.
  EXPECT_EQ(sim_->attribute(kCamAttrGain), 200u);
  EXPECT_EQ(sim_->attribute(kCamAttrTargetExposure), 128u);
  EXPECT_EQ(sim_->attribute(kCamAttrExposure), 500u);
  // The gamma bit is gone and the exposure settings have turned on their own bits, so the loader
  // edits single bits of the control word and also sets some that no key names directly.
  EXPECT_EQ(sim_->attribute(kCamAttrControl), kCamBitManualExposure | kCamBitTargetedExposure);
  EXPECT_EQ(sim_->attribute(kCamAttrIso), 0u);  // the next section is not applied
  EXPECT_TRUE(log_.contains("RIGD: Found 'gain_control=20'"));
  EXPECT_TRUE(log_.contains("RIGD: At end of section"));
  EXPECT_TRUE(log_.contains("RIGD: Section Name = [test_pattern_0 \"sim_camera rev 1\"]"));
  EXPECT_TRUE(log_.contains("RIGD: detect camera, not QVE imager, id =  'sim_camera rev 1'"));

  // This section is the last one, so it ends with the file and not at another header. That is a
  // success too, with its own log line.
  EXPECT_EQ(load("clear"), std::make_pair(1, std::string()));
  EXPECT_EQ(sim_->attribute(kCamAttrIso), 100u);
  EXPECT_TRUE(log_.contains("RIGD: Reached end of config file"));
}

// Loading stops at the first bad line and returns 0. The rows with iso_value=7 after the bad line
// prove it: ISO has to stay 0.
TEST_F(CameraConfig, FailuresStopTheSection) {
  struct Fail {
    const char* name;
    std::string body;
    std::string error;
  };
  // The last row puts one space before this header and it is no longer found, although setting
  // lines may be indented.
  const std::string header = "[test_pattern_1 \"sim_camera rev 1\"]\n";
  // Three kinds of failure: a number outside the key's range, a line that cannot be understood,
  // and a value the file accepts but the driver refuses. Compensation shows the first and last: 13
  // is out of range, while -12 passes and fails only on attribute 5. A number too big for an int,
  // such as 99999999999, is reported like an unknown key and is not clipped.
  const Fail cases[] = {
      {"gain too high", header + "gain_control = 201\niso_value=7\n",
       "Gain control value out of range in config file, value used = 201"},
      {"negative gain", header + "gain_control=-5\n",
       "Gain control value out of range in config file, value used = -5"},
      {"negative iso", header + "iso_value=-1\n", "ISO value out of range in config file, value used = -1"},
      {"exposure zero", header + "exposure_control=0\n",
       "Exposure control value out of range in config file, value used = 0"},
      {"compensation", header + "exposure_compensation=13\n",
       "Exposure compensation value out of range in config file, value used = 13"},
      {"optical black", header + "optical_black=2\n",
       "optical black value out of range in config file, value used = 2"},
      // Accepted by the file, refused by the camera driver.
      {"compensation accepted", header + "exposure_compensation=-12\n",
       "Failed to set attribute 5; driver err = 0, status = 2; Invalid attribute = 5"},
      {"compensation mode", header + "exposure_compensation_mode=2\n",
       "Failed to set attribute 6; driver err = 0, status = 2; Invalid attribute = 6"},
      {"unknown key", header + "brightness=4\niso_value=7\n", "Unknown parameter value found, line = brightness=4"},
      {"no number", header + "gain_control=high\n", "Unknown parameter value found, line = gain_control=high"},
      {"too large for an int", header + "iso_value=99999999999\n",
       "Unknown parameter value found, line = iso_value=99999999999"},
      {"indented header", " " + header + "iso_value=7\n",
       "Unable to find section '[test_pattern_1 \"sim_camera rev 1\"]'"},
  };
  for (const Fail& c : cases) {
    put_config(c.body);
    // One camera serves all rows, so ISO is put back to 0 before each; the check after the load
    // then speaks for this row alone.
    sim_->SetDebugAttrib(kCamAttrIso, 0);
    EXPECT_EQ(load("test_pattern_1"), std::make_pair(0, c.error)) << c.name;
    EXPECT_EQ(sim_->attribute(kCamAttrIso), 0u) << c.name;
    take_camera_text();
  }
}

TEST_F(CameraConfig, MissingFileAndSkippedImager) {
  // No settings file has been written yet in this test, and the error text depends on that: errno
  // 2 is the missing file.
  auto r = load("clear");
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.second, "Failed to open /data/local/k9t/rigd_camera.cfg, errno = 2 (No such file or directory)");
  // With this module id the load succeeds although the file is still missing, so the id is looked
  // at before the file is opened.
  sim_->configure([](camsim::SimCameraConfig& s) { s.module_info = "x hlv_camera 2"; });
  EXPECT_EQ(load("clear"), std::make_pair(1, std::string()));
  EXPECT_TRUE(log_.contains("RIGD: detect camera, id =  'x hlv_camera 2', skipped config file"));
}

// Follows the control bits through two patterns, a clear and a failed load on one camera, each
// step building on the bits the one before left behind.
TEST_F(CameraConfig, TestPatternAppliesItsSectionFirst) {
  put_config(
      "[test_pattern_0 \"sim_camera rev 1\"]\nsharpening=0\n"
      "[test_pattern_3 \"sim_camera rev 1\"]\nlens_correction=0\n"
      "[clear \"sim_camera rev 1\"]\ngain_control=10\n");
  // Pattern 0 first loads test_pattern_0, where sharpening=0 sets the sharpening bit, and then
  // adds the test pattern bit.
  EXPECT_EQ(run({8, 0, 0, 0x12, 0x34}).data, Bytes{0});
  EXPECT_EQ(sim_->attribute(kCamAttrControl), kCamBitTestPattern | kCamBitSharpening);
  EXPECT_TRUE(log_.contains("RIGD: DLI pattern action = 0"));
  // Pattern 3 applies only its settings.
  EXPECT_EQ(run({8, 0, 3, 0, 0}).data, Bytes{0});
  // The sharpening bit from pattern 0 is still set: loading a section changes only what its lines
  // name and does not reset the rest.
  EXPECT_EQ(sim_->attribute(kCamAttrControl),
            kCamBitTestPattern | kCamBitSharpening | kCamBitLensCorrection);
  // Clearing applies "clear" and then writes 0 to the control bits.
  EXPECT_EQ(run({8, 1}).data, Bytes{0});
  // gain_control=10 from the "clear" section, stored as 100. It shows that the section was
  // applied, which the zeroed control bits alone could not.
  EXPECT_EQ(sim_->attribute(kCamAttrGain), 100u);
  EXPECT_EQ(sim_->attribute(kCamAttrControl), 0u);
  // A section that fails is the answer; the pattern is not loaded.
  Answer a = run({8, 0, 7, 0, 0});
  EXPECT_EQ(a.code, 0x87u);
  EXPECT_EQ(a.error, "Unable to find section '[test_pattern_7 \"sim_camera rev 1\"]'");
  // Still 0 after the clear, so the test pattern bit was not turned on once the section lookup had
  // failed.
  EXPECT_EQ(sim_->attribute(kCamAttrControl), 0u);
}

}  // namespace
