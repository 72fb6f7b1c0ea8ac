/*
 * Answers the commands of five sensor drivers. Each command checks the request length, reads a
 * selector, calls the driver and puts either an error text or a success code, with data where
 * there is any, on the builder. A driver call counts as good when both its return value and its
 * status are 0. The barometer and gyroscope share their set and read actions through a table of
 * driver functions; the entry points at the end hand each command to rg_rsp_run, which sends the
 * answer.
 */
#include "server/sensors/sensor_handlers.h"

#include "common/rg_log.h"
#include "drivers/common/error_text.h"
#include "drivers/sensors/sensors.h"
#include "server/rg_dispatch.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/rg_values.h"

namespace {

bool failed(int err, uint32_t status) { return err != 0 || status != 0; }
// The error texts print the status with %d, which takes an int; 0xFFFFFFFF shows as -1.
int as_int(uint32_t v) { return static_cast<int>(v); }

// Sends each axis as 16-bit two's complement, so -2 goes out as FF FE. If the allocation fails,
// the builder already holds code 0x8a and must be left as it is.
void answer_xyz(RgResponseBuilder* b, int16_t x, int16_t y, int16_t z) {
  if (!rg_rsp_alloc_data(b, 6)) return;
  rg_rsp_put_u16(b, static_cast<uint16_t>(x));
  rg_rsp_put_u16(b, static_cast<uint16_t>(y));
  rg_rsp_put_u16(b, static_cast<uint16_t>(z));
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// An action, or the setting of one, the command does not know.
void invalid_action(RgResponseBuilder* b, uint8_t value) {
  rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid parameter req : %d ", value);
}

// The one-byte state or mode of a set action; false after the answer.
bool read_setting(RgRequest* req, RgResponseBuilder* b, uint8_t highest, uint8_t* value) {
  // The length of 2 includes the action byte, which the caller has already read.
  if (!rg_req_check_length_equal(req, 2, b)) return false;
  *value = rg_req_get_u8(req);
  // With a highest of 1, the request 00 02 is refused here with code 0x85 and never reaches the
  // driver.
  if (*value > highest) {
    invalid_action(b, *value);
    return false;
  }
  return true;
}

// A set action: the one-byte setting (0..highest) goes to the driver; a
// refusal answers "<failure>; driver err = .., status = .." and the
// module's text, success logs `success` and answers with no data.
void set_action(RgRequest* req, RgResponseBuilder* b, uint8_t highest, int (*set)(uint32_t, uint32_t*),
                RgErrorStringGetter module_error, const char* failure, const char* success) {
  uint8_t value = 0;
  if (!read_setting(req, b, highest, &value)) return;
  // Starts as a failure: if the driver returned 0 without writing a status, the request would be
  // answered as failed.
  uint32_t status = 1;
  int err = set(value, &status);
  if (failed(err, status)) {
    rg_rsp_driver_failed(b, module_error, "%s; driver err = %d, status = %d", failure, err,
                         as_int(status));
    return;
  }
  // Passed as an argument rather than as the format, so a percent sign in the text would have no
  // effect.
  rg_log("%s", success);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

}  // namespace

// The whole payload is the 16-bit channel, with no action byte. Errors are answered without a
// module text, unlike those of the other sensors here.
void rg_als_command(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint16_t parameter = rg_req_get_u16(req);
  rg_log("Requested parameter: 0x%4.4x", parameter);
  uint32_t value = 0;
  uint32_t status = 0;
  int err = RG_CMN_DRV_ALS_read_channel(parameter, &value, &status);
  // Must come before the general test, which also matches 1 and would answer 0x87 instead of 0x85.
  if (err == 1 || status == 1) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Parameter not supported by driver: 0x%04x", parameter);
    return;
  }
  if (failed(err, status)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Driver error occured, err = %d, status = %d", err, as_int(status));
    return;
  }
  if (!rg_rsp_alloc_data(b, 2)) return;
  // The answer carries the low 16 bits: a value of 0x12345 would go out as 23 45.
  rg_rsp_put_u16(b, static_cast<uint16_t>(value & 0xFFFF));
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// Lies outside the unnamed namespace and so has external linkage; accel_mode below goes through it
// as well.
int rg_accel_set_mode(uint32_t mode, uint32_t* status) { return RG_CMN_DRV_ACCEL_set_mode(mode, status); }

namespace {

void accel_query(RgResponseBuilder* b) {
  int16_t x = 0, y = 0, z = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_ACCEL_query_xyz(&x, &y, &z, &status);
  if (failed(err, status)) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_ACCEL_get_error_string,
                         "ACCEL: fail to query xyz. drv_ret=%d, status=%d", err, as_int(status));
    return;
  }
  answer_xyz(b, x, y, z);
}

// The mode comes from the action number, not from the request, so it needs no range check.
void accel_mode(RgResponseBuilder* b, uint32_t mode) {
  uint32_t status = 1;
  int err = rg_accel_set_mode(mode, &status);
  if (failed(err, status)) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_ACCEL_get_error_string,
                         "ACCEL: fail to set mode %d. drv_ret=%d, status=%d", as_int(mode), err,
                         as_int(status));
    return;
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// The outcome of the test is the response code alone; success carries no data.
void accel_interrupt(RgResponseBuilder* b) {
  uint32_t status = 1;
  int err = RG_CMN_DRV_ACCEL_test_interrupt(&status);
  if (failed(err, status)) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_ACCEL_get_error_string,
                         "ACCEL: fail to test interrupt line. drv_ret=%d, status=%d", err,
                         as_int(status));
    return;
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
}

}  // namespace

void rg_accel_command(RgRequest* req, RgResponseBuilder* b) {
  // Comes before the length check, so a malformed request is also stopped here first. On false
  // nothing is added to the builder, which leaves the answer to that call.
  if (!rg_require_suspend(b)) return;
  // Bytes after the action are neither read nor refused.
  if (!rg_req_check_length_min(req, 1, b)) return;
  uint8_t action = rg_req_get_u8(req);
  rg_log("ACCEL: action = %d", action);
  switch (action) {
    case 0: accel_query(b); return;
    // Action and mode numbers differ: action 1 sets mode 1, action 2 sets mode 0.
    case 1: accel_mode(b, 1); return;
    case 2: accel_mode(b, 0); return;
    case 3: accel_interrupt(b); return;
    default: rg_rsp_set_error(b, kRgCodeInvalidParameter, "ACCEL: Invalid action, 0x%02x", action); return;
  }
}

namespace {

void read_pressure(RgResponseBuilder* b) {
  int32_t pressure = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_BARO_read_pressure(&pressure, &status);
  if (failed(err, status)) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_BARO_get_error_string,
                         "Failed to get pressure from the driver; driver err = %d,status = %d", err,
                         as_int(status));
    return;
  }
  // A zero byte, then the value as a big-endian u32: 101325 (0x18BCD) goes out as 00 00 01 8B CD.
  // A negative value keeps its two's complement bits.
  if (!rg_rsp_alloc_data(b, 5)) return;
  rg_rsp_put_u8(b, 0);
  rg_rsp_put_u32(b, static_cast<uint32_t>(pressure));
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void read_rotation(RgResponseBuilder* b) {
  int16_t x = 0, y = 0, z = 0;
  uint32_t status = 0;
  int err = RG_CMN_DRV_GYRO_read_output(&x, &y, &z, &status);
  if (failed(err, status)) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_GYRO_get_error_string,
                         "Failed to query xyz from the driver; driver err = %d,status = %d", err,
                         as_int(status));
    return;
  }
  answer_xyz(b, x, y, z);
}

// The barometer and the gyroscope share two actions: 0 sets the on/off
// state, 1 reads the sensor.
struct StateSensor {
  // Called with 0 or 1; larger settings are refused before it.
  int (*set_state)(uint32_t, uint32_t*);
  RgErrorStringGetter error;
  const char* set_failed;
  const char* set_done;
  // Builds the whole answer itself, errors included.
  void (*read)(RgResponseBuilder*);
};

constexpr StateSensor kBarometer{RG_CMN_DRV_BARO_set_state, RG_CMN_DRV_BARO_get_error_string,
                                 "Failed to set barometer", "set barometer state cmd  sucessfull",
                                 read_pressure};
constexpr StateSensor kGyroscope{RG_CMN_DRV_GYRO_set_state, RG_CMN_DRV_GYRO_get_error_string,
                                 "Failed to set Gyroscope", "set gyroscope state successfull",
                                 read_rotation};

// The action byte; false after the answer.
bool read_action(RgRequest* req, RgResponseBuilder* b, uint8_t* action) {
  // Just a minimum, since a set action needs a second byte and a read does not; set_action checks
  // its exact length later.
  if (!rg_req_check_length_min(req, 1, b)) return false;
  *action = rg_req_get_u8(req);
  rg_log("requested action = %d", *action);
  return true;
}

// False when the action is not one of the shared two.
bool state_sensor_action(const StateSensor& sensor, uint8_t action, RgRequest* req, RgResponseBuilder* b) {
  if (action == 0) {
    rg_log("Enter set state ");
    set_action(req, b, 1, sensor.set_state, sensor.error, sensor.set_failed, sensor.set_done);
    // True means the action was recognised, not that it succeeded. The answer is already on the
    // builder, so the caller must not add another.
    return true;
  }
  if (action == 1) {
    sensor.read(b);
    return true;
  }
  return false;
}

}  // namespace

void rg_baro_command(RgRequest* req, RgResponseBuilder* b) {
  uint8_t action = 0;
  if (!read_action(req, b, &action)) return;
  if (state_sensor_action(kBarometer, action, req, b)) return;
  // Reached just for actions other than 0 and 1; failures of those two have been answered already.
  invalid_action(b, action);
}

void rg_gyro_command(RgRequest* req, RgResponseBuilder* b) {
  uint8_t action = 0;
  if (!read_action(req, b, &action)) return;
  if (state_sensor_action(kGyroscope, action, req, b)) return;
  // The gyroscope's own action, tried after the shared two. Its setting may be 0, 1 or 2, one more
  // than the on/off state allows.
  if (action == 2) {
    rg_log("Enter self test ");
    set_action(req, b, 2, RG_CMN_DRV_GYRO_self_test, RG_CMN_DRV_GYRO_get_error_string,
               "Failed to set gyro self test", "set gyroscope self test successfull");
    return;
  }
  invalid_action(b, action);
}

void rg_mag_command(RgRequest* req, RgResponseBuilder* b) {
  // The command is a 16-bit word here, not an action byte, and 0 is the one value accepted.
  if (!rg_req_check_length_equal(req, 2, b)) return;
  uint16_t command = rg_req_get_u16(req);
  if (command != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "MAG: Invalid command, %x", command);
    return;
  }
  int32_t x = 0, y = 0, z = 0;
  uint32_t status = 1;
  int err = RG_CMN_DRV_MAG_read_xyz(&x, &y, &z, &status);
  if (failed(err, status)) {
    rg_rsp_driver_failed(b, RG_CMN_DRV_MAG_get_error_string,
                         "MAG: fail to read xyz. drv_ret=%d, status=%d", err, as_int(status));
    return;
  }
  // A zero byte and three 4-byte axes: 1 + 3 * 4 = 13.
  if (!rg_rsp_alloc_data(b, 13)) return;
  rg_rsp_put_u8(b, 0);
  // The axes go out as sign and magnitude, not two's complement as for the accelerometer and
  // gyroscope: -5 becomes 80 00 00 05.
  rg_rsp_put_u32(b, rg_int_to_sign_magnitude(x));
  rg_rsp_put_u32(b, rg_int_to_sign_magnitude(y));
  rg_rsp_put_u32(b, rg_int_to_sign_magnitude(z));
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// The entry points have C linkage, so their symbol names are not mangled. Since rg_rsp_run sends
// the answer once the command returns, the commands above must not send it themselves.
extern "C" void RG_ALS_handler_main(RgRequest* req) { rg_rsp_run(req, rg_als_command); }
extern "C" void RG_ACCEL_handler_main(RgRequest* req) { rg_rsp_run(req, rg_accel_command); }
extern "C" void RG_BARO_handler_main(RgRequest* req) { rg_rsp_run(req, rg_baro_command); }
extern "C" void RG_GYRO_handler_main(RgRequest* req) { rg_rsp_run(req, rg_gyro_command); }
extern "C" void RG_MAG_handler_main(RgRequest* req) { rg_rsp_run(req, rg_mag_command); }
