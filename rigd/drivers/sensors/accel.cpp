/*
 * Controls the KXTF9 accelerometer over I2C for axis readings, a mode setting and an
 * interrupt-line check. The public operations first call rg_cmn_drv_kxtf9_init, which switches the
 * accelerometer off in the sensor HAL and writes the reset sequence; a shared flag lets later
 * calls skip this once it has worked. The chip helpers return 1 or 0 and leave error text in the
 * given module slot, while the public operations return 0 and report through *status, which stays
 * 1 until the work has succeeded.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/common/unique_fd.h"
#include "drivers/i2c/i2c.h"
#include "drivers/sensors/hal_util.h"
#include "drivers/sensors/sensors.h"

namespace {

// Set once the chip is under the daemon's control; a failed init is tried
// again by the next operation.
std::atomic<uint8_t> g_kxtf9_ready{0};

constexpr uint8_t kAxisRegister = 0x06;
constexpr uint8_t kIrqReleaseRegister = 0x1A;

struct Step {
  // Counts the register byte as well as the data; bytes beyond it are not sent.
  uint8_t length;
  uint8_t bytes[8];
};

// Sent in this order. Register 0x1B is cleared first and written again last, the same order of
// stop, settings and run that the interrupt check follows, so new settings belong between the two.
constexpr Step kResetSequence[] = {
    {2, {0x1B, 0x00}},
    {2, {0x21, 0x01}},
    {2, {0x1D, 0x4C}},
    {2, {0x28, 0x03}},
    {2, {0x29, 0x0A}},
    {2, {0x29, 0x20}},
    {8, {0x2B, 0x78, 0xB6, 0x1A, 0xA2, 0x24, 0x28, 0xA0}},
    {2, {0x1E, 0x30}},
    {2, {0x1B, 0xD5}},
};

int16_t axis(uint8_t low, uint8_t high) {
  // The shift drops the word's two lowest bits, so a word of 0x0040 becomes 16.
  return static_cast<int16_t>(rg_sensors::chip_word(low, high) >> 2);
}

template <size_t N>
int write_bytes(const uint8_t (&bytes)[N], RgDrvModule slot) {
  return rg_cmn_drv_kxtf9_write(static_cast<int>(N), bytes, slot);
}

}  // namespace

int rg_cmn_drv_kxtf9_write(int length, const uint8_t* bytes, RgDrvModule slot) {
  uint32_t status = 0;
  int err = RG_CMN_DRV_I2C_write(kAccelBus, kAccelAddress, length, bytes, &status);
  if (err != 0 || status != 0) {
    rg_cmn_drv_set_error_string(slot, "I2C write failed to reg 0x%x, err = %d, status = %d",
                                length > 0 ? bytes[0] : 0, err, static_cast<int>(status));
    return 0;
  }
  return 1;
}

int rg_cmn_drv_kxtf9_read_reg(uint8_t reg, int length, uint8_t* buffer, RgDrvModule slot) {
  uint32_t status = 0;
  // The I2C call takes a 16-bit length, and a cast would turn 0x10006 into 6. Lengths out of range
  // therefore fail with err 1 before the bus is used.
  int err = length < 0 || length > 0xFFFF
                ? 1
                : RG_CMN_DRV_I2C_write_read(kAccelBus, kAccelAddress, 1, &reg,
                                            static_cast<uint16_t>(length), buffer, &status);
  if (err != 0 || status != 0) {
    rg_cmn_drv_set_error_string(slot, "I2C write/read for reg %d failed, err = %d, status = %d", reg,
                                err, static_cast<int>(status));
    return 0;
  }
  return 1;
}

int rg_cmn_drv_kxtf9_reset(RgDrvModule slot) {
  rg_log("Resetting KXTF9");
  for (const Step& s : kResetSequence) {
    // Stops at the first failed write, which leaves the earlier steps applied.
    if (!rg_cmn_drv_kxtf9_write(s.length, s.bytes, slot)) return 0;
  }
  rg_log("Successfully init KXTF9 ic");
  return 1;
}

int rg_cmn_drv_kxtf9_init(RgDrvModule slot) {
  if (g_kxtf9_ready.load() != 0) return 1;
  rg_log("Start KXTF9 init");
  // The HAL has to let go of the sensor before the chip is reconfigured. If that fails, no reset
  // is sent and the flag stays 0.
  if (!rg_cmn_drv_sensors_hal_disable(SENSOR_TYPE_ACCELEROMETER)) {
    rg_cmn_drv_set_error_string(slot, "Failed to disable HAL");
    return 0;
  }
  g_kxtf9_ready.store(static_cast<uint8_t>(rg_cmn_drv_kxtf9_reset(slot)));
  return g_kxtf9_ready.load();
}

// Makes the next operation switch off the HAL sensor and reset the chip again.
void rg_cmn_drv_kxtf9_forget_init() { g_kxtf9_ready.store(0); }

int rg_cmn_drv_sensors_hal_disable(int type) {
  using namespace rg_sensors;
  HalSession s;
  if (!hal_open(&s, std::nullopt)) return 0;
  const sensor_t* found = hal_find(s, type);
  int result = 0;
  if (found == nullptr) {
    rg_log_error("sensor type %d not found", type);
  } else {
    int r = s.dev->activate(s.dev, found->handle, 0);
    if (r != 0) {
      rg_log_error("deactivate sensor of handle %d failed, err = %d (%s)", found->handle, r,
                   hal_error_text(r));
    } else {
      rg_log("Successfully disabled sensor type = %d", type);
      result = 1;
    }
  }
  // The session is closed on the not-found and failed paths too, and a failed close turns an
  // earlier success into 0.
  int r = hal_close(&s);
  if (r != 0) {
    rg_log_error("sensors close fail, err = %d (%s)", r, hal_error_text(r));
    result = 0;
  }
  return result;
}

int rg_cmn_drv_kxtf9_test_interrupt_state(int expected, RgDrvModule slot) {
  const uint8_t stop[] = {0x1B, 0x00};
  // Selects the level the line should then show: 0x20 for an expected 1, otherwise 0x30, which the
  // reset sequence also writes.
  const uint8_t level[] = {0x1E, static_cast<uint8_t>(expected == 1 ? 0x20 : 0x30)};
  const uint8_t run[] = {0x1B, 0xD0};
  uint8_t released = 0;
  // The value read from the release register is discarded; the read itself is the step, placed
  // between the level change and the restart.
  if (!write_bytes(stop, slot) || !write_bytes(level, slot) ||
      !rg_cmn_drv_kxtf9_read_reg(kIrqReleaseRegister, 1, &released, slot) || !write_bytes(run, slot)) {
    return 0;
  }
  RgUniqueFd fd(open(platform::device_path(kAccelIrqGpio).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    int e = errno;
    rg_cmn_drv_set_error_string(slot, "Open %s failed, errno = %d (%s)", kAccelIrqGpio, e, strerror(e));
    return 0;
  }
  char buf[3] = {};
  ssize_t n = read(fd.get(), buf, 2);
  if (n <= 0) {
    // End of file sets no errno, so EIO is reported for it.
    int e = n < 0 ? errno : EIO;
    rg_cmn_drv_set_error_string(slot, "Read error!  errno = %d (%s)", e, strerror(e));
    return 0;
  }
  rg_log("GPIO State = %c", buf[0]);
  int actual = buf[0] == '0' ? 0 : buf[0] == '1' ? 1 : -1;
  if (actual < 0) return 0;
  if (actual != expected) {
    rg_cmn_drv_set_error_string(slot, "Invalid interrupt state, expected = %d, actual = %d", expected,
                                actual);
    return 0;
  }
  return 1;
}

int RG_CMN_DRV_ACCEL_query_xyz(int16_t* x, int16_t* y, int16_t* z, uint32_t* status) {
  constexpr RgDrvModule slot = RgDrvModule::kAccel;
  if (status == nullptr) return 0;
  *status = 1;
  if (rg_cmn_drv_kxtf9_init(slot) != 1) return 0;
  uint8_t b[6] = {};
  // One transfer fetches all three axes, low byte first, so b[0] and b[1] form x. A null output
  // pointer skips its axis.
  if (!rg_cmn_drv_kxtf9_read_reg(kAxisRegister, 6, b, slot)) return 0;
  rg_log("XOUT_H = 0x%02x, XOUT_L = 0x%02x", b[1], b[0]);
  rg_log("YOUT_H = 0x%02x, YOUT_L = 0x%02x", b[3], b[2]);
  rg_log("ZOUT_H = 0x%02x, ZOUT_L = 0x%02x", b[5], b[4]);
  if (x != nullptr) *x = axis(b[0], b[1]);
  if (y != nullptr) *y = axis(b[2], b[3]);
  if (z != nullptr) *z = axis(b[4], b[5]);
  *status = 0;
  return 0;
}

int RG_CMN_DRV_ACCEL_set_mode(uint32_t mode, uint32_t* status) {
  constexpr RgDrvModule slot = RgDrvModule::kAccel;
  if (status == nullptr) return 0;
  *status = 1;
  if (rg_cmn_drv_kxtf9_init(slot) != 1) return 0;
  const uint8_t bytes[] = {0x3A, static_cast<uint8_t>(mode == 1 ? 0xCA : 0x00)};
  *status = write_bytes(bytes, slot) ? 0 : 1;
  return 0;
}

int RG_CMN_DRV_ACCEL_test_interrupt(uint32_t* status) {
  constexpr RgDrvModule slot = RgDrvModule::kAccel;
  if (status == nullptr) return 0;
  *status = 1;
  if (rg_cmn_drv_kxtf9_init(slot) != 1) return 0;
  // The check for 1 is skipped when the check for 0 fails.
  bool passed = rg_cmn_drv_kxtf9_test_interrupt_state(0, slot) && rg_cmn_drv_kxtf9_test_interrupt_state(1, slot);
  // The chip is left in its start-up configuration whatever the checks gave.
  if (!rg_cmn_drv_kxtf9_reset(slot)) passed = false;
  *status = passed ? 0 : 1;
  return 0;
}
