/*
 * Parses an LED type, an action and, for the colour action, a colour, then makes one driver call
 * and reports how it went. Bad parameters are refused before the driver is reached, so a refused
 * request changes no light.
 */
#include "server/leds/leds_handlers.h"

#include "common/rg_log.h"
#include "drivers/common/error_text.h"
#include "drivers/leds/leds.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

enum LedAction : uint8_t {
  kActionOff = 0,
  kActionOn = 1,
  kActionColorComb = 7,
  kActionTorch = 8,
  kActionFlash = 9,
};

constexpr uint32_t kMinLength = 2;
constexpr uint32_t kColorCombLength = 3;

// Accepts 0, 1 and 7 to 9; 2 to 6 and anything from 10 up are refused.
bool valid_action(uint8_t action) { return action <= kActionOn || (action >= kActionColorComb && action <= kActionFlash); }

}  // namespace

void rg_leds_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, kMinLength, b)) return;
  uint8_t type = rg_req_get_u8(req);
  uint8_t action = rg_req_get_u8(req);
  rg_log("Led Type = %d", type);
  rg_log("Led Action = %d", action);

  uint8_t config = 0;
  if (action == kActionColorComb) {
    // Checks the whole request, not what is left after two reads. Other actions need just the
    // minimum of two bytes and ignore extra ones.
    if (!rg_req_check_length_equal(req, kColorCombLength, b)) return;
    config = rg_req_get_u8(req);
    rg_log("Color = %d", config);
    if (config < 1 || config > 7) {
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Parameter not supported by driver: %d", config);
      return;
    }
  }

  if (!valid_action(action)) {
    rg_log("LEDS: Invalid action= %d", action);
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Parameter not supported by driver: 0x%04x", type);
    return;
  }
  if ((action == kActionTorch || action == kActionFlash) && type != kLedCamera) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Parameter not supported by driver: 0x%04x", type);
    return;
  }

  // Starts as a failure, so a driver call that leaves it unset is not taken for success.
  uint32_t status = 1;
  int err = 0;
  switch (action) {
    case kActionOff: err = RG_CMN_DRV_LEDS_disable_led(type, &status); break;
    case kActionOn: err = RG_CMN_DRV_LEDS_enable_led(type, kLedEnablePlain, 0, &status); break;
    case kActionColorComb:
      err = RG_CMN_DRV_LEDS_enable_led(type, kLedEnableColorComb, config, &status);
      break;
    case kActionTorch: err = RG_CMN_DRV_LEDS_enable_led(kLedCamera, kLedEnableCamera, 0, &status); break;
    // Only the flash action gets here, since valid_action has let through no other value without a
    // case. The 1 sets it apart from the torch, which passes 0.
    default: err = RG_CMN_DRV_LEDS_enable_led(kLedCamera, kLedEnableCamera, 1, &status); break;
  }
  if (err != 0 || status != 0) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_LEDS_get_error_string, "Driver error: %d and status = %d",
                         err, static_cast<int>(status));
    return;
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
}

extern "C" void RG_LEDS_handler_main(RgRequest* req) { rg_rsp_run(req, rg_leds_command); }
