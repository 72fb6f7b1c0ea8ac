// Raw hardware access for the test client: I2C transfers (0x0063), GPIO
// signals (0x0c25) and PWRIC registers (0x0021).
#pragma once

#include <cstdint>

struct RgRequest;
struct RgResponseBuilder;

void rg_i2c_command(RgRequest* req, RgResponseBuilder* b);
void rg_gpio_command(RgRequest* req, RgResponseBuilder* b);
void rg_pwric_command(RgRequest* req, RgResponseBuilder* b);

// The I2C layer's err and status as response codes and texts; nothing for 0.
void rg_i2c_report_err(RgResponseBuilder* b, int err);
void rg_i2c_report_status(RgResponseBuilder* b, uint32_t status);
