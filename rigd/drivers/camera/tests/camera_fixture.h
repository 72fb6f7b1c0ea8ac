// Test support for the camera: a device root, the simulated camera handed
// out by the camera library's open call, and a display that records what
// the viewfinder draws.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/camera/camera.h"
#include "drivers/camera/sim_camera.h"
#include "drivers/common/error_text.h"
#include "drivers/tests/pending_text.h"
#include "drivers/tests/phone_files.h"
#include "log/android_log.h"
#include "pds_partition.h"

namespace camtest {

// What the viewfinder asked of the display, and what it answers.
struct FakeDisplay {
  // Guards the fields below. std::mutex is not recursive, so a test that holds it to read them
  // must not call reset() or let the viewfinder call in on the same thread.
  std::mutex mu;
  // In each pair err is what the call returns and status is what it writes through its pointer. A
  // nonzero value in either one makes the viewfinder fail.
  int select_err = 0, select_status = 0;
  int enable_err = 0, enable_status = 0;
  int draw_err = 0, draw_status = 0;
  std::vector<int> selected;
  int enables = 0;
  int draws = 0;
  uint32_t last_x1 = 0, last_y1 = 0;
  std::vector<uint8_t> last_rgb;

  // The display functions are static and take no object, so they find their state in this one
  // instance. It outlives a test, which is why SetUp() resets it.
  static FakeDisplay& get() {
    static FakeDisplay d;
    return d;
  }
  void reset() {
    std::lock_guard<std::mutex> lk(mu);
    select_err = select_status = enable_err = enable_status = draw_err = draw_status = 0;
    selected.clear();
    enables = draws = 0;
    last_x1 = last_y1 = 0;
    last_rgb.clear();
  }
  static int select(int id, int* status) {
    FakeDisplay& d = get();
    std::lock_guard<std::mutex> lk(d.mu);
    d.selected.push_back(id);
    *status = d.select_status;
    return d.select_err;
  }
  static int enable(int* status) {
    FakeDisplay& d = get();
    std::lock_guard<std::mutex> lk(d.mu);
    ++d.enables;
    *status = d.enable_status;
    return d.enable_err;
  }
  static int draw(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, const uint8_t* rgb, int* status) {
    FakeDisplay& d = get();
    std::lock_guard<std::mutex> lk(d.mu);
    ++d.draws;
    d.last_x1 = x1;
    d.last_y1 = y1;
    // The corners are inclusive: (0,0) to (3,1) is 4 x 2 pixels, so 24 bytes are copied.
    d.last_rgb.assign(rgb, rgb + (x1 - x0 + 1) * (y1 - y0 + 1) * 3);
    *status = d.draw_status;
    return d.draw_err;
  }
};

inline const RgCameraDisplay kFakeDisplay = {FakeDisplay::select, FakeDisplay::enable,
                                             FakeDisplay::draw};

// The camera's pending text, taken (and so cleared).
inline std::string take_camera_text() {
  return rigd_test::take_pending_text(RG_CMN_DRV_CAMERA_get_error_string);
}

inline camsim::SimCameraConfig default_config() {
  camsim::SimCameraConfig c;
  c.params.set("picture-size-values", "640x480,2592x1944,2592x1944");
  c.params.set("preview-size", "4x2");
  c.params.set("whitebalance-values", "auto,daylight,warm-fluorescent");
  c.params.set("flash-mode-values", "off,on,auto");
  c.params.set("flash-mode", "off");
  c.params.set("focus-mode-values", "fixed,auto");
  c.module_info = "sim_camera rev 1";
  // The explicit length keeps the NUL in the middle: 2 + 4 + 1 + 5 + 2 = 14 bytes. Without it the
  // string would end after "jpeg".
  c.jpeg_data = std::string("\xff\xd8jpeg\0bytes\xff\xd9", 14);
  c.raw_data = "bayer10 bytes";
  return c;
}

class CameraTest : public ::testing::Test {
 protected:
  // The factory reads config_ and no_camera_ at each open, so a test changes them before
  // open_camera(). SimCamera takes its configuration by value, and an open camera is changed with
  // sim_->configure() instead.
  void SetUp() override {
    FakeDisplay::get().reset();
    rg_cmn_drv_camera_set_display_for_test(&kFakeDisplay);
    rg_cmn_drv_camera_set_restart_delay_for_test(0);
    camsim::set_factory([this](int id) -> android::sp<android::CameraHardwareInterface> {
      // Noted before the refusal, so opened_ids_ also holds opens that got no camera.
      opened_ids_.push_back(id);
      if (no_camera_) return nullptr;
      sim_ = std::make_shared<camsim::SimCamera>(config_);
      return sim_;
    });
    std::filesystem::create_directories(root_.host("/data/local/k9t"));
    take_camera_text();
  }
  // The factory captures this fixture and has to be removed before the fixture is destroyed. The
  // last take_camera_text() drops text that would otherwise show up in the next test.
  void TearDown() override {
    RG_CMN_DRV_CAMERA_close();
    camsim::set_factory({});
    rg_cmn_drv_camera_set_display_for_test(nullptr);
    rg_cmn_drv_camera_set_restart_delay_for_test(1000);
    take_camera_text();
  }
  // Opens camera 0 at its largest size; the status set_viewfinder gave.
  uint8_t open_camera(uint32_t w = 0xFFFFFFFFu, uint32_t h = 0xFFFFFFFFu, int state = 1) {
    // A value the tests do not expect, so a status that was never written is noticed.
    uint8_t status = 0xEE;
    EXPECT_EQ(RG_CMN_DRV_CAMERA_set_viewfinder(state, 0, w, h, &status), 0);
    return status;
  }
  // Covers the latest camera only, because each successful open replaces sim_.
  std::vector<std::string> journal() const { return sim_ ? sim_->journal() : std::vector<std::string>{}; }
  size_t count(const std::string& line) const {
    auto j = journal();
    return static_cast<size_t>(std::count(j.begin(), j.end(), line));
  }
  std::string read_file(const std::string& phone) const {
    return rigd_test::read_phone_file(root_.host(phone));
  }
  void write_file(const std::string& phone, const std::string& text) const {
    rigd_test::write_phone_file(root_.host(phone), text);
  }

  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
  camsim::SimCameraConfig config_ = default_config();
  // Shared with whoever the factory handed it to, so a test can still inspect the camera after the
  // module has released it.
  std::shared_ptr<camsim::SimCamera> sim_;
  std::vector<int> opened_ids_;
  bool no_camera_ = false;
};

}  // namespace camtest
