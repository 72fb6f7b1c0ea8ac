// Opening the camera, the preview on the display, focus and pictures.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_fixture.h"

namespace {

using camtest::CameraTest;
using camtest::take_camera_text;
using camtest::FakeDisplay;
using Bytes = std::vector<uint8_t>;

// w and h are the expected answer, and want_max chooses between the largest and the smallest area.
struct SizeCase {
  const char* list;
  bool want_max;
  uint32_t w, h;
};

// Sizes are compared by area, so 100x200 and 200x100 tie at 20000 and only their place in the list
// decides. The entry "800" stops the walk, and 1024x768 after it is not considered although it is
// larger than 640x480.
TEST(CameraSizeSearch, PicksLargestOrSmallestArea) {
  const SizeCase cases[] = {
      {"640x480,2592x1944,2592x1944", true, 2592, 1944},
      {"640x480,2592x1944,2592x1944", false, 640, 480},
      // Equal areas: the later entry wins the maximum, the first the minimum.
      {"100x200,200x100", true, 200, 100},
      {"100x200,200x100", false, 100, 200},
      // An entry without 'x' ends the walk.
      {"640x480,800,1024x768", true, 640, 480},
      // Nothing readable: the starting values stay.
      {"none", true, 0, 0},
      {"none", false, 0xFFFF, 0xFFFF},
  };
  for (const SizeCase& c : cases) {
    // Preset to a value that no case expects, so a search that finds nothing must still write its
    // starting values.
    uint32_t w = 1, h = 1;
    rg_cmn_drv_camera_search_size(c.list, c.want_max, &w, &h);
    EXPECT_EQ(w, c.w) << c.list << " max=" << c.want_max;
    EXPECT_EQ(h, c.h) << c.list << " max=" << c.want_max;
  }
}

// One colour in YUV and the RGB it must become, clamped to 0..255.
struct PixelCase {
  uint8_t y, u, v;
  uint8_t r, g, b;
};

TEST(CameraPreviewConversion, Nv21PixelsToRgbWithClamping) {
  const PixelCase cases[] = {
      {16, 128, 128, 0, 0, 0},
      {0, 128, 128, 0, 0, 0},        // luma below 16 clamps to black
      {235, 128, 128, 219, 219, 219},
      {128, 128, 255, 255, 24, 112},  // strong red: R clamps, G loses 0.71875 V
      {128, 255, 128, 112, 71, 255},  // strong blue
      {128, 0, 0, 0, 248, 0},         // negative chroma: arithmetic shifts
  };
  for (const PixelCase& c : cases) {
    // 2 x 2 pixels share one V, U pair.
    const uint8_t frame[] = {c.y, c.y, c.y, c.y, c.v, c.u};
    uint8_t rgb[12] = {};
    rg_cmn_drv_camera_nv21_to_rgb(frame, 2, 2, rgb);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(rgb[p * 3 + 0], c.r) << int(c.y) << "," << int(c.u) << "," << int(c.v);
      EXPECT_EQ(rgb[p * 3 + 1], c.g) << int(c.y) << "," << int(c.u) << "," << int(c.v);
      EXPECT_EQ(rgb[p * 3 + 2], c.b) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    }
  }
}

// Chroma is stored once for each 2 x 2 block, V before U, after all the luma. The left block's
// pair 128, 128 is neutral and leaves 100 - 16 = 84 in each channel. The right block's pair 255,
// 128 pushes R past 255 and takes 88 from G, which clamps to 0, while B stays 84.
TEST(CameraPreviewConversion, EachBlockTakesItsOwnChromaPair) {
  // 4 x 2: two blocks; the left one neutral, the right one strong red.
  const uint8_t frame[] = {100, 100, 100, 100, 100, 100, 100, 100, 128, 128, 255, 128};
  uint8_t rgb[24] = {};
  rg_cmn_drv_camera_nv21_to_rgb(frame, 4, 2, rgb);
  const Bytes neutral = {84, 84, 84};
  const Bytes red = {255, 0, 84};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = rgb + (y * 4 + x) * 3;
      EXPECT_EQ(Bytes(p, p + 3), x < 2 ? neutral : red) << x << "," << y;
    }
  }
}

// The size asked for and the outcome. The two extreme pairs are requests, not sizes: all ones asks
// for the largest listed size and zeros for the smallest.
struct OpenCase {
  const char* name;
  uint32_t w, h;
  uint8_t status;
  const char* picture_size;  // set on the camera, or null when it closed
  const char* text;
};

class CameraOpen : public CameraTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(CameraOpen, ChoosesPictureSizeOrCloses) {
  const OpenCase& c = GetParam();
  EXPECT_EQ(open_camera(c.w, c.h), c.status);
  // The list of sizes comes from the camera, so it has been opened even when the size is then
  // refused.
  ASSERT_TRUE(sim_);
  EXPECT_EQ(take_camera_text(), c.text);
  if (c.picture_size != nullptr) {
    EXPECT_STREQ(sim_->getParameters().get("picture-size"), c.picture_size);
    EXPECT_FALSE(sim_->released());
    EXPECT_EQ(rg_cmn_drv_camera_state_for_test(), kCamPreviewShown);
  } else {
    EXPECT_TRUE(sim_->released());
    EXPECT_EQ(rg_cmn_drv_camera_state_for_test(), kCamIdle);
    // Preset to 9, so the 0 must have been written by the call: with the camera closed no sensor
    // is reported.
    RgCameraPictureInfo info{9, 9, 9, 9};
    uint8_t st = 9;
    RG_CMN_DRV_CAMERA_get_picture_info(&info, &st);
    EXPECT_EQ(info.sensor_kind, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CameraOpen,
    ::testing::Values(
        OpenCase{"largest", 0xFFFFFFFFu, 0xFFFFFFFFu, 0, "2592x1944", ""},
        OpenCase{"smallest", 0, 0, 0, "640x480", ""},
        OpenCase{"listed", 640, 480, 0, "640x480", ""},
        OpenCase{"unlisted", 800, 600, 5, nullptr,
                 "Image resolution invalid.  Invalid data = 800x600.  Supported = "
                 "640x480,2592x1944,2592x1944"},
        // Only a whole entry counts.
        OpenCase{"prefix of an entry", 640, 48, 5, nullptr,
                 "Image resolution invalid.  Invalid data = 640x48.  Supported = "
                 "640x480,2592x1944,2592x1944"}),
    [](const ::testing::TestParamInfo<OpenCase>& i) {
      // GoogleTest accepts only letters, digits and underscores in a parameterised test name, and
      // "prefix of an entry" has spaces.
      std::string n = i.param.name;
      std::replace(n.begin(), n.end(), ' ', '_');
      return n;
    });

TEST_F(CameraTest, OpeningSetsUpTheCameraAndShowsThePreview) {
  config_.preview_yuv[0] = 235;
  EXPECT_EQ(open_camera(), 0);
  ASSERT_TRUE(sim_);
  EXPECT_EQ(opened_ids_, std::vector<int>{0});
  // The calls an open must make, in this order. Only the start of the journal is compared, so
  // calls that follow do not matter. Message 16 is enabled twice, once with the others and again
  // just before the preview starts.
  const std::vector<std::string> first = {
      "SetFactoryMode 1",  "setCallbacks",     "enableMsgType 4", "enableMsgType 16",
      "enableMsgType 256", "enableMsgType 128", "setParameters",  "enableMsgType 16",
      "startPreview"};
  auto j = journal();
  ASSERT_GE(j.size(), first.size());
  EXPECT_EQ(std::vector<std::string>(j.begin(), j.begin() + first.size()), first);
  FakeDisplay& d = FakeDisplay::get();
  // The camera's own thread keeps sending frames, so the display is locked while its record is
  // read.
  std::lock_guard<std::mutex> lk(d.mu);
  EXPECT_EQ(d.selected, std::vector<int>{0});
  EXPECT_EQ(d.enables, 1);
  ASSERT_GE(d.draws, 1);
  // The preview is 4 x 2 and the corners are inclusive, hence 3 and 1. Luma 235 with neutral
  // chroma becomes 219 in all 24 bytes.
  EXPECT_EQ(d.last_x1, 3u);
  EXPECT_EQ(d.last_y1, 1u);
  EXPECT_EQ(d.last_rgb, Bytes(4 * 2 * 3, 219));
  EXPECT_TRUE(log_.contains("RIGD: Successfully started viewfinder"));
  EXPECT_TRUE(log_.contains("RIGD: 1st Preview callback ack, is_success = 1"));
  // The chosen picture size in hexadecimal: 0xa20 is 2592 and 0x798 is 1944.
  EXPECT_TRUE(log_.contains("RIGD: Actual width = 0x00000a20, actual height = 0x00000798"));
}

// The second call differs from the first in both size and state, so any effect of it would show:
// another camera id, a new camera object or a changed picture size. The first camera must keep
// running as it was.
TEST_F(CameraTest, SecondOpenAnswersAlreadyActiveAndKeepsTheCamera) {
  ASSERT_EQ(open_camera(), 0);
  auto first = sim_;
  EXPECT_EQ(open_camera(0, 0, 2), kCamStatusAlreadyActive);
  EXPECT_EQ(opened_ids_.size(), 1u);
  EXPECT_EQ(sim_, first);
  EXPECT_FALSE(first->released());
  EXPECT_STREQ(first->getParameters().get("picture-size"), "2592x1944");
}

// State 1 opens camera id 0 and state 2 opens id 1, while state 0 closes whichever is open.
TEST_F(CameraTest, CameraOneIsOpenedForStateTwoAndStateZeroCloses) {
  ASSERT_EQ(open_camera(0xFFFFFFFFu, 0xFFFFFFFFu, 2), 0);
  EXPECT_EQ(opened_ids_, std::vector<int>{1});
  uint8_t status = 9;
  // Sets many control bits so that the cleared word after closing has to come from the close
  // itself.
  sim_->SetDebugAttrib(kCamAttrControl, 0x3FF);
  EXPECT_EQ(RG_CMN_DRV_CAMERA_set_viewfinder(0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(sim_->released());
  EXPECT_EQ(sim_->attribute(kCamAttrControl), 0u);
  auto j = journal();
  ASSERT_GE(j.size(), 3u);
  // Closing has a fixed order: clear the control word, stop the preview, then release. The word is
  // written while the camera is still held, and release must come last.
  EXPECT_EQ(j[j.size() - 3], "SetDebugAttrib 1 0");
  EXPECT_EQ(j[j.size() - 2], "stopPreview");
  EXPECT_EQ(j.back(), "release");
  EXPECT_TRUE(log_.contains("RIGD: Disabled view finder"));
}

// setup breaks one thing before the open, in the camera's configuration, in the display or by
// having no camera at all. It is a plain function pointer, so the lambdas in the table cannot
// capture.
struct OpenFailure {
  const char* name;
  void (*setup)(camsim::SimCameraConfig&, FakeDisplay&, bool& no_camera);
  uint8_t status;
  const char* text;
};

class CameraOpenFailure : public CameraTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(CameraOpenFailure, ReportsAndClosesTheCamera) {
  const OpenFailure& c = GetParam();
  c.setup(config_, FakeDisplay::get(), no_camera_);
  EXPECT_EQ(open_camera(), c.status);
  EXPECT_EQ(take_camera_text(), c.text);
  // Without a camera the factory returns null and there is nothing to release.
  if (sim_) {
    EXPECT_TRUE(sim_->released());
  }
  EXPECT_EQ(rg_cmn_drv_camera_state_for_test(), kCamIdle);
  // Closed: a later open starts afresh.
  no_camera_ = false;
  // The failure sits in config_ and in the shared display, so both are put back before the second
  // open. Its success shows that the failed one left nothing behind.
  config_ = camtest::default_config();
  FakeDisplay::get().reset();
  EXPECT_EQ(open_camera(), 0);
}

// A display call counts as failed when either its return value or its status is nonzero, so
// select_display uses one and enable_display the other. A missing size list gives status 5, like a
// size that is not listed, and the remaining failures give 2.
INSTANTIATE_TEST_SUITE_P(
    Failures, CameraOpenFailure,
    ::testing::Values(
        OpenFailure{"no_camera", [](auto&, auto&, bool& none) { none = true; }, 2,
                    "Failed to open camera hardware"},
        OpenFailure{"no_size_list", [](auto& c, auto&, bool&) { c.params.remove("picture-size-values"); },
                    5, "Failed to query list of supported resolutions"},
        OpenFailure{"parameters_refused", [](auto& c, auto&, bool&) { c.set_parameters_result = -22; },
                    2, "Failed to set parameters, status = -22"},
        OpenFailure{"no_preview_size", [](auto& c, auto&, bool&) { c.params.remove("preview-size"); },
                    2, "Failed to allocate memory for preview buffer"},
        OpenFailure{"select_display", [](auto&, auto& d, bool&) { d.select_status = 1; }, 2,
                    "Select display error, disp_err = 0, disp_status = 1"},
        OpenFailure{"enable_display", [](auto&, auto& d, bool&) { d.enable_err = 3; }, 2,
                    "Enable display error, disp_err = 3, disp_status = 0"},
        OpenFailure{"start_preview", [](auto& c, auto&, bool&) { c.start_preview_result = -1; }, 2,
                    "Failed to start preview, status = -1"},
        // The first frame cannot be drawn: no text, the viewfinder failed.
        OpenFailure{"first_frame_not_drawn", [](auto&, auto& d, bool&) { d.draw_err = 1; }, 2, ""}),
    [](const ::testing::TestParamInfo<OpenFailure>& i) { return std::string(i.param.name); });

// Fails the draw through its status, where the table above uses the return value. This failure
// leaves no pending text, so the log is the only place that tells what went wrong.
TEST_F(CameraTest, FirstFrameNotDrawnIsLogged) {
  FakeDisplay::get().draw_status = 1;
  EXPECT_EQ(open_camera(), 2);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Display error! err = 0, status = 1"));
  EXPECT_TRUE(log_.contains("RIGD: 1st Preview callback ack, is_success = 0"));
  EXPECT_TRUE(log_.contains("RIGD ERROR:Starting viewfinder failed!"));
}

// A JPEG capture focuses, takes the picture, saves it and starts the preview again. The watermark
// bit is set for it and is still set afterwards.
TEST_F(CameraTest, JpegPictureIsSavedAndThePreviewRestarts) {
  ASSERT_EQ(open_camera(), 0);
  uint8_t status = 9;
  EXPECT_EQ(RG_CMN_DRV_CAMERA_capture_jpeg(kCamKindJpeg, "/data/local/k9t/pic.jpg", &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file("/data/local/k9t/pic.jpg"), config_.jpeg_data);
  EXPECT_EQ(sim_->attribute(kCamAttrControl) & kCamBitWatermarkOff, kCamBitWatermarkOff);
  auto j = journal();
  auto shot = std::find(j.begin(), j.end(), "takePicture");
  ASSERT_NE(shot, j.end());
  // The search covers only the journal before the shot and yields shot when nothing is found, so
  // this demands a focus before the picture. The next search begins at the shot because the open
  // has already logged a "startPreview" of its own.
  EXPECT_NE(std::find(j.begin(), shot, "autoFocus"), shot);
  EXPECT_NE(std::find(shot, j.end(), "startPreview"), j.end());
  EXPECT_TRUE(sim_->previewing());
  EXPECT_TRUE(log_.contains("RIGD: Image data available, saving to file /data/local/k9t/pic.jpg"));
  // The size counts the NUL inside the picture data, so a save that treated the data as a C string
  // would be caught.
  EXPECT_TRUE(log_.contains("RIGD: Buffer size = 14"));
  EXPECT_TRUE(log_.contains("RIGD: Successfully captured JPEG image"));
  EXPECT_EQ(take_camera_text(), "");
}

// Unlike a JPEG, a raw picture leaves the preview stopped: the single "startPreview" is the one
// from the open. The Bayer bit must be clear again once the capture has finished.
TEST_F(CameraTest, RawPictureUsesBayerBitAndLeavesPreviewStopped) {
  ASSERT_EQ(open_camera(), 0);
  uint8_t status = 9;
  EXPECT_EQ(RG_CMN_DRV_CAMERA_capture_jpeg(kCamKindRaw, "/data/local/k9t/pic.raw", &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file("/data/local/k9t/pic.raw"), "bayer10 bytes");
  EXPECT_EQ(sim_->attribute(kCamAttrControl) & kCamBitBayer10, 0u);
  EXPECT_EQ(count("startPreview"), 1u);
  EXPECT_FALSE(sim_->previewing());
  EXPECT_TRUE(log_.contains("RIGD: Successfully captured BAYER10 image"));
}

// A missing camera and an unsupported kind have their own status values. The kind is checked
// before the camera is asked for anything, so the journal must not grow.
TEST_F(CameraTest, CaptureRefusesBadKindAndMissingCamera) {
  uint8_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_CAMERA_capture_jpeg(kCamKindJpeg, "/data/local/k9t/x", &status), 0);
  EXPECT_EQ(status, kCamCaptureNoCamera);
  ASSERT_EQ(open_camera(), 0);
  size_t before = journal().size();
  EXPECT_EQ(RG_CMN_DRV_CAMERA_capture_jpeg(2, "/data/local/k9t/x", &status), 0);
  EXPECT_EQ(status, kCamCaptureBadKind);
  EXPECT_EQ(take_camera_text(), "Image format 2 not supported");
  EXPECT_EQ(journal().size(), before);
}

// change is applied to a camera that has already opened normally, so only the capture meets the
// failure.
struct CaptureFailure {
  const char* name;
  void (*change)(camsim::SimCameraConfig&);
  const char* text;
};

class CameraCaptureFailure : public CameraTest, public ::testing::WithParamInterface<CaptureFailure> {};

// All these failures share one status, and only the text tells which step failed. The second
// capture runs on the same open camera, so a failed one must leave the module ready for another.
TEST_P(CameraCaptureFailure, ReportsStatusOneAndTheNextCaptureWorks) {
  const CaptureFailure& c = GetParam();
  ASSERT_EQ(open_camera(), 0);
  sim_->configure(c.change);
  uint8_t status = 9;
  EXPECT_EQ(RG_CMN_DRV_CAMERA_capture_jpeg(kCamKindJpeg, "/data/local/k9t/a.jpg", &status), 0);
  EXPECT_EQ(status, kCamCaptureFailed);
  EXPECT_EQ(take_camera_text(), c.text);
  // Assigning the whole configuration removes whatever change did, without having to know what it
  // was.
  sim_->configure([](camsim::SimCameraConfig& s) { s = camtest::default_config(); });
  EXPECT_EQ(RG_CMN_DRV_CAMERA_capture_jpeg(kCamKindJpeg, "/data/local/k9t/b.jpg", &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file("/data/local/k9t/b.jpg"), config_.jpeg_data);
}

// Focus can fail in two ways: autoFocus refuses to start, and its result is quoted, or it starts
// and the notification then reports no success, for which there is no result to quote.
INSTANTIATE_TEST_SUITE_P(
    Failures, CameraCaptureFailure,
    ::testing::Values(
        CaptureFailure{"take_picture", [](auto& s) { s.take_picture_result = -5; },
                       "Failed to take JPEG picture, andr_status = -5"},
        CaptureFailure{"focus_start", [](auto& s) { s.autofocus_result = -3; },
                       "Executing auto focus failed, andr_status = -3"},
        CaptureFailure{"focus_reported_failed", [](auto& s) { s.focus_succeeds = false; },
                       "Failed to auto focus"},
        CaptureFailure{"watermark_bit", [](auto& s) { s.failing_attributes.insert(kCamAttrControl); },
                       "Failed to disable watermarks"}),
    [](const ::testing::TestParamInfo<CaptureFailure>& i) { return std::string(i.param.name); });

// The camera delivers the picture but its directory does not exist. The error arises while the
// callback saves the file, and it still has to reach the caller as a failed capture.
TEST_F(CameraTest, PictureThatCannotBeWrittenFails) {
  ASSERT_EQ(open_camera(), 0);
  uint8_t status = 9;
  EXPECT_EQ(RG_CMN_DRV_CAMERA_capture_jpeg(kCamKindJpeg, "/data/missing/dir/a.jpg", &status), 0);
  EXPECT_EQ(status, kCamCaptureFailed);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Error opening file, errno = 2 (No such file or directory)"));
  EXPECT_TRUE(log_.contains("RIGD: Image capture callback completed, is_success = 0"));
}

// A new picture gets mode 0660 exactly; creating it with 0660 under the common umask 022 would
// leave 0640. An existing file has its contents replaced and keeps its own mode, here 0604. A
// symbolic link is refused and its target is left as it was.
TEST_F(CameraTest, PictureReplacesItsFileWholeAndNeverThroughALink) {
  ASSERT_EQ(open_camera(), 0);
  uint8_t status = 9;
  struct stat st {};
  ASSERT_EQ(RG_CMN_DRV_CAMERA_capture_jpeg(kCamKindJpeg, "/data/local/k9t/new.jpg", &status), 0);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(::stat(root_.host("/data/local/k9t/new.jpg").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0660u);

  write_file("/data/local/k9t/old.jpg", "earlier picture");
  ASSERT_EQ(::chmod(root_.host("/data/local/k9t/old.jpg").c_str(), 0604), 0);
  ASSERT_EQ(RG_CMN_DRV_CAMERA_capture_jpeg(kCamKindJpeg, "/data/local/k9t/old.jpg", &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file("/data/local/k9t/old.jpg"), config_.jpeg_data);
  ASSERT_EQ(::stat(root_.host("/data/local/k9t/old.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);

  write_file("/pds/security/key", "secret");
  // The link is relative, and three steps up from /data/local/k9t is the device root, so it points
  // at the key written above and not at a path of the host.
  std::filesystem::create_symlink("../../../pds/security/key", root_.host("/data/local/k9t/lnk.jpg"));
  EXPECT_EQ(RG_CMN_DRV_CAMERA_capture_jpeg(kCamKindJpeg, "/data/local/k9t/lnk.jpg", &status), 0);
  EXPECT_EQ(status, kCamCaptureFailed);
  EXPECT_EQ(read_file("/pds/security/key"), "secret");
}

TEST_F(CameraTest, ShortPreviewFramesAreNotDrawn) {
  ASSERT_EQ(open_camera(), 0);
  // The camera now sends 2 x 2 frames, too short for the 4 x 2 preview.
  android::CameraParameters p = sim_->getParameters();
  p.set("preview-size", "2x2");
  sim_->setParameters(p);
  uint8_t status = 9;
  // A 4 x 2 frame takes 8 bytes of luma and 4 of chroma, 12 in all, and a 2 x 2 frame has only 6.
  // The picture is saved as usual, but the preview restarted after it never shows a frame, so the
  // capture reports failure although the file is complete.
  EXPECT_EQ(RG_CMN_DRV_CAMERA_capture_jpeg(kCamKindJpeg, "/data/local/k9t/a.jpg", &status), 0);
  EXPECT_EQ(status, kCamCaptureFailed);
  EXPECT_EQ(read_file("/data/local/k9t/a.jpg"), config_.jpeg_data);
  EXPECT_EQ(take_camera_text(), "Failed restarting image preview");
  EXPECT_TRUE(log_.contains("RIGD ERROR:Failed to set pointers to YUYV data"));
  EXPECT_EQ(rg_cmn_drv_camera_state_for_test(), kCamPreviewFailed);
}

// Calibration capture always takes a raw picture and uses its return value for requests it cannot
// start: 4 without a camera, 3 for an unsupported action. A picture that fails after that returns
// 0 with status 1.
TEST_F(CameraTest, CalibrationCapture) {
  uint32_t status = 9;
  EXPECT_EQ(RG_CMN_DRV_CAMERA_cal_capture(0, "/data/local/k9t/cal.raw", &status), 4);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(take_camera_text(), "Viewfinder not open!");
  ASSERT_EQ(open_camera(), 0);
  EXPECT_EQ(RG_CMN_DRV_CAMERA_cal_capture(1, "/data/local/k9t/cal.raw", &status), 3);
  EXPECT_EQ(take_camera_text(), "Action 1 not supported!");
  EXPECT_EQ(RG_CMN_DRV_CAMERA_cal_capture(0, "/data/local/k9t/cal.raw", &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(read_file("/data/local/k9t/cal.raw"), "bayer10 bytes");
  EXPECT_TRUE(log_.contains("RIGD: CAL_CAPTURE success"));

  sim_->configure([](camsim::SimCameraConfig& s) { s.take_picture_result = -1; });
  EXPECT_EQ(RG_CMN_DRV_CAMERA_cal_capture(0, "/data/local/k9t/cal2.raw", &status), 0);
  EXPECT_EQ(status, 1u);
  // The inner capture and the calibration each add their message. The Bayer bit must be cleared on
  // this path too, or it would still be set for later pictures.
  EXPECT_EQ(take_camera_text(),
            "Failed to take RAW picture, andr_status = -1; Failed to capture bayer image");
  EXPECT_EQ(sim_->attribute(kCamAttrControl) & kCamBitBayer10, 0u);
}

// Calls the callbacks directly, as the camera would at an unexpected moment. Neither may move the
// state away from the shown preview, and the picture message comes with null data, so it must be
// turned away before the data is used.
TEST_F(CameraTest, FocusNotificationOutsideAFocusChangesNothing) {
  ASSERT_EQ(open_camera(), 0);
  rg_cmn_drv_camera_notify_callback(android::CAMERA_MSG_FOCUS, 1, 0, nullptr);
  EXPECT_EQ(rg_cmn_drv_camera_state_for_test(), kCamPreviewShown);
  // A picture nobody asked for is not saved.
  rg_cmn_drv_camera_data_callback(android::CAMERA_MSG_COMPRESSED_IMAGE, nullptr, nullptr);
  EXPECT_EQ(rg_cmn_drv_camera_state_for_test(), kCamPreviewShown);
  EXPECT_TRUE(log_.contains("RIGD: Image capture callback completed, is_success = 0"));
  EXPECT_FALSE(log_.contains("RIGD: Was expecting jpg callback"));
}

// A camera that never calls back: each wait ends at the operation's bound
// with the operation's own failure, and the camera is free for the next
// command at once.
struct SilentCase {
  const char* name;
  bool open_first;  // the silence begins after a normal open
  void (*silence)(camsim::SimCameraConfig&);
  // The operation's return value is ignored by the test, and the outcome is read from the status.
  int (*operation)(uint8_t* status);
  uint8_t status;
  const char* text;
  int waited_state;
};

class CameraSilent : public CameraTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(CameraSilent, WaitEndsAtTheBoundAndTheCameraStillCloses) {
  using Clock = std::chrono::steady_clock;
  const SilentCase& c = GetParam();
  // The expected texts in the table spell out "200 ms", so they have to change together with this
  // bound.
  constexpr int kBoundMs = 200;
  // Set before the open, because the first_preview_frame case does its waiting there. In the other
  // cases the normal open has to finish within the same bound.
  rg_cmn_drv_camera_set_callback_bound_for_test(kBoundMs);
  if (c.open_first) {
    ASSERT_EQ(open_camera(), 0);
    sim_->configure(c.silence);
  } else {
    c.silence(config_);
  }
  uint8_t status = 0xEE;
  const auto start = Clock::now();
  c.operation(&status);
  const auto took = Clock::now() - start;
  EXPECT_EQ(status, c.status);
  // The lower limit shows that the operation really waited, and the upper one leaves two seconds
  // for a slow host.
  EXPECT_GE(took, std::chrono::milliseconds(kBoundMs));
  EXPECT_LT(took, std::chrono::milliseconds(kBoundMs + 2000));
  EXPECT_EQ(take_camera_text(), c.text);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Camera callback did not arrive, state = " +
                            std::to_string(c.waited_state)));

  // Closing is timed by itself and must not wait for a callback that will not come.
  const auto off = Clock::now();
  uint8_t off_status = 0xEE;
  EXPECT_EQ(RG_CMN_DRV_CAMERA_set_viewfinder(kCamViewfinderOff, 0, 0, 0, &off_status), 0);
  EXPECT_LT(Clock::now() - off, std::chrono::milliseconds(500));
  EXPECT_EQ(off_status, kCamStatusOk);
  ASSERT_TRUE(sim_);
  EXPECT_TRUE(sim_->released());
  EXPECT_EQ(rg_cmn_drv_camera_state_for_test(), kCamIdle);
  // The bound is not part of the fixture, and TearDown() does not restore it, so it would
  // otherwise stay at 200 ms for the tests that follow.
  rg_cmn_drv_camera_set_callback_bound_for_test(kCamCallbackBoundMs);
}

// Turning callbacks off silences the focus notification as well as the pictures. A JPEG capture
// therefore stops at its focus, while the calibration capture gets as far as waiting for the raw
// picture, so it does not wait for a focus first. The preview has its own switch, which is why the
// first case can fail the open.
INSTANTIATE_TEST_SUITE_P(
    Waits, CameraSilent,
    ::testing::Values(
        SilentCase{"first_preview_frame", false, [](auto& s) { s.deliver_preview = false; },
                   [](uint8_t* st) {
                     return RG_CMN_DRV_CAMERA_set_viewfinder(1, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, st);
                   },
                   kCamStatusFailure, "No camera callback within 200 ms", kCamPreviewWaiting},
        SilentCase{"focus", true, [](auto& s) { s.deliver_callbacks = false; },
                   [](uint8_t* st) {
                     return RG_CMN_DRV_CAMERA_capture_jpeg(kCamKindJpeg, "/data/local/k9t/s.jpg", st);
                   },
                   kCamCaptureFailed, "No camera callback within 200 ms; Failed to auto focus",
                   kCamFocusRunning},
        SilentCase{"raw_picture", true, [](auto& s) { s.deliver_callbacks = false; },
                   [](uint8_t* st) {
                     // cal_capture reports a 32-bit status while the table expects a byte, so it
                     // goes through a local and is narrowed.
                     uint32_t status = 9;
                     int err = RG_CMN_DRV_CAMERA_cal_capture(0, "/data/local/k9t/s.raw", &status);
                     *st = static_cast<uint8_t>(status);
                     return err;
                   },
                   1, "No camera callback within 200 ms; Failed to capture bayer image",
                   kCamRawWaiting}),
    [](const ::testing::TestParamInfo<SilentCase>& i) { return std::string(i.param.name); });

}  // namespace
