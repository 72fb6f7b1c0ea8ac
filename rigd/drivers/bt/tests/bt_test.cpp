/*
 * Runs the Bluetooth driver against a scripted shell installed in a temporary root, then compares
 * the commands it received with the exact lines expected. An answer gives the start of a command,
 * the output to print and the exit code, so each test scripts the tool behaviour it needs. Log
 * lines are checked where the return value cannot tell failures apart. A second fixture covers the
 * stored address, which needs files only and no shell.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bt_standin.h"
#include "drivers/bt/bt.h"
#include "drivers/pds/pds.h"
#include "log/android_log.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;
using rigd_test::BtShellAnswer;

// These texts must equal the driver's own commands byte for byte, including the double space
// before the redirection, because they serve both as scripted answers and as expected log entries.
const char* const kReset = "/system/xbin/hcitool cmd 0x03 0x0003  2> /dev/null 1> /dev/null";
const char* const kDut = "/system/xbin/hcitool cmd 0x06 0x0003  2> /dev/null 1> /dev/null";
const char* const kScans = "/system/xbin/hcitool cmd 0x03 0x001A 03  2> /dev/null 1> /dev/null";
const char* const kAccept = "/system/xbin/hcitool cmd 0x03 0x0005 02 00 02  2> /dev/null 1> /dev/null";
// The driver judges the second line, and its "= 0" is what makes enabling succeed.
const BtShellAnswer kEnabled{"bttest enable", "enabling\n= 0 ok\n", 0};

class BtDriver : public ::testing::Test {
 protected:
  void SetUp() override {
#if !HANDSET_HOST_TESTS
    // A skip raised in SetUp keeps the test body from running at all.
    GTEST_SKIP() << "needs the host's shell for the stand-in";
#endif
  }
  // Commands without an answer of their own exit with other_rc. A later call replaces the answers,
  // which lets a test change the shell's behaviour midway. ASSERT_TRUE returns from the function
  // it is in, so this helper must return void.
  void shell(const std::vector<BtShellAnswer>& answers, int other_rc = 0) {
    ASSERT_TRUE(rigd_test::install_bt_shell(root_.path(), answers, other_rc));
  }
  Lines commands() const { return rigd_test::bt_shell_commands(root_.path()); }
  rigd_test::BtTestRoot root_;
  platform::log::Capture log_;
};

// Covers how the packet becomes a command line and how the dump line becomes bytes.
TEST_F(BtDriver, HciCommandLineAndReply) {
  shell({{"/system/xbin/hcitool cmd", "< HCI Command: ogf 0x03\n> HCI Event: 0x0e plen 4\n  01 03 0C 00\n", 0}});
  // The second packet claims ten parameters but holds two, so two are sent. The third claims one
  // and holds two, so 0xFF is dropped. The last has only the low opcode byte, so the high one
  // counts as zero and the group becomes 0.
  struct Case {
    std::vector<uint8_t> packet;
    const char* line;
  } cases[] = {
      {{0x03, 0x0c, 0x00}, "/system/xbin/hcitool cmd 0x03 0x0003 "},
      {{0x01, 0x18, 0x0a, 0xab, 0x01}, "/system/xbin/hcitool cmd 0x06 0x0001 0xAB 0x01 "},
      {{0x1a, 0x0c, 0x01, 0x03, 0xff}, "/system/xbin/hcitool cmd 0x03 0x001A 0x03 "},
      {{0x03}, "/system/xbin/hcitool cmd 0x00 0x0003 "},
  };
  for (const Case& c : cases) {
    // The command log grows from run to run, so it is removed to leave just this case's line.
    fs::remove(root_.host("/bt_commands.log"));
    uint8_t out[kBtHciReplySize] = {};
    uint32_t out_len = 0;
    // Zero on entry is what lets the driver copy the reply out.
    uint32_t status = 0;
    EXPECT_EQ(RG_CMN_DRV_BT_send_HCI_cmd(c.packet.data(), static_cast<uint32_t>(c.packet.size()), out,
                                         &out_len, &status),
              0);
    EXPECT_EQ(commands(), Lines{c.line});
    ASSERT_EQ(out_len, 4u);
    EXPECT_EQ(std::memcmp(out, "\x01\x03\x0c\x00", 4), 0);
  }
  EXPECT_TRUE(log_.contains("RIGD: BT RIGD --> resp data = <01030C00>\n"));
  // A preset non-zero status keeps the reply out of the buffer.
  uint8_t out[kBtHciReplySize] = {};
  uint32_t out_len = 0;
  uint32_t status = 1;
  const uint8_t reset[3] = {0x03, 0x0c, 0x00};
  EXPECT_EQ(RG_CMN_DRV_BT_send_HCI_cmd(reset, 3, out, &out_len, &status), 0);
  EXPECT_EQ(out_len, 0u);
}

// "  0E 04" packs to four digits, below the minimum of six. The null buffer at the end gives the
// same result 1 without running a command.
TEST_F(BtDriver, HciReplyTooShort) {
  shell({{"/system/xbin/hcitool cmd", "  0E 04\n", 0}});
  const uint8_t reset[3] = {0x03, 0x0c, 0x00};
  uint8_t out[kBtHciReplySize];
  uint32_t out_len = 0;
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_BT_send_HCI_cmd(reset, 3, out, &out_len, &status), 1);
  EXPECT_TRUE(log_.contains("RIGD: BT RIGD --> hci cmd response is too short {0E04}\n"));
  EXPECT_EQ(RG_CMN_DRV_BT_send_HCI_cmd(reset, 3, nullptr, &out_len, &status), 1);
}

TEST_F(BtDriver, DeviceUnderTestSequence) {
  shell({kEnabled});
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_BT_set_test_mode(0, &status), 0);
  // The disable command comes first because enabling always begins by switching the controller
  // off.
  EXPECT_EQ(commands(), (Lines{"bttest disable", "bttest enable", kReset, kDut, kScans, kAccept}));
  EXPECT_TRUE(log_.contains("RIGD: BT RIGD --> firmware download done; device in DUT mode (status=0)\n"));
  // The start message belongs to start_firmware; set_test_mode runs the same steps without it.
  EXPECT_FALSE(log_.contains("RIGD: BT RIGD --> DUT mode: starting firmware download\n"));
  EXPECT_EQ(RG_CMN_DRV_BT_set_test_mode(0, nullptr), 1);
}

// The reset has no scripted answer and exits 0 by default, so the second step is the first to
// fail. The list ending at kDut proves that the later steps were not tried.
TEST_F(BtDriver, DeviceUnderTestStopsAtTheFirstFailure) {
  shell({kEnabled, {kDut, "", 1}});
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_BT_start_firmware(0, &status), 1);
  EXPECT_EQ(commands(), (Lines{"bttest disable", "bttest enable", kReset, kDut}));
  EXPECT_TRUE(log_.contains("RIGD: BT RIGD --> DUT - enabling DUT mode failed.\n"));
  EXPECT_TRUE(log_.contains("RIGD: BT RIGD --> DUT mode: starting firmware download\n"));
  EXPECT_EQ(status, 0u);  // never written
}

// All three outputs give result 1, so the log line is what shows which check failed. In the first,
// fgets has kept the line break, hence the break before the closing bracket.
TEST_F(BtDriver, EnableNeedsTheSecondLineToSayZero) {
  struct Case {
    const char* output;
    const char* log;
  } cases[] = {
      {"enabling\n= 1 failed\n", "RIGD: BT RIGD --> Unable to enable BT <= 1 failed\n>\n"},
      {"enabling\n", "RIGD: BT RIGD --> Unable to read from pipe 2\n"},
      {"", "RIGD: BT RIGD --> Unable to read from pipe 1\n"},
  };
  for (const Case& c : cases) {
    shell({{"bttest enable", c.output, 0}});
    log_.clear();
    EXPECT_EQ(rg_cmn_drv_bt_enable(), 1) << c.output;
    EXPECT_TRUE(log_.contains(c.log)) << c.output;
  }
}

TEST_F(BtDriver, StartWithScansOff) {
  shell({kEnabled});
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_BT_start_firmware(1, &status), 0);
  EXPECT_EQ(commands(), (Lines{"bttest disable", "bttest enable",
                               "/system/xbin/hcitool cmd 0x03 0x001A 0x00  2> /dev/null 1> /dev/null"}));
  // Unscripted commands now exit 1. Enabling still succeeds, because it ignores the disable result
  // and has its own answer, so the failure comes from the scan command.
  shell({kEnabled}, 1);
  EXPECT_EQ(RG_CMN_DRV_BT_start_firmware(1, &status), 1);
  EXPECT_TRUE(log_.contains("RIGD: BT RIGD --> DUT - disabling scans failed.\n"));

  // Dropped so that the last check sees only what terminate_bt runs.
  fs::remove(root_.host("/bt_commands.log"));
  EXPECT_EQ(RG_CMN_DRV_BT_terminate_bt(&status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(commands(), Lines{"bttest disable"});
}

// Only the address ending in 5E has answers. The one ending in 5F gets no output, which the driver
// reports as -1 in the unsigned status.
TEST_F(BtDriver, EchoAndPairing) {
  shell({{"/system/xbin/l2ping -c 1 00:1A:2B:3C:4D:5E", "Ping: ...\n1 sent, 1 received, 0% loss\n", 0},
         {"/system/xbin/hcitool cc 00:1A:2B:3C:4D:5E 1234", "Connections:\n\t< ACL 00:1A:2B:3C:4D:5E\n", 0}});
  const uint8_t addr[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  const uint8_t other[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5f};
  const uint8_t extra[3] = {};
  uint32_t status = 9;
  EXPECT_EQ(RG_CMN_DRV_BT_l2cap_echo_request(addr, extra, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(RG_CMN_DRV_BT_l2cap_echo_request(other, extra, &status), 0);
  EXPECT_EQ(static_cast<int32_t>(status), -1);

  EXPECT_EQ(RG_CMN_DRV_BT_device_pairing(addr, "1234", &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(RG_CMN_DRV_BT_device_pairing(other, "abCD", &status), 0);
  EXPECT_EQ(static_cast<int32_t>(status), -1);
  // Two pings and two pairings make four commands; index 2 is the first pairing.
  Lines cmds = commands();
  ASSERT_EQ(cmds.size(), 4u);
  EXPECT_EQ(cmds[0], "/system/xbin/l2ping -c 1 00:1A:2B:3C:4D:5E");
  EXPECT_EQ(cmds[2], "/system/xbin/hcitool cc 00:1A:2B:3C:4D:5E 1234; /system/xbin/hcitool con");

  // A command separator, a space, a byte outside ASCII and a command substitution. The literal
  // with \x80 is split because the hex escape would otherwise swallow the letters after it.
  for (const char* bad : {"12;4", "ab c", "\x80" "abc", "$(x)"}) {
    status = 0;
    EXPECT_EQ(RG_CMN_DRV_BT_device_pairing(addr, bad, &status), 0);
    EXPECT_EQ(status, 1u);
  }
  // Still four commands: the bad characters were refused before a shell was started.
  EXPECT_EQ(commands().size(), 4u);
}

// The fourth field of the answer makes the shell save its input, which shows that a write pipe
// really feeds the command.
TEST_F(BtDriver, Pipes) {
  shell({{"feed", "", 3, true}});
  errno = 0;
  EXPECT_EQ(rg_cmn_drv_bt_pipe_open("feed", "rw"), nullptr);
  EXPECT_EQ(errno, EINVAL);
  FILE* f = rg_cmn_drv_bt_pipe_open("feed", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("to the tool\n", f);
  // The text may still be in the stream's buffer here. Closing flushes it and then waits, so the
  // input file is complete when it is read next.
  EXPECT_EQ(rg_cmn_drv_bt_pipe_close(f), 3);
  EXPECT_EQ(root_.read("/bt_input"), "to the tool\n");
  // The driver does not close a stream it did not open, so the test closes it itself.
  FILE* stray = std::tmpfile();
  EXPECT_EQ(rg_cmn_drv_bt_pipe_close(stray), -1);
  std::fclose(stray);
  char line[127] = {};
  EXPECT_EQ(rg_cmn_drv_bt_run_command("anything", line, sizeof line), 0);

  // No shell at all: the child cannot start it.
  fs::remove(root_.host(kBtShell));
  // The pipe and fork still succeed; 127 is the exit code of the child whose exec failed.
  EXPECT_EQ(rg_cmn_drv_bt_run_command("anything", line, sizeof line), 127);
}

// Has no skip in SetUp, since the address functions run no commands.
class BtAddress : public ::testing::Test {
 protected:
  rigd_test::BtTestRoot root_;
  platform::log::Capture log_;
};

// Goes from no folder to a full round trip to a file cut short. The calls return 0 throughout, so
// only status tells the cases apart.
TEST_F(BtAddress, WrittenAndReadBack) {
  const uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  uint32_t status = 0;
  EXPECT_EQ(RG_CMN_DRV_BT_write_mac(mac, &status), 0);
  EXPECT_EQ(status, 1u);  // no partition folder
  uint8_t back[6] = {};
  EXPECT_EQ(RG_CMN_DRV_BT_read_mac(back, &status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Cannot open bt_bdaddr for reading mac"));

  fs::create_directories(root_.host("/pds/bt"));
  fs::create_directories(root_.host("/pds/misc"));
  EXPECT_EQ(RG_CMN_DRV_BT_write_mac(mac, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(root_.read(kPdsUpdateMarker), kPdsUpdateMarkerText);
  EXPECT_EQ(RG_CMN_DRV_BT_read_mac(back, &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(std::memcmp(back, mac, 6), 0);

  // Cuts the stored address to three bytes to show that a short file is reported as an error.
  std::ofstream(root_.host(kBtMacFile), std::ios::trunc) << "abc";
  EXPECT_EQ(RG_CMN_DRV_BT_read_mac(back, &status), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Cannot read 6 bytes from mac file, return 3"));
}

}  // namespace
