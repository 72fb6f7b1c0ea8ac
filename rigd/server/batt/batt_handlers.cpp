/*
 * Answers the battery and dock commands by parsing the request, calling one driver function and
 * turning its result into a response. The battery command reads an action byte and passes the rest
 * to one helper per action; the dock command has a single action and does its work inline. The
 * helpers share a pattern: check the length before reading, check the values before touching the
 * driver, and set the success code last. Driver failures go through one function, which adds the
 * numbers and the module's own text. The C entry points at the end hand these functions to
 * rg_rsp_run.
 */
#include "server/batt/batt_handlers.h"

#include "common/rg_log.h"
#include "drivers/batt/batt.h"
#include "drivers/common/driver_status.h"
#include "drivers/common/error_text.h"
#include "server/rg_dispatch.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// These values are the first payload byte of a battery request, so renumbering them changes the
// protocol.
enum BattAction : uint8_t {
  kReadElement = 0,
  kWriteElement = 1,
  kCalibrate = 2,
  kTtaDetect = 3,
  kReadGauge = 4,
  kChargerDetect = 5,
};

// Highest element that the read and write actions accept, so 0 to 2. The gauge action has its own
// limit, kBattElementCount.
constexpr uint16_t kMaxElement = 2;
constexpr uint32_t kElementBufferSize = 256;
// 2 + 1 + 2 + 2 bytes, counted after the action byte.
constexpr uint32_t kWriteHeadSize = 7;  // element, format, parameter, length

// The battery and dock modules' pending texts.
constexpr RgErrorStringGetter kBattText = RG_CMN_DRV_BATT_get_error_string;
constexpr RgErrorStringGetter kDockText = RG_CMN_DRV_DOCK_get_error_string;

// False after a failed call, answered with code 0x87: what failed (with its
// separator), the driver's err and status, then the module's text.
bool driver_ok(RgResponseBuilder* b, RgErrorStringGetter getter, int err, uint32_t status,
               const char* what) {
  // Either number alone can mean failure: err 3 with status 0 fails, and so does err 0 with status
  // 7.
  if (RgDriverStatus{err, status}.ok()) return true;
  // The caller's text brings its own comma or semicolon, so "Read gas gauge failed," becomes "Read
  // gas gauge failed, driver err = 0, status = 7; " with the module's text after it.
  rg_rsp_driver_failed(b, getter, "%s driver err = %d, status = %d", what, err,
                       static_cast<int>(status));
  return false;
}

void read_element(RgRequest* req, RgResponseBuilder* b) {
  // The action byte is already consumed, so the two bytes counted here are the element alone.
  if (!rg_req_check_remaining_equal(req, 2, b)) return;
  uint16_t element = rg_req_get_u16(req);
  if (element > kMaxElement) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid Element");
    return;
  }
  auto buf = rg_rsp_alloc_buffer(kElementBufferSize, b);
  if (!buf) return;
  uint32_t status = 0;
  int err = RG_CMN_DRV_BATT_read_element(element, buf.get(), kElementBufferSize, &status);
  if (!driver_ok(b, kBattText, err, status, "BATT read failed,")) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// Checks the length in two steps: the fixed head first, so that the length field can be read at
// all, then the data against that field. Both come before the value checks, so a request with a
// wrong length and a wrong element is answered for its length.
void write_element(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_min(req, kWriteHeadSize, b)) return;
  uint16_t element = rg_req_get_u16(req);
  uint8_t format = rg_req_get_u8(req);
  uint16_t parameter = rg_req_get_u16(req);
  uint16_t length = rg_req_get_u16(req);
  // Must match exactly: a length field of 2 with one data byte left gives "2 requested; 1 remain".
  if (!rg_req_check_remaining_equal(req, length, b)) return;
  if (element > kMaxElement) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid Element");
    return;
  }
  if (format != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid Format");
    return;
  }
  uint32_t status = 0;
  // The cursor now stands on the first data byte, and the check above ensures that length bytes
  // follow it in the request.
  int err = RG_CMN_DRV_BATT_write_element(element, format, parameter, rg_req_get_cursor_ptr(req),
                                          length, &status);
  if (!driver_ok(b, kBattText, err, status, "BATT write failed,")) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void calibrate(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 1, b)) return;
  uint8_t target = rg_req_get_u8(req);
  rg_log("BATT: calibration the selected target = %d", target);
  if (target > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid BATT calibration parameter = 0x%02x",
                     target);
    return;
  }
  uint32_t status = 0;
  // Calibration goes through the charger's set-state call, with the target (0 or 1) as the state.
  int err = RG_CMN_DRV_CHARGER_set_state(target, &status);
  if (!driver_ok(b, kBattText, err, status, "Failed BATT calibration;")) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void tta_detect(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 1, b)) return;
  uint8_t sub = rg_req_get_u8(req);
  rg_log("Sub action = 0x%x", sub);
  if (sub != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter,
                     "Invalid BATT TTA Charger Detect parameter = 0x%02x", sub);
    return;
  }
  uint32_t state = 0;
  uint32_t status = 0;
  int err = RG_CMN_DRV_CHARGER_detect_tta(&state, &status);
  if (!driver_ok(b, kBattText, err, status, "Failed TTA charger detection;")) return;
  rg_rsp_success_u8(b, static_cast<uint8_t>(state));
}

void read_gauge(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 2, b)) return;
  uint16_t element = rg_req_get_u16(req);
  if (element >= kBattElementCount) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid element = 0x%04x", element);
    return;
  }
  int32_t value = 0;
  // Starts as a failure, so that a driver call that leaves status untouched is not answered as a
  // valid reading of 0.
  uint32_t status = kBattFileFailed;
  int err = RG_CMN_DRV_BATT_read(element, &value, &status);
  if (!driver_ok(b, kBattText, err, status, "Read gas gauge failed,")) return;
  if (rg_rsp_alloc_data(b, 4)) {
    // A negative reading goes out in two's complement: -250 becomes ff ff ff 06.
    rg_rsp_put_u32(b, static_cast<uint32_t>(value));
    rg_rsp_set_code(b, kRgCodeSuccess);
  }
}

void charger_detect(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 1, b)) return;
  uint8_t sub = rg_req_get_u8(req);
  rg_log("Sub action = 0x%x", sub);
  if (sub != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid Genric Charger Detect parameter = 0x%02x",
                     sub);
    return;
  }
  uint32_t state = 0;
  uint32_t status = 0;
  int err = RG_CMN_DRV_CHARGER_get_state(&state, &status);
  if (!driver_ok(b, kBattText, err, status, "Failed TTA charger detection;")) return;
  // Only 0 and 1 are known answers. Refusing larger values here also means that the cast to one
  // byte below cannot cut anything off.
  if (state > 1) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Driver returned unknown detect status = %d",
                     static_cast<int>(state));
    return;
  }
  rg_log("Generic Charger detection status = %d", static_cast<int>(state));
  rg_rsp_success_u8(b, static_cast<uint8_t>(state));
}

}  // namespace

void rg_batt_command(RgRequest* req, RgResponseBuilder* b) {
  // The mode check comes before the length check, so outside suspend mode even an empty request is
  // answered with the mode error.
  if (!rg_require_suspend(b)) return;
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  switch (action) {
    case kReadElement: read_element(req, b); break;
    case kWriteElement: write_element(req, b); break;
    case kCalibrate: calibrate(req, b); break;
    case kTtaDetect: tta_detect(req, b); break;
    case kReadGauge: read_gauge(req, b); break;
    case kChargerDetect: charger_detect(req, b); break;
    default: rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid action = 0x%02x", action); break;
  }
}

// Unlike the battery command, this one has no suspend check and so answers in normal mode too.
void rg_dock_command(RgRequest* req, RgResponseBuilder* b) {
  // Counts the whole payload, action byte included, so the action must stand alone.
  if (!rg_req_check_length_equal(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  rg_log("Action = %d", action);
  if (action != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "RIGD: Not supported action type: 0x%x", action);
    return;
  }
  rg_log("RIGD: DOCK cmd handler: Reading docking station state");
  uint8_t type = 0;
  uint32_t status = 0;
  int err = RG_CMN_DRV_DOCK_get_state(&type, &status);
  if (!driver_ok(b, kDockText, err, status, "Failed to get dock type;")) return;
  rg_rsp_success_u8(b, type);
}

// C linkage keeps the symbol name unmangled, so the handler can be found by its plain name.
extern "C" void RG_BATT_handler_main(RgRequest* req) { rg_rsp_run(req, rg_batt_command); }

extern "C" void RG_DOCK_handler_main(RgRequest* req) { rg_rsp_run(req, rg_dock_command); }
