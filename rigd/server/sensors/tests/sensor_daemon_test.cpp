// The sensor commands inside the real daemon, against the sensors module
// described under the device root. Kernel nodes answer no requests there,
// so the set-state commands report the kernel's refusal.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "hardware/sensors_hal.h"
#include "server/testing/daemon_fixture.h"
#include "server/testing/phone_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

class SensorDaemon : public rigd_test::DaemonFixture {
 protected:
  // The light sensor gets two queued readings, 321.5 and 70000, and the first step's answer comes
  // from the second. /dev/bmp085 is an empty ordinary file, so opening it works but an ioctl on it
  // fails with errno 25, the text the "barometer on" step expects.
  void prepare() override {
    put(platform::sensors::kSensorsSimConfig,
        "sensor 1 4 10000\nsensor 2 3 0\nsensor 6 8 20000\nsensor 5 9 0\n"
        "event 5 321.5\nevent 5 70000\n");
    put("/dev/bmp085", "");
  }
  void put(const std::string& phone, const std::string& text) { rigd_test::write_phone_file(root_.host(phone), text); }
};

TEST_F(SensorDaemon, CommandsAnswerOverTheSocket) {
  struct Step {
    const char* what;
    // A non-null value is written to the config behind the sensor lines of `list`, so the step has
    // just the readings it names.
    const char* events;  // the module's queued readings for this step; null: as before
    uint16_t opcode;
    Bytes payload;
    uint8_t code;
    Bytes answer;
  };
  const char* list = "sensor 1 4 10000\nsensor 2 3 0\nsensor 6 8 20000\nsensor 5 9 0\n";
  // The order matters: the same accelerometer request is refused before the "suspend" step and
  // reaches the hardware after it. Light reading 70000 is 0x11170, whose low 16 bits give 0x11
  // 0x70. Pressure 1013.7 loses its fraction and becomes 0x3F5.
  const Step steps[] = {
      {"light", nullptr, 0x0001, {0x00, 0x30}, 6, {0x11, 0x70}},
      {"light length", nullptr, 0x0001, {0x00}, 0x80, with_nul("Invalid Data Length, expected 2 bytes")},
      {"pressure", "event 6 1013.7\n", 0x0098, {0x01}, 6, {0x00, 0x00, 0x00, 0x03, 0xF5}},
      {"magnetometer", "event 2 -5 0 7\n", 0x0083, {0x00, 0x00}, 6,
       {0x00, 0x80, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}},
      {"barometer on", nullptr, 0x0098, {0x00, 0x01}, 0x87,
       with_nul("Failed to set barometer; driver err = 0, status = 1; Barometer sensor set state failed. "
                "action: 1, errno = 25 (Inappropriate ioctl for device)")},
      {"gyroscope action 3", nullptr, 0x0099, {0x03}, 0x85, with_nul("Invalid parameter req : 3 ")},
      {"accelerometer outside suspend", nullptr, 0x0e03, {0x00}, 0x83, with_nul("Phone must be in suspend mode")},
      {"suspend", nullptr, 0x0036, {0x00}, 6, {}},
      // The platform's accelerometer is switched off; the chip's bus then
      // refuses the reset.
      {"accelerometer in suspend", nullptr, 0x0e03, {0x00}, 0x87,
       with_nul("ACCEL: fail to query xyz. drv_ret=0, status=1; I2C write failed to reg 0x1b, err = 0, status = 1")},
  };
  uint8_t tag = 1;
  for (const Step& s : steps) {
    if (s.events != nullptr) put(platform::sensors::kSensorsSimConfig, std::string(list) + s.events);
    auto m = exchange(fd(), s.opcode, tag++, s.payload);
    // A missing reply ends the test here, because the next checks dereference it.
    ASSERT_TRUE(m) << s.what;
    EXPECT_EQ(m->header.opcode, s.opcode) << s.what;
    EXPECT_EQ(m->header.code, s.code) << s.what;
    EXPECT_EQ(m->payload, s.answer) << s.what;
  }
  disconnect();
  EXPECT_TRUE(daemon_->contains("RIGD: ALS through HAL")) << daemon_->log();
  // The last step answers with an error, so only the log shows that switching off the platform's
  // accelerometer worked before the chip's bus refused.
  EXPECT_TRUE(daemon_->contains("RIGD: Successfully disabled sensor type = 1")) << daemon_->log();
}

}  // namespace
