// The sensor commands: parameter read (0x0001, ambient light),
// accelerometer (0x0e03), barometer (0x0098), gyroscope (0x0099) and
// magnetometer (0x0083). Each fills the builder it is given.
#pragma once

#include <cstdint>

struct RgRequest;
struct RgResponseBuilder;

void rg_als_command(RgRequest* req, RgResponseBuilder* b);
void rg_accel_command(RgRequest* req, RgResponseBuilder* b);
void rg_baro_command(RgRequest* req, RgResponseBuilder* b);
void rg_gyro_command(RgRequest* req, RgResponseBuilder* b);
void rg_mag_command(RgRequest* req, RgResponseBuilder* b);

// Switches the accelerometer's self-test output on (1) or off (0).
int rg_accel_set_mode(uint32_t mode, uint32_t* status);
