// Ending a test run: power off, restart, and the power IC's boot-to-flash
// bit that makes the next boot enter the download mode. Each module keeps
// its pending error text (the power-off one and the restart one).
#pragma once

#include <cstdint>

#include "sysops/sysops.h"

// Statuses written on failure.
inline constexpr uint32_t kRgPowerOffPrepareFailed = 1;
inline constexpr uint32_t kRgPowerOffFailed = 2;
inline constexpr uint32_t kRgRestartPrepareFailed = 3;
inline constexpr uint32_t kRgRestartFailed = 4;
inline constexpr uint32_t kRgFlashModeFailed = 2;

// De-registering the baseband's stack before the phone goes down. Nothing
// needs doing on this phone: status 0, error 0.
int rg_cmn_drv_deregister_bp_stack(uint32_t* status);

int RG_CMN_DRV_POWER_OFF_prepare(uint32_t* status);
// Waits 50 ms (so the command's response is on its way), then powers off.
// Returns only when the system refused; status 0 when the request went out.
int RG_CMN_DRV_POWER_OFF_power_off(uint32_t* status);
int RG_CMN_DRV_RESTART_prepare(uint32_t* status);
int RG_CMN_DRV_RESTART_restart_phone(uint32_t* status);
int RG_CMN_DRV_RESTART_set_flash_mode(uint32_t* status);

// Tests make the system refuse; null restores the platform's call.
using RgRebootCall = int (*)(platform::sys::RebootKind kind);
void rg_cmn_drv_set_reboot_for_test(RgRebootCall call);
