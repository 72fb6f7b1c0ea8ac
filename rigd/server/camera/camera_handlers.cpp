/*
 * Decodes a camera test request, checks its arguments, calls the driver and builds the reply.
 * rg_camera_command reads the first byte, applies the shutter gate and picks a function, which
 * takes its fields in wire order from the shared request cursor. Replies with data go through
 * answer, which allocates, fills and then sets code 6. Driver errors go to
 * rg_camera_report_driver_failure, where a limit separates a bad test result from a failed call.
 * The state kept here between requests is rg_camera_mech_shutter_forced, so one command can change
 * how later ones are received.
 */
#include "server/camera/camera_handlers.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/rg_log.h"
#include "drivers/camera/camera.h"
#include "drivers/common/driver_status.h"
#include "drivers/common/error_text.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

// Written by mech_shutter once the driver has accepted a setting and read by rg_camera_command
// before it dispatches. It starts at 0, so nothing is refused until a request forces the shutter.
std::atomic<int> rg_camera_mech_shutter_forced{0};

namespace {

// The values are the first payload byte of a request, so renumbering one changes what clients must
// send. Numbers in the gaps fall to the default case of rg_camera_command: 2, for example, is
// answered as an invalid parameter.
enum Sub : uint8_t {
  kSubCapture = 1,
  kSubDli = 6,
  kSubTestPattern = 8,
  kSubViewfinder = 10,
  kSubFlash = 11,
  kSubCalibration = 12,
  kSubMipi = 13,
  kSubWhiteBalance = 14,
  kSubModuleQuery = 15,
  kSubCalCapture = 16,
  kSubSerialDli = 17,
  kSubReadReg = 49,
  kSubWriteReg = 50,
  kSubDetect = 51,
  kSubJpegQuality = 54,
  kSubFocusMode = 80,
  kSubLensPosition = 81,
  kSubSharpness = 82,
  kSubReadLens = 83,
  kSubAperture = 96,
  kSubStrobe = 97,
  kSubLensCover = 99,
  kSubMechShutter = 100,
  kSubLuminance = 101,
};

// Answers code 6 with exactly the bytes put by `fill`.
template <typename Fill>
void answer(RgResponseBuilder* b, uint32_t size, Fill fill) {
  // Space is taken before anything is put and the code is set last. If the allocation fails, fill
  // does not run and the response is not marked as a success.
  if (!rg_rsp_alloc_data(b, size)) return;
  fill();
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// The one-byte reply shared by the plain sub-commands. It sets the success code even for a nonzero
// status, so a caller that means a failed test must add the failure flag afterwards.
void answer_status(RgResponseBuilder* b, uint8_t status) {
  answer(b, 1, [&] { rg_rsp_put_u8(b, status); });
}

// The common shape: success answers the status byte, anything else goes
// through the failure rule with the sub-command's text and limit.
void status_or_failure(RgResponseBuilder* b, int err, int status, int limit, const char* text) {
  if (err == 0 && status == 0) {
    answer_status(b, 0);
  } else {
    // The text is passed as an argument to "%s", not as the format itself, so a percent sign in it
    // would be printed as it stands.
    rg_camera_report_driver_failure(b, err, status, limit, "%s", text);
  }
}

// False after a failed call, reported with the sub-command's text (no
// status counts as a result).
bool driver_ok(RgResponseBuilder* b, int err, int status, const char* text) {
  if (err == 0 && status == 0) return true;
  // Limit 0 shuts out the test-result reply: a status of 1 is not below 0, so it is answered as
  // code 0x87 with text. Callers have to return at once on false, because the response is already
  // written.
  rg_camera_report_driver_failure(b, err, status, 0, "%s", text);
  return false;
}

// Ends a sub-command that has no driver call behind it. The status stays 0 and the limit is 0, so
// the test-result branch cannot be taken and the reply is the failure text, whatever error number
// the driver layer returns.
void not_supported(RgResponseBuilder* b, const char* text) {
  uint8_t status = 0;
  int err = RG_CMN_DRV_not_supported();
  rg_camera_report_driver_failure(b, err, status, 0, "%s", text);
}

// Takes a picture into a named file. Action 0 asks the driver for a JPEG and action 4 for the raw
// kind; other actions are refused before the name is looked at.
void capture(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  rg_log("Capture image action = %d", action);
  if (action != 0 && action != 4) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "TST_CAMERA capture jpeg unknown action : %d ",
                     action);
    return;
  }
  // The action byte is already consumed, so this counts what follows it: the file name needs at
  // least two bytes. A null name then ends the command before the driver is called.
  if (!rg_req_check_remaining_min(req, 2, b)) return;
  auto name = rg_req_get_ascii_filename(req, b);
  if (!name) return;
  // Starting from 1 keeps a driver call that leaves the status unwritten from being reported as a
  // success.
  uint8_t status = 1;
  int err = RG_CMN_DRV_CAMERA_capture_jpeg(action == 0 ? kCamKindJpeg : kCamKindRaw, name->c_str(),
                                           &status);
  // With limit 2, status 1 is a failed test: code 6, the status byte and the failure flag. Status
  // 2 and above, or a nonzero err, give code 0x87.
  status_or_failure(b, err, status, 2, "Failed to capture image");
}

// Runs the driver's data line test with a percentage of 0 to 200 and algorithm 0 or 1. A status of
// 1 means the test ran and failed, and its reply carries three result words; status 0 answers the
// status byte alone.
void dli_test(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_min(req, 1, b)) return;
  uint8_t percent = rg_req_get_u8(req);
  uint8_t algorithm = 0;
  // The algorithm byte is optional and is read when exactly one byte is left. With none left, or
  // more than one, the algorithm stays 0.
  if (rg_req_get_remaining(req) == 1) algorithm = rg_req_get_u8(req);
  if (percent > 200) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter,
                     "TST_CAMERA percent value invalid: %d - must be less than or equal to %d",
                     percent, 200);
    return;
  }
  if (algorithm >= 2) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "TST_CAMERA algorithm type invalid : %d ",
                     algorithm);
    return;
  }
  RgCameraDli rec{0, 0, 0};
  uint8_t status = 0;
  int err = RG_CMN_DRV_CAMERA_dli_test(percent, algorithm, &rec, &status);
  if (err == 0 && status == 1) {
    // One status byte and three 32-bit words make the 13 bytes. The words go out as w2, w0, w1,
    // which differs from their order in the record, so the order of these puts is part of the
    // reply format.
    answer(b, 13, [&] {
      rg_rsp_put_u8(b, status);
      rg_rsp_put_u32(b, rec.w2);
      rg_rsp_put_u32(b, rec.w0);
      rg_rsp_put_u32(b, rec.w1);
    });
    rg_rsp_set_flags(b, kRgRspFailure);
    return;
  }
  // Status 1 has returned above, so here 0 is the success and anything from 2 up, or a nonzero
  // err, becomes the driver failure text.
  status_or_failure(b, err, status, 1, "DLI execution failure");
}

// Loads (action 0) or clears (action 1) a test pattern. Both first apply a section of the settings
// file, and a failure there ends the command before the driver touches the pattern; the loader has
// then already written the response.
void test_pattern(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  rg_log("DLI pattern action = %d", action);
  if (action > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter,
                     "TST_CAMERA data line integrity pattern unknown action : %d ", action);
    return;
  }
  uint8_t status = 0;
  int err = 0;
  if (action == 0) {
    // Exactly one pattern byte and a 16-bit value must follow the action. The value goes to the
    // driver only; the pattern number also selects the settings section.
    if (!rg_req_check_remaining_equal(req, 3, b)) return;
    uint8_t pattern = rg_req_get_u8(req);
    uint16_t value = rg_req_get_u16(req);
    // The longest name, "test_pattern_255", needs 17 bytes with its terminator, so 30 leaves room
    // for every 8-bit pattern number.
    char section[30];
    std::snprintf(section, sizeof section, "test_pattern_%d", pattern);
    if (!rg_camera_load_config(section, b)) return;
    err = RG_CMN_DRV_CAMERA_load_test_pattern(pattern, value, &status);
  } else {
    if (!rg_camera_load_config("clear", b)) return;
    err = RG_CMN_DRV_CAMERA_clear_test_pattern(&status);
  }
  status_or_failure(b, err, status, 0, "Test pattern failed");
}

// Sets (action 0) or reads back (action 1) the flash mode. Mode 0 takes no intensity, while modes
// 1 and 2 must be followed by exactly one intensity byte from 1 to 100.
void flash(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  if (action > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid flash mode action %d used", action);
    return;
  }
  uint8_t status = 0;
  if (action == 0) {
    if (!rg_req_check_remaining_min(req, 1, b)) return;
    uint8_t mode = rg_req_get_u8(req);
    if (mode >= 3) {
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid flash mode %d used", mode);
      return;
    }
    // Mode 0 keeps this 0, so the driver gets a defined intensity even though the request carries
    // none.
    uint8_t intensity = 0;
    if (mode == 1 || mode == 2) {
      if (!rg_req_check_remaining_equal(req, 1, b)) return;
      intensity = rg_req_get_u8(req);
      if (intensity < 1 || intensity > 100) {
        rg_rsp_set_error(b, kRgCodeInvalidParameter,
                         "Invalid intensity of %d used, valid range is 1 to 100", intensity);
        return;
      }
    }
    int err = RG_CMN_DRV_CAMERA_set_flash_mode(mode, intensity, &status);
    status_or_failure(b, err, status, 0, "Set flash failed");
    return;
  }
  uint32_t mode = 0;
  uint32_t power = 0;
  int err = RG_CMN_DRV_CAMERA_get_flash_mode(&mode, &power, &status);
  if (!driver_ok(b, err, status, "Get flash failed")) return;
  // The driver gives mode and power as 32-bit values and the reply holds one byte of each. In mode
  // 0 the power byte is forced to 0, whatever power the driver returned.
  answer(b, 3, [&] {
    rg_rsp_put_u8(b, status);
    rg_rsp_put_u8(b, static_cast<uint8_t>(mode));
    rg_rsp_put_u8(b, mode == 0 ? 0 : static_cast<uint8_t>(power));
  });
}

// Sorts the calibration state into three outcomes. Values 0 and 1 are successes, 2 to 5 are
// answered as a status byte with the failure flag, and 6 or more, or a nonzero err, is a driver
// failure. A value of 7 therefore gives code 0x87 with "status = 7" in the text.
void calibration(RgResponseBuilder* b) {
  uint32_t value = 0;
  int err = RG_CMN_DRV_CAMERA_get_cal_status(&value);
  if (err != 0 || value >= 6) {
    rg_camera_report_driver_failure(b, err, static_cast<int>(value), 6,
                                    "Failed to verify calibration data");
    return;
  }
  answer_status(b, static_cast<uint8_t>(value));
  // The flag comes after answer_status, which builds the reply and sets code 6; the flag marks
  // that reply as a failed test.
  if (value >= 2) rg_rsp_set_flags(b, kRgRspFailure);
}

// Resets (action 0) or reads (action 1) the frame counters. A reset answers the status byte; a
// read answers 13 bytes, the status followed by the three 32-bit counters in the order the driver
// fills them.
void mipi(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  if (action > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter,
                     "TST_CAMERA MIPI frame counters unknown action : %d ", action);
    return;
  }
  uint8_t status = 0;
  if (action == 0) {
    int err = RG_CMN_DRV_CAMERA_reset_mipi_counters(&status);
    status_or_failure(b, err, status, 0, "Reset MIPI frame counters failed");
    return;
  }
  uint32_t c[3] = {0, 0, 0};
  int err = RG_CMN_DRV_CAMERA_get_mipi_counters(&c[0], &c[1], &c[2], &status);
  if (!driver_ok(b, err, status, "Get MIPI frame counters failed")) return;
  answer(b, 13, [&] {
    rg_rsp_put_u8(b, status);
    for (uint32_t v : c) rg_rsp_put_u32(b, v);
  });
}

// The request is one action byte and a 16-bit mode, exactly 3 bytes. Only action 0 exists and the
// mode must be 0 to 7; both fields are read before either is judged.
void white_balance(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 3, b)) return;
  uint8_t action = rg_req_get_u8(req);
  uint16_t mode = rg_req_get_u16(req);
  if (action != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid action 0x%02x", action);
    return;
  }
  if (mode >= 8) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid mode 0x%04x", mode);
    return;
  }
  uint32_t status = 1;
  int err = RG_CMN_DRV_CAMERA_set_white_balance(mode, &status);
  status_or_failure(b, err, static_cast<int>(status), 0, "Set white balance failed");
}

// A status byte and a terminated string.
void answer_string(RgResponseBuilder* b, const char* text) {
  // The terminator is counted and sent. The 16 characters of "sim_camera rev 1" make n 17 and the
  // whole payload 18 bytes with the status in front.
  size_t n = std::strlen(text) + 1;
  answer(b, static_cast<uint32_t>(1 + n), [&] {
    rg_rsp_put_u8(b, 0);
    rg_rsp_put_bytes(b, text, n);
  });
}

// Answers the driver's text for the module. The buffer is owned by buf until the function returns,
// and answer_string copies from it before that.
void module_query(RgResponseBuilder* b) {
  auto buf = rg_rsp_alloc_buffer(kCamDebugStringSize, b);
  if (!buf) return;
  char* text = reinterpret_cast<char*>(buf.get());
  std::memset(text, 0, kCamDebugStringSize);
  uint32_t status = 1;
  int err = RG_CMN_DRV_CAMERA_get_string(text, &status);
  if (!driver_ok(b, err, static_cast<int>(status), "Module query failed")) return;
  // answer_string measures the text with strlen, so the last byte is forced to zero in case the
  // driver filled the whole buffer.
  text[kCamDebugStringSize - 1] = '\0';
  answer_string(b, text);
}

// Has the same request layout as capture but accepts action 0 only, and its driver call reports a
// 32-bit status. Limit 2 again makes status 1 a failed test and larger values driver failures.
void cal_capture(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  rg_log("Calibration capture action = %d", action);
  if (action != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter,
                     "TST_CAMERA calibration capture unknown action : %d", action);
    return;
  }
  if (!rg_req_check_remaining_min(req, 2, b)) return;
  auto name = rg_req_get_ascii_filename(req, b);
  if (!name) return;
  uint32_t status = 1;
  int err = RG_CMN_DRV_CAMERA_cal_capture(0, name->c_str(), &status);
  status_or_failure(b, err, static_cast<int>(status), 2, "Failed to capture calibration data");
}

// Has the same outcomes as dli_test, but the one algorithm byte is required and must be 0. A
// failed test answers 9 bytes: the status and the two 32-bit values of the record.
void serial_dli(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 1, b)) return;
  uint8_t algorithm = rg_req_get_u8(req);
  if (algorithm != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Algorithm type invalid = %d", algorithm);
    return;
  }
  RgCameraSerialDli rec{0, 0};
  uint8_t status = 0;
  int err = RG_CMN_DRV_CAMERA_serial_dli_test(0, &rec, &status);
  if (err == 0 && status == 1) {
    answer(b, 9, [&] {
      rg_rsp_put_u8(b, status);
      rg_rsp_put_u32(b, rec.v0);
      rg_rsp_put_u32(b, rec.v1);
    });
    rg_rsp_set_flags(b, kRgRspFailure);
    return;
  }
  status_or_failure(b, err, status, 2, "DLI execution failure");
}

// Answers the module string of the camera. It is the same driver call that rg_camera_load_config
// uses to build its section header, so the text returned here is what a section of the settings
// file has to quote.
void detect(RgResponseBuilder* b) {
  auto buf = rg_rsp_alloc_buffer(kCamModuleInfoSize, b);
  if (!buf) return;
  char* text = reinterpret_cast<char*>(buf.get());
  std::memset(text, 0, kCamModuleInfoSize);
  uint8_t status = 1;
  int err = RG_CMN_DRV_CAMERA_get_module_info(text, &status);
  if (!driver_ok(b, err, status, "Detect failed")) return;
  text[kCamModuleInfoSize - 1] = '\0';
  answer_string(b, text);
}

// Accepts 1 to 100; zero is refused, unlike the percentage in dli_test.
void jpeg_quality(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 1, b)) return;
  uint8_t quality = rg_req_get_u8(req);
  if (quality < 1 || quality > 100) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter,
                     "TST_CAMERA percent value invalid: %d - must be in range 1 to %d", quality,
                     100);
    return;
  }
  uint8_t status = 1;
  int err = RG_CMN_DRV_CAMERA_set_jpeg_quality(quality, &status);
  status_or_failure(b, err, status, 0, "Set JPEG quality failed");
}

// Passes 0 or 1 on to the driver as the auto focus mode; larger values are refused before the
// call.
void focus_mode(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 1, b)) return;
  uint8_t mode = rg_req_get_u8(req);
  if (mode > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter,
                     "TST_CAMERA auto focus - unknown algorithm state : %d ", mode);
    return;
  }
  uint8_t status = 1;
  int err = RG_CMN_DRV_CAMERA_set_af_mode(mode, &status);
  status_or_failure(b, err, status, 0, "Set AF failed");
}

// The position is a 16-bit field although only 0 to 100 is accepted, so the request must carry two
// bytes.
void lens_position(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 2, b)) return;
  uint16_t position = rg_req_get_u16(req);
  if (position > 100) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Lens position = %d, must be in range 0 - 100",
                     position);
    return;
  }
  uint8_t status = 1;
  int err = RG_CMN_DRV_CAMERA_set_lens_position(position, &status);
  status_or_failure(b, err, status, 0, "Set lens position failed");
}

// Needs no arguments and does not look at the request. The reply is the status, which is 0 once
// driver_ok has passed, and the 32-bit value.
void sharpness(RgResponseBuilder* b) {
  uint32_t value = 0;
  uint8_t status = 1;
  int err = RG_CMN_DRV_CAMERA_get_sharpness(&value, &status);
  if (!driver_ok(b, err, status, "Query sharpness failed")) return;
  answer(b, 5, [&] {
    rg_rsp_put_u8(b, status);
    rg_rsp_put_u32(b, value);
  });
}

void read_lens(RgResponseBuilder* b) {
  int16_t position = 0;
  uint8_t status = 1;
  int err = RG_CMN_DRV_CAMERA_get_lens_position(&position, &status);
  if (!driver_ok(b, err, status, "Read lens position failed")) return;
  // The position is signed, and the cast keeps its bits: -1 goes out as 0xFFFF, so the receiver
  // has to read the field as a signed 16-bit number.
  answer(b, 3, [&] {
    rg_rsp_put_u8(b, status);
    rg_rsp_put_u16(b, static_cast<uint16_t>(position));
  });
}

// Checks the mode and position as a working command would, so bad arguments are answered as
// invalid parameters. Good ones still end in the not-supported failure, and the position goes
// nowhere.
void aperture(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 2, b)) return;
  uint8_t mode = rg_req_get_u8(req);
  uint8_t position = rg_req_get_u8(req);
  if (mode != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter,
                     "TST_CAMERA aperture shutter setting - unknown mode : %d ", mode);
    return;
  }
  if (position > 100) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Aperture position = %d, must be in range 0 - 100",
                     position);
    return;
  }
  not_supported(b, "Set aperture failed");
}

// Strobe setting 2: action 0 and a charge level of at most 100.
bool read_charge_level(RgRequest* req, RgResponseBuilder* b, RgCameraStrobe* rec) {
  // The two bytes are read in order, action first, and a bad action returns before the level is
  // consumed. The record is written only after both have passed.
  uint8_t action = rg_req_get_u8(req);
  if (action != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter,
                     "TST_CAMERA strobe charge level - unknown action: %d ", action);
    return false;
  }
  uint8_t level = rg_req_get_u8(req);
  if (level > 100) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "TST_CAMERA strobe charge level %d invalid",
                     level);
    return false;
  }
  rec->value = action;
  rec->charge_level = level;
  return true;
}

// Strobe settings 3 and 5: on (1) or off (0).
bool read_enable(RgRequest* req, RgResponseBuilder* b, const char* what, RgCameraStrobe* rec) {
  // The caller supplies the words for the error text, since settings 3 and 5 share this check. The
  // charge level in the record is left as it was.
  uint8_t on = rg_req_get_u8(req);
  if (on > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "TST_CAMERA %s - unknown action: %d ", what, on);
    return false;
  }
  rec->value = on;
  return true;
}

// The strobe record of one setting from the request's last two bytes;
// false after answering a value out of range.
bool read_strobe(RgRequest* req, RgResponseBuilder* b, uint8_t setting, RgCameraStrobe* rec) {
  // How many of the two bytes are used depends on the setting: 0 and 2 read both, 1, 3 and 5 read
  // the first, and 4 reads neither. Settings 0 and 1 pass their bytes on without a range check.
  switch (setting) {
    case 0:
      rec->value = rg_req_get_u8(req);
      rec->charge_level = rg_req_get_u8(req);
      return true;
    case 1: rec->value = rg_req_get_u8(req); return true;
    case 2: return read_charge_level(req, b, rec);
    case 3:
    case 5:
      return read_enable(req, b, setting == 3 ? "strobe charge enable" : "strobe enable", rec);
    case 4: return true;
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter,
                       "TST_CAMERA strobe setting - unknown setting : %d ", setting);
      return false;
  }
}

void strobe(RgRequest* req, RgResponseBuilder* b) {
  // The length is 3 for every setting, so a request must pad the bytes its setting does not use.
  // This check also lets read_strobe take two bytes without checking again.
  if (!rg_req_check_remaining_equal(req, 3, b)) return;
  uint8_t setting = rg_req_get_u8(req);
  RgCameraStrobe rec{0, 0};
  if (!read_strobe(req, b, setting, &rec)) return;
  uint8_t status = 1;
  int err = RG_CMN_DRV_CAMERA_set_strobe(setting, &rec, &status);
  if (!driver_ok(b, err, status, "Set strobe failed")) return;
  if (setting == 4) {
    // Nothing fills the record for setting 4, so this reports 0.
    answer(b, 2, [&] {
      rg_rsp_put_u8(b, status);
      rg_rsp_put_u8(b, rec.value != 0 ? 1 : 0);
    });
    return;
  }
  answer_status(b, status);
}

// Forces the shutter closed (1) or releases it (0). While it is closed, this sub-command is the
// way to lift the refusal in rg_camera_command.
void mech_shutter(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 1, b)) return;
  uint8_t setting = rg_req_get_u8(req);
  rg_log("setting = %d", setting);
  if (setting > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "TST_CAMERA mech shutter - unknown setting : %d ",
                     setting);
    return;
  }
  uint8_t status = 1;
  int err = RG_CMN_DRV_CAMERA_set_mech_shutter(setting, &status);
  if (!driver_ok(b, err, status, "Set mech shutter failed")) return;
  answer_status(b, status);
  // Reached only after the driver has accepted the setting, so a failed call leaves the gate in
  // its former state.
  rg_camera_mech_shutter_forced = setting;
  rg_log("mechanical shutter setting = %d", setting);
}

void luminance(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 1, b)) return;
  uint8_t unit = rg_req_get_u8(req);
  if (unit != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter,
                     "TST_CAMERA luminance - unknown measurement unit : %d ", unit);
    return;
  }
  float value = 0;
  uint8_t status = 1;
  int err = RG_CMN_DRV_CAMERA_get_luminance(0, &value, &status);
  if (!driver_ok(b, err, status, "Get luminance measurement failed")) return;
  // The status takes one of the 5 bytes, which leaves four for the converted measurement.
  answer(b, 5, [&] {
    rg_rsp_put_u8(b, status);
    rg_float_to_fixed(b, value);
  });
}

}  // namespace

void rg_camera_report_driver_failure(RgResponseBuilder* b, int err, int status, int limit,
                                     const char* fmt, ...) {
  // Callers choose the limit by what their driver call can report as a result. With limit 2 and
  // err 0, status 1 takes this branch; with limit 0, status 1 falls through to the error text. A
  // nonzero err never counts as a result.
  if (err == 0 && status < limit) {
    answer_status(b, static_cast<uint8_t>(status));
    rg_rsp_set_flags(b, kRgRspFailure);
    return;
  }
  // The caller's message is formatted into a fixed buffer first, and vsnprintf cuts it if it is
  // too long. It then becomes the first part of a larger message, ahead of the err and status
  // numbers.
  char text[kRgErrorTextSize];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  rg_rsp_driver_failed(b, RG_CMN_DRV_CAMERA_get_error_string, "%s; driver err = %d, status = %d",
                       text, err, status);
}

// Action 0 sets the viewfinder state and action 1 reads the picture information. State 0 needs no
// further bytes, while states 1 and 2 carry media, an unused byte, width and height.
void rg_camera_enhanced_viewfinder(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  if (action == 0) {
    if (!rg_req_check_remaining_min(req, 1, b)) return;
    uint8_t state = rg_req_get_u8(req);
    uint8_t media = 0;
    // State 0 passes these all-ones sizes to the driver, as the request has none to offer. A
    // client may also send all ones itself when opening.
    uint32_t width = 0xFFFFFFFFu;
    uint32_t height = 0xFFFFFFFFu;
    if (state == 1 || state == 2) {
      // Two single bytes and two 32-bit sizes make the 10. Counting the sub-command, action and
      // state, the full payload is 13 bytes.
      if (!rg_req_check_remaining_equal(req, 10, b)) return;
      media = rg_req_get_u8(req);
      // The byte must still be read, or the width and height would start one byte too early.
      rg_req_get_u8(req);  // not used
      width = rg_req_get_u32(req);
      height = rg_req_get_u32(req);
      if (media != 0) {
        rg_rsp_set_error(b, kRgCodeInvalidParameter,
                         "TST_CAMERA enhanced viewfinder unknown media type %d", media);
        return;
      }
    } else if (state != 0) {
      rg_rsp_set_error(b, kRgCodeInvalidParameter,
                       "TST_CAMERA enhanced viewfinder unknown viewfinder state %d", state);
      return;
    }
    uint8_t status = 0;
    int err = RG_CMN_DRV_CAMERA_set_viewfinder(state, media, width, height, &status);
    status_or_failure(b, err, status, 0, "Set viewfinder failed");
    return;
  }
  if (action == 1) {
    RgCameraPictureInfo info{0, 0, 0, 0};
    uint8_t status = 0;
    int err = RG_CMN_DRV_CAMERA_get_picture_info(&info, &status);
    if (!driver_ok(b, err, status, "Get viewfinder failed")) return;
    // With sensor kind 0 the sizes are answered as 0, whatever the driver left in the record. The
    // two zero bytes after the kind bring the header to four bytes, and the whole reply to 12.
    const bool open = info.sensor_kind != 0;
    answer(b, 12, [&] {
      rg_rsp_put_u8(b, status);
      rg_rsp_put_u8(b, static_cast<uint8_t>(info.sensor_kind));
      rg_rsp_put_u8(b, 0);
      rg_rsp_put_u8(b, 0);
      rg_rsp_put_u32(b, open ? info.width : 0);
      rg_rsp_put_u32(b, open ? info.height : 0);
    });
    return;
  }
  rg_rsp_set_error(b, kRgCodeInvalidParameter, "TST_CAMERA enhanced viewfinder unknown action %d",
                   action);
}

void rg_camera_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t sub = rg_req_get_u8(req);
  rg_log("TST_CAMERA Action = %d", sub);
  // The gate stands before the switch, so even an unknown number gets the shutter message while it
  // is closed. Sub-command 100 has to pass, as it is what reopens the shutter; 101 is let through
  // as well.
  if (rg_camera_mech_shutter_forced == 1 && sub != kSubMechShutter && sub != kSubLuminance) {
    rg_rsp_set_error(
        b, kRgCodeInvalidParameter,
        "Invalid param in RIGD(TST_CAMERA)- when mech shutter is forced closed, request : %d ",
        sub);
    return;
  }
  // Functions that are given req check the length of their own arguments. Those given only b do
  // not look at the rest of the request, so extra bytes after their number are ignored.
  switch (sub) {
    case kSubCapture: capture(req, b); break;
    case kSubDli: dli_test(req, b); break;
    case kSubTestPattern: test_pattern(req, b); break;
    case kSubViewfinder: rg_camera_enhanced_viewfinder(req, b); break;
    case kSubFlash: flash(req, b); break;
    case kSubCalibration: calibration(b); break;
    case kSubMipi: mipi(req, b); break;
    case kSubWhiteBalance: white_balance(req, b); break;
    case kSubModuleQuery: module_query(b); break;
    case kSubCalCapture: cal_capture(req, b); break;
    case kSubSerialDli: serial_dli(req, b); break;
    case kSubReadReg:
      // The argument bytes are counted but not read: a request of the right length always ends in
      // the not-supported failure.
      if (rg_req_check_remaining_equal(req, 2, b)) not_supported(b, "Read reg failed");
      break;
    case kSubWriteReg:
      if (rg_req_check_remaining_equal(req, 4, b)) not_supported(b, "Write reg failed");
      break;
    case kSubDetect: detect(b); break;
    case kSubJpegQuality: jpeg_quality(req, b); break;
    case kSubFocusMode: focus_mode(req, b); break;
    case kSubLensPosition: lens_position(req, b); break;
    case kSubSharpness: sharpness(b); break;
    case kSubReadLens: read_lens(b); break;
    case kSubAperture: aperture(req, b); break;
    case kSubStrobe: strobe(req, b); break;
    case kSubLensCover: not_supported(b, "Get lens cover state failed"); break;
    case kSubMechShutter: mech_shutter(req, b); break;
    case kSubLuminance: luminance(req, b); break;
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter,
                       "Invalid parameter in RIGD(TST_CAMERA) request : %d ", sub);
      break;
  }
}

// C linkage keeps the symbol name free of C++ mangling. The function adds nothing to the command
// itself; it hands rg_camera_command to the common runner.
extern "C" void RG_TST_CAMERA_handler_main(RgRequest* req) { rg_rsp_run(req, rg_camera_command); }
