/*
 * Takes the phone down for power off or restart, and sets the power IC's boot-flash bit. The two
 * prepare operations share one helper that runs the baseband de-registration; the two final
 * operations share another that waits, logs and calls through a replaceable function pointer. The
 * outcome travels in *status: 0 on success, the operation's own code on failure. Callers therefore
 * judge by the status, since a refused reboot or a failed register write still returns 0.
 */
#include "drivers/system/power.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/rg_log.h"
#include "drivers/common/error_text.h"
#include "drivers/common/unique_fd.h"
#include "drivers/system/pwric_node.h"

namespace {

constexpr auto kResponseGrace = std::chrono::milliseconds(50);

int platform_reboot(platform::sys::RebootKind kind) { return platform::sys::reboot(kind); }

// Atomic, so a test may replace the call while another thread loads it without a data race.
std::atomic<RgRebootCall> g_reboot{platform_reboot};

// 0 when the system took the request (it does not return on the phone).
int rg_cmn_drv_reboot(platform::sys::RebootKind kind) {
  std::this_thread::sleep_for(kResponseGrace);
  rg_log_debug("%s", kind == platform::sys::RebootKind::kPowerOff ? "power off" : "restart");
  // The platform call flushes the file systems before it goes down.
  return g_reboot.load()(kind);
}

int prepare(RgDrvModule module, uint32_t fail_status, const char* success_line, uint32_t* status) {
  uint32_t bp_status = 0;
  int err = rg_cmn_drv_deregister_bp_stack(&bp_status);
  // Either value counts as failure. With err 0 and a non-zero bp_status this returns 0, so the
  // caller learns of it from *status alone.
  if (err != 0 || bp_status != 0) {
    rg_cmn_drv_set_error_string(module, "de-register BP stack failed, err = %d, power_down_status = %d",
                                err, static_cast<int>(bp_status));
    *status = fail_status;
    return err;
  }
  rg_log("%s", success_line);
  *status = 0;
  return 0;
}

}  // namespace

void rg_cmn_drv_set_reboot_for_test(RgRebootCall call) {
  g_reboot.store(call != nullptr ? call : platform_reboot);
}

int rg_cmn_drv_deregister_bp_stack(uint32_t* status) {
  *status = 0;
  return 0;
}

int RG_CMN_DRV_POWER_OFF_prepare(uint32_t* status) {
  return prepare(RgDrvModule::kPowerOff, kRgPowerOffPrepareFailed,
                 "Successfully prepares to power off phone", status);
}

int RG_CMN_DRV_RESTART_prepare(uint32_t* status) {
  return prepare(RgDrvModule::kRestart, kRgRestartPrepareFailed,
                 "Successfully prepares to restart the phone", status);
}

int RG_CMN_DRV_POWER_OFF_power_off(uint32_t* status) {
  if (rg_cmn_drv_reboot(platform::sys::RebootKind::kPowerOff) != 0) {
    rg_log_error("Power off failed!");
    *status = kRgPowerOffFailed;
    return 0;
  }
  *status = 0;
  return 0;
}

int RG_CMN_DRV_RESTART_restart_phone(uint32_t* status) {
  if (rg_cmn_drv_reboot(platform::sys::RebootKind::kRestart) != 0) {
    rg_log_error("Failed to restart!");
    *status = kRgRestartFailed;
    return 0;
  }
  *status = 0;
  return 0;
}

// The failure status is written first, so each early return reports it; only a completed write
// clears it.
int RG_CMN_DRV_RESTART_set_flash_mode(uint32_t* status) {
  *status = kRgFlashModeFailed;
  RgUniqueFd fd(rg_cmn_drv_pwric_open());
  if (!fd.valid()) return 0;
  // Value 1 under mask 1 addresses bit 0 of the register.
  RgPwricIoctlWrite rec{kRgPwricRegBootFlash, 1, 1};
  int r = rg_cmn_drv_pwric_write(fd.get(), &rec);
  if (r != 0) {
    // Copied at once, because the calls that build the text may change errno.
    int e = errno;
    rg_cmn_drv_set_error_string(RgDrvModule::kRestart,
                                "Setting flash mode failed, pwric_status = %d, errno = %d (%s)", r, e,
                                std::strerror(e));
    return 0;
  }
  *status = 0;
  return 0;
}
