// The Bluetooth command inside the real daemon, with the shell stand-in
// answering for the phone's Bluetooth tools.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bt_standin.h"
#include "daemon_harness.h"
#include "daemon_steps.h"
#include "drivers/tests/phone_files.h"
#include "server/testing/daemon_fixture.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

class BtDaemon : public rigd_test::DaemonFixture {
 protected:
  void prepare() override {
    fs::create_directories(root_.host("/pds/bt"));
    fs::create_directories(root_.host("/pds/misc"));
    put("/proc/bt_status", "1 = BT_HOST_WAKE\n");
    ASSERT_TRUE(rigd_test::install_bt_shell(
        root_.path(),
        {{"bttest enable", "enabling\n= 0\n", 0},
         {"/system/xbin/hcitool cmd 0x03 0x0003 ", "> HCI Event: 0x0e plen 4\n  01 03 0C 00\n", 0},
         {"/system/xbin/l2ping -c 1 00:1A:2B:3C:4D:5E", "1 sent, 1 received\n", 0}}));
  }
};

TEST_F(BtDaemon, CommandsAnswerOverTheSocket) {
  using Step = DaemonStep;
  // Order matters: the address is written before it is read back, and the reset comes first
  // because its command is checked below. Action 147 is 0x93, the gap between the test mode and
  // start actions.
  const Step steps[] = {
      {"hci reset", {0x11, 0x03, 0x0c, 0x00}, 6, {0x01, 0x03, 0x0c, 0x00}},
      {"test mode", {0x90}, 6, {0x90, 0}},
      {"write address", {0x9d, 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, 6, {}},
      {"read address", {0x9c}, 6, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
      {"echo", {0x9a, 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0, 0}, 6, {0}},
      {"wake pin", {0x99}, 6, {0x99, 1}},
      {"unknown", {147}, 0x85, with_nul("Invalid parameter in RIGD req : 147 ")},
  };
  ASSERT_NO_FATAL_FAILURE(expect_steps(fd(), 0x0042, steps, 1, 10000));
  disconnect();
  auto cmds = rigd_test::bt_shell_commands(root_.path());
  ASSERT_FALSE(cmds.empty());
  // The packet 03 0c 00 starts with the opcode 0x0c03, low byte first. Its upper six bits give
  // group 0x03 and its lower ten give command 0x0003. The last byte is a parameter length of 0, so
  // nothing follows the final space.
  EXPECT_EQ(cmds[0], "/system/xbin/hcitool cmd 0x03 0x0003 ");
}

}  // namespace
