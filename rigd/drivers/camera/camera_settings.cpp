// Settings of the open camera: its parameters and its numbered debug
// attributes, control bits and debug commands.
#include <cstdio>
#include <cstring>

#include "common/rg_log.h"
#include "drivers/camera/camera.h"
#include "drivers/camera/camera_internal.h"

namespace {

using rg_camera::error;
using rg_camera::get_debug_attrib;
using rg_camera::set_debug_attrib;

constexpr const char* kNotOpen = "Viewfinder not open";

const char* const kWhiteBalance[] = {
    "auto", "incandescent", "fluorescent", "warm-fluorescent",
    "daylight", "cloudy-daylight", "twilight", "shade",
};

// Tells whether a camera is open; the caller must already hold the API mutex. Pass false where a
// closed camera is to be reported through the status alone, with the pending text left as it was.
// The caller still sets its own status.
bool open_or_note(bool with_text) {
  if (rg_camera::camera() != nullptr) return true;
  if (with_text) error("%s", kNotOpen);
  return false;
}

// A bit whose setting is "off" when the value's low byte is 1.
bool toggle_bit(int value, uint32_t bit, const char* what) {
  // Bits above the low byte are ignored and everything but 1 sets the bit: 0, 2 and 0x100 set it,
  // while 1 and 0x101 clear it.
  int action = (value & 0xFF) == 1 ? kCamBitsClear : kCamBitsSet;
  if (!rg_cmn_drv_camera_update_control_bits(action, bit)) {
    error("Failed updating %s, action = %d", what, action);
    return false;
  }
  return true;
}

}  // namespace

// Set and clear read the control attribute, change the given bits and write the whole word back,
// so the bits of other features survive: with 0x5 stored, clearing 0x4 writes 0x1. The caller must
// hold the API mutex across the call, or two updates could overwrite each other. Locking it in
// here would deadlock, because the callers in this file already own that non-recursive mutex.
bool rg_cmn_drv_camera_update_control_bits(int action, uint32_t bits) {
  rg_log("Update test pattern bit, action = %d, new_value = %x", action, bits);
  uint32_t value = 0;
  switch (action) {
    case kCamBitsSet: value = get_debug_attrib(kCamAttrControl) | bits; break;
    case kCamBitsClear: value = get_debug_attrib(kCamAttrControl) & ~bits; break;
    case kCamBitsWrite: value = bits; break;
    // An unknown action leaves before anything is written to the attribute.
    default: return false;
  }
  bool ok = set_debug_attrib(kCamAttrControl, value);
  rg_log("Finished update test pattern bit, value = %lu, is_success = %d",
         static_cast<unsigned long>(value), ok ? 1 : 0);
  return ok;
}

// The outcome is in *status, as the return value is 0 on every path: 0 means applied, 2 an unknown
// attribute or a gain out of range, and 3 no open camera or a failed attribute write. Settings
// that need a mode bit set that bit first and write the value second, so when the second write
// fails the bit stays set.
int RG_CMN_DRV_CAMERA_set_attribute(uint32_t attribute, int value, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  if (!open_or_note(true)) {
    *status = 3;
    return 0;
  }
  *status = 0;
  const uint32_t u = static_cast<uint32_t>(value);
  switch (attribute) {
    // The value is scaled by 100 before it is written, so 5 goes out as 500. The error text shows
    // the scaled number, not the caller's.
    case kCamSetExposure:
      if (!rg_cmn_drv_camera_update_control_bits(kCamBitsSet, kCamBitManualExposure)) {
        error("Failed enabling manual exposure");
        *status = 3;
      } else if (!set_debug_attrib(kCamAttrExposure, u * 100u)) {
        error("Failed setting exposure control to %d msec", static_cast<int>(u * 100u));
        *status = 3;
      }
      break;
    case kCamSetGain:
      // The product is formed in 64 bits so that a huge value can't wrap around and slip under the
      // limit. A gain of 200 becomes 2000 and passes; 201 becomes 2010 and is refused before the
      // manual exposure bit is touched.
      if (static_cast<int64_t>(value) * 10 > 2000) {
        error("Gain control value of %d not supported", static_cast<int>(u * 10u));
        *status = 2;
      } else if (!rg_cmn_drv_camera_update_control_bits(kCamBitsSet, kCamBitManualExposure)) {
        error("Failed enabling manual exposure");
        *status = 3;
      } else if (!set_debug_attrib(kCamAttrGain, u * 10u)) {
        error("Failed setting exposure gail to %d", static_cast<int>(u * 10u));
        *status = 3;
      }
      break;
    // This and the next three cases are switches, not levels: toggle_bit looks at the low byte
    // only and adds the error text itself, so just the status is left to set here.
    case kCamSetGamma:
      if (!toggle_bit(value, kCamBitGamma, "gamma control")) *status = 3;
      break;
    case kCamSetSharpening:
      if (!toggle_bit(value, kCamBitSharpening, "sharpening")) *status = 3;
      break;
    case kCamSetLensCorrection:
      if (!toggle_bit(value, kCamBitLensCorrection, "lens correction")) {
        *status = 3;
      }
      break;
    case kCamSetOpticalBlack:
      if (!toggle_bit(value, kCamBitOpticalBlack, "optical black")) {
        *status = 3;
      }
      break;
    // Targeted exposure has its own control bit, and setting it leaves the manual exposure bit as
    // it is. The value is written unscaled, unlike exposure and gain.
    case kCamSetTargetExposure:
      if (!rg_cmn_drv_camera_update_control_bits(kCamBitsSet, kCamBitTargetedExposure)) {
        error("Failed enabling targeted exposure");
        *status = 3;
      } else if (!set_debug_attrib(kCamAttrTargetExposure, u)) {
        error("Failed setting target exposure to %d", value);
        *status = 3;
      }
      break;
    // ISO relies on the same manual exposure bit as exposure and gain. No case in this switch
    // clears that bit again.
    case kCamSetIso:
      if (!rg_cmn_drv_camera_update_control_bits(kCamBitsSet, kCamBitManualExposure)) {
        error("Failed enabling manual exposure");
        *status = 3;
      } else if (!set_debug_attrib(kCamAttrIso, u)) {
        error("Failed setting ISO gain to %d", value);
        *status = 3;
      }
      break;
    default:
      error("Invalid attribute = %d", static_cast<int>(attribute));
      *status = 2;
      break;
  }
  return 0;
}

// Status starts at 1 and becomes 0 only after the camera has accepted the new parameters, so each
// early return reports failure without setting it again.
int RG_CMN_DRV_CAMERA_set_white_balance(uint32_t mode, uint32_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  *status = 1;
  if (!open_or_note(true)) return 0;
  // The bound comes from the table itself, so a name added at the end is accepted without another
  // change. The order of the table is the numbering callers use: mode 0 is "auto" and 7 is
  // "shade".
  if (mode >= sizeof kWhiteBalance / sizeof kWhiteBalance[0]) {
    error("Invalid white balance mode %d", static_cast<int>(mode));
    return 0;
  }
  const char* name = kWhiteBalance[mode];
  android::CameraParameters params = rg_camera::camera()->getParameters();
  // The list points into the local params copy and stays readable while its own key is left alone.
  const char* list = params.get("whitebalance-values");
  if (list == nullptr) {
    error("Getting supported modes failed");
    return 0;
  }
  // The camera's own list decides, so a mode that is in the table can still be refused on a camera
  // that doesn't offer it.
  if (!rg_camera::list_has_entry(list, name)) {
    error("White balance mode %s not supported, supported values = %s", name, list);
    return 0;
  }
  // This changes only the local copy. Starting from the full current set matters because
  // setParameters is handed a complete set, not a single key.
  params.set("whitebalance", name);
  android::status_t r = rg_camera::camera()->setParameters(params);
  rg_log("Set white balance mode to %s, status = %d", name, r);
  if (r != 0) {
    error("Setting parameter to value '%s' failed, andr_status = %d", name, r);
    return 0;
  }
  *status = 0;
  return 0;
}

// Modes 0, 1 and 2 stand for off, on and auto. Status is 0 on success and 1 for every failure,
// with the pending text telling them apart.
int RG_CMN_DRV_CAMERA_set_flash_mode(uint32_t mode, int strobe_power, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  *status = 0;
  if (!open_or_note(true)) {
    *status = 1;
    return 0;
  }
  android::CameraParameters params = rg_camera::camera()->getParameters();
  const char* list = params.get("flash-mode-values");
  if (list == nullptr) {
    error("Unable to get flash mode");
    *status = 1;
    return 0;
  }
  const char* const names[] = {"off", "on", "auto"};
  // The range test has to come first, since it keeps names[mode] inside the three entries.
  if (mode > 2 || !rg_camera::list_has_entry(list, names[mode])) {
    error("Failed to set flash mode to %d, supported modes: %s", static_cast<int>(mode), list);
    *status = 1;
    return 0;
  }
  params.set("flash-mode", names[mode]);
  android::status_t r = rg_camera::camera()->setParameters(params);
  if (r != 0) {
    error("Failed to set parameters, status = %d", r);
    *status = 1;
    return 0;
  }
  // Strobe power is written only for on and auto, after the camera has taken the mode. If this
  // write fails, status is 1 although the new flash mode is already in force. With mode 0 the
  // strobe_power argument is ignored.
  if (mode != 0 && !set_debug_attrib(kCamAttrStrobePower, static_cast<uint32_t>(strobe_power))) {
    error("Failed to set strobe power to %d", strobe_power);
    *status = 1;
  }
  return 0;
}

// Reads the mode back from the parameters and the power from the debug attribute. Which outputs
// are written depends on the mode, so callers should set both beforehand.
int RG_CMN_DRV_CAMERA_get_flash_mode(uint32_t* mode, uint32_t* strobe_power, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  *status = 0;
  if (!open_or_note(true)) {
    *status = 1;
    return 0;
  }
  rg_log("Get camera parameters");
  android::CameraParameters params = rg_camera::camera()->getParameters();
  const char* value = params.get("flash-mode");
  if (value == nullptr) {
    error("Unable to get flash mode");
    *status = 1;
    return 0;
  }
  rg_log("Flash mode = %s", value);
  // With the flash off, *strobe_power is left untouched.
  if (std::strcmp(value, "off") == 0) {
    *mode = 0;
    return 0;
  }
  rg_log("Get strobe power level");
  *strobe_power = get_debug_attrib(kCamAttrStrobePower);
  if (std::strcmp(value, "auto") == 0) {
    *mode = 2;
  } else if (std::strcmp(value, "on") == 0) {
    *mode = 1;
  } else {
    // Here *strobe_power has been written but *mode has not.
    error("Unknown flash mode of '%s'", value);
    *status = 1;
  }
  return 0;
}

// Switches between fixed focus (0) and auto focus (1), and in auto focus also runs one focus pass.
// Status 1 means no open camera and 128 covers every other failure.
int RG_CMN_DRV_CAMERA_set_af_mode(uint32_t mode, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  // Starts the deadline before the parameter calls, so their time counts against any callback wait
  // of the focus pass below. Without it, such a wait would end by the deadline of an earlier
  // operation.
  rg_camera::start_operation_clock();
  *status = 0;
  if (!open_or_note(true)) {
    *status = 1;
    return 0;
  }
  constexpr uint8_t kFailed = 128;
  android::CameraParameters params = rg_camera::camera()->getParameters();
  const char* list = params.get("focus-mode-values");
  if (list == nullptr) {
    error("Unable to get support af modes");
    *status = kFailed;
    return 0;
  }
  const char* const names[] = {"fixed", "auto"};
  // As with the flash, the range test guards the array index and must stay on the left.
  if (mode > 1 || !rg_camera::list_has_entry(list, names[mode])) {
    error("Failed to set af mode to %d, supported modes: %s", static_cast<int>(mode), list);
    *status = kFailed;
    return 0;
  }
  params.set("focus-mode", names[mode]);
  const bool automatic = mode == 1;
  // The order differs by direction. Lens position access is switched off before auto focus is
  // requested, and switched on only after the camera has accepted fixed focus. The attribute is
  // what set_lens_position checks, so that call is refused once auto focus has been selected.
  if (automatic && !set_debug_attrib(kCamAttrLensEnable, 0)) {
    error("Failed disabling set/get lens position");
    *status = kFailed;
    return 0;
  }
  android::status_t r = rg_camera::camera()->setParameters(params);
  if (r != 0) {
    error("Failed to set parameters, status = %d", r);
    *status = kFailed;
    return 0;
  }
  if (automatic) {
    // A failed focus pass gives status 128, yet the camera stays in auto mode, because the
    // parameters were accepted above.
    if (!RG_CMN_DRV_CAMERA_auto_focus()) {
      error("Failed to focus");
      *status = kFailed;
    }
  } else if (!set_debug_attrib(kCamAttrLensEnable, 1)) {
    error("Failed enabling set/get lens position");
    *status = kFailed;
  }
  return 0;
}

// The quality goes into the parameters as decimal text with no range check here, so whether a
// number is acceptable is for the camera to decide. A refusal leaves status at 1.
int RG_CMN_DRV_CAMERA_set_jpeg_quality(int quality, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  *status = 1;
  if (!open_or_note(true)) return 0;
  android::CameraParameters params = rg_camera::camera()->getParameters();
  params.set("jpeg-quality", quality);
  android::status_t r = rg_camera::camera()->setParameters(params);
  rg_log("Setting JPEG Quality to %d, status = %d", quality, r);
  if (r != 0) {
    error("Setting parameter failed, andr_status = %d", r);
    return 0;
  }
  *status = 0;
  return 0;
}

// Status is 0 even without an open camera. Callers tell the two apart by sensor_kind, which stays
// 0 when nothing is open and is 1 or 2 otherwise.
int RG_CMN_DRV_CAMERA_get_picture_info(RgCameraPictureInfo* info, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  *status = 0;
  *info = RgCameraPictureInfo{0, 0, 0, 0};
  if (rg_camera::camera() == nullptr) return 0;
  android::CameraParameters params = rg_camera::camera()->getParameters();
  int w = 0;
  int h = 0;
  params.getPictureSize(&w, &h);
  android::NvOmxCamera* v = rg_camera::vendor();
  // Kind 2 needs a vendor extension that reports a nonzero sensor id. A camera without the
  // extension counts as kind 1, the same as sensor id 0.
  info->sensor_kind = (v != nullptr && v->getSensorId() != 0) ? 2 : 1;
  info->reserved = 0;
  info->width = static_cast<uint32_t>(w);
  info->height = static_cast<uint32_t>(h);
  return 0;
}

// Translates the caller's setting into the driver's numbers, which run the other way: 1 is written
// as 0, and 0 is written as 2. Other settings are refused before the attribute is touched.
int RG_CMN_DRV_CAMERA_set_mech_shutter(int setting, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  *status = 1;
  if (!open_or_note(true)) return 0;
  rg_log("user mech shutter setting = %d", setting);
  uint32_t mapped = 0;
  if (setting == 1) {
    mapped = 0;
  } else if (setting == 0) {
    mapped = 2;
  } else {
    error("Invalid setting %d, not supported", setting);
    return 0;
  }
  rg_log("HAL mech shutter setting = %d", static_cast<int>(mapped));
  bool ok = set_debug_attrib(kCamAttrMechShutter, mapped);
  rg_log("mech shutter SetDebugAttrib is_success = %d", ok ? 1 : 0);
  if (!ok) {
    error("Failed setting ME Shutter Control");
    return 0;
  }
  *status = 0;
  return 0;
}

// Packs the request into one attribute word: the setting in the lowest byte, the value in bits 8
// to 15 and, for setting 2, the charge level from bit 16 up. Setting 1 with value 0x20 gives
// 0x2001.
int RG_CMN_DRV_CAMERA_set_strobe(uint32_t setting, RgCameraStrobe* strobe, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  *status = 1;
  if (!open_or_note(true)) return 0;
  rg_log("strobe setting       = 0x%x", setting);
  rg_log("***** hal_param w/setting = 0x%x", setting);
  uint32_t word = setting;
  // Read for every setting, so strobe must point to a valid structure even for setting 4, which
  // uses nothing from it.
  const uint32_t value = strobe->value;
  switch (setting) {
    case 1:
      word |= (value & 0xFFu) << 8;
      rg_log("strobe setting data quench level = 0x%x", value);
      break;
    case 2:
      // Only action 0 gets through, so the value byte of the word is zero for this setting. A
      // charge level of 5 gives 0x50002.
      if (value != 0) {
        rg_log("Invalid strobe charge level action = %d", static_cast<int>(value));
        error("Invalid strobe charge level action = %d not supported", static_cast<int>(value));
        return 0;
      }
      word |= (value & 0xFFu) << 8 | static_cast<uint32_t>(strobe->charge_level) << 16;
      rg_log("strobe setting data charge level action = 0x%x", value);
      rg_log("strobe setting data charge level charge level = 0x%x", strobe->charge_level);
      break;
    // Setting 3 with value 1 gives 0x103. As for setting 1, only the low byte of the value is
    // sent.
    case 3:
      word |= (value & 0xFFu) << 8;
      rg_log("strobe setting data set charge enable/disable = 0x%x", value);
      break;
    // Setting 4 carries no data, so the word is just 4.
    case 4:
      break;
    default:
      error("Invalid setting = %d not supported", static_cast<int>(setting));
      return 0;
  }
  rg_log("******* Strobe HAL param = 0x%x", word);
  bool ok = set_debug_attrib(kCamAttrStrobe, word);
  rg_log("Strobe setting SetDebugAttrib is_success = %d", ok ? 1 : 0);
  if (!ok) {
    error("Failed setting Strobe");
    return 0;
  }
  *status = 0;
  return 0;
}

// A closed camera gives status 1 and adds no text. *position is written only when status is 0.
int RG_CMN_DRV_CAMERA_get_lens_position(int16_t* position, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  *status = 1;
  if (!open_or_note(false)) return 0;
  uint32_t v = get_debug_attrib(kCamAttrLensPosition);
  rg_log("Got lens position, value = %d", static_cast<int>(v));
  // The comparison is unsigned, so a negative number from the driver, such as -1 read as
  // 0xFFFFFFFF, is also caught here. The accepted range is 0 to 100, which fits the 16-bit output.
  if (v > 100) {
    error("Read unknown lens position %d", static_cast<int>(v));
    *status = 2;
    return 0;
  }
  *position = static_cast<int16_t>(v);
  *status = 0;
  return 0;
}

// Works only while lens access is enabled, which set_af_mode does on selecting fixed focus. Status
// 3 means that step is missing, 2 that the write failed and 1 that no camera is open.
int RG_CMN_DRV_CAMERA_set_lens_position(int position, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  *status = 1;
  if (!open_or_note(false)) return 0;
  // The state is read from the driver on each call instead of being remembered here, so it also
  // reflects changes made elsewhere through the attribute.
  uint32_t enabled = get_debug_attrib(kCamAttrLensEnable);
  if (enabled != 1) {
    error("AF not disabled, en_lens_pos = %lu", static_cast<unsigned long>(enabled));
    *status = 3;
    return 0;
  }
  rg_log("Attempting to set lens position to %d", position);
  if (!set_debug_attrib(kCamAttrLensPosition, static_cast<uint32_t>(position))) {
    error("Failed setting lens position to %d", position);
    *status = 2;
    return 0;
  }
  *status = 0;
  return 0;
}

int RG_CMN_DRV_CAMERA_get_sharpness(uint32_t* value, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  *status = 1;
  if (!open_or_note(false)) return 0;
  *value = get_debug_attrib(kCamAttrSharpness);
  rg_log("Sharpness value = %lu", static_cast<unsigned long>(*value));
  *status = 0;
  return 0;
}

// There is no status argument, so *value carries everything: 7 for no open camera, otherwise the
// driver's number reduced to three results. 0 stays 0, 1 and 2 become 1, and 3 or more becomes 2.
int RG_CMN_DRV_CAMERA_get_cal_status(uint32_t* value) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  if (!open_or_note(true)) {
    *value = 7;
    return 0;
  }
  uint32_t v = get_debug_attrib(kCamAttrCalibration);
  rg_log("Calibration Status from driver = %lu", static_cast<unsigned long>(v));
  *value = v == 0 ? 0 : (v <= 2 ? 1 : 2);
  return 0;
}

// Only unit 0 is supported. The attribute's 32 bits are taken as a signed number before the
// conversion to float, so 0xFFFFFFFF comes out as -1 and not as about 4.29 billion.
int RG_CMN_DRV_CAMERA_get_luminance(uint32_t unit, float* value, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  *status = 1;
  if (!open_or_note(true)) return 0;
  if (unit != 0) {
    error("Invalid format %d, not supported", static_cast<int>(unit));
    return 0;
  }
  *value = static_cast<float>(static_cast<int32_t>(get_debug_attrib(kCamAttrLuminance)));
  *status = 0;
  return 0;
}

// The buffer must hold kCamModuleInfoSize bytes, because that size is passed on and its last byte
// is written here.
int RG_CMN_DRV_CAMERA_get_module_info(char* buffer, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  *status = 1;
  if (!open_or_note(true)) return 0;
  android::NvOmxCamera* v = rg_camera::vendor();
  if (v == nullptr || !v->GetModuleInfo(buffer, kCamModuleInfoSize)) {
    error("Failed getting module info");
    return 0;
  }
  // Ends the text even if the vendor call filled the whole buffer. Shorter text keeps its own
  // terminator.
  buffer[kCamModuleInfoSize - 1] = '\0';
  *status = 0;
  return 0;
}

// With no open camera this returns 4 and leaves *status unwritten, so callers must check the
// return value before reading the status. The buffer must hold kCamDebugStringSize bytes.
int RG_CMN_DRV_CAMERA_get_string(char* buffer, uint32_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  if (!open_or_note(true)) return 4;
  *status = 1;
  android::NvOmxCamera* v = rg_camera::vendor();
  if (v == nullptr || !v->GetDebugString(buffer, kCamDebugStringSize)) {
    error("Failed getting string");
    return 0;
  }
  buffer[kCamDebugStringSize - 1] = '\0';
  *status = 0;
  return 0;
}

// Only action 0 sets the test pattern bit; other actions change nothing and report status 0. The
// unnamed second argument is ignored. Status 4 marks a failed write, 1 no open camera.
int RG_CMN_DRV_CAMERA_load_test_pattern(int action, int, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  rg_log("Initiating test pattern load\n");
  *status = 1;
  if (!open_or_note(false)) {
    rg_log("No viewfinder to load test pattern");
    return 0;
  }
  *status = 0;
  if (action == 0 && !rg_cmn_drv_camera_update_control_bits(kCamBitsSet, kCamBitTestPattern)) {
    error("Failed to set test pattern bits %x", kCamBitTestPattern);
    *status = 4;
  }
  return 0;
}

// Writes the entire control word as 0 instead of clearing one bit, so manual exposure, targeted
// exposure and the other control bits go off together with the test pattern.
int RG_CMN_DRV_CAMERA_clear_test_pattern(uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  *status = 1;
  if (!open_or_note(false)) return 0;
  *status = rg_cmn_drv_camera_update_control_bits(kCamBitsWrite, 0) ? 0 : 4;
  return 0;
}

namespace {

// Shared by the read (1) and reset (0) calls below. It takes the API mutex itself, so the wrappers
// must not hold it.
int mipi(uint32_t read, uint32_t counters[3], uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  *status = 1;
  if (rg_camera::camera() == nullptr) {
    error("viewfinder is not opened for get mipi counters");
    return 0;
  }
  if (!rg_camera::debug_command(kCamCmdMipi, &read, counters)) {
    error("Get MIPI frame counters failed");
    return 0;
  }
  *status = 0;
  return 0;
}

}  // namespace

int RG_CMN_DRV_CAMERA_get_mipi_counters(uint32_t* c0, uint32_t* c1, uint32_t* c2, uint8_t* status) {
  uint32_t counters[3] = {0, 0, 0};
  int err = mipi(1, counters, status);
  // The caller's counters are copied only on success and keep their old contents otherwise.
  if (*status == 0) {
    *c0 = counters[0];
    *c1 = counters[1];
    *c2 = counters[2];
  }
  return err;
}

int RG_CMN_DRV_CAMERA_reset_mipi_counters(uint8_t* status) {
  // The command takes an output buffer in both directions; for a reset its contents are dropped.
  uint32_t counters[3] = {0, 0, 0};
  return mipi(0, counters, status);
}

// Algorithm 0 is refused with return value 1 and *status unwritten. Otherwise the return value is
// 0 and status tells the result: 0 passed, 1 mismatch, 2 command failed, 10 no open camera.
int RG_CMN_DRV_CAMERA_dli_test(uint8_t pattern, int algorithm, RgCameraDli* result, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  if (algorithm == 0) {
    error("Normal DLI algorithm not supported");
    return 1;
  }
  if (rg_camera::camera() == nullptr) {
    *status = 10;
    return 0;
  }
  uint16_t w[3] = {0, 0, 0};
  if (!rg_camera::debug_command(kCamCmdDli, &pattern, w)) {
    error("DLI test failed to execute");
    *status = 2;
    return 0;
  }
  // A pass is all three words with every bit set. The result structure is then left unwritten, so
  // read it only when status is 1.
  if (w[0] == 0xFFFF && w[1] == 0xFFFF && w[2] == 0xFFFF) {
    *status = 0;
    return 0;
  }
  *status = 1;
  // The upper halves are filled with ones so that only failing bits show up as zeros: a word of
  // 0xFFFE is reported as 0xFFFFFFFE.
  result->w2 = 0xFFFF0000u | w[2];
  result->w0 = 0xFFFF0000u | w[0];
  result->w1 = 0xFFFF0000u | w[1];
  return 0;
}

// The reverse of dli_test: here only algorithm 0 is accepted, and others return 1 with *status
// unwritten. Status 3 covers both a closed camera and a failed command.
int RG_CMN_DRV_CAMERA_serial_dli_test(int algorithm, RgCameraSerialDli* result, uint8_t* status) {
  std::lock_guard<std::mutex> api(rg_camera::api_mutex());
  if (algorithm != 0) {
    error("Invalid algo specified");
    return 1;
  }
  if (rg_camera::camera() == nullptr) {
    *status = 3;
    return 0;
  }
  uint32_t input = static_cast<uint32_t>(algorithm);
  uint32_t out[2] = {0, 0};
  if (!rg_camera::debug_command(kCamCmdSerialDli, &input, out)) {
    error("Serial DLI test failed to execute");
    *status = 3;
    return 0;
  }
  // The second word alone decides the outcome. The first is passed on only with a failure, and on
  // a pass the result is not written.
  if (out[1] == 0) {
    *status = 0;
    return 0;
  }
  *status = 1;
  result->v0 = out[0];
  result->v1 = out[1];
  return 0;
}
