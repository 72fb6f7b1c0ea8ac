/*
 * Parses raw I2C, GPIO and PWRIC requests, calls the matching driver and writes its answer to the
 * response builder. Each command function reads its fields in wire order, checking the length
 * before the fields it covers, because every read moves the request's cursor on. I2C requests
 * share a head of bus and action and then branch to a function per action, while the other two are
 * handled in one function each. Success is set last, after the answer data is in place, so an
 * early return leaves only what was reported on the way.
 */
#include "server/hwaccess/hwaccess_handlers.h"

#include "common/rg_log.h"
#include "drivers/common/driver_status.h"
#include "drivers/common/error_text.h"
#include "drivers/gpio/gpio.h"
#include "drivers/i2c/i2c.h"
#include "drivers/pwric/pwric.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// The values are those on the wire. There is no 2, so a request with action 2 ends as an unknown
// action.
enum I2cAction : uint8_t { kI2cRead = 0, kI2cWrite = 1, kI2cWriteRead = 3 };

constexpr uint32_t kI2cHeadSize = 2;   // bus, action
constexpr uint32_t kI2cXferHead = 4;   // address, length
// Both ends are included: 0x2F and 0x4A are the nearest values refused.
constexpr uint8_t kGpioFirstSignal = 0x30;
constexpr uint8_t kGpioLastSignal = 0x49;

// The I2C answer with data: the read length, then the bytes.
void i2c_answer_read(RgResponseBuilder* b, uint16_t len, const uint8_t* bytes) {
  // The sum is made in unsigned int, so the largest length, 65535, gives 65537 and does not wrap
  // to a small size.
  if (!rg_rsp_alloc_data(b, 2u + len)) return;
  rg_rsp_put_u16(b, len);
  rg_rsp_put_bytes(b, bytes, len);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// Reports err before status, and the order matters: the first text stays, so err 12 with status 2
// is answered as a time-out and not as an invalid bus. Returns true when the caller must stop.
bool i2c_failed(RgResponseBuilder* b, int err, uint32_t status) {
  rg_i2c_report_err(b, err);
  rg_i2c_report_status(b, status);
  return !RgDriverStatus{err, status}.ok();
}

// The bytes {00, 00, 00, 50, 00, 02} read 2 bytes from address 0x50 on bus 0, and the answer is 00
// 02 followed by those bytes. The driver fills a separate buffer, so answer data is only allocated
// once the read has succeeded.
void i2c_read(RgRequest* req, RgResponseBuilder* b, uint8_t bus) {
  if (!rg_req_check_remaining_min(req, kI2cXferHead, b)) return;
  uint16_t address = rg_req_get_u16(req);
  uint16_t length = rg_req_get_u16(req);
  rg_log("RIGD: RDWR_I2C cmd handler : Read bus %d", bus);
  auto buf = rg_rsp_alloc_buffer(length, b);
  if (!buf) return;
  uint32_t status = 0;
  int err = RG_CMN_DRV_I2C_read(bus, address, length, buf.get(), &status);
  if (i2c_failed(b, err, status)) return;
  i2c_answer_read(b, length, buf.get());
}

void i2c_write(RgRequest* req, RgResponseBuilder* b, uint8_t bus) {
  if (!rg_req_check_remaining_min(req, kI2cXferHead, b)) return;
  uint16_t address = rg_req_get_u16(req);
  uint16_t length = rg_req_get_u16(req);
  // The driver is given a pointer straight into the request, so the announced bytes must be there.
  // A length of 3 with only 11 22 left is refused before the driver is called.
  if (!rg_req_check_remaining_min(req, length, b)) return;
  rg_log("RIGD: RDWR_I2C cmd handler : Write bus %d", bus);
  uint32_t status = 0;
  int err = RG_CMN_DRV_I2C_write(bus, address, length, rg_req_get_cursor_ptr(req), &status);
  if (i2c_failed(b, err, status)) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void i2c_write_read(RgRequest* req, RgResponseBuilder* b, uint8_t bus) {
  if (!rg_req_check_remaining_min(req, kI2cXferHead, b)) return;
  uint16_t address = rg_req_get_u16(req);
  uint16_t write_length = rg_req_get_u16(req);
  if (!rg_req_check_remaining_min(req, write_length, b)) return;
  auto out = rg_rsp_alloc_buffer(write_length, b);
  if (!out) return;
  // Copying the bytes out also moves the cursor past them, to the read length that follows the
  // data.
  rg_req_get_bytes(req, out.get(), write_length);
  // Exactly the read length may be left, so a write length that does not match the data is caught
  // here with 1 or 3 bytes remaining instead of 2.
  if (!rg_req_check_remaining_equal(req, 2, b)) return;
  uint16_t read_length = rg_req_get_u16(req);
  rg_log("RIGD: RDWR_I2C cmd handler : Write/Read bus %d", bus);
  rg_log("device address = 0x%02x", address);
  rg_log("write_length = 0x%02x", write_length);
  auto in = rg_rsp_alloc_buffer(read_length, b);
  if (!in) return;
  uint32_t status = 0;
  int err = RG_CMN_DRV_I2C_write_read(bus, address, write_length, out.get(), read_length, in.get(),
                                      &status);
  if (i2c_failed(b, err, status)) return;
  i2c_answer_read(b, read_length, in.get());
}

}  // namespace

void rg_i2c_report_err(RgResponseBuilder* b, int err) { rg_rsp_driver_result_error(b, err); }

// Adds nothing for 0. Status 1 has no text of its own and comes out as "Failed Status 1".
void rg_i2c_report_status(RgResponseBuilder* b, uint32_t status) {
  switch (status) {
    case 0: return;
    case 2: rg_rsp_set_error(b, kRgCodeDriverFailure, "Invalid Bus"); return;
    case 3: rg_rsp_set_error(b, kRgCodeDriverFailure, "Invalid Address"); return;
    case 4: rg_rsp_set_error(b, kRgCodeDriverFailure, "Invalid Read Length"); return;
    case 5: rg_rsp_set_error(b, kRgCodeDriverFailure, "Invalid Write Length"); return;
    default:
      rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed Status %d", static_cast<int>(status));
      return;
  }
}

void rg_i2c_command(RgRequest* req, RgResponseBuilder* b) {
  rg_log("In RG_RDWR_I2C_handler_main begin to parse Request");
  if (!rg_req_check_length_min(req, kI2cHeadSize, b)) return;
  uint8_t bus = rg_req_get_u8(req);
  rg_log("bus type = 0x%02x", bus);
  uint8_t action = rg_req_get_u8(req);
  rg_log("action type = 0x%02x", action);
  switch (action) {
    case kI2cRead: i2c_read(req, b, bus); break;
    case kI2cWrite: i2c_write(req, b, bus); break;
    case kI2cWriteRead: i2c_write_read(req, b, bus); break;
    // Answered as a driver failure, 0x87, whereas the GPIO and PWRIC commands answer an unknown
    // action with 0x85.
    default: rg_rsp_set_error(b, kRgCodeDriverFailure, "Unknown action type %d", action); break;
  }
}

void rg_gpio_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 3, b)) return;
  uint8_t action = rg_req_get_u8(req);
  uint8_t high = rg_req_get_u8(req);
  uint8_t signal = rg_req_get_u8(req);
  // The range applies only when the high byte is 0. With {00, 01, 2F} the signal goes on to the
  // driver, which then decides whether it knows it.
  if (high == 0 && (signal < kGpioFirstSignal || signal > kGpioLastSignal)) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid signal in RIGD req: 0x%x ", signal);
    return;
  }
  uint32_t status = 0;
  int err = 0;
  uint32_t value = high;
  if (action == 0) {
    err = RG_CMN_DRV_GPIO_get_signal(signal, &value, &status);
  } else if (action == 1) {
    // Counts the whole payload, not the rest: action, two signal bytes and the state make 4.
    if (!rg_req_check_length_equal(req, 4, b)) return;
    uint8_t state = rg_req_get_u8(req);
    if (state > 1) {
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid state in RIGD req: %d ", state);
      return;
    }
    err = RG_CMN_DRV_GPIO_set_signal(signal, state, &status);
  } else {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid action in RIGD req: %d ", action);
    return;
  }
  if (!RgDriverStatus{err, status}.ok()) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_GPIO_get_error_string,
                         "Failure reported by driver, err = %d, status = %d", err,
                         static_cast<int>(status));
    return;
  }
  // Only a read carries data, so a successful set answers with the code alone.
  if (action == 0) {
    if (!rg_rsp_alloc_data(b, 1)) return;
    rg_rsp_put_u8(b, static_cast<uint8_t>(value & 0xFF));
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void rg_pwric_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, 3, b)) return;
  uint16_t device = rg_req_get_u16(req);
  uint8_t action = rg_req_get_u8(req);
  if (device != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid device in RIGD req: %d ", device);
    return;
  }
  // The length is checked in stages of 3, 7 and 9 bytes: device and action, then register and
  // mask, then the data of a write. A wrong device is therefore reported even when the register is
  // missing.
  if (!rg_req_check_length_min(req, 7, b)) return;
  RgPwricRegAccess access{};
  access.reg_addr = rg_req_get_u16(req);
  access.mask = rg_req_get_u16(req);
  uint32_t status = 0;
  int err = 0;
  if (action == 0) {
    err = RG_CMN_DRV_PWRIC_read_reg(device, &access, &status);
  } else if (action == 1) {
    if (!rg_req_check_length_min(req, 9, b)) return;
    access.data = rg_req_get_u16(req);
    err = RG_CMN_DRV_PWRIC_write_reg(device, &access, &status);
  } else {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid action in RIGD req: %d ", action);
    return;
  }
  // These two statuses are answered as bad parameters, 0x85, whatever err says, so they must be
  // picked out before the general check. Statuses 3 and 4 fall through to it and become 0x87.
  if (status == 1 || status == 2) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter,
                     "Invalid parameter reported by driver, status = %d", static_cast<int>(status));
    return;
  }
  if (!RgDriverStatus{err, status}.ok()) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Failure reported by driver, err = %d, status = %d",
                     err, static_cast<int>(status));
    return;
  }
  if (action == 0) {
    if (!rg_rsp_alloc_data(b, 2)) return;
    // The driver has filled in data under the mask: a register holding 0x1234 read with mask
    // 0x00FF answers 00 34.
    rg_rsp_put_u16(b, access.data);
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
}

extern "C" void RG_RDWR_I2C_handler_main(RgRequest* req) { rg_rsp_run(req, rg_i2c_command); }

extern "C" void RG_GPIO_handler_main(RgRequest* req) { rg_rsp_run(req, rg_gpio_command); }

extern "C" void RG_PWRIC_handler_main(RgRequest* req) { rg_rsp_run(req, rg_pwric_command); }
