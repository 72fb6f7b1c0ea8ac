// The phone's lights: keyboard and LCD backlights, camera torch and flash,
// and the numbered LEDs whose wiring comes from the LED map file.
//
// A mapped LED is driven through one (single-colour) or three (tri-colour)
// control methods: a sysfs brightness file, a GPIO or a masked PWRIC
// register write. Failures leave the module's pending text, taken through
// RG_CMN_DRV_LEDS_get_error_string (drivers/common/error_text.h).
#pragma once

#include <cstdint>

// The map file, looked for in this order.
inline constexpr const char* kLedsMapFile = "/data/local/k9t/rigd_leds.cfg";
inline constexpr const char* kLedsMapFileSystem = "/system/etc/halvorin/k9t/rigd_leds.cfg";

inline constexpr const char* kLedsKeyboardBacklight = "/sys/class/leds/keyboard-backlight/brightness";
inline constexpr const char* kLedsLcdBacklight = "/sys/class/leds/lcd-backlight/brightness";
inline constexpr const char* kLedsTorch = "/sys/class/leds/torch/brightness";
inline constexpr const char* kLedsFlash = "/sys/class/leds/flash/brightness";
inline constexpr const char* kLedsFlashGpio = "/sys/class/gpio/gpio220/value";
inline constexpr const char* kLedsChargerGpio = "/sys/class/gpio/gpio168/value";

// LED types callers pass.
inline constexpr uint32_t kLedKeyboardBacklight = 0;
inline constexpr uint32_t kLedLcdBacklight = 1;
inline constexpr uint32_t kLedCamera = 7;
inline constexpr uint32_t kLedNoEffect = 23;

// Kinds of enable.
inline constexpr int kLedEnablePlain = 0;
inline constexpr int kLedEnableCamera = 1;
inline constexpr int kLedEnableColorComb = 2;

// Control methods of a map entry.
enum RgLedMethod : uint32_t {
  kLedMethodNone = 0,
  kLedMethodPwricChargerLed = 1,  // PWRIC_CHRG_LED_EN
  kLedMethodRed = 2,
  kLedMethodGreen = 3,
  kLedMethodBlue = 4,
  kLedMethodButtonBacklight = 5,
  kLedMethodKeyboardBacklight = 6,
  kLedMethodKeyboard1Backlight = 7,
  kLedMethodKeyboard2Backlight = 8,
  kLedMethodChargerGpio = 9,         // HW_CHARGER
  kLedMethodPwricNotification = 10,  // PWRIC_NOTIFICATION_LED
  kLedMethodCount = 11,
};

inline constexpr int kLedsMaxMapEntries = 16;
inline constexpr int kLedOn = 255;
inline constexpr int kLedOff = 0;

struct RgLedMapEntry {
  uint8_t led_id;
  uint8_t method_count;  // 1 single-colour, 3 tri-colour
  uint32_t method[3];
};

// err 0; status 0 ok, 1 failure, 3 invalid camera flash mode.
int RG_CMN_DRV_LEDS_enable_led(uint32_t led_type, int kind, uint32_t config, uint32_t* status);
// err 0; status 0 ok, 1 failure, 2 type not supported.
int RG_CMN_DRV_LEDS_disable_led(uint32_t led_type, uint32_t* status);

// True for the types the map file describes (0x0a-0x0c, 0x20-0x29).
bool rg_cmn_drv_leds_is_mapped_type(uint32_t led_type);

// Loads the map when none is installed, then looks the id up: 1 found, 0 not.
int rg_cmn_drv_leds_get_map_entry(uint32_t led_id, RgLedMapEntry* out);
// 0 ok, 1 failure.
int rg_cmn_drv_leds_set_method(uint32_t method, int value);
// Writes value as decimal text to a brightness file: 0 written, 1 failed.
int rg_cmn_drv_set_leds_state(const char* path, int value);
// Type 0 keyboard backlight, 1 LCD backlight: 0 or 1; 2 for another type.
int rg_cmn_drv_set_leds_others(uint32_t led_type, int value);
int rg_cmn_drv_set_torch(int value);
int rg_cmn_drv_set_flash(int value);
int rg_cmn_drv_set_charger_led(int value);
int rg_cmn_drv_leds_write_pwric(int value);

// Forgets the installed map, so the next lookup reads the file again.
void rg_cmn_drv_leds_reset_map_for_test();
