// The camera command inside a real daemon: suspend mode, the simulated
// camera described under the device root, the preview on the LCD
// framebuffer, a picture into a file and the settings file.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "server/testing/phone_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kCamera = 0x0061;

// Gives each test its own device root, daemon process and connection, so an open camera or a
// closed shutter does not carry over to the next test.
class CameraDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    // The description is written before the daemon starts. It offers two picture sizes, of which
    // 2592x1944 is the larger, and a 4x2 preview.
    put("/system/etc/camera/sim_camera0.cfg",
        "param.picture-size-values=640x480,2592x1944\n"
        "param.preview-size=4x2\n"
        "module=sim_camera rev 1\n"
        "preview_yuv=235,128,128\n"
        "jpeg=JPEG picture\n");
    daemon_ = std::make_unique<Daemon>(RIGD_CAMERA_SIM_DAEMON_BIN, root_);
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->log();
    fd_ = daemon_->connect_local();
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    // TearDown also runs when SetUp has failed, so the descriptor may still be -1.
    if (fd_ >= 0) ::close(fd_);
  }
  void put(const std::string& phone, const std::string& text) {
    rigd_test::write_phone_file(root_.host(phone), text);
  }
  std::string get(const std::string& phone) { return rigd_test::read_phone_file(root_.host(phone)); }
  // The answer's code and payload.
  std::pair<int, Bytes> ask(uint16_t opcode, const Bytes& payload) {
    auto m = exchange(fd_, opcode, tag_++, payload, 8000);
    // Code -1 stands for no answer, so a lost connection shows up as a mismatch in the comparison.
    if (!m) return {-1, {}};
    return {m->header.code, m->payload};
  }
  std::pair<int, Bytes> camera(const Bytes& payload) { return ask(kCamera, payload); }
  // The assertion here returns from this helper only; a test that calls it goes on after a
  // failure.
  void suspend() {
    auto r = ask(0x0036, {0x00});
    ASSERT_EQ(r.first, 6) << daemon_->log();
  }

  // Members are destroyed in reverse order, so the daemon goes before the root it runs on.
  TempRoot root_;
  std::unique_ptr<Daemon> daemon_;
  int fd_ = -1;
  uint8_t tag_ = 1;
};

Bytes text(const std::string& s) { return with_nul(s); }

// Sub-command 10, action 0, state 1, media 0 and the unused byte, then width and height as all
// ones.
const Bytes kOpenLargest = {10, 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST_F(CameraDaemon, ClosedCameraAndMissingCamera) {
  EXPECT_EQ(camera({10, 1}), std::make_pair(3, Bytes{}));  // suspend mode only
  suspend();
  // A closed camera has sensor kind 0, which makes all 12 bytes zero.
  EXPECT_EQ(camera({10, 1}), std::make_pair(6, Bytes(12, 0)));
  // Status 7 is not below the calibration limit of 6, so this is a driver failure and not a
  // flagged result.
  EXPECT_EQ(camera({12}),
            std::make_pair(0x87, text("Failed to verify calibration data; driver err = 0, status = 7; "
                                      "Viewfinder not open")));
  EXPECT_EQ(camera({2}), std::make_pair(0x85, text("Invalid parameter in RIGD(TST_CAMERA) request : 2 ")));
  // Camera 1 is not described: the open fails and says why.
  EXPECT_EQ(camera({10, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
            std::make_pair(0x87, text("Set viewfinder failed; driver err = 0, status = 2; "
                                      "Failed to open camera hardware")));
}

TEST_F(CameraDaemon, PreviewPictureAndClose) {
  suspend();

  ASSERT_EQ(camera(kOpenLargest), std::make_pair(6, Bytes{0})) << daemon_->log();
  // The sizes are big-endian: 0x0a20 is 2592 and 0x0798 is 1944, the larger configured picture.
  EXPECT_EQ(camera({10, 1}),
            std::make_pair(6, Bytes{0, 1, 0, 0, 0, 0, 0x0a, 0x20, 0, 0, 0x07, 0x98}));
  // The preview's 4 x 2 pixels at the top left of the 8 x 4 LCD, R G B A.
  std::string fb = get("/dev/graphics/fb0");
  ASSERT_EQ(fb.size(), 8u * 4u * 4u);
  // The chroma values of 128 are neutral, so the three colours are equal; 0xdb is 219, or 235 -
  // 16.
  const std::string grey = "\xdb\xdb\xdb\xff";
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Four bytes per pixel and 8 pixels per row: pixel (1,1) starts at byte 36.
      std::string px = fb.substr(static_cast<size_t>((y * 8 + x) * 4), 4);
      EXPECT_EQ(px, (x < 4 && y < 2) ? grey : std::string(4, '\0')) << x << "," << y;
    }
  }

  // The zero action byte is added as a one-character string, because a zero inside a literal would
  // end it.
  EXPECT_EQ(camera(with_nul("\x01" + std::string(1, '\0') + "pic.jpg")), std::make_pair(6, Bytes{0}));
  EXPECT_EQ(get("/data/local/k9t/pic.jpg"), "JPEG picture");

  // The camera is still open from above, and a second open is refused with status 6 and no pending
  // text.
  EXPECT_EQ(camera({10, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
            std::make_pair(0x87, text("Set viewfinder failed; driver err = 0, status = 6; ")));
  EXPECT_EQ(camera({10, 0, 0}), std::make_pair(6, Bytes{0}));
  EXPECT_EQ(camera({10, 1}), std::make_pair(6, Bytes(12, 0)));
  std::string journal = get("/host/camera.log");
  EXPECT_NE(journal.find("takePicture\n"), std::string::npos) << journal;
  // Comparing the end of the journal proves the order: the preview stops before the release, and
  // nothing follows.
  EXPECT_EQ(journal.substr(journal.size() - std::string("stopPreview\nrelease\n").size()),
            "stopPreview\nrelease\n");
}

TEST_F(CameraDaemon, SettingsFileAndShutter) {
  suspend();
  ASSERT_EQ(camera(kOpenLargest), std::make_pair(6, Bytes{0})) << daemon_->log();

  // The file does not exist yet. It is opened anew for each pattern command, so writing it below
  // needs no restart.
  EXPECT_EQ(camera({8, 0, 0, 0, 0}),
            std::make_pair(0x87, text("Failed to open /data/local/k9t/rigd_camera.cfg, errno = 2 "
                                      "(No such file or directory)")));
  put("/data/local/k9t/rigd_camera.cfg",
      "[test_pattern_0 \"sim_camera rev 1\"]\n"
      "gain_control = 20\n"
      "iso_value=400\n");
  EXPECT_EQ(camera({8, 0, 0, 0, 0}), std::make_pair(6, Bytes{0}));
  std::string journal = get("/host/camera.log");
  // The spaces around '=' are stripped before the key is matched. The gain of 20 arrives as 200,
  // while the ISO value arrives unchanged.
  EXPECT_NE(journal.find("SetDebugAttrib 13 200\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find("SetDebugAttrib 25 400\n"), std::string::npos) << journal;

  EXPECT_EQ(camera({100, 1}), std::make_pair(6, Bytes{0}));
  EXPECT_EQ(camera({82}),
            std::make_pair(0x85, text("Invalid param in RIGD(TST_CAMERA)- when mech shutter is forced "
                                      "closed, request : 82 ")));
  EXPECT_EQ(camera({101, 0}), std::make_pair(6, Bytes{0, 0, 0, 0, 0}));
  EXPECT_EQ(camera({100, 0}), std::make_pair(6, Bytes{0}));
  // The same request was refused while the shutter was closed; passing now shows that setting 0
  // lifted the gate.
  EXPECT_EQ(camera({82}), std::make_pair(6, Bytes{0, 0, 0, 0, 0}));
}

}  // namespace
