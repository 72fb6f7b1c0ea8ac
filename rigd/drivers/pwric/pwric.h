// Registers of the power-management IC (PWRIC) through its kernel driver's
// node /dev/pwric: one read or one masked write of a 16-bit register per
// call. The kernel driver numbers the registers itself, so every hardware
// address is first translated through the register map.
//
// Operations return err 0 and write a status: read 0 ok, 2 device not 0,
// 3 failure; write 0 ok, 2 device not 0, 4 failure. The module keeps no
// pending error text; failures go to the log.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kRgPwricDevice = "/dev/pwric";

inline constexpr unsigned long kPwricIoctlReadReg = 0xc0040001UL;
inline constexpr unsigned long kPwricIoctlWriteReg = 0xc0040002UL;

// What crosses the device, all u16 in this order; every module that talks
// to the node builds these.
struct RgPwricIoctlRead {
  uint16_t reg;    // the kernel's register number
  uint16_t value;  // filled by the kernel
};
struct RgPwricIoctlWrite {
  uint16_t reg;
  uint16_t value;  // already ANDed with the mask
  uint16_t mask;
};

// The caller's record: for a read, data receives the value ANDed with mask.
struct RgPwricRegAccess {
  uint16_t reg_addr;
  uint16_t mask;
  uint16_t data;
};

inline constexpr uint32_t kPwricReadFailed = 3;
inline constexpr uint32_t kPwricWriteFailed = 4;
inline constexpr uint32_t kPwricInvalidDevice = 2;
inline constexpr size_t kPwricRegisterCount = 191;

// Descriptor of /dev/pwric opened read-write, or negative (logged). The
// caller closes it.
int rg_cmn_drv_pwric_open();
// One register request on an open node, through the platform's device
// layer: 0, or the ioctl's failure with errno.
int rg_cmn_drv_pwric_read(int fd, RgPwricIoctlRead* rec);
int rg_cmn_drv_pwric_write(int fd, RgPwricIoctlWrite* rec);
// 1 with the register number written when the address is in the map, else 0.
int rg_cmn_drv_pwric_map_register(uint16_t reg_addr, uint32_t* reg_number);

int RG_CMN_DRV_PWRIC_write_reg(int device, const RgPwricRegAccess* access, uint32_t* status);
int RG_CMN_DRV_PWRIC_read_reg(int device, RgPwricRegAccess* access, uint32_t* status);
