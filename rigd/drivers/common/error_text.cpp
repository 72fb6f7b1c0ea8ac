/*
 * Stores one pending error text per module and hands it over once. Setters format into the
 * module's slot, appending while a text is pending; a getter copies the text out and empties the
 * slot, so the next set starts afresh. Both sides find the slot through the same lookup and hold
 * its lock for the whole operation.
 */
#include "drivers/common/error_text.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "drivers/common/driver_status.h"
#include "common/rg_log.h"

namespace {

// Room left for "; " plus at least one character after a pending text of
// length L is 999 - L; two or less means the text is full.
constexpr size_t kMaxChars = kRgDrvErrorTextSize - 1;
constexpr size_t kFullRemaining = 2;

// The lock guards both fields. The flag, not the text's length, decides between set and append, so
// a message that formats to nothing still counts as pending.
struct Slot {
  std::mutex mu;
  bool pending = false;
  char text[kRgDrvErrorTextSize] = {};
};

Slot& slot(RgDrvModule module) {
  static Slot slots[static_cast<size_t>(RgDrvModule::kCount)];
  // A value outside the enum (only a cast can make one) gets a slot of its
  // own that no getter reads, never another module's.
  static Slot stray;
  // A negative value turns into a huge index here, so the single upper-bound test catches it too.
  size_t i = static_cast<size_t>(module);
  return i < static_cast<size_t>(RgDrvModule::kCount) ? slots[i] : stray;
}

}  // namespace

int RG_CMN_DRV_not_supported() { return kRgDrvErrNotSupported; }

// Only one of the two formatting calls runs per invocation, which matters because a va_list cannot
// be reused once consumed.
void rg_cmn_drv_vset_error_string(RgDrvModule module, const char* fmt, va_list ap) {
  Slot& s = slot(module);
  std::lock_guard lock(s.mu);
  if (!s.pending) {
    std::memset(s.text, 0, sizeof s.text);
    std::vsnprintf(s.text, sizeof s.text, fmt, ap);
    s.pending = true;
    rg_log_error("Driver error string set to: %s", s.text);
    return;
  }
  size_t used = std::strlen(s.text);
  // For a pending text of 100 characters this is 899: the separator takes offsets 100 and 101, and
  // the new text gets 897 bytes from offset 102, terminator included.
  size_t remaining = kMaxChars - used;
  rg_log("Length of old error string= %d, remainging size = %d", static_cast<int>(used),
             static_cast<int>(remaining));
  if (remaining <= kFullRemaining) return;
  // This overwrites the old terminator; the formatting call below writes the new one.
  s.text[used] = ';';
  s.text[used + 1] = ' ';
  // The appended text and its terminator take at most 997 - L bytes.
  std::vsnprintf(s.text + used + 2, remaining - 2, fmt, ap);
  rg_log_error("Combined Driver error string set to: %s", s.text);
}

void rg_cmn_drv_set_error_string(RgDrvModule module, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rg_cmn_drv_vset_error_string(module, fmt, ap);
  va_end(ap);
}

// The slot is emptied even when buf is null or len is 0, so such a call discards the text.
// Characters cut off by a small buffer are lost as well: with len 10, a text of 25 characters
// yields its first 9.
int rg_cmn_drv_take_error_string(size_t len, char* buf, RgDrvModule module) {
  Slot& s = slot(module);
  std::lock_guard lock(s.mu);
  if (buf != nullptr && len > 0) {
    std::memset(buf, 0, len);
    if (s.pending) {
      size_t n = std::strlen(s.text);
      // Leaves the last byte of buf at the zero written above, which terminates the copy.
      if (n > len - 1) n = len - 1;
      std::memcpy(buf, s.text, n);
    }
  }
  s.pending = false;
  std::memset(s.text, 0, sizeof s.text);
  return 0;
}

// The getter type has no module parameter, so each module needs its own function with the module
// fixed inside.
#define RG_DEFINE_ERROR_GETTER(name, module)                       \
  int name(size_t len, char* buf) {                                \
    return rg_cmn_drv_take_error_string(len, buf, RgDrvModule::module); \
  }

RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_LEDS_get_error_string, kLeds)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_CAMERA_get_error_string, kCamera)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_ACCEL_get_error_string, kAccel)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_AUDIO_get_error_string, kAudio)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_BARO_get_error_string, kBaro)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_BATT_get_error_string, kBatt)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_DOCK_get_error_string, kDock)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_GPS_get_error_string, kGps)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_GYRO_get_error_string, kGyro)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_HDMI_get_error_string, kHdmi)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_INVM_get_error_string, kInvm)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_MAG_get_error_string, kMag)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_PDB_get_error_string, kPdb)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_PKI_get_error_string, kPki)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_POWER_OFF_get_error_string, kPowerOff)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_GPIO_get_error_string, kGpio)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_RESTART_get_error_string, kRestart)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_RTCC_get_error_string, kRtcc)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_TOUCH_SCREEN_get_error_string, kTouchScreen)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_TV_OUT_get_error_string, kTvOut)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_ELEM_get_error_string, kElem)
RG_DEFINE_ERROR_GETTER(RG_CMN_DRV_VERIFY_EFUSE_get_error_string, kVerifyEfuse)
RG_DEFINE_ERROR_GETTER(RG_VERIFY_get_error_string, kVerify)

#undef RG_DEFINE_ERROR_GETTER
