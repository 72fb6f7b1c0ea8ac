/*
 * Takes a request of exactly one byte, maps it to a driver call and turns the outcome into a
 * response. The driver reports on two channels, a return value and a status, and success needs
 * both to be zero. The exported entry point hands the body to rg_rsp_run, so the body itself just
 * fills the builder.
 */
#include "server/invm/invm_handlers.h"

#include "common/rg_log.h"
#include "drivers/common/driver_status.h"
#include "drivers/common/error_text.h"
#include "drivers/system/invm.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

enum : uint8_t { kClearApplication = 1, kClearBaseband = 3 };

}  // namespace

void rg_invm_handle(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  uint32_t status = 0;
  int err = 0;
  switch (action) {
    case kClearApplication: err = RG_CMN_DRV_INVM_master_clear(&status); break;
    case kClearBaseband: err = RG_CMN_DRV_AUX_transfer(&status); break;
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Action not supported by handler: 0x%04x",
                       static_cast<unsigned>(action));
      return;
  }
  // The return value is checked first, so when both are nonzero the answer carries err and status
  // is dropped.
  if (err != 0) {
    rg_log("INVM Driver Failure");
    rg_rsp_driver_failed(b, RG_CMN_DRV_INVM_get_error_string, "Generic Driver Failure: 0x%04x",
                         static_cast<unsigned>(err));
  } else if (status != 0) {
    rg_log("INVM Failure");
    rg_rsp_driver_failed(b, RG_CMN_DRV_INVM_get_error_string, "INVM Driver Failure: 0x%04x",
                         static_cast<unsigned>(status));
  } else {
    rg_log("INVM Successful");
    rg_rsp_set_code(b, kRgCodeSuccess);
  }
}

extern "C" void RG_INVM_handler_main(RgRequest* req) { rg_rsp_run(req, rg_invm_handle); }
