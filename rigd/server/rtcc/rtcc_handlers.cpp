/*
 * Serves the clock command by its first byte: set the clock chip, read it, or set the system
 * clock. Both settings share one path that differs just in the driver function passed in. Lengths
 * are checked before fields are read, and the success code is set last, after the driver and any
 * allocation have succeeded.
 */
#include "server/rtcc/rtcc_handlers.h"

#include "common/rg_log.h"
#include "drivers/common/driver_status.h"
#include "drivers/common/error_text.h"
#include "drivers/system/rtcc.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

enum : uint8_t { kWriteRtc = 0, kReadRtc = 1, kSetSystemClock = 2 };

// Parameter, u16 days, u32 seconds.
constexpr uint32_t kWriteLength = 7;
// Both lengths count the parameter byte, although it has been read by the time they are checked; a
// write is 1 + 2 + 4 = 7.
constexpr uint32_t kReadLength = 1;

void log_value(const RgRtccValue& v) {
  rg_log("rtcc_value.days   =0x%x", static_cast<unsigned>(v.days));
  rg_log("rtcc_value.seconds=0x%x", v.seconds);
}

// Reads in wire order from just after the parameter byte; swapping the two calls would misread
// both fields.
RgRtccValue read_value(RgRequest* req) {
  RgRtccValue v;
  v.days = rg_req_get_u16(req);
  v.seconds = rg_req_get_u32(req);
  return v;
}

// False after a failed call, answered with code 0x87: the operation's
// name, err and status, then the module's text.
bool driver_ok(RgResponseBuilder* b, int err, uint32_t status, const char* what) {
  if (RgDriverStatus{err, status}.ok()) return true;
  rg_rsp_driver_failed(b, RG_CMN_DRV_RTCC_get_error_string, "%s() err: %d, status: %d", what, err,
                       static_cast<int>(status));
  return false;
}

using SetOperation = int (*)(const RgRtccValue*, uint32_t*);

// The range of the value is not checked here: the driver refuses a bad one and its text goes into
// the answer.
void write_value(RgRequest* req, RgResponseBuilder* b, SetOperation op, const char* what) {
  if (!rg_req_check_length_equal(req, kWriteLength, b)) return;
  RgRtccValue v = read_value(req);
  log_value(v);
  uint32_t status = 0;
  int err = op(&v, &status);
  if (!driver_ok(b, err, status, what)) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void read_rtc(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, kReadLength, b)) return;
  RgRtccValue v;
  uint32_t status = 0;
  int err = RG_CMN_DRV_RTCC_get(&v, &status);
  if (!driver_ok(b, err, status, "RG_CMN_DRV_RTCC_get")) return;
  log_value(v);
  // On failure the builder already holds code 0x8a, so nothing more is set. The 6 bytes are the
  // u16 days and the u32 seconds.
  if (!rg_rsp_alloc_data(b, 6)) return;
  rg_rsp_put_u16(b, v.days);
  rg_rsp_put_u32(b, v.seconds);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

}  // namespace

void rg_rtcc_handle(RgRequest* req, RgResponseBuilder* b) {
  // Just a minimum, because the exact length depends on the parameter; it stops an empty request
  // before the byte is read.
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t parameter = rg_req_get_u8(req);
  rg_log("parameter=0x%x", static_cast<unsigned>(parameter));
  switch (parameter) {
    case kWriteRtc:
      write_value(req, b, RG_CMN_DRV_RTCC_set, "RG_CMN_DRV_RTCC_set");
      break;
    case kReadRtc:
      read_rtc(req, b);
      break;
    case kSetSystemClock:
      write_value(req, b, RG_CMN_DRV_RTCC_set_sys, "RG_CMN_DRV_RTCC_set_sys");
      break;
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter,
                       "rg_rtcc_handler_dispatch(). Unsupported parameter: 0x%x",
                       static_cast<unsigned>(parameter));
      break;
  }
}

extern "C" void rg_rtcc_handler_dispatch(RgRequest* req) { rg_rsp_run(req, rg_rtcc_handle); }
