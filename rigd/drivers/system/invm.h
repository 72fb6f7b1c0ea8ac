// The master clear: on the application processor through the recovery
// system (a command file, then a restart into recovery); on the baseband
// through one request to its test engine on the baseband's serial port,
// made on a descriptor of its own rather than through the relay.
#pragma once

#include <cstdint>

inline constexpr const char* kRgInvmRecoveryDir = "/cache/recovery";
inline constexpr const char* kRgInvmRecoveryCommand = "/cache/recovery/command";
inline constexpr const char* kRgInvmRecoveryText = "--wipe_data\n";
inline constexpr const char* kRgInvmBasebandPort = "/dev/ttyUSB3";

inline constexpr uint32_t kRgInvmThreadFailed = 6;
inline constexpr uint32_t kRgInvmBasebandFailed = 4;

// Starts the wipe 100 ms later on a thread of its own, so the command's
// response goes out first.
int RG_CMN_DRV_INVM_master_clear(uint32_t* status);
// Status 0 when the baseband answers code 6 (or 0x92).
int RG_CMN_DRV_AUX_transfer(uint32_t* status);

// Pauses of the baseband exchange, so tests need not wait for them: the
// settling time before the first open, the pause between opens, the opens
// tried, and the bound on the wait for the answer. Negative values restore
// the defaults (4 s, 1 s, 30, 5 s).
void rg_cmn_drv_invm_set_timing_for_test(int settle_ms, int retry_ms, int tries, int answer_ms);
