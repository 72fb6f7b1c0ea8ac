// The camera: one process-wide open camera (the "viewfinder") that the
// camera command drives one operation at a time. Opening configures the
// picture size and starts the preview, which is drawn on the LCD through
// the display driver; pictures are taken into files (JPEG, or raw BAYER10);
// settings go through the camera's parameters or its numbered debug
// attributes.
//
// Every public operation holds the module's API mutex for its whole run,
// also while it waits for a camera callback. Failures leave the module's
// pending text (RG_CMN_DRV_CAMERA_get_error_string, error_text.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/camera/camera_hardware.h"

// Capture state, guarded by the state mutex.
enum RgCameraState : int {
  kCamIdle = 0,
  kCamPreviewWaiting = 1,
  kCamPreviewShown = 2,
  kCamPreviewFailed = 3,
  kCamJpegWaiting = 4,
  kCamJpegSaved = 5,
  kCamJpegFailed = 6,
  kCamRawWaiting = 7,
  kCamRawSaved = 8,
  kCamRawFailed = 9,
  kCamFocusRunning = 10,
  kCamFocused = 11,
  kCamFocusFailed = 12,
};

// Viewfinder states and the set_viewfinder statuses.
inline constexpr int kCamViewfinderOff = 0;
// All the callback waits of one operation end within this, so a camera that
// never calls back fails the operation before the camera command's 10 s
// time-out (a JPEG capture adds its 1 s pause before the preview restart).
inline constexpr int kCamCallbackBoundMs = 7000;
inline constexpr uint8_t kCamStatusOk = 0;
inline constexpr uint8_t kCamStatusFailure = 2;
inline constexpr uint8_t kCamStatusResolution = 5;
inline constexpr uint8_t kCamStatusAlreadyActive = 6;
// Capture statuses.
inline constexpr uint8_t kCamCaptureFailed = 1;
inline constexpr uint8_t kCamCaptureNoCamera = 128;
inline constexpr uint8_t kCamCaptureBadKind = 129;
inline constexpr uint32_t kCamKindJpeg = 0;
inline constexpr uint32_t kCamKindRaw = 1;

// Debug attributes of the camera's vendor extension.
inline constexpr uint32_t kCamAttrControl = 1;
inline constexpr uint32_t kCamAttrLensEnable = 10;
inline constexpr uint32_t kCamAttrLensPosition = 11;
inline constexpr uint32_t kCamAttrSharpness = 12;
inline constexpr uint32_t kCamAttrGain = 13;
inline constexpr uint32_t kCamAttrExposure = 14;
inline constexpr uint32_t kCamAttrStrobePower = 16;
inline constexpr uint32_t kCamAttrTargetExposure = 17;
inline constexpr uint32_t kCamAttrCalibration = 18;
inline constexpr uint32_t kCamAttrMechShutter = 19;
inline constexpr uint32_t kCamAttrStrobe = 20;
inline constexpr uint32_t kCamAttrLuminance = 21;
inline constexpr uint32_t kCamAttrIso = 25;

// Bits of the control word (attribute 1).
inline constexpr uint32_t kCamBitTestPattern = 2;
inline constexpr uint32_t kCamBitBayer10 = 4;
inline constexpr uint32_t kCamBitSharpening = 8;
inline constexpr uint32_t kCamBitGamma = 16;
inline constexpr uint32_t kCamBitManualExposure = 32;
inline constexpr uint32_t kCamBitLensCorrection = 64;
inline constexpr uint32_t kCamBitTargetedExposure = 128;
inline constexpr uint32_t kCamBitWatermarkOff = 256;
inline constexpr uint32_t kCamBitOpticalBlack = 512;

// Control-word updates.
inline constexpr int kCamBitsSet = 0;
inline constexpr int kCamBitsClear = 1;
inline constexpr int kCamBitsWrite = 2;

// Debug commands.
inline constexpr uint32_t kCamCmdDli = 0;
inline constexpr uint32_t kCamCmdMipi = 1;
inline constexpr uint32_t kCamCmdSerialDli = 2;

// Buffer sizes of the two string queries.
inline constexpr size_t kCamModuleInfoSize = 255;
inline constexpr size_t kCamDebugStringSize = 1023;

// Attribute numbers of RG_CMN_DRV_CAMERA_set_attribute.
enum RgCameraAttribute : uint32_t {
  kCamSetExposure = 0,
  kCamSetGain = 1,
  kCamSetGamma = 2,
  kCamSetSharpening = 3,
  kCamSetLensCorrection = 4,
  kCamSetExposureCompensation = 5,
  kCamSetExposureCompensationMode = 6,
  kCamSetTargetExposure = 7,
  kCamSetIso = 8,
  kCamSetOpticalBlack = 9,
};

struct RgCameraPictureInfo {
  uint32_t sensor_kind;  // 0 no camera open, 1 or 2
  uint32_t reserved;
  uint32_t width;
  uint32_t height;
};

struct RgCameraStrobe {
  uint32_t value;
  uint8_t charge_level;
};

struct RgCameraDli {
  uint32_t w2;
  uint32_t w0;
  uint32_t w1;
};

struct RgCameraSerialDli {
  uint32_t v0;
  uint32_t v1;
};

// The display operations the viewfinder uses; the display driver's by
// default. Statuses as the display driver writes them.
struct RgCameraDisplay {
  int (*select)(int display_id, int* status);
  int (*enable)(int* status);
  int (*draw)(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, const uint8_t* rgb, int* status);
};

// --- Opening, preview and capture ---

// state 0 off, 1 camera 0, 2 camera 1; width and height both 0xFFFFFFFF ask
// for the largest picture size, both 0 for the smallest.
int RG_CMN_DRV_CAMERA_set_viewfinder(int state, int media_type, uint32_t width, uint32_t height,
                                     uint8_t* status);
void RG_CMN_DRV_CAMERA_close();
// Internal (the caller holds the API mutex): 1 started / focused, 0 failed.
int RG_CMN_DRV_CAMERA_start_preview();
int RG_CMN_DRV_CAMERA_auto_focus();
// kind 0 JPEG, 1 raw. err 2 when the name cannot be copied.
int RG_CMN_DRV_CAMERA_capture_jpeg(uint32_t kind, const char* file_name, uint8_t* status);
// Internal; takes ownership of file_name (malloc'ed). 0 captured, 1 failed.
int RG_CMN_DRV_CAMERA_capture_raw(char* file_name);
int RG_CMN_DRV_CAMERA_cal_capture(uint32_t action, const char* file_name, uint32_t* status);

void rg_cmn_drv_camera_notify_callback(int32_t msg_type, int32_t ext1, int32_t ext2, void* user);
void rg_cmn_drv_camera_data_callback(int32_t msg_type, const android::sp<android::IMemory>& data,
                                     void* user);
bool rg_cmn_drv_camera_save_image(const android::sp<android::IMemory>& data, const char* path);
// Replaces the module's camera object (null: none) and returns it.
android::sp<android::CameraHardwareInterface> rg_cmn_drv_camera_set_hardware(
    android::sp<android::CameraHardwareInterface> camera);

// Converts one NV21 frame to R, G, B bytes (3 a pixel, rows top to bottom).
void rg_cmn_drv_camera_nv21_to_rgb(const uint8_t* nv21, int width, int height, uint8_t* rgb);

// The largest ("WxH,WxH,...", want_max) or smallest picture size of a list.
void rg_cmn_drv_camera_search_size(const char* list, bool want_max, uint32_t* width,
                                   uint32_t* height);

// --- Settings and debug attributes ---

bool rg_cmn_drv_camera_update_control_bits(int action, uint32_t bits);
int RG_CMN_DRV_CAMERA_set_attribute(uint32_t attribute, int value, uint8_t* status);
int RG_CMN_DRV_CAMERA_set_white_balance(uint32_t mode, uint32_t* status);
int RG_CMN_DRV_CAMERA_set_flash_mode(uint32_t mode, int strobe_power, uint8_t* status);
int RG_CMN_DRV_CAMERA_get_flash_mode(uint32_t* mode, uint32_t* strobe_power, uint8_t* status);
int RG_CMN_DRV_CAMERA_set_af_mode(uint32_t mode, uint8_t* status);
int RG_CMN_DRV_CAMERA_set_jpeg_quality(int quality, uint8_t* status);
int RG_CMN_DRV_CAMERA_get_picture_info(RgCameraPictureInfo* info, uint8_t* status);
int RG_CMN_DRV_CAMERA_set_mech_shutter(int setting, uint8_t* status);
int RG_CMN_DRV_CAMERA_set_strobe(uint32_t setting, RgCameraStrobe* strobe, uint8_t* status);
int RG_CMN_DRV_CAMERA_get_lens_position(int16_t* position, uint8_t* status);
int RG_CMN_DRV_CAMERA_set_lens_position(int position, uint8_t* status);
int RG_CMN_DRV_CAMERA_get_sharpness(uint32_t* value, uint8_t* status);
int RG_CMN_DRV_CAMERA_get_cal_status(uint32_t* value);
int RG_CMN_DRV_CAMERA_get_luminance(uint32_t unit, float* value, uint8_t* status);
int RG_CMN_DRV_CAMERA_get_module_info(char* buffer, uint8_t* status);
int RG_CMN_DRV_CAMERA_get_string(char* buffer, uint32_t* status);
int RG_CMN_DRV_CAMERA_load_test_pattern(int action, int unused, uint8_t* status);
int RG_CMN_DRV_CAMERA_clear_test_pattern(uint8_t* status);
int RG_CMN_DRV_CAMERA_get_mipi_counters(uint32_t* c0, uint32_t* c1, uint32_t* c2, uint8_t* status);
int RG_CMN_DRV_CAMERA_reset_mipi_counters(uint8_t* status);
int RG_CMN_DRV_CAMERA_dli_test(uint8_t pattern, int algorithm, RgCameraDli* result, uint8_t* status);
int RG_CMN_DRV_CAMERA_serial_dli_test(int algorithm, RgCameraSerialDli* result, uint8_t* status);

// --- Tests ---

// null restores the display driver.
void rg_cmn_drv_camera_set_display_for_test(const RgCameraDisplay* display);
// The pause before the preview restarts after a JPEG picture (1000 ms).
void rg_cmn_drv_camera_set_restart_delay_for_test(int ms);
int rg_cmn_drv_camera_state_for_test();
// How long one operation waits, in all, for the camera's callbacks
// (kCamCallbackBoundMs).
void rg_cmn_drv_camera_set_callback_bound_for_test(int ms);
