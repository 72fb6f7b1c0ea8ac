// Board signals by one-byte id, each an exported GPIO line's sysfs value
// file. Outputs and inputs have separate tables; 0x38 is in both.
//
// Operations return err 0 and write a status. Set: 0 ok, 1 signal not an
// output, 3 failure. Get: 0 ok, 1 signal not an input, 2 failure. Texts go
// to the module's slot (RG_CMN_DRV_GPIO_get_error_string).
#pragma once

#include <cstdint>

inline constexpr uint32_t kGpioNotSupported = 1;
inline constexpr uint32_t kGpioSetFailed = 3;
inline constexpr uint32_t kGpioGetFailed = 2;

// The value file of a signal's line, or null when the signal is not in the
// operation's table.
const char* rg_cmn_drv_gpio_output_file(uint8_t signal);
const char* rg_cmn_drv_gpio_input_file(uint8_t signal);

int RG_CMN_DRV_GPIO_set_signal(uint8_t signal, uint32_t state, uint32_t* status);
// The value becomes 0 or 1 for a line reading "0" or "1"; any other
// character leaves it as it was.
int RG_CMN_DRV_GPIO_get_signal(uint8_t signal, uint32_t* value, uint32_t* status);
