/*
 * Serves the touch screen command: the first payload byte picks an action, and the matching
 * function reads its arguments from the request, calls the touch driver and fills the response
 * builder. Requests enter through rg_touch_screen, which consults the self-test flag before it
 * dispatches; that flag is the one piece of state kept between requests. A driver call is judged
 * on two values, its return code and the status it writes, and most actions need both to be zero.
 * A self test takes several requests: one to enter the mode, one for each test, and one to leave,
 * after which the other actions are served again.
 */
#include "server/touch/touch_handlers.h"

#include <atomic>
#include <memory>
#include <new>

#include "common/rg_log.h"
#include "drivers/common/error_text.h"
#include "drivers/touch/touch.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

constexpr uint8_t kReadPosition = 0, kReadPressure = 1, kSimulatePress = 2, kChannels = 3, kSetDevice = 4,
                  kFirmware = 5, kSelfTest = 6;
// The 16-bit action that follows the kSelfTest byte. kLeave and kEnter are handed to the driver's
// set_irq and stored in g_self_test_mode unchanged, so they must stay 0 and 1.
constexpr uint16_t kLeave = 0, kEnter = 1, kTest01 = 2, kTest11 = 3, kTest17 = 4, kTestAll = 0xFFFF;

// Holds kEnter once the driver has accepted the switch, and kLeave from the start and after
// leaving. Being atomic, it needs no lock for a single load or store.
std::atomic<uint8_t> g_self_test_mode{0};

// The answer of most actions when the driver refuses.
void touch_driver_failed(RgResponseBuilder* b, int err, uint32_t status) {
  rg_rsp_driver_failed(b, RG_CMN_DRV_TOUCH_SCREEN_get_error_string,
                       "Driver returned error, err = %d, status = %d", err, static_cast<int>(status));
}

void read_position(RgRequest* req, RgResponseBuilder* b) {
  // The length covers the whole payload, including the action byte rg_touch_screen has already
  // consumed: 1 for the action plus 1 for the type.
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint8_t type = rg_req_get_u8(req);
  if (type > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid position type: %d", type);
    return;
  }
  uint16_t x = 0, y = 0;
  uint32_t status = 0;
  int err = RG_CMN_DRV_TOUCH_SCREEN_read_position(type, &x, &y, &status);
  rg_log("RG_CMN_DRV_TOUCH_SCREEN_read_position returned, err = %d, status = %d", err, static_cast<int>(status));
  // An untouched panel is a successful read answered with 0xFFFF for both coordinates. This case
  // has to come before the general status check, which would report a nonzero not-touched status
  // as a driver failure.
  if (err == 0 && status == kRgTouchNotTouched) {
    x = 0xFFFF;
    y = 0xFFFF;
  } else if (err != 0 || status != 0) {
    touch_driver_failed(b, err, status);
    return;
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
  if (rg_rsp_alloc_data(b, 4)) {
    rg_rsp_put_u16(b, x);
    rg_rsp_put_u16(b, y);
  }
}

// Pressure and simulated presses have no driver behind them on this
// platform; the answer still follows what the driver said.
void answer_plain(RgResponseBuilder* b, int err, uint32_t status) {
  if (err != 0 || status != 0) {
    touch_driver_failed(b, err, status);
    return;
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// Takes no request because the action has no arguments; payload bytes after the action byte are
// not looked at.
void read_pressure(RgResponseBuilder* b) {
  uint32_t status = 0;
  int err = RG_CMN_DRV_TOUCH_SCREEN_read_pressure(&status);
  rg_log("RG_CMN_DRV_TOUCH_SCREEN_read_pressure returned, err = %d, status = %d", err, static_cast<int>(status));
  answer_plain(b, err, status);
}

void simulate_press(RgRequest* req, RgResponseBuilder* b) {
  // One action byte plus two 16-bit coordinates makes 5.
  if (!rg_req_check_length_equal(req, 5, b)) return;
  uint16_t x = rg_req_get_u16(req);
  uint16_t y = rg_req_get_u16(req);
  rg_log("Simulating key press at X = %d, Y = %d", x, y);
  uint32_t status = 0;
  int err = RG_CMN_DRV_TOUCH_SCREEN_simulate_press(x, y, &status);
  rg_log("RG_CMN_DRV_TOUCH_SCREEN_simulate_press returned, err = %d, status = %d", err, static_cast<int>(status));
  answer_plain(b, err, status);
}

void channels(RgResponseBuilder* b) {
  // The nothrow form returns null when memory is short, so the client gets an error answer instead
  // of an exception leaving the handler. The braces zero the report before the driver sees it, and
  // the unique_ptr frees it on each early return.
  std::unique_ptr<RgTouchChannelReport> report(new (std::nothrow) RgTouchChannelReport{});
  if (!report) {
    rg_rsp_set_error(b, kRgCodeNoWorkBuffer, "allocating memory for channel report failed");
    return;
  }
  uint32_t status = 0;
  int err = RG_CMN_DRV_TOUCH_SCREEN_get_channels(report.get(), &status);
  if (err != 0 || status != 0) {
    touch_driver_failed(b, err, status);
    return;
  }
  if (report->format > 1) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Invalid data format received = %d", report->format);
    return;
  }
  // Turns bytes into whole 16-bit values, dropping an odd last byte: 7 bytes give 3 values. The
  // cap on the next line bounds the copy loop and the answer whatever length the driver reports.
  uint32_t values = report->byte_count / 2u;
  if (values > 2 * kRgTouchMaxChannels) values = 2 * kRgTouchMaxChannels;
  rg_rsp_set_code(b, kRgCodeSuccess);
  if (rg_rsp_alloc_data(b, 4 + 2 * values)) {
    rg_rsp_put_u16(b, report->format);
    // The length is worked out again from the values really sent, not copied from byte_count, so
    // it agrees with the data after a cap or a dropped byte: a reported 7 is sent as 6.
    rg_rsp_put_u16(b, static_cast<uint16_t>(2 * values));
    for (uint32_t i = 0; i < values; ++i) rg_rsp_put_u16(b, report->values[i]);
  }
}

void set_device(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint8_t device = rg_req_get_u8(req);
  uint32_t status = 0;
  int err = RG_CMN_DRV_TOUCH_SCREEN_set_device(device, &status);
  // Checked before err, so an unknown device is answered as an invalid parameter even if the
  // driver also returned an error code.
  if (status == kRgTouchBadDevice) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid touch screen device ");
  } else if (err != 0 || status != 0) {
    touch_driver_failed(b, err, status);
  } else {
    rg_rsp_set_code(b, kRgCodeSuccess);
  }
}

void firmware(RgRequest* req, RgResponseBuilder* b) {
  // A minimum, not an exact length, because action 1 carries a file name of varying length after
  // the action byte.
  if (!rg_req_check_length_min(req, 2, b)) return;
  uint8_t action = rg_req_get_u8(req);
  uint32_t status = 0;
  int err = 0;
  switch (action) {
    case 0:
      err = RG_CMN_DRV_TOUCH_SCREEN_download_firmware(nullptr, &status);
      break;
    case 1: {
      if (!rg_req_check_remaining_min(req, 2, b)) return;
      std::optional<std::string> name = rg_req_get_ascii_filename(req, b);
      if (!name) return;
      // The driver gets a pointer into name, so the string must stay in scope until this call
      // returns.
      err = RG_CMN_DRV_TOUCH_SCREEN_download_firmware(name->c_str(), &status);
      break;
    }
    case 2:
      err = RG_CMN_DRV_TOUCH_SCREEN_get_update_status(&status);
      break;
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid DL firmware action %d ", action);
      return;
  }
  // Unlike the other actions, a nonzero status alone is no driver failure here: it is a result
  // that goes back to the client in the data byte.
  if (err != 0) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_TOUCH_SCREEN_get_error_string, "Driver returned error, err = %d",
                         err);
    return;
  }
  if (action == 2 && status == kRgTouchFailed) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_TOUCH_SCREEN_get_error_string, "Download failed");
    return;
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
  // For actions 0 and 1, status 1 keeps the success code but raises the failure flag, and the
  // status byte is still sent, so a client has to look at the flag as well as the code.
  if (action != 2 && status == 1) rg_rsp_set_flags(b, kRgRspFailure);
  if (rg_rsp_alloc_data(b, 1)) rg_rsp_put_u8(b, static_cast<uint8_t>(status));
}

void self_test_failed(RgResponseBuilder* b, int err, uint32_t status) {
  rg_rsp_driver_failed(b, RG_CMN_DRV_TOUCH_SCREEN_get_error_string,
                       "Self test returned error, err = %d, status = %d", err, static_cast<int>(status));
}

// Entering or leaving self-test mode switches the touch interrupt.
void self_test_mode(uint16_t action, RgResponseBuilder* b) {
  uint32_t status = 0;
  int err = RG_CMN_DRV_TOUCH_SCREEN_set_irq(action, &status);
  if (err != 0 || status != 0) {
    self_test_failed(b, err, status);
    return;
  }
  // Stored after the driver has agreed, so a refused switch leaves the old mode in force. The
  // narrowing cast loses nothing because self_test passes just 0 or 1.
  g_self_test_mode.store(static_cast<uint8_t>(action));
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// Carries one test's outcome from the run functions to answer_self_test. The vendor buffer starts
// zeroed because a failed test sends its full length, whatever vendor_length says.
struct SelfTestRun {
  bool ran = false;  // false: the request was refused and b holds why
  int err = 0;
  uint32_t status = 0;
  uint32_t vendor_length = 0;
  uint8_t vendor[kRgTouchVendorLength] = {};
};

// The tests that take signal limits: 0x17, and all of them (which first
// names its data format, 0 the only one).
void run_limit_test(uint16_t action, RgRequest* req, RgResponseBuilder* b, SelfTestRun* run) {
  // The format byte must be consumed first, since the parser expects the cursor on the count. With
  // one limit pair the payload is 9 bytes for kTestAll (1 + 2 + 1 + 1 + 4) and 8 for kTest17.
  if (action == kTestAll) {
    if (!rg_req_check_remaining_min(req, 1, b)) return;
    uint8_t format = rg_req_get_u8(req);
    if (format != 0) {
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid data format for exe all self test %d ", format);
      return;
    }
  }
  uint8_t count = 0;
  std::unique_ptr<RgTouchLimit[]> limits = rg_touch_parse_signal_limits(req, b, &count);
  if (!limits) return;
  // Set once the limits have parsed. On the returns above it stays false, which keeps self_test
  // from overwriting the error already on b.
  run->ran = true;
  if (action == kTestAll) {
    run->err = RG_CMN_DRV_TOUCH_SCREEN_self_test_all(count, limits.get(), &run->vendor_length, run->vendor,
                                                     &run->status);
  } else {
    run->err = RG_CMN_DRV_TOUCH_SCREEN_self_test_0x17(count, limits.get(), &run->vendor_length, run->vendor,
                                                      &run->status);
  }
}

void run_self_test(uint16_t action, RgRequest* req, RgResponseBuilder* b, SelfTestRun* run) {
  if (action == kTest01) {
    run->ran = true;
    run->err = RG_CMN_DRV_TOUCH_SCREEN_self_test_0x01(&run->vendor_length, run->vendor, &run->status);
    return;
  }
  if (action == kTest11) {
    run->ran = true;
    run->err = RG_CMN_DRV_TOUCH_SCREEN_self_test_0x11(&run->vendor_length, run->vendor, &run->status);
    return;
  }
  // Only kTest17 and kTestAll get here, because self_test has already refused unknown actions.
  run_limit_test(action, req, b, run);
}

void answer_self_test(RgResponseBuilder* b, const SelfTestRun& run) {
  rg_log("status = %d", static_cast<int>(run.status));
  if (run.err == 0 && run.status == 0) {
    rg_rsp_set_code(b, kRgCodeSuccess);
    if (rg_rsp_alloc_data(b, 1)) rg_rsp_put_u8(b, 0);
    return;
  }
  // A test that ran and found a fault is a valid answer, not a driver error: success code, failure
  // flag, a 1, then the vendor bytes. Other nonzero results go to self_test_failed.
  if (run.err == 0 && run.status == kRgTouchTestFailed) {
    rg_rsp_set_code(b, kRgCodeSuccess);
    rg_rsp_set_flags(b, kRgRspFailure);
    if (rg_rsp_alloc_data(b, 1 + kRgTouchVendorLength)) {
      rg_rsp_put_u8(b, 1);
      rg_rsp_put_bytes(b, run.vendor, kRgTouchVendorLength);
    }
    return;
  }
  self_test_failed(b, run.err, run.status);
}

void self_test(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 3, b)) return;
  uint16_t action = rg_req_get_u16(req);
  if (action == kLeave || action == kEnter) {
    self_test_mode(action, b);
    return;
  }
  // Comes before the mode check, so an unknown action is reported as an invalid parameter in
  // either mode.
  if (action != kTest01 && action != kTest11 && action != kTest17 && action != kTestAll) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid self test action %d ", action);
    return;
  }
  if (g_self_test_mode.load() == 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Please enable self test mode before executing self test");
    return;
  }
  SelfTestRun run;
  run_self_test(action, req, b, &run);
  if (run.ran) answer_self_test(b, run);
}

}  // namespace

std::unique_ptr<RgTouchLimit[]> rg_touch_parse_signal_limits(RgRequest* req, RgResponseBuilder* b,
                                                             uint8_t* count) {
  if (!rg_req_check_remaining_min(req, 1, b)) return nullptr;
  *count = rg_req_get_u8(req);
  if (*count == 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Number of touch objects cannot be 0");
    return nullptr;
  }
  if (*count > kRgTouchMaxLimitPairs) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Number of touch objects %d is more than %d", *count,
                     kRgTouchMaxLimitPairs);
    return nullptr;
  }
  // Each pair takes two 16-bit values, so a count of 2 needs exactly 8 more bytes. With this
  // settled before the allocation, the loop below cannot run past the payload, and trailing bytes
  // are refused.
  if (!rg_req_check_remaining_equal(req, 4u * *count, b)) return nullptr;
  std::unique_ptr<RgTouchLimit[]> limits(new (std::nothrow) RgTouchLimit[*count]);
  if (!limits) {
    rg_rsp_set_error(b, kRgCodeNoWorkBuffer, "allocating memory for sig_limits failed");
    return nullptr;
  }
  for (uint8_t i = 0; i < *count; ++i) {
    limits[i].high = rg_req_get_u16(req);
    limits[i].low = rg_req_get_u16(req);
  }
  return limits;
}

uint8_t rg_touch_self_test_mode() { return g_self_test_mode.load(); }
// Changes the flag alone, without the set_irq call that self_test_mode makes.
void rg_touch_set_self_test_mode_for_test(uint8_t on) { g_self_test_mode.store(on); }

void rg_touch_screen(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  // The self-test action is let through because it is also the way to leave the mode. As this
  // precedes the switch, an unknown action sent in self-test mode gets this message, not the
  // invalid-action one.
  if (action != kSelfTest && g_self_test_mode.load() != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure,
                     "In self test mode, please disable self test mode before issuing touch screen commands");
    return;
  }
  switch (action) {
    case kReadPosition:
      read_position(req, b);
      return;
    case kReadPressure:
      read_pressure(b);
      return;
    case kSimulatePress:
      simulate_press(req, b);
      return;
    case kChannels:
      channels(b);
      return;
    case kSetDevice:
      set_device(req, b);
      return;
    case kFirmware:
      firmware(req, b);
      return;
    case kSelfTest:
      self_test(req, b);
      return;
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid action in RIGD req: %d ", action);
      return;
  }
}

extern "C" void RG_TOUCH_SCREEN_handler_main(RgRequest* req) { rg_rsp_run(req, rg_touch_screen); }
