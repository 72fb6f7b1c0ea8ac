// The display command's sub-command dispatch, with the sub-commands that
// are one driver call each: listing and selecting displays, switching the
// display and its backlight, and showing a BMP file.
#include "server/display/display_handlers.h"

#include <optional>
#include <vector>

#include "common/rg_log.h"
#include "drivers/common/ucs2.h"
#include "drivers/display/display.h"
#include "server/display/display_parts.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// These numbers are the first payload byte of a request, so they are part of the protocol and
// cannot be renumbered. The values in the gaps, such as 3 or 10, are answered as invalid
// parameters.
enum DispSub : uint8_t {
  kSubList = 0,
  kSubSelect = 1,
  kSubPattern = 2,
  kSubBacklight = 9,
  kSubDisplayOff = 11,
  kSubDisplayOn = 12,
  kSubShowFile = 15,
  kSubText = 16,
  kSubCursor = 17,
  kSubScreenDump = 19,
};

// Five single bytes and two 16-bit sizes, as put_display_record writes them. Change both together:
// the answer buffer is sized from this number, not from sizeof(RgDisplayConfig).
constexpr uint32_t kDisplayRecordSize = 9;

// Each u32 field goes out as its low byte.
void put_display_record(RgResponseBuilder* b, const RgDisplayConfig& r) {
  rg_rsp_put_u8(b, static_cast<uint8_t>(r.display_type));
  rg_rsp_put_u8(b, static_cast<uint8_t>(r.state));
  rg_rsp_put_u8(b, r.bits_per_pixel);
  rg_rsp_put_u16(b, r.width);
  rg_rsp_put_u16(b, r.height);
  rg_rsp_put_u8(b, static_cast<uint8_t>(r.colour_type));
  rg_rsp_put_u8(b, static_cast<uint8_t>(r.extra_type));
}

void list_displays(RgResponseBuilder* b) {
  uint8_t count = 0;
  int err = RG_CMN_DRV_DISP_get_number_of_displays(&count);
  // No displays at all counts as a failure too, so the code below works with at least one record.
  if (err != 0 || count == 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure,
                     "RG_CMN_DRV_DISP_get_number_of_displays failed %d number of displays", err);
    return;
  }
  rg_log("number_displays = %d, rsp_len = %d", count,
         static_cast<int>(count * sizeof(RgDisplayConfig)));
  // Zero-filled: records the driver leaves untouched go out as zeros.
  std::vector<RgDisplayConfig> records(count, RgDisplayConfig{});
  // The driver takes the address of a pointer, but the answer is built from the vector, so the
  // records have to be filled in place.
  RgDisplayConfig* array = records.data();
  // Starts as a failure, here and in the other calls below: a driver that returns without writing
  // the status is not taken for a success.
  int status = 1;
  err = RG_CMN_DRV_DISP_get_displays_conf(count, &array, &status);
  if (err != 0 || status != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure,
                     "RG_CMN_DRV_DISP_get_number_of_displays failed %d status", err);
    return;
  }
  // The whole answer is sized up front; two displays need 18 bytes.
  if (!rg_rsp_alloc_data(b, kDisplayRecordSize * count)) return;
  for (const RgDisplayConfig& r : records) put_display_record(b, r);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void select_display(RgRequest* req, RgResponseBuilder* b) {
  // The minimum covers the whole request: the sub-command byte already read and the display id.
  if (!rg_req_check_length_min(req, 2, b)) return;
  uint8_t id = rg_req_get_u8(req);
  int status = 1;
  int err = RG_CMN_DRV_DISP_select(id, &status);
  if (err != 0 || status != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Driver error: %d and status = %d", err, status);
    return;
  }
  // The text cursor goes home only after a successful switch; when the driver refuses, it stays
  // where it was.
  rg_disp_home_cursor();
  rg_disp_answer_result(b, 0);
}

void backlight(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 2, b)) return;
  uint8_t on = rg_req_get_u8(req);
  int status = 1;
  // Only 1 switches the backlight on; 0, 2 or 255 switch it off.
  int err = on == 1 ? RG_CMN_DRV_DISP_backlight_on(&status) : RG_CMN_DRV_DISP_backlight_off(&status);
  if (err != 0 || status != 0) {
    rg_log("DISP: RG_CMN_DRV_DISP_enable/disable ret value= %d and status = %d", err, status);
    // A driver failure here is a successful answer with result 1 and the failure flag, whereas
    // select_display answers with an error code.
    rg_disp_answer_result(b, 1);
    return;
  }
  rg_disp_answer_result(b, 0);
}

// Sub-commands 11 and 12.
void rg_disp_set_enabled(bool on, RgResponseBuilder* b) {
  int status = 1;
  int err = on ? RG_CMN_DRV_DISP_enable(&status) : RG_CMN_DRV_DISP_disable(&status);
  rg_log("DISP: RG_CMN_DRV_DISP_%s ret value= %d and status = %d", on ? "enable" : "disable", err,
         status);
  rg_disp_answer_result(b, err != 0 || status != 0 ? 1 : 0);
}

void show_file(RgRequest* req, RgResponseBuilder* b) {
  uint32_t n = rg_req_get_remaining(req);
  // The name is made of 16-bit units, so an odd byte count cannot be one. This is checked before
  // anything is read.
  if (n == 0 || n % 2 != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidLength, "Invalid filename length of %d", static_cast<int>(n));
    return;
  }
  std::optional<std::vector<uint16_t>> name = rg_req_get_wide_filename_nul(req, b);
  if (!name) return;
  if (rg_filename_kind(name->data()) == kRgNameRelative) {
    // The old name is read in full before the assignment replaces it, so passing its own data is
    // fine.
    name = rg_prepend_default_path_w(name->data(), b);
    if (!name) return;
  }
  // Counted again because the default path may have made the name longer. The driver gets 16-bit
  // units without the NUL, not bytes.
  int units = static_cast<int>(rg_ucs2_strlen(name->data()));
  rg_log("Processed image file length is : %d", units);
  int status = 1;
  int err = RG_CMN_DRV_DISP_show_file(name->data(), units, &status);
  if (err != 0) {
    rg_log(" Fail to decode %d", err);
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to decode the file");
    return;
  }
  // Only a nonzero err is an error response. A nonzero status becomes the result byte, so status 3
  // is answered as 3 with the failure flag.
  rg_disp_answer_result(b, static_cast<uint8_t>(status));
}

void rg_disp_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t sub = rg_req_get_u8(req);
  switch (sub) {
    case kSubList: list_displays(b); break;
    case kSubSelect: select_display(req, b); break;
    case kSubPattern: rg_disp_test_pattern(req, b); break;
    case kSubBacklight: backlight(req, b); break;
    case kSubDisplayOff: rg_disp_set_enabled(false, b); break;
    case kSubDisplayOn: rg_disp_set_enabled(true, b); break;
    case kSubShowFile: show_file(req, b); break;
    case kSubText: rg_disp_write_text(req, b); break;
    case kSubCursor: rg_disp_move_cursor(req, b); break;
    case kSubScreenDump: rg_disp_screen_dump(req, b); break;
    default: rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid parameter: %d", sub); break;
  }
}

}  // namespace

void rg_disp_answer_result(RgResponseBuilder* b, uint8_t result) {
  // The flag is added only once the success answer has been built; if that fails, the response is
  // left as it is.
  if (!rg_rsp_success_u8(b, result)) return;
  if (result != 0) rg_rsp_set_flags(b, kRgRspFailure);
}

// Hands back the driver's return value and status next to the configuration, so the caller has to
// check both before using cfg.
RgDispConfigRead rg_disp_read_config() {
  RgDispConfigRead r;
  r.err = RG_CMN_DRV_DISP_get_config(&r.cfg, &r.status);
  return r;
}

// C linkage keeps the name unmangled for whoever links to it. rg_rsp_run supplies the response
// builder that rg_disp_command fills.
extern "C" void RG_DISP_handler_main(RgRequest* req) { rg_rsp_run(req, rg_disp_command); }
