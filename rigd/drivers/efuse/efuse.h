// Fuse checks for the station: the application processor's secure state
// and eMMC fuse test through the kernel's fuse device, and the baseband's
// own efuse verification through the baseband link to its test engine.
//
// Every operation returns err 0 and writes a one-byte status:
//   0 verified / passed, 1 not verified, 2 eMMC fuse test failed,
//   3 the baseband exchange failed (the module's pending text says why).
#pragma once

#include <cstdint>

#include "drivers/common/fuse_node.h"

// The baseband hears the same opcode the station sent.
inline constexpr uint16_t kRgVerifyEfuseOpcode = 0x0c2e;
// Type 3 is the application processor's own check.
inline constexpr uint8_t kRgEfuseTypeAp = 3;

inline constexpr uint8_t kRgEfuseVerified = 0;
inline constexpr uint8_t kRgEfuseNotVerified = 1;
inline constexpr uint8_t kRgEfuseEmmcFailed = 2;
inline constexpr uint8_t kRgEfuseBasebandFailed = 3;

int RG_CMN_DRV_VERIFY_EFUSE_check_part(uint8_t type, uint8_t* status);
int RG_CMN_DRV_VERIFY_EFUSE_bp(uint8_t* status);
int RG_CMN_DRV_VERIFY_EFUSE_emmc(uint8_t* status);

// One command on the fuse device, opened read-write and closed again: the
// command's result, or -1 when the device does not open or refuses.
int rg_cmn_drv_efuse_device_command(unsigned long command);
// 1 when the part is secure.
int rg_cmn_drv_fuse_is_secure();
// 0 when the eMMC fuse test passes.
int rg_cmn_drv_fuse_emmc_test();

// The baseband check with one type byte: a status as above.
uint8_t rg_cmn_drv_verify_efuse_bp_request(uint8_t type);
