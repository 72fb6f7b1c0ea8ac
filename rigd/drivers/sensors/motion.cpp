/*
 * Sets the barometer's and gyroscope's state through their kernel nodes, reads pressure and
 * magnetic field through the sensors module, and reads or self-tests the gyroscope over I2C. Every
 * status operation returns 0 and tells the outcome through status; a null status ends the call
 * before a device is touched. Both module readings go through hal_reading, which opens a session,
 * quiets all sensors, starts the wanted one, takes a single event and closes again. Outputs are
 * written only after the whole reading has succeeded, and a null output pointer just skips that
 * value.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/rg_log.h"
#include "device/device_io.h"
#include "devroot/devroot.h"
#include "drivers/common/unique_fd.h"
#include "drivers/i2c/i2c.h"
#include "drivers/sensors/hal_util.h"
#include "drivers/sensors/sensors.h"

namespace {

// What set_state needs to serve either node with the same code. The argument order of the texts is
// part of the contract: open_failed takes the errno and its text, set_failed the state, the errno
// and its text, set_passed the state alone. A changed text must keep to that, as the compiler does
// not check it.
struct StateNode {
  const char* path;
  unsigned long request;
  RgDrvModule slot;
  const char* open_failed;
  const char* set_failed;
  const char* set_passed;
};

constexpr StateNode kBaro{kBaroNode, kBaroIoctlSetState, RgDrvModule::kBaro,
                          "Error opening /dev/bmp085, err = %d (%s)",
                          "Barometer sensor set state failed. action: %d, errno = %d (%s)",
                          "Barometer sensor set state passed. state: %d"};
constexpr StateNode kGyro{kGyroNode, kGyroIoctlSetState, RgDrvModule::kGyro,
                          "Error opening gyro, err = %d (%s)",
                          "Gyro sensor set state failed. action: %d, errno = %d (%s)",
                          "Gyro sensor set state passed. state: %d"};

// The texts are fixed per node above; the format checker cannot see them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void set_state(const StateNode& n, uint32_t state, uint32_t* status) {
  *status = 1;
  rg_log("state to set: %d", static_cast<int>(state));
  RgUniqueFd fd(open(platform::device_path(n.path).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) {
    // errno is copied at once, since the calls made while building the text may change it.
    int e = errno;
    rg_cmn_drv_set_error_string(n.slot, n.open_failed, e, strerror(e));
    return;
  }
  // The request takes the address of its argument, so the driver is handed a local copy and not
  // the caller's value.
  uint32_t arg = state;
  if (platform::device_io().ioctl(fd.get(), n.request, &arg) < 0) {
    int e = errno;
    rg_cmn_drv_set_error_string(n.slot, n.set_failed, static_cast<int>(state), e, strerror(e));
    return;
  }
  rg_log(n.set_passed, static_cast<int>(state));
  *status = 0;
}
#pragma GCC diagnostic pop

// A barometer event fills values[0] alone; a magnetometer event fills all three and vector_status.
struct Reading {
  float values[3] = {};
  int8_t vector_status = 0;
};

// Switches the sensor on; the barometer also at its shortest delay. False,
// with the text in `slot`, when either is refused.
bool start_sensor(const rg_sensors::HalSession& s, const sensor_t& sensor, bool baro, RgDrvModule slot) {
  using namespace rg_sensors;
  if (!hal_switch_on(s, sensor, slot)) return false;
  if (!baro) return true;
  // minDelay is in microseconds and setDelay wants nanoseconds: 10000 becomes 10000000. Widening
  // to 64 bits comes before the multiplication, because in 32 bits any delay above 2147483 would
  // overflow. A refusal here leaves the sensor switched on, and hal_reading switches it off.
  int r = s.dev->setDelay(s.dev, sensor.handle, static_cast<int64_t>(sensor.minDelay) * 1000);
  if (r == 0) return true;
  rg_cmn_drv_set_error_string(slot, "set delay failed, err = %d (%s)", r, hal_error_text(r));
  return false;
}

// One polled event of `type` into out; false, with the text in `slot`,
// when none came.
bool take_event(const rg_sensors::HalSession& s, int type, bool baro, RgDrvModule slot, Reading* out) {
  using namespace rg_sensors;
  sensors_event_t event{};
  int r = s.dev->poll(s.dev, &event, 1);
  // poll returns the number of events, or a negative error. A result of 0 is therefore a failure
  // too, and its text shows err = 0.
  if (r != 1) {
    rg_cmn_drv_set_error_string(slot, "poll failed, err = %d (%s)", r, hal_error_text(r));
    return false;
  }
  // The single event must be of the wanted type; there is no second poll to skip a stray one.
  if (event.type != type) {
    rg_cmn_drv_set_error_string(slot, "Sensor type %d data returned", event.type);
    return false;
  }
  // The event's readings share storage in a union, so the sensor type decides which member may be
  // read.
  if (baro) {
    rg_log("pressure=%f,", static_cast<double>(event.pressure));
    out->values[0] = event.pressure;
    return true;
  }
  rg_log("x=%f, y=%f, z=%f, status=%d", static_cast<double>(event.magnetic.x),
         static_cast<double>(event.magnetic.y), static_cast<double>(event.magnetic.z),
         event.magnetic.status);
  out->values[0] = event.magnetic.x;
  out->values[1] = event.magnetic.y;
  out->values[2] = event.magnetic.z;
  out->vector_status = event.magnetic.status;
  return true;
}

// One event of `type` through the sensors module, texts to `slot`. True
// with the reading; every listed sensor is left switched off.
bool hal_reading(int type, RgDrvModule slot, Reading* out) {
  using namespace rg_sensors;
  const bool baro = type == SENSOR_TYPE_PRESSURE;
  HalSession s;
  if (!hal_open(&s, slot)) return false;
  // Other sensors are silenced first, because take_event accepts just one event and another active
  // sensor could supply it.
  const sensor_t* sensor = hal_switch_all_off(s, type);
  bool ok = false;
  if (sensor == nullptr) {
    if (baro) rg_cmn_drv_set_error_string(slot, "Barometer sensor is not supported");
  } else {
    // A sensor that did not start gives no reading to wait for.
    if (start_sensor(s, *sensor, baro, slot)) ok = take_event(s, type, baro, slot, out);
    // Runs after a failed start as well, since a refused delay comes after the sensor was switched
    // on. A refusal here or on closing is only logged and does not turn a good reading into a
    // failure.
    int r = s.dev->activate(s.dev, sensor->handle, 0);
    if (r != 0) rg_log_error("sensor deactivate fail, err = %d (%s)", r, hal_error_text(r));
  }
  int r = hal_close(&s);
  if (r != 0) rg_log_error("sensor close fail, err = %d (%s)", r, hal_error_text(r));
  return ok;
}

}  // namespace

// Bytes 0x00 and 0x80 make the word -32768; times 0.07 that is -2293.76, returned as -2293. Words
// from -14 to 14 come out as 0, as their product stays below 1 in size.
int16_t rg_cmn_drv_gyro_rate(uint8_t low, uint8_t high) {
  const int16_t word = rg_sensors::chip_word(low, high);
  // |word| x 0.07 stays far inside the i16 range.
  return static_cast<int16_t>(static_cast<int>(word * 0.07));
}

int RG_CMN_DRV_BARO_set_state(uint32_t state, uint32_t* status) {
  if (status != nullptr) set_state(kBaro, state, status);
  return 0;
}

int RG_CMN_DRV_GYRO_set_state(uint32_t state, uint32_t* status) {
  if (status != nullptr) set_state(kGyro, state, status);
  return 0;
}

// The fraction is dropped, so 1013.25 is reported as 1013. On failure *pressure keeps the caller's
// value and the text is pending for the barometer.
int RG_CMN_DRV_BARO_read_pressure(int32_t* pressure, uint32_t* status) {
  if (status == nullptr) return 0;
  *status = 1;
  Reading r;
  if (!hal_reading(SENSOR_TYPE_PRESSURE, RgDrvModule::kBaro, &r)) return 0;
  if (pressure != nullptr) *pressure = rg_sensors::reading_to<int32_t>(r.values[0]);
  *status = 0;
  return 0;
}

int RG_CMN_DRV_MAG_read_xyz(int32_t* x, int32_t* y, int32_t* z, uint32_t* status) {
  if (status == nullptr) return 0;
  *status = 1;
  Reading r;
  if (!hal_reading(SENSOR_TYPE_MAGNETIC_FIELD, RgDrvModule::kMag, &r)) return 0;
  if (x != nullptr) *x = rg_sensors::reading_to<int32_t>(r.values[0]);
  if (y != nullptr) *y = rg_sensors::reading_to<int32_t>(r.values[1]);
  if (z != nullptr) *z = rg_sensors::reading_to<int32_t>(r.values[2]);
  *status = 0;
  return 0;
}

int RG_CMN_DRV_GYRO_read_output(int16_t* x, int16_t* y, int16_t* z, uint32_t* status) {
  if (status == nullptr) return 0;
  *status = 1;
  // Writing this one byte sets the chip's register pointer; the separate read below then returns
  // six bytes from there, low byte first for x, y and z. The write must come first, or the read
  // would start wherever the pointer was left.
  const uint8_t pointer[] = {0xA8};  // output registers, auto-increment
  uint32_t st = 0;
  int err = RG_CMN_DRV_I2C_write(kGyroBus, kGyroAddress, 1, pointer, &st);
  if (err != 0 || st != 0) return 0;
  uint8_t b[6] = {};
  // Cleared again so that the check below sees the read's own status. Either a non-zero err or a
  // non-zero st means failure.
  st = 0;
  err = RG_CMN_DRV_I2C_read(kGyroBus, kGyroAddress, 6, b, &st);
  if (err != 0 || st != 0) {
    rg_cmn_drv_set_error_string(RgDrvModule::kGyro, "I2c operation failed, err = %d, status = %d", err,
                                static_cast<int>(st));
    return 0;
  }
  rg_log("Gyro sensor read output register is successful");
  rg_log("read data dump");
  rg_hex_dump(b, sizeof b);
  using rg_sensors::chip_word;
  // The words are widened to int before printing, so a negative one shows eight digits: -2 prints
  // as fffffffe. These are raw words, before the 0.07 scaling.
  rg_log("x=%x, y=%x, z=%x,", chip_word(b[0], b[1]), chip_word(b[2], b[3]), chip_word(b[4], b[5]));
  if (x != nullptr) *x = rg_cmn_drv_gyro_rate(b[0], b[1]);
  if (y != nullptr) *y = rg_cmn_drv_gyro_rate(b[2], b[3]);
  if (z != nullptr) *z = rg_cmn_drv_gyro_rate(b[4], b[5]);
  *status = 0;
  return 0;
}

int RG_CMN_DRV_GYRO_self_test(uint32_t mode, uint32_t* status) {
  if (status == nullptr) return 0;
  // The first byte is the start register with the auto-increment bit set, as in the output read,
  // and the five bytes after it fill consecutive registers. Mode 1 alone picks 0x22; every other
  // mode, 0 included, picks 0x26.
  const uint8_t config[] = {0xA0, 0x8F, 0x00, 0xB8, static_cast<uint8_t>(mode == 1 ? 0x22 : 0x26), 0x00};
  uint32_t st = 0;
  int err = RG_CMN_DRV_I2C_write(kGyroBus, kGyroAddress, static_cast<int>(sizeof config), config, &st);
  if (err != 0 || st != 0) {
    rg_cmn_drv_set_error_string(RgDrvModule::kGyro, "I2c operation failed, err = %d, status = %d", err,
                                static_cast<int>(st));
    *status = 1;
    return 0;
  }
  rg_log("Gyro sensor set self test state passed");
  *status = 0;
  return 0;
}
