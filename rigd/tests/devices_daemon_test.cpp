// The device commands inside the real daemon: each handler joins the
// program and answers over the socket against the phone's sysfs files.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "drivers/tests/phone_files.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A fresh fixture for the test: the phone's files are written under a temporary root first, and
// the daemon is started on them last, so it finds them from its first read.
class DevicesDaemon : public ::testing::Test, protected DaemonRig {
 protected:
  void SetUp() override {
    // Both brightness files start empty, so the "255" read back at the end can come from nothing
    // but the LED commands.
    put("/sys/class/leds/lcd-backlight/brightness", "");
    put("/sys/class/switch/dock/state", "1\n");
    put("/sys/class/gpio/gpio77/value", "1\n");
    put("/data/local/k9t/rigd_leds.cfg", "21 3\n");
    put("/sys/class/leds/green/brightness", "");
    start(RIGD_BIN);
  }
};

TEST_F(DevicesDaemon, CommandsAnswerOverTheSocket) {
  int fd = daemon_->connect_local();
  ASSERT_GE(fd, 0);
  struct Step {
    const char* what;
    uint16_t opcode;
    Bytes payload;
    uint8_t code;
    Bytes answer;
  };
  // The text ends in "; " with nothing after it: the separator stays even when no driver text
  // follows.
  const std::string no_effect = "Driver error: 0 and status = 1; ";
  const Step steps[] = {
      {"lcd on", 0x003e, {0x01, 0x01}, 6, {}},
      {"mapped led on", 0x003e, {0x21, 0x01}, 6, {}},
      {"no-effect led", 0x003e, {23, 0x01}, 0x87, with_nul(no_effect)},
      {"dock", 0x0c38, {0x00}, 6, {0x01}},
      {"battery outside suspend", 0x0085, {0x04, 0x00, 0x05}, 0x83,
       with_nul("Phone must be in suspend mode")},
      {"gpio get", 0x0c25, {0x00, 0x00, 0x39}, 6, {0x01}},
      {"pwric device", 0x0021, {0x00, 0x01, 0x00}, 0x85, with_nul("Invalid device in RIGD req: 1 ")},
      {"i2c bus", 0x0063, {0x01, 0x00, 0x00, 0x50, 0x00, 0x02}, 0x87, with_nul("Invalid Bus")},
      {"no memory card", 0x0c1b, {0x00, 0x03}, 6, {0x00}},
  };
  uint8_t tag = 1;
  // One connection carries all nine requests, tags 1 to 9, so a step answered with a failure code
  // must still leave the socket usable for the next. A missing answer stops the test, since m is
  // dereferenced below.
  for (const Step& s : steps) {
    auto m = exchange(fd, s.opcode, tag++, s.payload);
    ASSERT_TRUE(m) << s.what;
    EXPECT_EQ(m->header.opcode, s.opcode) << s.what;
    EXPECT_EQ(m->header.code, s.code) << s.what;
    EXPECT_EQ(m->payload, s.answer) << s.what;
  }
  ::close(fd);
  EXPECT_EQ(get("/sys/class/leds/lcd-backlight/brightness"), "255");
  EXPECT_EQ(get("/sys/class/leds/green/brightness"), "255");
}

}  // namespace
