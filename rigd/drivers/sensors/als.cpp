/*
 * Reads the light level for one A/D channel by one of two routes. If the interrupt line's GPIO
 * file opens, the chip is driven directly over I2C: the kernel driver's sensing is turned off, the
 * interrupt is enabled, and the result is read once the line drops to 0. Otherwise the reading
 * comes from the sensor HAL. *status is kAlsFailed before either route starts and becomes 0 after
 * a good reading, so an early return reports failure.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "common/rg_log.h"
#include "device/device_io.h"
#include "devroot/devroot.h"
#include "drivers/common/unique_fd.h"
#include "drivers/i2c/i2c.h"
#include "drivers/sensors/hal_util.h"
#include "drivers/sensors/sensors.h"

namespace {

// Shares register 0x07 with kRestoreDelay; both routes write this one before measuring and the
// other afterwards.
constexpr uint8_t kSetDelay[2] = {0x07, 0x01};
constexpr uint8_t kRestoreDelay[2] = {0x07, 0x14};
constexpr uint8_t kUpperThreshold[2] = {0x05, 0xFF};
constexpr uint8_t kLowerThreshold[2] = {0x06, 0xFE};
constexpr uint8_t kInterruptOn[2] = {0x01, 0x01};
constexpr uint8_t kInterruptOff[2] = {0x01, 0x00};
constexpr uint8_t kStatusRegister = 0;
constexpr uint8_t kLuxHigh = 3;
constexpr uint8_t kLuxLow = 4;
// With 20 ms before each poll, the wait ends after about 4 seconds.
constexpr int kInterruptPolls = 201;
constexpr auto kInterruptPollInterval = std::chrono::milliseconds(20);

int open_gpio() { return open(platform::device_path(kAlsIrqGpio).c_str(), O_RDONLY | O_CLOEXEC); }

// Two characters of the line's value file, terminated; <= 0 on failure.
ssize_t read_line(int fd, char (&buf)[3]) {
  // Clears what an earlier poll left; as at most two bytes are read, the third stays a terminator.
  std::memset(buf, 0, sizeof buf);
  return read(fd, buf, 2);
}

void read_through_i2c(RgUniqueFd gpio, uint32_t* value, uint32_t* status) {
  rg_log("ALS through i2c");
  RgUniqueFd node(open(platform::device_path(kAlsNode).c_str(), O_RDONLY | O_CLOEXEC));
  // The lambda lets a failure return early and still reach the restoring writes below it.
  [&] {
    if (!node.valid()) {
      rg_log_error("Failed to open ALS driver");
      return;
    }
    // The kernel driver's own light sensing must not fight over the chip.
    uint32_t off = 0;
    if (platform::device_io().ioctl(node.get(), kAlsIoctlSetEnable, &off) < 0) {
      rg_log_error("Failed to turn off ALS driver");
      return;
    }
    uint8_t reg = 0;
    if (!rg_cmn_drv_als_write_reg(kSetDelay) || !rg_cmn_drv_als_write_reg(kUpperThreshold) ||
        !rg_cmn_drv_als_write_reg(kLowerThreshold) || !rg_cmn_drv_als_read_reg(kStatusRegister, &reg)) {
      return;
    }
    char buf[3];
    if (read_line(gpio.get(), buf) <= 0) {
      int e = errno;
      rg_log_error("Read error before interrupt, errno = %d (%s)", e, strerror(e));
      return;
    }
    // The line must be high before the interrupt is enabled, otherwise a later 0 would not show
    // that the interrupt pulled it down.
    if (buf[0] != '1') {
      rg_log_error("ALS pre-trigger interrupt line test failed, read %s", buf);
      return;
    }
    if (!rg_cmn_drv_als_write_reg(kInterruptOn)) return;
    for (int i = 0; i < kInterruptPolls; ++i) {
      std::this_thread::sleep_for(kInterruptPollInterval);
      // A fresh open starts at the beginning of the value file, while the old descriptor has
      // already read past the state.
      gpio.reset(open_gpio());
      if (!gpio.valid()) {
        rg_log_error("Error re-opening gpio for read");
        return;
      }
      if (read_line(gpio.get(), buf) <= 0) {
        int e = errno;
        rg_log_error("Read error after interupt, errno = %d (%s)", e, strerror(e));
        return;
      }
      if (buf[0] == '0') {
        uint8_t high = 0;
        uint8_t low = 0;
        if (!rg_cmn_drv_als_read_reg(kLuxHigh, &high) || !rg_cmn_drv_als_read_reg(kLuxLow, &low)) return;
        *value = rg_cmn_drv_als_value(high, low);
        *status = 0;
        return;
      }
    }
    rg_log_error("Timed out waiting for ALS interrupt");
  }();
  uint8_t reg = 0;
  // Runs after success, failure and timeout alike. The results are ignored, as the outcome is
  // already in *status.
  rg_cmn_drv_als_write_reg(kRestoreDelay);
  rg_cmn_drv_als_write_reg(kInterruptOff);
  rg_cmn_drv_als_read_reg(kStatusRegister, &reg);
}

// Two polls of the light sensor, the second one's outcome kept, under the
// short delay.
void poll_light(const rg_sensors::HalSession& s, uint32_t* value, uint32_t* status) {
  using namespace rg_sensors;
  if (!rg_cmn_drv_als_write_reg(kSetDelay)) rg_log_error("Failed to set sensor delay, continue anyway");
  uint32_t outcome = kAlsFailed;
  uint32_t reading = 0;
  for (int poll = 0; poll < 2; ++poll) {
    sensors_event_t event{};
    int r = s.dev->poll(s.dev, &event, 1);
    if (r != 1) {
      rg_log_error("poll failed, err = %d (%s)", r, hal_error_text(r));
      outcome = kAlsFailed;
    } else if (event.type != SENSOR_TYPE_LIGHT) {
      rg_log_error("Sensor type %d data returned", event.type);
      outcome = kAlsFailed;
    } else {
      rg_log("ALS value=%f,", static_cast<double>(event.light));
      outcome = 0;
      reading = reading_to<uint32_t>(event.light);
    }
  }
  // The second poll alone decides: a good first reading followed by a failed poll gives kAlsFailed
  // and leaves *value untouched.
  if (outcome == 0) *value = reading;
  *status = outcome;
  if (!rg_cmn_drv_als_write_reg(kRestoreDelay)) {
    rg_log_error("Failed to restore sensor delay, continue anyway");
  }
}

void read_through_hal(uint32_t* value, uint32_t* status) {
  using namespace rg_sensors;
  rg_log("ALS through HAL");
  HalSession s;
  if (!hal_open(&s, std::nullopt)) return;
  const sensor_t* light = hal_switch_all_off(s, SENSOR_TYPE_LIGHT);
  if (light == nullptr) {
    rg_log_error("Light sensor is not supported");
  } else {
    if (hal_switch_on(s, *light, std::nullopt)) poll_light(s, value, status);
    // Runs even when switching on failed. Errors here and in the close are logged and do not
    // change a reading already obtained.
    int r = s.dev->activate(s.dev, light->handle, 0);
    if (r != 0) rg_log_error("sensor_data_close fail, err = %d (%s)", r, hal_error_text(r));
  }
  int r = hal_close(&s);
  if (r != 0) rg_log_error("sensor_control_close fail, err = %d (%s)", r, hal_error_text(r));
}

}  // namespace

// The high byte's upper nibble is the exponent and its lower nibble the upper half of the
// mantissa; the low byte's lower nibble is the rest. For high 0x35 and low 0x0A the exponent is 3
// and the mantissa 0x5A, so (90 << 3) / 20 is 36 and the result 360.
uint32_t rg_cmn_drv_als_value(uint8_t high, uint8_t low) {
  uint32_t exponent = high >> 4;
  uint32_t mantissa = ((static_cast<uint32_t>(high) << 4) & 0xFF) | (low & 0x0Fu);
  uint32_t level = (mantissa << exponent) / 20;
  // High 0x64 and low 0x05 give (69 << 6) / 20 = 220, which is above 199, so the result is 220 * 7
  // = 1540. Even the largest input, 255 << 15, stays within 32 bits.
  return level > 199 ? level * 7 : level * 10;
}

int rg_cmn_drv_als_read_reg(uint8_t reg, uint8_t* byte) {
  uint32_t status = 0;
  int err = RG_CMN_DRV_I2C_write_read(kAlsBus, kAlsAddress, 1, &reg, 1, byte, &status);
  if (err != 0 || status != 0) {
    rg_log_error("I2C write/read for reg %d failed, err = %d, status = %d", reg, err, static_cast<int>(status));
    return 0;
  }
  return 1;
}

int rg_cmn_drv_als_write_reg(const uint8_t bytes[2]) {
  uint32_t status = 0;
  int err = RG_CMN_DRV_I2C_write(kAlsBus, kAlsAddress, 2, bytes, &status);
  if (err != 0 || status != 0) {
    rg_log_error("I2C write failed to reg 0x%x, err = %d, status = %d", bytes[0], err, static_cast<int>(status));
    return 0;
  }
  return 1;
}

int RG_CMN_DRV_ALS_read_channel(uint32_t channel, uint32_t* value, uint32_t* status) {
  if (status == nullptr || value == nullptr) return 0;
  if (channel != kAlsChannel) {
    rg_log("A/D Channel 0x%04x is not supported!", channel);
    *status = kAlsNotSupported;
    return 0;
  }
  *status = kAlsFailed;
  // The exported interrupt line tells the direct set-up from the one
  // behind the platform's sensor stack.
  RgUniqueFd gpio(open_gpio());
  // The descriptor opened for this choice is handed on, so the first read of the line needs no
  // second open.
  if (gpio.valid()) {
    read_through_i2c(std::move(gpio), value, status);
  } else {
    read_through_hal(value, status);
  }
  return 0;
}
