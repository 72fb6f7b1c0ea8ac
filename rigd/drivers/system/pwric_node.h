// The power-IC's node as the clock and flash-mode operations use it: opened
// per operation, one register request per ioctl, with the records and
// requests of the register module. The kernel driver takes its own
// register numbers, not hardware addresses.
#pragma once

#include <cstdint>

#include "drivers/pwric/pwric.h"

// Kernel register numbers used here.
inline constexpr uint16_t kRgPwricRegTod1 = 38;
inline constexpr uint16_t kRgPwricRegTod2 = 39;
inline constexpr uint16_t kRgPwricRegDay = 42;
inline constexpr uint16_t kRgPwricRegBootFlash = 44;  // hardware address 0x10a
