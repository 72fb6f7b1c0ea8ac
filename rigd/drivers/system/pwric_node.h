// The power-IC's character device as the clock and flash-mode operations
// use it: opened per operation, one register request per ioctl. The kernel
// driver takes its own register numbers, not hardware addresses.
#pragma once

#include <cstdint>

inline constexpr const char* kRgPwricDevice = "/dev/pwric";

inline constexpr unsigned long kRgSysPwricReadReg = 0xc0040001UL;
inline constexpr unsigned long kRgSysPwricWriteReg = 0xc0040002UL;

// The kernel's records, every field u16 in this order (the same layout the
// register module uses).
struct RgSysPwricRead {
  uint16_t reg;
  uint16_t value;  // filled by the kernel
};
struct RgSysPwricWrite {
  uint16_t reg;
  uint16_t value;  // already ANDed with the mask
  uint16_t mask;
};

// Kernel register numbers used here.
inline constexpr uint16_t kRgPwricRegTod1 = 38;
inline constexpr uint16_t kRgPwricRegTod2 = 39;
inline constexpr uint16_t kRgPwricRegDay = 42;
inline constexpr uint16_t kRgPwricRegBootFlash = 44;  // hardware address 0x10a

// The register module's open: the device read-write, or a negative value
// after logging the failure. The caller owns the descriptor.
int rg_sys_pwric_open();
// One ioctl through the platform's device layer; 0 or -1 with errno.
int rg_sys_pwric_read(int fd, RgSysPwricRead* rec);
int rg_sys_pwric_write(int fd, RgSysPwricWrite* rec);
