// The handset's motion and environment sensors for the sensor commands:
// accelerometer (KXTF9 on I2C), ambient light (MAX9635 on I2C, or one
// reading through the sensors hardware module), barometer, gyroscope
// (L3G4200D) and magnetometer.
//
// Operations follow the driver convention: err 0 and a status through the
// last argument. The accelerometer, barometer, gyroscope and magnetometer
// keep pending texts (getters in error_text.h); the light sensor only logs.
#pragma once

#include <cstdint>

#include "drivers/common/error_text.h"

// Accelerometer: bus index 4 (adapter 3), address 0x0F; interrupt GPIO 171.
inline constexpr int kAccelBus = 4;
inline constexpr int kAccelAddress = 0x0F;
inline constexpr const char* kAccelIrqGpio = "/sys/class/gpio/gpio171/value";

int RG_CMN_DRV_ACCEL_query_xyz(int16_t* x, int16_t* y, int16_t* z, uint32_t* status);
int RG_CMN_DRV_ACCEL_set_mode(uint32_t mode, uint32_t* status);
int RG_CMN_DRV_ACCEL_test_interrupt(uint32_t* status);

// The chip's steps; 1 done, 0 failed with the text in `slot`.
int rg_cmn_drv_kxtf9_write(int length, const uint8_t* bytes, RgDrvModule slot);
int rg_cmn_drv_kxtf9_read_reg(uint8_t reg, int length, uint8_t* buffer, RgDrvModule slot);
int rg_cmn_drv_kxtf9_reset(RgDrvModule slot);
// Deactivates the platform's accelerometer and resets the chip once per
// process; returns the init flag.
int rg_cmn_drv_kxtf9_init(RgDrvModule slot);
int rg_cmn_drv_kxtf9_test_interrupt_state(int expected, RgDrvModule slot);
// Tests start each case from a fresh process's state.
void rg_cmn_drv_kxtf9_forget_init();

// Switches the first listed sensor of `type` off in the sensors module:
// 1 done, 0 failed (logged).
int rg_cmn_drv_sensors_hal_disable(int type);

// Ambient light: only channel 0x0030. Status 0 value written, 1 channel not
// supported, 6 failure.
inline constexpr uint32_t kAlsChannel = 0x0030;
inline constexpr int kAlsBus = 0;
inline constexpr int kAlsAddress = 0x4B;
inline constexpr const char* kAlsIrqGpio = "/sys/class/gpio/gpio169/value";
inline constexpr const char* kAlsNode = "/dev/max9635";
inline constexpr unsigned long kAlsIoctlSetEnable = 0x4001A301;
inline constexpr uint32_t kAlsNotSupported = 1;
inline constexpr uint32_t kAlsFailed = 6;

int RG_CMN_DRV_ALS_read_channel(uint32_t channel, uint32_t* value, uint32_t* status);
int rg_cmn_drv_als_read_reg(uint8_t reg, uint8_t* byte);
int rg_cmn_drv_als_write_reg(const uint8_t bytes[2]);
// The reported value of the light registers 3 (high) and 4 (low).
uint32_t rg_cmn_drv_als_value(uint8_t high, uint8_t low);

// Barometer and gyroscope kernel nodes and their set-state requests.
inline constexpr const char* kBaroNode = "/dev/bmp085";
inline constexpr const char* kGyroNode = "/dev/l3g4200d";
inline constexpr unsigned long kBaroIoctlSetState = 0x40044E02;
inline constexpr unsigned long kGyroIoctlSetState = 0x40044D02;
// Gyroscope: bus index 3 (adapter 2), address 0x68.
inline constexpr int kGyroBus = 3;
inline constexpr int kGyroAddress = 0x68;

int RG_CMN_DRV_BARO_set_state(uint32_t state, uint32_t* status);
int RG_CMN_DRV_BARO_read_pressure(int32_t* pressure, uint32_t* status);
int RG_CMN_DRV_GYRO_set_state(uint32_t state, uint32_t* status);
int RG_CMN_DRV_GYRO_read_output(int16_t* x, int16_t* y, int16_t* z, uint32_t* status);
int RG_CMN_DRV_GYRO_self_test(uint32_t mode, uint32_t* status);
int RG_CMN_DRV_MAG_read_xyz(int32_t* x, int32_t* y, int32_t* z, uint32_t* status);

// The gyroscope's rate of one output word (x 0.07, toward zero).
int16_t rg_cmn_drv_gyro_rate(uint8_t low, uint8_t high);
