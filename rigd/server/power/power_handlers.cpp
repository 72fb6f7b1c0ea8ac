/*
 * Answers the commands that take the phone down, and takes it down afterwards. Each handler gives
 * run() a prepare function and an action. The prepare function turns down a request with a
 * payload, runs the driver's preparing steps and fills the response; its result decides whether
 * the action follows once the response has been sent. A failure in the action itself can therefore
 * only be logged, as the client already has its answer.
 */
#include "server/power/power_handlers.h"

#include "common/rg_log.h"
#include "drivers/common/driver_status.h"
#include "drivers/common/error_text.h"
#include "drivers/system/power.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// Doesn't put success over an earlier failure: a response already marked as failed, or holding an
// error text, keeps what it has, and the false result stops run() from acting.
bool finish(RgResponseBuilder* b) {
  if (rg_rsp_is_failure(b) || rg_rsp_get_error(b) != nullptr) return false;
  rg_rsp_set_code(b, kRgCodeSuccess);
  return true;
}

// False after a failed preparing step, answered with code 0x87: what
// failed, the driver's err and status, then the module's text.
bool step_ok(RgResponseBuilder* b, int (*step)(uint32_t* status), RgErrorStringGetter getter,
             const char* what) {
  // Starts at 0 so that a step which leaves it unwritten adds no indeterminate value to the check
  // and the message.
  uint32_t status = 0;
  int err = step(&status);
  if (RgDriverStatus{err, status}.ok()) return true;
  rg_rsp_driver_failed(b, getter, "%s: error= %d,status= %d", what, err, static_cast<int>(status));
  return false;
}

// The commands whose only preparing step is `step`: no payload, then the
// step; true when the action may follow.
bool prepare_one_step(RgRequest* req, RgResponseBuilder* b, int (*step)(uint32_t* status),
                      RgErrorStringGetter getter, const char* what) {
  if (!rg_req_check_length_equal(req, 0, b)) return false;
  if (!step_ok(b, step, getter, what)) return false;
  return finish(b);
}

using Prepare = bool (*)(RgRequest*, RgResponseBuilder*);
using Act = void (*)();

// The response goes out first: the station must hear the answer before
// the phone stops.
void run(RgRequest* req, Prepare prepare, Act act) {
  RgResponsePtr b = rg_rsp_make();
  // Without a builder there is nothing to answer with, and the phone isn't taken down unanswered.
  if (!b) return;
  bool go = prepare(req, b.get());
  // Sent after a failed prepare too, since b then carries the error; only the action depends on
  // go.
  rg_rsp_send(b.get(), req);
  if (go) act();
}

void power_off() {
  uint32_t status = 0;
  RG_CMN_DRV_POWER_OFF_power_off(&status);
  if (status != 0) rg_log("Unable to Power Off phone status %d", static_cast<int>(status));
}

void restart() {
  uint32_t status = 0;
  int err = RG_CMN_DRV_RESTART_restart_phone(&status);
  if (err != 0 || status != 0) rg_log("Unable to restart phone");
}

void restart_after_flash() {
  uint32_t status = 0;
  int err = RG_CMN_DRV_RESTART_restart_phone(&status);
  if (err != 0 || status != 0) {
    rg_log("Failed to restart, driver return %d and driver status %d", err, static_cast<int>(status));
  }
}

}  // namespace

bool rg_power_off_prepare(RgRequest* req, RgResponseBuilder* b) {
  return prepare_one_step(req, b, RG_CMN_DRV_POWER_OFF_prepare,
                          RG_CMN_DRV_POWER_OFF_get_error_string,
                          "Failed to prepare power off phone");
}

bool rg_restart_prepare(RgRequest* req, RgResponseBuilder* b) {
  return prepare_one_step(req, b, RG_CMN_DRV_RESTART_prepare, RG_CMN_DRV_RESTART_get_error_string,
                          "Failed to prepares restart phone");
}

bool rg_flash_prepare(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 0, b)) return false;
  uint32_t status = 0;
  int err = RG_CMN_DRV_RESTART_set_flash_mode(&status);
  // The two results get different texts: err is looked at first, and status only counts when err
  // is 0. Without a power-IC device, for example, err is 0 and status 2, so the client reads
  // "return status: 2".
  if (err != 0) {
    rg_log("Failed to set the flash mode, driver return %d", err);
    rg_rsp_driver_failed(b, RG_CMN_DRV_RESTART_get_error_string,
                         "Failed to set the flash mode, driver return: %d ", err);
    return false;
  }
  if (status != 0) {
    rg_log("Failed to set the flash mode, return status %d", static_cast<int>(status));
    rg_rsp_driver_failed(b, RG_CMN_DRV_RESTART_get_error_string,
                         "Failed to set the flash mode, return status: %d ",
                         static_cast<int>(status));
    return false;
  }
  rg_log("Set Flash mode status %d", static_cast<int>(status));
  if (!step_ok(b, RG_CMN_DRV_RESTART_prepare, RG_CMN_DRV_RESTART_get_error_string,
               "Failed to prepare restart phone")) {
    return false;
  }
  return finish(b);
}

extern "C" void RG_POWER_OFF_handler_main(RgRequest* req) { run(req, rg_power_off_prepare, power_off); }

extern "C" void RG_RESTART_handler_main(RgRequest* req) { run(req, rg_restart_prepare, restart); }

// The action is again a restart, because the mode was already set while preparing. It differs from
// the plain restart in its log text, which gives err and status.
extern "C" void RG_FLASH_handler_main(RgRequest* req) {
  run(req, rg_flash_prepare, restart_after_flash);
}
