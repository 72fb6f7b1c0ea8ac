// The touch command inside the real daemon, against the kernel driver's
// sysfs files under the device root and a bus with no controller on it.
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "daemon_steps.h"
#include "server/testing/daemon_fixture.h"
#include "server/testing/phone_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kSysfs = "/sys/devices/platform/tegra-i2c.0/i2c-0/0-005b/";

// The kernel driver's files: an update status, and the interrupt on.
class TouchDaemon : public rigd_test::DaemonFixture {
 protected:
  void prepare() override {
    rigd_test::write_phone_file(root_.host(std::string(kSysfs) + "update_status"), "254\n");
    rigd_test::write_phone_file(root_.host(std::string(kSysfs) + "irq_enable"), "1");
  }
};

TEST_F(TouchDaemon, CommandsOverTheSocket) {
  using Step = DaemonStep;
  const std::string no_bus = "I2c operation failed, err = 0, status = 1";
  const Step steps[] = {
      {"update status", {0x05, 0x02}, 6, {0x00}},
      {"set device", {0x04, 0x00}, 6, {}},
      {"bad device", {0x04, 0x03}, 0x85, with_nul("Invalid touch screen device ")},
      {"controller position without controller", {0x00, 0x01}, 0x87,
       with_nul("Driver returned error, err = 0, status = 2; " + no_bus)},
      {"enter self test without controller", {0x06, 0x00, 0x01}, 0x87,
       with_nul("Self test returned error, err = 0, status = 10; " + no_bus)},
      {"self test outside the mode", {0x06, 0x00, 0x03}, 0x87,
       with_nul("Please enable self test mode before executing self test")},
      {"unknown action", {0x08}, 0x85, with_nul("Invalid action in RIGD req: 8 ")},
  };
  ASSERT_NO_FATAL_FAILURE(expect_steps(fd(), 0x0c19, steps));
  disconnect();
  std::istringstream irq(rigd_test::read_phone_file(root_.host(std::string(kSysfs) + "irq_enable")));
  std::string v;
  irq >> v;
  EXPECT_EQ(v, "1") << "a failed take-over leaves the kernel driver in charge";
}

}  // namespace
