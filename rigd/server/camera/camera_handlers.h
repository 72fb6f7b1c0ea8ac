// The camera test command (0x0061): 24 sub-commands over the camera
// driver, and the camera settings file applied before a test pattern.
#pragma once

#include <atomic>
#include <cstdint>

struct RgRequest;
struct RgResponseBuilder;

// 1 while the mechanical shutter is forced closed (sub-command 100 with
// setting 1): every sub-command but 100 and 101 is refused.
extern std::atomic<int> rg_camera_mech_shutter_forced;

// Parses, calls the driver and sets the response on b (sending is left to
// the caller).
void rg_camera_command(RgRequest* req, RgResponseBuilder* b);

// A status below `limit` with err 0 is a test result: the status byte with
// the failure flag and code 6. Anything else is code 0x87 with the text,
// the err and status, and the camera's pending text.
void rg_camera_report_driver_failure(RgResponseBuilder* b, int err, int status, int limit,
                                     const char* fmt, ...) __attribute__((format(printf, 5, 6)));

// Sub-command 10: viewfinder on, off, or its picture information.
void rg_camera_enhanced_viewfinder(RgRequest* req, RgResponseBuilder* b);

// Applies the section `section_id` for the open camera's module from
// rigd_camera.cfg: 1 applied (or nothing to apply), 0 failed with the
// failure written into b.
int rg_camera_load_config(const char* section_id, RgResponseBuilder* b);

inline constexpr const char* kCameraConfigFile = "rigd_camera.cfg";
