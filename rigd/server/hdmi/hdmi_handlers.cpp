/*
 * Checks the video output requests, passes the accepted ones to the HDMI and TV-out drivers, and
 * turns the outcome into a code, a text or data on the response builder. Both command functions
 * refuse the request outside suspend mode, then read the command byte. HDMI commands branch to a
 * function each and depend on an enabled flag that outlives the request, so command 0 has to
 * succeed with state 1 before the others are let through. TV-out commands share one path driven by
 * a table and do not look at that flag.
 */
#include "server/hdmi/hdmi_handlers.h"

#include <atomic>
#include <iterator>

#include "common/rg_log.h"
#include "drivers/common/error_text.h"
#include "drivers/hdmi/hdmi.h"
#include "drivers/hdmi/tv_out.h"
#include "server/rg_dispatch.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

enum HdmiCommand : uint8_t {
  kHdmiSetState = 0,
  kHdmiCableState = 1,
  kHdmiEdid = 2,
  kHdmiCec = 3,
  kHdmiVideoMode = 4,
  kHdmiCommandCount = 5,
};

enum TvOutCommand : uint8_t {
  kTvOutState = 0,
  kTvOutEncoding = 1,
  kTvOutOrientation = 2,
};

// Kept from one request to the next. Command 0 writes it only after the driver has accepted the
// new state, so a failed switch leaves the old value standing.
std::atomic<int> rg_hdmi_enabled{0};

// A driver call counts as good only when both results are 0. The callers start status at 1, so a
// driver that returns 0 without writing status is still taken as failed.
bool failed(int err, int status) { return err != 0 || status != 0; }

void hdmi_set_state(RgRequest* req, RgResponseBuilder* b) {
  // The command byte is already consumed, so exactly the state byte may be left: payload {0, 1, 0}
  // is refused with 1 requested and 2 remaining.
  if (!rg_req_check_remaining_equal(req, 1, b)) return;
  uint8_t state = rg_req_get_u8(req);
  if (state > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "HDMI: error HDMI state.");
    return;
  }
  int status = 1;
  int err = RG_CMN_DRV_HDMI_set_state(state, &status);
  if (failed(err, status)) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_HDMI_get_error_string,
                         "HDMI: Failed to set HDMI state, drv_ret = %d, status = %d", err, status);
    return;
  }
  // Reached for state 0 as well as 1, so switching off closes the other commands again.
  rg_hdmi_enabled = state;
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void hdmi_cable_state(RgResponseBuilder* b) {
  int connected = 0;
  int status = 1;
  int err = RG_CMN_DRV_HDMI_get_cable_state(&connected, &status);
  if (failed(err, status)) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_HDMI_get_error_string,
                         "HDMI: Failed to query cable state, drv_ret = %d, status = %d", err, status);
    return;
  }
  rg_rsp_success_u8(b, connected != 0 ? 1 : 0);
}

void hdmi_edid(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 2, b)) return;
  uint16_t block = rg_req_get_u16(req);
  // Only block 0 is served. The number is read high byte first, so payload {2, 0, 1} asks for
  // block 1 and is refused before the driver is called.
  if (block != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "HDMI: Invalid E-EDID block, 0x%x", block);
    return;
  }
  uint8_t record[kHdmiEdidRecordSize] = {};
  int status = 1;
  int err = RG_CMN_DRV_HDMI_query_e_edid(block, &record, &status);
  if (failed(err, status)) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_HDMI_get_error_string,
                         "HDMI: Failed to query E-EDID data block 0x%x, drv_ret = %d, status = %d",
                         block, err, status);
    return;
  }
  // The first byte of the record gives its format and the EDID bytes follow it. Checking it before
  // the data is allocated means a record in another format is answered with a text alone.
  if (record[0] != kHdmiEdidFormat13) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "HDMI: Driver returned unknown EDID format 0x%x", record[0]);
    return;
  }
  rg_log("Successfully read the EDID data block");
  // The whole record goes out, format byte included, and success is set only once the bytes are in
  // place.
  if (!rg_rsp_alloc_data(b, kHdmiEdidRecordSize)) return;
  rg_rsp_put_bytes(b, record, sizeof record);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void hdmi_cec(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 2, b)) return;
  uint16_t type = rg_req_get_u16(req);
  if (type > 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "HDMI: Invalid CEC msg type, 0x%x", type);
    return;
  }
  int status = 1;
  int err = RG_CMN_DRV_HDMI_send_cec_message(type, &status);
  if (failed(err, status)) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_HDMI_get_error_string,
                         "HDMI: Failed to send CEC message 0x%x, drv_ret = %d, status = %d", type,
                         err, status);
    return;
  }
  rg_log("Successfully sent the CEC message 0x%x", type);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void hdmi_video_mode(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 2, b)) return;
  uint16_t mode = rg_req_get_u16(req);
  // Passing this check does not mean the display can do the mode: the driver may still refuse it,
  // and the text then gives the mode in hex, 19 as 0x13.
  if (mode != 4 && mode != 5 && mode != 19) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "HDMI: Invalid video mode 0x%x", mode);
    return;
  }
  int status = 1;
  int err = RG_CMN_DRV_HDMI_set_video_mode(mode, &status);
  if (failed(err, status)) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_HDMI_get_error_string,
                         "HDMI: Driver failed to set video mode 0x%x, drv_ret = %d, status = %d", mode,
                         err, status);
    return;
  }
  rg_log("Successfully set video mode 0x%x", mode);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

bool on_off(uint8_t value) { return value <= 1; }
bool encoding_valid(uint8_t value) { return value == 0 || value == 16; }

// A TV-out setting: its word in the texts, the values it takes and the
// driver operation that sets it.
struct TvOutSetting {
  const char* name;
  bool (*valid)(uint8_t value);
  int (*set)(int value, int* status);
};

// Indexed by the command byte, so the rows must stay in the order of TvOutCommand.
constexpr TvOutSetting kTvOutSettings[] = {
    {"state", on_off, RG_CMN_DRV_TV_OUT_set_state},
    {"encoding", encoding_valid, RG_CMN_DRV_TV_OUT_set_encoding},
    {"orientation", on_off, RG_CMN_DRV_TV_OUT_set_orientation},
};
// Ties the number of rows to the last command the range check lets through: kTvOutOrientation is
// 2, so there must be 3 rows. The order of the rows is not checked here.
static_assert(std::size(kTvOutSettings) == kTvOutOrientation + 1);

}  // namespace

void rg_hdmi_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_require_suspend(b)) return;
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t cmd = rg_req_get_u8(req);
  // This comes before the range check, so while the interface is off an unknown command such as 7
  // is answered as not enabled rather than as invalid. Command 0 is exempt, or nothing could
  // switch the interface on.
  if (cmd != kHdmiSetState && rg_hdmi_enabled == 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "HDMI: Interface not enabled.");
    return;
  }
  if (cmd >= kHdmiCommandCount) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "HDMI: Invalid HDMI command, 0x%x", cmd);
    return;
  }
  switch (cmd) {
    case kHdmiSetState: hdmi_set_state(req, b); break;
    case kHdmiCableState: hdmi_cable_state(b); break;
    case kHdmiEdid: hdmi_edid(req, b); break;
    case kHdmiCec: hdmi_cec(req, b); break;
    // The range check above leaves only kHdmiVideoMode for this branch. A new command needs its
    // own case, or it would be run as a video mode.
    default: hdmi_video_mode(req, b); break;
  }
}

void rg_tv_out_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_require_suspend(b)) return;
  if (!rg_req_check_length_equal(req, 2, b)) return;
  // Success is set first and the error paths below replace it: state 2 ends as 0x85. The path that
  // reaches the end sets no code of its own.
  rg_rsp_set_code(b, kRgCodeSuccess);
  uint8_t cmd = rg_req_get_u8(req);
  uint8_t value = rg_req_get_u8(req);
  // Guards the table index below, since only commands 0 to 2 have a row.
  if (cmd > kTvOutOrientation) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "TV_OUT: Invalid TV_OUT command, %x", cmd);
    return;
  }
  const TvOutSetting& setting = kTvOutSettings[cmd];
  if (!setting.valid(value)) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Error TV_OUT %s: %d", setting.name, value);
    return;
  }
  int status = 1;
  int err = setting.set(value, &status);
  if (failed(err, status)) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_TV_OUT_get_error_string,
                         "Failed to set TV_OUT %s %d. Driver err = %d, status = %d", setting.name,
                         value, err, status);
    return;
  }
  if (!rg_rsp_alloc_data(b, 1)) return;
  // Failures have returned by now, so the byte sent is 0.
  rg_rsp_put_u8(b, static_cast<uint8_t>(status));
}

int rg_hdmi_is_enabled() { return rg_hdmi_enabled.load(); }
void rg_hdmi_set_enabled_for_test(int enabled) { rg_hdmi_enabled = enabled; }

extern "C" void RG_HDMI_handler_main(RgRequest* req) { rg_rsp_run(req, rg_hdmi_command); }

extern "C" void RG_TV_OUT_handler_main(RgRequest* req) { rg_rsp_run(req, rg_tv_out_command); }
