// The pending error text of each driver module.
//
// A failing operation leaves a text for the handler that called it; texts
// set while one is pending are appended after "; ", and the handler takes
// the whole text (copied out and cleared) through the module's getter,
// which it hands to the response builder. Handlers and driver threads run
// at once, so every slot is guarded by its own lock.
//
//   rg_cmn_drv_set_error_string(RgDrvModule::kGps, "open %s failed", path);
//   ... handler: rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_GPS_get_error_string, ...);
#pragma once

#include <cstdarg>
#include <cstddef>

// The size of a pending text buffer and of the buffer a getter is called
// with. A text holds at most 999 characters.
inline constexpr size_t kRgDrvErrorTextSize = 1000;

// Copies the module's pending text into buf and clears it; 0 always.
using RgErrorStringGetter = int (*)(size_t len, char* buf);

// The modules that keep a pending text.
enum class RgDrvModule {
  kLeds,
  kCamera,
  kAccel,
  kAudio,
  kBaro,
  kBatt,
  kDock,
  kGps,
  kGyro,
  kHdmi,
  kInvm,
  kMag,
  kPdb,
  kPki,
  kPowerOff,
  kGpio,
  kRestart,
  kRtcc,
  kTouchScreen,
  kTvOut,
  kElem,
  kVerifyEfuse,
  kVerify,  // the file-verification command keeps its text the same way
  kCount,
};

// Sets the module's text, or appends "; " and this one when a text is
// pending. A text that does not fit is cut; once the pending text is 997
// characters or longer, new texts are dropped until it is taken.
void rg_cmn_drv_set_error_string(RgDrvModule module, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
void rg_cmn_drv_vset_error_string(RgDrvModule module, const char* fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));

// Copies the pending text into buf (at most len - 1 characters, always
// terminated, the rest of buf zeroed), clears it and returns 0. With no
// pending text buf becomes the empty string.
int rg_cmn_drv_take_error_string(size_t len, char* buf, RgDrvModule module);

// The getters, one per module.
int RG_CMN_DRV_LEDS_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_CAMERA_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_ACCEL_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_AUDIO_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_BARO_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_BATT_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_DOCK_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_GPS_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_GYRO_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_HDMI_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_INVM_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_MAG_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_PDB_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_PKI_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_POWER_OFF_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_GPIO_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_RESTART_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_RTCC_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_TOUCH_SCREEN_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_TV_OUT_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_ELEM_get_error_string(size_t len, char* buf);
int RG_CMN_DRV_VERIFY_EFUSE_get_error_string(size_t len, char* buf);
int RG_VERIFY_get_error_string(size_t len, char* buf);
