// Battery gas gauge, charger and dock state as the kernel publishes them in
// sysfs. Read-only.
//
// Battery and charger failures share the BATT pending text, the dock has
// its own (RG_CMN_DRV_BATT_get_error_string, RG_CMN_DRV_DOCK_get_error_string).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kChargerOnlineFile = "/sys/class/power_supply/ac/online";
inline constexpr const char* kDockStateFile = "/sys/class/switch/dock/state";

// Gas-gauge elements.
enum RgBattElement : uint32_t {
  kBattCapacity = 0,
  kBattCurrentAvg = 1,
  kBattCurrentNow = 2,
  kBattCycleCount = 3,
  kBattTemp = 4,
  kBattVoltageNow = 5,
  kBattElementCount = 6,
};

inline constexpr uint32_t kBattElementNotSupported = 1;
inline constexpr uint32_t kBattFileFailed = 7;
inline constexpr uint32_t kChargerFailed = 6;
inline constexpr uint32_t kDockFailed = 1;
inline constexpr uint32_t kDockUnknownState = 2;

// Dock types.
inline constexpr uint8_t kDockNone = 0;
inline constexpr uint8_t kDockDesk = 1;
inline constexpr uint8_t kDockCar = 2;

// err 0; status 0 ok, 1 element not supported, 7 file not readable.
int RG_CMN_DRV_BATT_read(uint32_t element, int32_t* value, uint32_t* status);
// err 0; status 0 with state 0 (no charger) or 1, or 6 on failure.
int RG_CMN_DRV_CHARGER_get_state(uint32_t* state, uint32_t* status);
// Not supported on this handset: err 3, status 2.
int RG_CMN_DRV_CHARGER_set_state(uint32_t target, uint32_t* status);
// err 0 (1 for a missing pointer); status 0 ok, 1 unreadable, 2 unknown state.
int RG_CMN_DRV_DOCK_get_state(uint8_t* state, uint32_t* status);

// Not supported on this handset: err 3, status untouched.
int RG_CMN_DRV_BATT_read_element(uint32_t element, uint8_t* buf, size_t len, uint32_t* status);
int RG_CMN_DRV_BATT_write_element(uint32_t element, uint8_t format, uint16_t parameter,
                                  const uint8_t* data, size_t len, uint32_t* status);
int RG_CMN_DRV_CHARGER_detect_tta(uint32_t* state, uint32_t* status);
