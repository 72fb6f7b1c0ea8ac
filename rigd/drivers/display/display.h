// The screens: one selected display whose Linux framebuffer is mapped,
// drawn into and captured as RGB bytes, BMP files shown on it, blanking,
// the LCD backlight (through the LED driver) and the HDMI output mode
// (through sysfs).
//
// Until the daemon owns the screen (rg_display_owned, display_owned.h) the
// module works on an off-screen 1280 x 800, 32-bit copy that a capture
// fills from the screenshot tool, and no framebuffer device is touched.
//
// Colour data passed in and out is 3 bytes a pixel, R, G, B, rows top to
// bottom. Operations return an err and write a status (0 success); the
// module keeps no pending error text, it only logs.
#pragma once

#include <linux/fb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "drivers/display/display_owned.h"

inline constexpr int kDispTableRows = 5;
inline constexpr uint32_t kDispTypeHdmi = 4;

inline constexpr const char* kDispHdmiModes = "/sys/class/graphics/fb1/modes";
inline constexpr const char* kDispHdmiMode = "/sys/class/graphics/fb1/mode";
inline constexpr const char* kDispDefaultHdmiMode = "1280x720p-60";

// The off-screen copy used while the phone's own interface has the screen.
inline constexpr uint32_t kDispOffscreenWidth = 1280;
inline constexpr uint32_t kDispOffscreenHeight = 800;
inline constexpr size_t kDispOffscreenBytes = kDispOffscreenWidth * kDispOffscreenHeight * 4;
// The screenshot tool's output starts with a header of this many bytes.
inline constexpr size_t kDispScreencapHeader = 12;
inline constexpr const char* kDispScreencapProgram = "/system/bin/screencap";
// How long the screenshot tool may run, far below the display command's
// time-out; a tool still running then is stopped and the capture fails.
inline constexpr int kDispScreencapDeadlineMs = 30000;

// Framebuffer requests (linux/fb.h).
inline constexpr unsigned long kFbGetVscreeninfo = 0x4600;
inline constexpr unsigned long kFbGetFscreeninfo = 0x4602;
inline constexpr unsigned long kFbPanDisplay = 0x4606;
inline constexpr unsigned long kFbBlank = 0x4611;
inline constexpr int kFbBlankUnblank = 0;
inline constexpr int kFbBlankPowerdown = 4;

inline constexpr uint32_t kDispStateAvailable = 1;
inline constexpr uint32_t kDispStateSelected = 2;

struct RgDisplayConfig {
  uint32_t display_type;
  uint32_t state;  // 1 available, 2 the selected display
  uint8_t bits_per_pixel;
  uint16_t width;
  uint16_t height;
  uint32_t colour_type;
  uint32_t extra_type;
};

// Inclusive corners; format 0 (24-bit RGB) is the only one.
struct RgCaptureRegion {
  uint16_t x0;
  uint16_t y0;
  uint16_t x1;
  uint16_t y1;
  uint32_t format;
};

// Capture statuses.
inline constexpr int kDispCaptureBadRequest = 1;
inline constexpr int kDispCaptureSizeMismatch = 2;
inline constexpr int kDispCaptureBadFormat = 3;
// Show-file statuses.
inline constexpr int kDispFileMissing = 1;
inline constexpr int kDispFileBad = 3;
inline constexpr int kDispFileTooLarge = 4;

int RG_CMN_DRV_DISP_get_number_of_displays(uint8_t* count);
int RG_CMN_DRV_DISP_get_displays_conf(uint8_t wanted, RgDisplayConfig** array, int* status);
int RG_CMN_DRV_DISP_select(int display_id, int* status);
int RG_CMN_DRV_DISP_get_config(RgDisplayConfig* out, int* status);
int RG_CMN_DRV_DISP_enable(int* status);
int RG_CMN_DRV_DISP_disable(int* status);
// err 1 for an invalid region (status untouched); status 1 with no display.
int RG_CMN_DRV_DISP_draw_bitmap(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, const uint8_t* rgb,
                                int* status);
// With a null buffer, stores the size the region needs (the size query);
// otherwise *size must be that size.
int RG_CMN_DRV_DISP_capture_bitmap(uint32_t dump_type, RgCaptureRegion region, uint32_t* size,
                                   uint8_t* buffer, int* status);
// name: UCS-2 in host order with its terminator; err 2 when it cannot be
// converted.
int RG_CMN_DRV_DISP_show_file(const uint16_t* name, int name_units, int* status);
int RG_CMN_DRV_DISP_backlight_off(int* status);
int RG_CMN_DRV_DISP_backlight_on(int* status);

// Writes the modes-list line holding `mode` to the HDMI mode file: 0 set,
// -1 not (missing list, mode not listed, write failed).
int rg_cmn_drv_disp_set_hdmi_mode(const char* mode);
// Sets the default HDMI mode once, before the HDMI node is first opened.
void rg_cmn_drv_disp_ensure_hdmi_mode();
// Fills buffer (kDispOffscreenBytes) from the screenshot tool: 1 read, 0 the
// tool could not be started.
int surfaceflinger_screenshot_capture(uint8_t* buffer);

// Pixel conversions, on the selected display's bitfields.
uint8_t* rg_cmn_drv_disp_pack_pixel(uint8_t* wr, const uint8_t pixel[4]);
void rg_cmn_drv_disp_unpack_pixel16(uint8_t out[3], const uint8_t* pixel);
void rg_cmn_drv_disp_copy_pixel24(uint8_t out[3], const uint8_t* pixel);
// 2, 3 or 4 from a bits-per-pixel value.
int rg_cmn_drv_disp_bytes_per_pixel(uint32_t bits_per_pixel);

// Back to the start-up state: every descriptor closed, mapping released,
// no display selected, HDMI mode not yet set.
void rg_cmn_drv_disp_reset_for_test();
void rg_cmn_drv_disp_set_screencap_deadline_for_test(std::chrono::milliseconds deadline);
// The variable screen information the module works with (for pixel tests).
void rg_cmn_drv_disp_set_var_for_test(const fb_var_screeninfo& var);
