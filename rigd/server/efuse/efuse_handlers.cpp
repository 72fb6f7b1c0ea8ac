/*
 * Turns the first payload byte into one fuse check and the driver's outcome into one answer. The
 * entry point passes rg_verify_efuse to rg_rsp_run; the body reads the action and gives the
 * builder to the part check or the programming check. The two differ on status 1: a part check
 * answers success with 0, a programming check answers a driver failure.
 */
#include "server/efuse/efuse_handlers.h"

#include "common/rg_log.h"
#include "drivers/common/error_text.h"
#include "drivers/efuse/efuse.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

constexpr uint8_t kActionPart = 0, kActionType1 = 1, kActionType2 = 2, kActionBp = 3, kActionEmmc = 4;

// Verifies a part: AP, type 1 or type 2. The part check takes one
// optional byte, where 0 names the AP and any other value is refused.
void check_part(RgRequest* req, RgResponseBuilder* b, uint8_t action) {
  uint8_t type = action;
  uint8_t status = 0;
  int err = 0;
  // The length counts the action byte already read. Three or more bytes skip this branch, so {0,
  // 0, 9} asks for type 0.
  if (action == kActionPart && rg_req_get_length(req) == 2) {
    uint8_t optional = rg_req_get_u8(req);
    rg_log("Optional data = %d", optional);
    if (optional == 0) type = kRgEfuseTypeAp;
    else status = 2;
  }
  if (status != 2) err = RG_CMN_DRV_VERIFY_EFUSE_check_part(type, &status);
  // Status 2 from a refused optional byte also lands here, without a driver call. Statuses 0 and 1
  // are verdicts, not failures.
  if (err != 0 || status > 1) {
    rg_log("RG_VERIFY_EFUSE_handler_main: verify failed");
    rg_rsp_driver_failed(b, RG_CMN_DRV_VERIFY_EFUSE_get_error_string,
                         "verify_efuse failed: status = %d , ret_val = %d", status, err);
    return;
  }
  // The answer turns the driver's sense around: status 0, verified, is sent as 1.
  rg_rsp_success_u8(b, status == 0 ? 1 : 0);
}

// Checks the programming of the baseband's or the eMMC's fuses.
void check_programming(RgResponseBuilder* b, uint8_t action) {
  uint8_t status = 0;
  int err = action == kActionBp ? RG_CMN_DRV_VERIFY_EFUSE_bp(&status) : RG_CMN_DRV_VERIFY_EFUSE_emmc(&status);
  if (err != 0 || status != 0) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_VERIFY_EFUSE_get_error_string,
                         "programming failed: status = %d , ret_val = %d", status, err);
    return;
  }
  rg_rsp_success_u8(b, 1);
}

}  // namespace

void rg_verify_efuse(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  rg_log("RG_VERIFY_EFUSE_handler_main: action = %d", action);
  switch (action) {
    case kActionPart:
    case kActionType1:
    case kActionType2:
      check_part(req, b, action);
      return;
    case kActionBp:
    case kActionEmmc:
      check_programming(b, action);
      return;
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid action : %d ", action);
      return;
  }
}

extern "C" void RG_VERIFY_EFUSE_handler_main(RgRequest* req) {
  rg_log("RG_VERIFY_EFUSE_handler_main: enter");
  rg_rsp_run(req, rg_verify_efuse);
}
