#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bmp_file.h"
#include "drivers/display/display.h"
#include "drivers/leds/leds.h"
#include "drivers/tests/phone_files.h"
#include "drivers/tests/phone_root.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "sim_framebuffer.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using rigd_test::FbLayout;
using rigd_test::SimFramebuffer;

// Display ids do not follow the node numbers: id 0 opens fb0, id 2 opens fb2 and id 4, the HDMI
// output, opens fb1.
constexpr const char* kFb0 = "/dev/graphics/fb0";
constexpr const char* kFb1 = "/dev/graphics/fb1";
constexpr const char* kFb2 = "/dev/graphics/fb2";

// Widens char by char, which is right for the ASCII paths used here. The terminator is part of the
// vector, so callers pass size() - 1 as the number of units.
std::vector<uint16_t> wide(const std::string& s) {
  std::vector<uint16_t> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}

class Display : public ::testing::Test, protected rigd_test::PhoneRoot {
 protected:
  // The flag and the driver's state are global to the process, so both are put back before and
  // after a test; otherwise a selected display would carry over into the next one.
  void SetUp() override {
    rg_display_owned = 0;
    rg_cmn_drv_disp_reset_for_test();
  }
  void TearDown() override {
    // The driver lets go of its descriptors and mapping first, while the simulated devices they
    // belong to are still attached.
    rg_cmn_drv_disp_reset_for_test();
    platform::sim_device_io().detach_all();
    rg_display_owned = 0;
  }
  void put(const std::string& phone, const std::string& bytes, bool executable = false) {
    rigd_test::write_phone_file(root_.host(phone), bytes);
    if (executable) ::chmod(root_.host(phone).c_str(), 0755);
  }
  // Reads the node's bytes without going through the driver and returns a copy, so a value taken
  // earlier can be compared with the memory later.
  Bytes memory(const std::string& node, size_t offset = 0) { return rigd_test::fb_memory(root_.path(), node, offset); }
  // Owned world with the LCD selected.
  std::shared_ptr<SimFramebuffer> own_lcd(const FbLayout& l, uint32_t smem_len = 0, unsigned long smem_start = 0) {
    // Set before the select, which would otherwise pick the off-screen copy and leave the node
    // unopened.
    rg_display_owned = 1;
    auto fb = SimFramebuffer::install(root_.path(), kFb0, l, smem_len, smem_start);
    // 9 is no status of this module, so a call that forgets to write its status fails the check.
    int status = 9;
    EXPECT_EQ(RG_CMN_DRV_DISP_select(0, &status), 0);
    EXPECT_EQ(status, 0);
    return fb;
  }
  // Captures in two calls: a null buffer asks for the size, then a buffer of that size takes the
  // pixels. Corners are inclusive, so (0,0)-(1,0) gives 2 x 1 x 3 = 6 bytes. The size query is
  // expected to return err 0 even with no display selected; a failure of the second call comes
  // back as an empty vector, with the reason in status_out.
  Bytes capture(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, int* status_out = nullptr) {
    RgCaptureRegion r{x0, y0, x1, y1, 0};
    uint32_t size = 0;
    int status = 9;
    EXPECT_EQ(RG_CMN_DRV_DISP_capture_bitmap(0, r, &size, nullptr, &status), 0);
    Bytes out(size);
    int err = RG_CMN_DRV_DISP_capture_bitmap(0, r, &size, out.data(), &status);
    if (status_out != nullptr) *status_out = status;
    if (err != 0 || status != 0) return {};
    return out;
  }
  platform::log::Capture log_;
};

TEST_F(Display, NotOwnedWorldUsesTheOffscreenCopy) {
  // Registered but never to be touched while the phone's interface runs.
  auto fb = SimFramebuffer::install(root_.path(), kFb0, rigd_test::fb_rgb565(4, 2));
  uint8_t count = 0;
  EXPECT_EQ(RG_CMN_DRV_DISP_get_number_of_displays(&count), 0);
  EXPECT_EQ(count, 2);

  RgDisplayConfig recs[2] = {};
  // The records are the caller's own storage, handed over through a pointer to a pointer.
  RgDisplayConfig* p = recs;
  int status = 9;
  EXPECT_EQ(RG_CMN_DRV_DISP_get_displays_conf(2, &p, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(recs[0].display_type, 0u);
  EXPECT_EQ(recs[0].state, 2u);
  EXPECT_EQ(recs[0].bits_per_pixel, 32);
  EXPECT_EQ(recs[0].width, 1280);
  EXPECT_EQ(recs[0].height, 800);
  EXPECT_EQ(recs[0].colour_type, 3u);
  EXPECT_EQ(recs[0].extra_type, 5u);
  EXPECT_EQ(recs[1].state, 0u);  // only one record is filled
  EXPECT_EQ(recs[1].width, 0);

  // Select, disable and enable succeed here without a device; the request count at the end of the
  // test proves that none of them reached the node.
  EXPECT_EQ(RG_CMN_DRV_DISP_select(0, &status), 0);
  EXPECT_EQ(status, 0);
  status = 9;
  EXPECT_EQ(RG_CMN_DRV_DISP_disable(&status), 0);
  EXPECT_EQ(status, 0);
  status = 9;
  EXPECT_EQ(RG_CMN_DRV_DISP_enable(&status), 0);
  EXPECT_EQ(status, 0);

  // A capture is 3 bytes a pixel although the copy holds 4: 1280 x 800 x 3 = 3072000.
  RgCaptureRegion full{0, 0, 1279, 799, 0};
  uint32_t size = 0;
  EXPECT_EQ(RG_CMN_DRV_DISP_capture_bitmap(0, full, &size, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(size, 3072000u);
  Bytes small(10);
  // With a buffer present the size is an input and has to match exactly; 10 against 3072000 is
  // refused.
  uint32_t wrong = 10;
  EXPECT_EQ(RG_CMN_DRV_DISP_capture_bitmap(0, full, &wrong, small.data(), &status), 1);
  EXPECT_EQ(status, kDispCaptureSizeMismatch);
  // The corners are inclusive: x1 equal to the width is outside.
  RgCaptureRegion past{0, 0, 1280, 0, 0};
  EXPECT_EQ(RG_CMN_DRV_DISP_capture_bitmap(0, past, &size, nullptr, &status), 1);
  EXPECT_EQ(status, kDispCaptureBadRequest);
  RgCaptureRegion bad_format{0, 0, 1, 1, 1};
  EXPECT_EQ(RG_CMN_DRV_DISP_capture_bitmap(0, bad_format, &size, nullptr, &status), 1);
  EXPECT_EQ(status, kDispCaptureBadFormat);
  // A dump type other than 0 is refused with the same status as a bad region, even though this
  // one-pixel region is valid.
  EXPECT_EQ(RG_CMN_DRV_DISP_capture_bitmap(1, RgCaptureRegion{}, &size, nullptr, &status), 1);
  EXPECT_EQ(status, kDispCaptureBadRequest);

  // The 4 x 2 screen at 2 bytes a pixel is 16 bytes, still zero, and the device saw no request.
  EXPECT_EQ(fb->request_count(), 0u);
  EXPECT_EQ(memory(kFb0), Bytes(16, 0));
}

TEST_F(Display, NotOwnedCaptureTakesTheScreenshotToolsPixels) {
  int status = 9;
  ASSERT_EQ(RG_CMN_DRV_DISP_select(0, &status), 0);
  const uint8_t red[3] = {255, 0, 0};
  ASSERT_EQ(RG_CMN_DRV_DISP_draw_bitmap(0, 0, 0, 0, red, &status), 0);
  // No tool: the copy keeps what was drawn.
  EXPECT_EQ(capture(0, 0, 0, 0), (Bytes{255, 0, 0}));
  if (!HANDSET_HOST_TESTS) GTEST_SKIP() << "runs a stand-in program";

  // Twelve header bytes, then R, G, B, A pixels of the screen.
  put(kDispScreencapProgram,
      "#!/bin/sh\nprintf 'HEADERHEADER\\012\\024\\036\\377\\050\\062\\074\\377'\n", true);
  // The octal escapes are 10, 20, 30, 255 and 40, 50, 60, 255; the fourth byte of a pixel is
  // dropped. The output stops after two pixels, far short of a screen, and the capture still
  // succeeds.
  EXPECT_EQ(capture(0, 0, 1, 0), (Bytes{10, 20, 30, 40, 50, 60}));
  EXPECT_TRUE(log_.contains("RIGD: surfaceflinger_screenshot_capture done"));

  // More than a screen: the rest is read and dropped, and counted.
  put(kDispScreencapProgram, "#!/bin/sh\nhead -c 4096100 /dev/zero\n", true);
  // 4096100 bytes are 12 of header, 4096000 of screen (1280 x 800 x 4) and 88 too many. The log is
  // cleared so that the count is looked for in this run's lines.
  log_.clear();
  // The bottom right pixel is the last of the copy, at byte (1279 + 799 x 1280) x 4 = 4095996, so
  // reading has to reach the very end of the screen data.
  EXPECT_EQ(capture(1279, 799, 1279, 799), (Bytes{0, 0, 0}));
  bool counted = false;
  for (const auto& l : log_.lines()) {
    if (l.text.rfind("RIGD: surfaceflinger_screenshot_capture succesfully read all 4096100 bytes", 0) == 0) {
      counted = true;
    }
  }
  EXPECT_TRUE(counted);

  // Far more than a screen: read as a stream, the excess never held.
  put(kDispScreencapProgram, "#!/bin/sh\nhead -c 100000000 /dev/zero\n", true);
  log_.clear();
  // ru_maxrss is the highest resident size so far, in kB on Linux, and never falls. RUSAGE_SELF
  // leaves out the tool's own process. Holding the whole 100000000 bytes would take about 97656
  // kB, well above the 32768 kB allowed.
  auto peak_kb = [] {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<long>(u.ru_maxrss);
  };
  const long before = peak_kb();
  EXPECT_EQ(capture(0, 0, 0, 0), (Bytes{0, 0, 0}));
  EXPECT_LT(peak_kb() - before, 32L * 1024) << "kB more at the peak";
  EXPECT_TRUE(log_.contains("RIGD: surfaceflinger_screenshot_capture done"));
}

// A screenshot tool that never ends is stopped at the deadline: the capture
// fails at once and the display's next command is answered at once.
TEST_F(Display, HangingScreenshotToolIsStoppedAtItsDeadline) {
  if (!HANDSET_HOST_TESTS) GTEST_SKIP() << "runs a stand-in program";
  int status = 9;
  ASSERT_EQ(RG_CMN_DRV_DISP_select(0, &status), 0);
  // Replaces the 30 second limit, so the test ends quickly and the log line below can name 300 ms.
  rg_cmn_drv_disp_set_screencap_deadline_for_test(std::chrono::milliseconds(300));
  // The header arrives and then nothing more, while the output stays open: the driver is caught in
  // the middle of reading, not waiting for a first byte. The sleep may run as a child of the shell
  // and hold the same output.
  put(kDispScreencapProgram, "#!/bin/sh\nprintf 'HEADERHEADER'\nsleep 60\n", true);
  // Runs on another thread so that the wait for it can be limited to 3 seconds.
  auto captured = std::async(std::launch::async, [&] {
    RgCaptureRegion r{0, 0, 0, 0, 0};
    // One pixel needs 3 bytes, so the size query is left out and the timed part is a single
    // capture.
    uint32_t size = 3;
    uint8_t out[3] = {};
    int st = 9;
    int err = RG_CMN_DRV_DISP_capture_bitmap(0, r, &size, out, &st);
    return std::make_pair(err, st);
  });
  ASSERT_EQ(captured.wait_for(std::chrono::seconds(3)), std::future_status::ready)
      << "the capture waited for the tool";
  EXPECT_EQ(captured.get(), std::make_pair(1, 1));
  EXPECT_TRUE(log_.contains(
      "RIGD ERROR:surfaceflinger_screenshot_capture screencap did not end within 300 ms, stopped"));
  // The next command of the module, at once.
  put(kDispScreencapProgram, "#!/bin/sh\nprintf 'HEADERHEADER\\012\\024\\036\\377'\n", true);
  // Times the next capture: anything still held by the stopped one, such as the display lock,
  // would delay it.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(capture(0, 0, 0, 0), (Bytes{10, 20, 30}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// One pixel followed through a format: rgb is what is drawn, stored the bytes expected in memory,
// captured what a capture returns. The last differs from rgb where the format loses bits or keeps
// another byte order.
struct PixelCase {
  const char* name;
  FbLayout layout;
  unsigned long smem_start;
  Bytes rgb;
  Bytes stored;
  Bytes captured;
};
// GoogleTest finds this by argument type and prints the case name in failures in place of raw
// bytes.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class DisplayPixel : public Display, public ::testing::WithParamInterface<PixelCase> {};

// Draws at (1,1), not at the origin, so that a wrong row length or column step puts the bytes in
// the wrong place.
TEST_P(DisplayPixel, DrawStoresAndCaptureReadsBack) {
  const PixelCase& c = GetParam();
  auto fb = own_lcd(c.layout, 0, c.smem_start);
  int status = 9;
  ASSERT_EQ(RG_CMN_DRV_DISP_draw_bitmap(1, 1, 1, 1, c.rgb.data(), &status), 0);
  EXPECT_EQ(status, 0);
  size_t bpp = static_cast<size_t>(rg_cmn_drv_disp_bytes_per_pixel(c.layout.bits_per_pixel));
  // The frame need not begin where the device memory does: the case with smem_start 0x10000123
  // begins part-way into a page, so the comparison starts at memory_offset().
  Bytes mem = memory(kFb0, fb->memory_offset());
  // Pixel (1,1) follows one full row and one pixel: on the 4 pixel wide screen that is byte 10 at
  // 2 bytes a pixel, 15 at 3 and 20 at 4.
  size_t at = bpp * (1 + 1 * c.layout.xres);
  ASSERT_GE(mem.size(), at + bpp);
  EXPECT_EQ(Bytes(mem.begin() + static_cast<long>(at), mem.begin() + static_cast<long>(at + bpp)), c.stored);
  // Every other pixel is untouched.
  size_t nonzero = 0;
  // Memory starts as zeros, so equal counts of non-zero bytes mean that nothing was written
  // outside the pixel.
  for (uint8_t v : mem) nonzero += v != 0;
  size_t expected_nonzero = 0;
  for (uint8_t v : c.stored) expected_nonzero += v != 0;
  EXPECT_EQ(nonzero, expected_nonzero);
  EXPECT_EQ(capture(1, 1, 1, 1), c.captured);
  // Drawing has to be followed by at least one pan request to the device.
  EXPECT_GE(fb->pans(), 1);
}

// In rgb565_mixed, 0x12, 0x34, 0x56 are cut to 5, 6 and 5 bits: 2, 13, 10. Packed, 2 << 11 | 13 <<
// 5 | 10 = 0x11AA, stored low byte first as AA 11. Reading shifts back to 0x10, 0x34, 0x50; the
// lost low bits stay zero, which is why white returns as F8 FC F8.
INSTANTIATE_TEST_SUITE_P(
    Formats, DisplayPixel,
    ::testing::Values(
        PixelCase{"rgb565_white", rigd_test::fb_rgb565(4, 3), 0, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}, {0xF8, 0xFC, 0xF8}},
        PixelCase{"rgb565_mixed", rigd_test::fb_rgb565(4, 3), 0, {0x12, 0x34, 0x56}, {0xAA, 0x11}, {0x10, 0x34, 0x50}},
        PixelCase{"rgba8888_page_offset", rigd_test::fb_rgba8888(4, 3), 0x10000123, {0x12, 0x34, 0x56},
                  {0x12, 0x34, 0x56, 0xFF}, {0x12, 0x34, 0x56}},
        // A 24-bit capture copies the bytes as memory holds them.
        PixelCase{"bgr888", rigd_test::fb_bgr888(4, 3), 0, {0x12, 0x34, 0x56}, {0x56, 0x34, 0x12},
                  {0x56, 0x34, 0x12}}),
    [](const ::testing::TestParamInfo<PixelCase>& i) { return std::string(i.param.name); });

// The region is 2 pixels wide on a 3 pixel wide screen: the source moves on 6 bytes a row and the
// memory 12. Using one step for both would shift the second row.
TEST_F(Display, RowsUseTheScreenWidthAsStride) {
  auto fb = own_lcd(rigd_test::fb_rgba8888(3, 3));
  const Bytes two_by_two = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  int status = 9;
  ASSERT_EQ(RG_CMN_DRV_DISP_draw_bitmap(1, 1, 2, 2, two_by_two.data(), &status), 0);
  Bytes mem = memory(kFb0);
  Bytes expected(36, 0);
  // Places a pixel at (x + y * 3) * 4, for instance (2,1) at byte 20, with the fourth byte
  // expected as 0xFF.
  auto px = [&](int x, int y, Bytes v) {
    for (int i = 0; i < 3; ++i) expected[static_cast<size_t>((x + y * 3) * 4 + i)] = v[static_cast<size_t>(i)];
    expected[static_cast<size_t>((x + y * 3) * 4 + 3)] = 0xFF;
  };
  px(1, 1, {1, 2, 3});
  px(2, 1, {4, 5, 6});
  px(1, 2, {7, 8, 9});
  px(2, 2, {10, 11, 12});
  EXPECT_EQ(mem, expected);
  EXPECT_EQ(capture(1, 1, 2, 2), two_by_two);
  // A region reaching past the screen is refused without drawing.
  EXPECT_EQ(RG_CMN_DRV_DISP_draw_bitmap(2, 0, 3, 0, two_by_two.data(), &status), 1);
  // Reversed corners, and on the next line null pixel data, are refused with err 1 like the region
  // before them.
  EXPECT_EQ(RG_CMN_DRV_DISP_draw_bitmap(2, 0, 1, 0, two_by_two.data(), &status), 1);
  EXPECT_EQ(RG_CMN_DRV_DISP_draw_bitmap(0, 0, 0, 0, nullptr, &status), 1);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Invalid coordinates/parameters used for bitmap region"));
  EXPECT_EQ(memory(kFb0), expected);
}

// Tells two kinds of failure apart: an id refused outright keeps the present display, while a
// failure to open a node comes after the old display was released and leaves none selected.
TEST_F(Display, FailedSelectLeavesNoDisplaySelected) {
  auto fb = own_lcd(rigd_test::fb_rgba8888(2, 2));
  const uint8_t white[3] = {255, 255, 255};
  int status = 9;
  // Rows without a node and ids outside the table.
  for (int id : {1, 3, 5, -1}) {
    // Set to 0 so that the 1 checked below must come from this call.
    status = 0;
    EXPECT_EQ(RG_CMN_DRV_DISP_select(id, &status), 0);
    EXPECT_EQ(status, 1) << id;
  }
  // Those left the LCD selected.
  EXPECT_EQ(RG_CMN_DRV_DISP_draw_bitmap(0, 0, 0, 0, white, &status), 0);
  EXPECT_EQ(status, 0);

  // The second framebuffer has no node: the LCD's mapping is gone too.
  EXPECT_EQ(RG_CMN_DRV_DISP_select(2, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(log_.contains("RIGD ERROR:failed to open device /dev/graphics/fb2, error No such file or directory"));
  EXPECT_TRUE(log_.contains("RIGD: Current device id  = -1"));
  Bytes before = memory(kFb0);
  // Having no display is reported through the status with err 0; err 1 is kept for bad regions.
  EXPECT_EQ(RG_CMN_DRV_DISP_draw_bitmap(1, 1, 1, 1, white, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(memory(kFb0), before);
  int cap = 0;
  EXPECT_TRUE(capture(0, 0, 0, 0, &cap).empty());
  EXPECT_EQ(cap, kDispCaptureBadRequest);
  RgDisplayConfig cfg{};
  EXPECT_EQ(RG_CMN_DRV_DISP_get_config(&cfg, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(log_.contains("RIGD: RIGD: No display has been selected"));

  // A device whose screen information cannot be read.
  fb->set_fail_vscreeninfo(true);
  EXPECT_EQ(RG_CMN_DRV_DISP_select(0, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Failed to init framebuffer"));
  fb->set_fail_vscreeninfo(false);
  EXPECT_EQ(RG_CMN_DRV_DISP_select(0, &status), 0);
  EXPECT_EQ(status, 0);
}

TEST_F(Display, FrameLargerThanTheDeviceMemoryIsRefused) {
  // Set up by hand because own_lcd expects the select to succeed.
  rg_display_owned = 1;
  // 4 x 4 at 4 bytes needs 64 bytes; the device offers 32.
  SimFramebuffer::install(root_.path(), kFb0, rigd_test::fb_rgba8888(4, 4), 32);
  int status = 9;
  EXPECT_EQ(RG_CMN_DRV_DISP_select(0, &status), 0);
  EXPECT_EQ(status, 1);
  const uint8_t white[3] = {255, 255, 255};
  // Pixel (3,3) would lie at byte 60, beyond the 32 the device has, so a display left selected
  // here would write outside its memory.
  EXPECT_EQ(RG_CMN_DRV_DISP_draw_bitmap(3, 3, 3, 3, white, &status), 0);
  EXPECT_EQ(status, 1);
}

TEST_F(Display, ListingKeepsTheSelectedDescriptorAndClosesTheRest) {
  // Both HDMI files must exist before the listing, because opening fb1 for the first time writes
  // the default mode.
  put(kDispHdmiModes, "S:1280x720p-60\n");
  put(kDispHdmiMode, "");
  auto lcd = own_lcd(rigd_test::fb_rgb565(4, 2));
  SimFramebuffer::install(root_.path(), kFb2, rigd_test::fb_rgba8888(8, 6));
  FbLayout grey = rigd_test::fb_rgba8888(16, 9);
  // The listing reports colour type 1 for a grey screen and 255 for the others here.
  grey.grayscale = 1;
  SimFramebuffer::install(root_.path(), kFb1, grey);

  uint8_t count = 0;
  EXPECT_EQ(RG_CMN_DRV_DISP_get_number_of_displays(&count), 0);
  EXPECT_EQ(count, 3);
  // The HDMI node got its default mode before its first open.
  EXPECT_EQ(get(kDispHdmiMode), "S:1280x720p-60\n");

  // Zeroed, with room for more records than there are displays, so that a fourth record being
  // written would show.
  RgDisplayConfig recs[5] = {};
  RgDisplayConfig* p = recs;
  int status = 9;
  EXPECT_EQ(RG_CMN_DRV_DISP_get_displays_conf(5, &p, &status), 0);
  EXPECT_EQ(status, 0);
  struct Want {
    uint32_t type, state;
    uint8_t bpp;
    uint16_t w, h;
    uint32_t colour, extra;
  };
  // Records come in display id order (0, 2, 4), not in the order of installation. The LCD is in
  // state 2, selected; the others are in state 1, available.
  const Want want[3] = {{0, 2, 16, 4, 2, 255, 255}, {2, 1, 32, 8, 6, 255, 255}, {4, 1, 32, 16, 9, 1, 255}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(recs[i].display_type, want[i].type) << i;
    EXPECT_EQ(recs[i].state, want[i].state) << i;
    EXPECT_EQ(recs[i].bits_per_pixel, want[i].bpp) << i;
    EXPECT_EQ(recs[i].width, want[i].w) << i;
    EXPECT_EQ(recs[i].height, want[i].h) << i;
    EXPECT_EQ(recs[i].colour_type, want[i].colour) << i;
    EXPECT_EQ(recs[i].extra_type, want[i].extra) << i;
  }
  EXPECT_EQ(recs[3].width, 0);
  // RgDisplayConfig takes 24 bytes with padding: 8 for the first two fields, 1 + 1 padding + 2 + 2
  // up to byte 14, 2 more of padding, then two 4-byte fields.
  EXPECT_TRUE(log_.contains("RIGD: display info size 24:"));

  // The LCD is still selected and its descriptor still works.
  EXPECT_EQ(RG_CMN_DRV_DISP_disable(&status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RG_CMN_DRV_DISP_enable(&status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lcd->blanks(), (std::vector<int>{kFbBlankPowerdown, kFbBlankUnblank}));

  // Only the LCD's descriptor stays open.
  int open_nodes = 0;
  // Links in /proc/self/fd name the files this process has open. An entry may vanish while the
  // directory is walked, so a link that cannot be read is skipped.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && target.string().find(root_.path() + "/dev/graphics/") == 0) ++open_nodes;
  }
  EXPECT_EQ(open_nodes, 1);
}

// The daemon owns the screen but nothing is installed or selected: both calls return err 0 and put
// the failure in the status.
TEST_F(Display, BlankFailureIsReported) {
  rg_display_owned = 1;
  int status = 0;
  EXPECT_EQ(RG_CMN_DRV_DISP_enable(&status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(RG_CMN_DRV_DISP_disable(&status), 0);
  EXPECT_EQ(status, 1);
}

struct BmpCase {
  const char* name;
  rigd_test::BmpSpec spec;
  int status;
};
void PrintTo(const BmpCase& c, std::ostream* os) { *os << c.name; }

class DisplayBmp : public Display, public ::testing::WithParamInterface<BmpCase> {};

// Red gives the column and green the row, so a flipped, mirrored or shifted picture differs from
// the expected one.
std::vector<uint8_t> picture(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(0x10 + x), static_cast<uint8_t>(0x20 + y), 0x30};
}

// Refused files are checked against an all-zero screen, so a file must be found bad before its
// first pixel is drawn.
TEST_P(DisplayBmp, ShowsTopRowFirstOrRefuses) {
  const BmpCase& c = GetParam();
  const uint32_t xres = 4;
  const uint32_t yres = 3;
  own_lcd(rigd_test::fb_rgba8888(xres, yres));
  put("/data/local/k9t/pic.bmp", rigd_test::make_bmp(c.spec));
  std::vector<uint16_t> name = wide("/data/local/k9t/pic.bmp");
  int status = 9;
  EXPECT_EQ(RG_CMN_DRV_DISP_show_file(name.data(), static_cast<int>(name.size() - 1), &status), 0);
  EXPECT_EQ(status, c.status);
  Bytes mem = memory(kFb0);
  Bytes expected(xres * yres * 4, 0);
  if (c.status == 0) {
    for (uint32_t y = 0; y < c.spec.height; ++y) {
      for (uint32_t x = 0; x < c.spec.width; ++x) {
        std::vector<uint8_t> v = picture(x, y);
        // y counts from the top of the screen while the file stores its bottom row first, so this
        // also checks that the rows are turned round.
        size_t at = (x + y * xres) * 4;
        expected[at] = v[0];
        expected[at + 1] = v[1];
        expected[at + 2] = v[2];
        expected[at + 3] = 0xFF;
      }
    }
  }
  EXPECT_EQ(mem, expected);
}

// The 5 pixel wide case is also 16-bit and has to report too large, which fixes the order of the
// checks: size before depth. pixel_data_short keeps 73 of 78 bytes, so the headers are whole and
// the last row is cut. header_short keeps 18 of 58 and ends inside the headers.
INSTANTIATE_TEST_SUITE_P(
    Files, DisplayBmp,
    ::testing::Values(
        // Three pixels a row: three fill bytes; pixel data behind a larger
        // info header.
        BmpCase{"padded_rows_at_offset_138", {3, 2, 24, 138, picture, 0}, 0},
        BmpCase{"whole_screen", {4, 3, 24, 54, picture, 0}, 0},
        BmpCase{"wider_than_screen_before_depth", {5, 2, 16, 54, picture, 0}, kDispFileTooLarge},
        BmpCase{"higher_than_screen", {2, 4, 24, 54, picture, 0}, kDispFileTooLarge},
        BmpCase{"not_24_bits", {2, 2, 32, 54, picture, 0}, kDispFileBad},
        BmpCase{"pixel_data_short", {3, 2, 24, 54, picture, 5}, kDispFileBad},
        BmpCase{"header_short", {1, 1, 24, 54, picture, 40}, kDispFileBad}),
    [](const ::testing::TestParamInfo<BmpCase>& i) { return std::string(i.param.name); });

TEST_F(Display, ShowFileNeedsAFileAndADisplay) {
  std::vector<uint16_t> name = wide("/data/local/k9t/none.bmp");
  int status = 9;
  own_lcd(rigd_test::fb_rgba8888(4, 3));
  // 24 is the length of the path without its terminator.
  EXPECT_EQ(RG_CMN_DRV_DISP_show_file(name.data(), 24, &status), 0);
  EXPECT_EQ(status, kDispFileMissing);
  EXPECT_TRUE(log_.contains("RIGD: file pathway failed /data/local/k9t/none.bmp"));
  EXPECT_EQ(RG_CMN_DRV_DISP_show_file(nullptr, 0, &status), 2);
}

// A FIFO named by the station is refused at once (the display lock is not
// held on it) and a link cannot reach a file outside the device root.
TEST_F(Display, ShowFileRefusesAFifoAndALinkOutOfTheRoot) {
  own_lcd(rigd_test::fb_rgba8888(4, 3));
  fs::create_directories(root_.host("/data/local/k9t"));
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
  ASSERT_EQ(mkfifo(root_.host("/data/local/k9t/fifo.bmp").c_str(), 0644), 0);
  char tmpl[] = "/tmp/rigd-bmp-outside-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string outside = std::string(tmpl) + "/pic.bmp";
  // A valid picture that fits the screen exactly, so its place outside the root is the one reason
  // left to refuse it.
  std::ofstream(outside, std::ios::binary) << rigd_test::make_bmp({4, 3, 24, 54, picture, 0});
  fs::create_symlink(outside, root_.host("/data/local/k9t/out.bmp"));
  struct Case {
    const char* name;
    int status;
  };
  const Case cases[] = {
      {"/data/local/k9t/fifo.bmp", kDispFileBad},
      {"/data/local/k9t/out.bmp", kDispFileMissing},
      {"/data/local/k9t/none.bmp", kDispFileMissing},  // the next command, at once
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> name = wide(c.name);
    int status = 9;
    // On its own thread, so that a blocked open fails the test after a second and does not hang
    // it.
    auto shown = std::async(std::launch::async, [&] {
      return RG_CMN_DRV_DISP_show_file(name.data(), static_cast<int>(name.size() - 1), &status);
    });
    if (shown.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
      ADD_FAILURE() << c.name << " waited";
      // Lets the stalled open end, so the test itself can.
      ::close(::open(root_.host("/data/local/k9t/fifo.bmp").c_str(), O_WRONLY | O_NONBLOCK));
    }
    // get() waits for the call to finish, so the status it writes through the captured reference
    // is read afterwards.
    EXPECT_EQ(shown.get(), 0) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
  EXPECT_EQ(memory(kFb0), Bytes(4 * 3 * 4, 0));
  fs::remove_all(tmpl);
}

// The caller names the bare mode, but the file receives the listed line with its prefix and line
// end.
TEST_F(Display, HdmiModeWritesTheWholeListedLine) {
  put(kDispHdmiModes, "S:1280x720p-60\nD:1920x1080p-60\n");
  put(kDispHdmiMode, "");
  EXPECT_EQ(rg_cmn_drv_disp_set_hdmi_mode("1920x1080p-60"), 0);
  EXPECT_EQ(get(kDispHdmiMode), "D:1920x1080p-60\n");
  EXPECT_TRUE(log_.contains("RIGD: Set HDMI mode to 1920x1080p-60"));

  // Emptied so that a refused mode can be seen to write nothing.
  put(kDispHdmiMode, "");
  EXPECT_EQ(rg_cmn_drv_disp_set_hdmi_mode("640x480p-60"), -1);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Requested mode '640x480p-60' not supported"));
  EXPECT_EQ(get(kDispHdmiMode), "");

  fs::remove(root_.host(kDispHdmiModes));
  EXPECT_EQ(rg_cmn_drv_disp_set_hdmi_mode("1920x1080p-60"), -1);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Error opening /sys/class/graphics/fb1/modes"));
}

TEST_F(Display, HdmiModeChangeReopensTheSelectedHdmiOutput) {
  put(kDispHdmiModes, "S:1280x720p-60\nD:1920x1080p-60\n");
  put(kDispHdmiMode, "");
  rg_display_owned = 1;
  auto hdmi = SimFramebuffer::install(root_.path(), kFb1, rigd_test::fb_rgba8888(4, 2));
  int status = 9;
  ASSERT_EQ(RG_CMN_DRV_DISP_select(4, &status), 0);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(get(kDispHdmiMode), "S:1280x720p-60\n");  // the default, once

  put(kDispHdmiMode, "");
  EXPECT_EQ(rg_cmn_drv_disp_set_hdmi_mode("1920x1080p-60"), 0);
  EXPECT_EQ(get(kDispHdmiMode), "D:1920x1080p-60\n");
  // The select and the mode change together account for this single unblank request.
  EXPECT_EQ(hdmi->blanks(), (std::vector<int>{kFbBlankUnblank}));
  // Selected again, on a fresh mapping.
  const uint8_t green[3] = {0, 255, 0};
  EXPECT_EQ(RG_CMN_DRV_DISP_draw_bitmap(3, 1, 3, 1, green, &status), 0);
  EXPECT_EQ(status, 0);
  Bytes mem = memory(kFb1);
  // Pixel (3,1) is at byte (3 + 1 x 4) x 4 = 28, the last of the 32 bytes.
  EXPECT_EQ(Bytes(mem.begin() + 28, mem.end()), (Bytes{0, 255, 0, 255}));
  // No second default write on later selects.
  put(kDispHdmiMode, "");
  ASSERT_EQ(RG_CMN_DRV_DISP_select(4, &status), 0);
  EXPECT_EQ(get(kDispHdmiMode), "");
}

TEST_F(Display, BacklightDrivesTheLcdLed) {
  // The backlight goes through the LED driver, so that driver's map is reset too. No display is
  // selected in this test: the backlight calls do not depend on one.
  rg_cmn_drv_leds_reset_map_for_test();
  put(kLedsLcdBacklight, "");
  int status = 9;
  EXPECT_EQ(RG_CMN_DRV_DISP_backlight_on(&status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(get(kLedsLcdBacklight), "255");
  put(kLedsLcdBacklight, "");  // a sysfs file holds only the last write
  EXPECT_EQ(RG_CMN_DRV_DISP_backlight_off(&status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(get(kLedsLcdBacklight), "0");
  fs::remove(root_.host(kLedsLcdBacklight));
  // The directory goes as well, so that even an open that creates a missing file fails.
  fs::remove(fs::path(root_.host(kLedsLcdBacklight)).parent_path());
  EXPECT_EQ(RG_CMN_DRV_DISP_backlight_on(&status), 0);
  EXPECT_EQ(status, 1);
}

}  // namespace
