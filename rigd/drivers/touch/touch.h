// Test access to the touch panel: the touch position (from the kernel's
// input device or straight from the controller), the controller's self
// tests, raw per-channel diagnostics, the kernel driver's interrupt switch
// and its firmware-update status.
//
// The controller sits on I2C bus index 0 at 0x5B and describes itself as a
// table of typed objects; every register access names an object type and
// an offset in it. Addresses go on the bus low byte first; a read returns
// bytes from the address last written (a "pointer write").
//
// Operations return err 0 unless noted and report through a status;
// details go to the module's pending text (RG_CMN_DRV_TOUCH_SCREEN_get_error_string).
// One lock keeps operations apart: each depends on the address pointer the
// previous step left on the controller.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kRgTouchBus = 0;
inline constexpr int kRgTouchAddress = 0x5B;
inline constexpr const char* kRgTouchIrqEnable = "/sys/devices/platform/tegra-i2c.0/i2c-0/0-005b/irq_enable";
inline constexpr const char* kRgTouchUpdateStatus =
    "/sys/devices/platform/tegra-i2c.0/i2c-0/0-005b/update_status";

// Statuses.
inline constexpr uint32_t kRgTouchOk = 0;
inline constexpr uint32_t kRgTouchFailed = 2;       // position or file failure
inline constexpr uint32_t kRgTouchNotTouched = 6;   // or no event within the wait
inline constexpr uint32_t kRgTouchDiagFailed = 7;   // channel or diagnostic failure
inline constexpr uint32_t kRgTouchBadDevice = 9;
inline constexpr uint32_t kRgTouchCommFailed = 10;  // controller or self-test failure
inline constexpr uint32_t kRgTouchTestFailed = 11;  // self test failed, vendor data given

// Object types.
inline constexpr uint8_t kRgTouchObjMessages = 5;
inline constexpr uint8_t kRgTouchObjCommands = 6;
inline constexpr uint8_t kRgTouchObjPower = 7;
inline constexpr uint8_t kRgTouchObjTouch = 9;
inline constexpr uint8_t kRgTouchObjSelfTest = 25;
inline constexpr uint8_t kRgTouchObjDiag = 37;

// Self-test commands.
inline constexpr uint8_t kRgTouchTestAll = 0xFE;
inline constexpr uint8_t kRgTouchTest17 = 0x17;
inline constexpr uint8_t kRgTouchTest11 = 0x11;
inline constexpr uint8_t kRgTouchTest01 = 0x01;

inline constexpr uint32_t kRgTouchMaxChannels = 1500;
inline constexpr uint32_t kRgTouchMaxDiagBytes = 3000;  // one mode's raw data
inline constexpr uint32_t kRgTouchVendorLength = 6;
inline constexpr int kRgTouchScreenWidth = 1280;
inline constexpr int kRgTouchScreenHeight = 800;

struct RgTouchObject {
  uint8_t type;
  uint16_t start;
  uint8_t size;       // element byte + 1
  uint8_t instances;  // element byte + 1
  uint8_t report_ids;  // per instance
};

struct RgTouchLimit {
  uint16_t high;
  uint16_t low;
};

struct RgTouchChannelReport {
  uint16_t format;      // always 1
  uint16_t byte_count;  // 4 x channels
  // channels values of diagnostic mode 0x11, then channels of mode 0x10.
  uint16_t values[2 * kRgTouchMaxChannels];
};

int RG_CMN_DRV_TOUCH_SCREEN_read_position(uint32_t type, uint16_t* x, uint16_t* y, uint32_t* status);
int RG_CMN_DRV_TOUCH_SCREEN_read_pressure(uint32_t* status);
int RG_CMN_DRV_TOUCH_SCREEN_simulate_press(uint16_t x, uint16_t y, uint32_t* status);
int RG_CMN_DRV_TOUCH_SCREEN_get_channels(RgTouchChannelReport* report, uint32_t* status);
int RG_CMN_DRV_TOUCH_SCREEN_self_test_all(uint8_t count, const RgTouchLimit* limits,
                                          uint32_t* vendor_length, uint8_t vendor[6], uint32_t* status);
int RG_CMN_DRV_TOUCH_SCREEN_self_test_0x17(uint8_t count, const RgTouchLimit* limits,
                                           uint32_t* vendor_length, uint8_t vendor[6], uint32_t* status);
int RG_CMN_DRV_TOUCH_SCREEN_self_test_0x11(uint32_t* vendor_length, uint8_t vendor[6], uint32_t* status);
int RG_CMN_DRV_TOUCH_SCREEN_self_test_0x01(uint32_t* vendor_length, uint8_t vendor[6], uint32_t* status);
// Non-zero: take the controller over from the kernel driver; 0: hand it back.
int RG_CMN_DRV_TOUCH_SCREEN_set_irq(uint32_t take_over, uint32_t* status);
// 0 upgrade completed or not needed, 1 unknown, 2 failed (or no file).
int RG_CMN_DRV_TOUCH_SCREEN_get_update_status(uint32_t* status);
int RG_CMN_DRV_TOUCH_SCREEN_set_device(uint32_t device, uint32_t* status);
// With a file name err 3 (not supported); without one status 0.
int RG_CMN_DRV_TOUCH_SCREEN_download_firmware(const char* file_name, uint32_t* status);

// Internal steps, public for tests. The transfer and object calls give 0
// or -1; the self test and diagnostics give a status.
int rg_cmn_drv_touch_i2c(uint32_t write_length, const uint8_t* write_data, uint32_t read_length,
                         uint8_t* read_buffer);
int rg_cmn_drv_touch_write_object(uint8_t type, uint16_t offset, uint32_t length, const uint8_t* data);
int rg_cmn_drv_touch_find_object(uint8_t type);
int rg_cmn_drv_touch_build_object_table();
uint32_t rg_cmn_drv_touch_self_test(uint8_t command, uint8_t count, const RgTouchLimit* limits,
                                    uint32_t* vendor_length, uint8_t* vendor);
uint32_t rg_cmn_drv_touch_read_diag_data(uint8_t mode, uint8_t object_size, uint32_t channels,
                                         uint16_t object_address, RgTouchChannelReport* report);
// The object at an index of the built table, or null.
const RgTouchObject* rg_cmn_drv_touch_object_at(int index);

// How the module reaches the bus: the I2C module's write and read,
// replaced by tests with a simulated controller (null restores them).
struct RgTouchBusOps {
  int (*write)(int bus, int address, int length, const uint8_t* data, uint32_t* status);
  int (*read)(int bus, int address, int length, uint8_t* buffer, uint32_t* status);
};
void rg_cmn_drv_touch_set_bus_for_test(const RgTouchBusOps* ops);
// The fixed waits go through this; tests count them instead of sleeping.
using RgTouchSleepFn = void (*)(uint32_t microseconds);
void rg_cmn_drv_touch_set_sleep_for_test(RgTouchSleepFn fn);
// Forgets the object table.
void rg_cmn_drv_touch_reset_for_test();
