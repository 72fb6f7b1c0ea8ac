#include "server/batt/batt_handlers.h"

#include "common/rg_log.h"
#include "drivers/batt/batt.h"
#include "drivers/common/error_text.h"
#include "server/rg_dispatch.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

enum BattAction : uint8_t {
  kReadElement = 0,
  kWriteElement = 1,
  kCalibrate = 2,
  kTtaDetect = 3,
  kReadGauge = 4,
  kChargerDetect = 5,
};

constexpr uint16_t kMaxElement = 2;
constexpr uint32_t kElementBufferSize = 256;
constexpr uint32_t kWriteHeadSize = 7;  // element, format, parameter, length

bool driver_failed(int err, uint32_t status) { return err != 0 || status != 0; }

void read_element(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 2, b)) return;
  uint16_t element = rg_req_get_u16(req);
  if (element > kMaxElement) {
    rg_rsp_set_error(b, 0x85, "Invalid Element");
    return;
  }
  auto buf = rg_rsp_alloc_buffer(kElementBufferSize, b);
  if (!buf) return;
  uint32_t status = 0;
  int err = RG_CMN_DRV_BATT_read_element(element, buf.get(), kElementBufferSize, &status);
  if (driver_failed(err, status)) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_BATT_get_error_string, "BATT read failed, driver err = %d, status = %d", err,
                            static_cast<int>(status));
    return;
  }
  rg_rsp_set_code(b, 6);
}

void write_element(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_min(req, kWriteHeadSize, b)) return;
  uint16_t element = rg_req_get_u16(req);
  uint8_t format = rg_req_get_u8(req);
  uint16_t parameter = rg_req_get_u16(req);
  uint16_t length = rg_req_get_u16(req);
  if (!rg_req_check_remaining_equal(req, length, b)) return;
  if (element > kMaxElement) {
    rg_rsp_set_error(b, 0x85, "Invalid Element");
    return;
  }
  if (format != 0) {
    rg_rsp_set_error(b, 0x85, "Invalid Format");
    return;
  }
  uint32_t status = 0;
  int err = RG_CMN_DRV_BATT_write_element(element, format, parameter, rg_req_get_cursor_ptr(req),
                                          length, &status);
  if (driver_failed(err, status)) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_BATT_get_error_string, "BATT write failed, driver err = %d, status = %d", err,
                            static_cast<int>(status));
    return;
  }
  rg_rsp_set_code(b, 6);
}

void calibrate(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 1, b)) return;
  uint8_t target = rg_req_get_u8(req);
  rg_log("BATT: calibration the selected target = %d", target);
  if (target > 1) {
    rg_rsp_set_error(b, 0x85, "Invalid BATT calibration parameter = 0x%02x", target);
    return;
  }
  uint32_t status = 0;
  int err = RG_CMN_DRV_CHARGER_set_state(target, &status);
  if (driver_failed(err, status)) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_BATT_get_error_string, "Failed BATT calibration; driver err = %d, status = %d", err,
                            static_cast<int>(status));
    return;
  }
  rg_rsp_set_code(b, 6);
}

void tta_detect(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 1, b)) return;
  uint8_t sub = rg_req_get_u8(req);
  rg_log("Sub action = 0x%x", sub);
  if (sub != 0) {
    rg_rsp_set_error(b, 0x85, "Invalid BATT TTA Charger Detect parameter = 0x%02x", sub);
    return;
  }
  uint32_t state = 0;
  uint32_t status = 0;
  int err = RG_CMN_DRV_CHARGER_detect_tta(&state, &status);
  if (driver_failed(err, status)) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_BATT_get_error_string, "Failed TTA charger detection; driver err = %d, status = %d", err,
                            static_cast<int>(status));
    return;
  }
  if (rg_rsp_alloc_data(b, 1)) {
    rg_rsp_put_u8(b, static_cast<uint8_t>(state));
    rg_rsp_set_code(b, 6);
  }
}

void read_gauge(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 2, b)) return;
  uint16_t element = rg_req_get_u16(req);
  if (element >= kBattElementCount) {
    rg_rsp_set_error(b, 0x85, "Invalid element = 0x%04x", element);
    return;
  }
  int32_t value = 0;
  uint32_t status = kBattFileFailed;
  int err = RG_CMN_DRV_BATT_read(element, &value, &status);
  if (driver_failed(err, status)) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_BATT_get_error_string, "Read gas gauge failed, driver err = %d, status = %d", err,
                            static_cast<int>(status));
    return;
  }
  if (rg_rsp_alloc_data(b, 4)) {
    rg_rsp_put_u32(b, static_cast<uint32_t>(value));
    rg_rsp_set_code(b, 6);
  }
}

void charger_detect(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_equal(req, 1, b)) return;
  uint8_t sub = rg_req_get_u8(req);
  rg_log("Sub action = 0x%x", sub);
  if (sub != 0) {
    rg_rsp_set_error(b, 0x85, "Invalid Genric Charger Detect parameter = 0x%02x", sub);
    return;
  }
  uint32_t state = 0;
  uint32_t status = 0;
  int err = RG_CMN_DRV_CHARGER_get_state(&state, &status);
  if (driver_failed(err, status)) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_BATT_get_error_string, "Failed TTA charger detection; driver err = %d, status = %d", err,
                            static_cast<int>(status));
    return;
  }
  if (state > 1) {
    rg_rsp_set_error(b, 0x87, "Driver returned unknown detect status = %d", static_cast<int>(state));
    return;
  }
  rg_log("Generic Charger detection status = %d", static_cast<int>(state));
  if (rg_rsp_alloc_data(b, 1)) {
    rg_rsp_put_u8(b, static_cast<uint8_t>(state));
    rg_rsp_set_code(b, 6);
  }
}

}  // namespace

void rg_batt_command(RgRequest* req, RgResponseBuilder* b) {
  if ((rg_get_engine_mode() & kRgModeSuspend) == 0) {
    rg_rsp_set_error(b, 0x83, "Phone must be in suspend mode");
    return;
  }
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  switch (action) {
    case kReadElement: read_element(req, b); break;
    case kWriteElement: write_element(req, b); break;
    case kCalibrate: calibrate(req, b); break;
    case kTtaDetect: tta_detect(req, b); break;
    case kReadGauge: read_gauge(req, b); break;
    case kChargerDetect: charger_detect(req, b); break;
    default: rg_rsp_set_error(b, 0x85, "Invalid action = 0x%02x", action); break;
  }
}

void rg_dock_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  rg_log("Action = %d", action);
  if (action != 0) {
    rg_rsp_set_error(b, 0x85, "RIGD: Not supported action type: 0x%x", action);
    return;
  }
  rg_log("RIGD: DOCK cmd handler: Reading docking station state");
  uint8_t type = 0;
  uint32_t status = 0;
  int err = RG_CMN_DRV_DOCK_get_state(&type, &status);
  if (driver_failed(err, status)) {
    rg_rsp_set_driver_error(b, 0x87, RG_CMN_DRV_DOCK_get_error_string,
                            "Failed to get dock type; driver err = %d, status = %d", err,
                            static_cast<int>(status));
    return;
  }
  if (rg_rsp_alloc_data(b, 1)) {
    rg_rsp_put_u8(b, type);
    rg_rsp_set_code(b, 6);
  }
}

extern "C" void RG_BATT_handler_main(RgRequest* req) {
  RgResponsePtr b = rg_rsp_make();
  if (!b) return;
  rg_batt_command(req, b.get());
  rg_rsp_send(b.get(), req);
}

extern "C" void RG_DOCK_handler_main(RgRequest* req) {
  RgResponsePtr b = rg_rsp_make();
  if (!b) return;
  rg_dock_command(req, b.get());
  rg_rsp_send(b.get(), req);
}
