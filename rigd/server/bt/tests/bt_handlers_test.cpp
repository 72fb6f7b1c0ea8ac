#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bt_standin.h"
#include "drivers/bt/bt.h"
#include "drivers/tests/phone_files.h"
#include "log/android_log.h"
#include "server/bt/bt_handlers.h"
#include "server/testing/handler_call.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using rigd_test::BtShellAnswer;

using Answer = rigd_test::HandlerAnswer;

// Shared by the tests below that bring the controller up.
const BtShellAnswer kEnabled{"bttest enable", "enabling\n= 0 ok\n", 0};

class BtCommand : public ::testing::Test {
 protected:
  Answer run(const Bytes& payload) { return rigd_test::call_handler(rg_bt_command, 0x0042, payload); }
  void put(const std::string& phone, const std::string& text) {
    rigd_test::write_phone_file(root_.host(phone), text);
  }
  // Returns false in builds that are not host tests, and the callers then skip. The void casts
  // keep the unused parameters from raising warnings there.
  bool shell(const std::vector<BtShellAnswer>& answers, int other_rc = 0) {
#if !HANDSET_HOST_TESTS
    (void)answers;
    (void)other_rc;
    return false;
#else
    return rigd_test::install_bt_shell(root_.path(), answers, other_rc);
#endif
  }
  rigd_test::BtTestRoot root_;
  platform::log::Capture log_;
};

TEST_F(BtCommand, RefusedRequests) {
  // Lengths in these messages count the action byte. The pairing case with a semicolon has the
  // right length, so it passes the handler's check and is turned down by the driver with status 1,
  // the generic failure.
  const rigd_test::RequestCase cases[] = {
      {"empty", {}, 0x80, "Invalid Data Length, expected at least 1 bytes"},
      {"hci without packet", {0x11}, 0x80, "Invalid Data Length, expected at least 2 bytes"},
      {"action 147", {147}, 0x85, "Invalid parameter in RIGD req : 147 "},
      {"action 0", {0}, 0x85, "Invalid parameter in RIGD req : 0 "},
      {"test mode long", {0x90, 0}, 0x80, "Invalid Data Length, expected 1 bytes"},
      {"echo short", {0x9a, 1, 2, 3, 4, 5, 6, 7, 8}, 0x80, "Invalid Data Length, expected 10 bytes"},
      {"pairing long", {0x9b, 1, 2, 3, 4, 5, 6, '1', '2', '3', '4', '5'}, 0x80,
       "Invalid Data Length, expected 11 bytes"},
      {"write address short", {0x9d, 1, 2, 3, 4, 5}, 0x80, "Invalid Data Length, expected 7 bytes"},
      {"pairing with a semicolon", {0x9b, 1, 2, 3, 4, 5, 6, '1', ';', '3', '4'}, 0x87,
       "Device Pairing: Generic failure"},
      {"read address, none stored", {0x9c}, 0x87, "Could not read BT mac address"},
      {"write address, no partition", {0x9d, 1, 2, 3, 4, 5, 6}, 0x87, "Could not write BT mac address"},
      {"wake pin, no file", {0x99}, 0x87, "Read Wake Pin State: Generic failure"},
  };
  rigd_test::expect_refused(rg_bt_command, 0x0042, cases);
  // The action is logged before the switch, so even an unknown one leaves a trace.
  EXPECT_TRUE(log_.contains("RIGD: BT Action = 147"));
}

TEST_F(BtCommand, Address) {
  // Without these directories the write fails, as the "no partition" case above shows.
  fs::create_directories(root_.host("/pds/bt"));
  fs::create_directories(root_.host("/pds/misc"));
  Answer a = run({0x9d, 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e});
  EXPECT_EQ(a.code, 6u);
  EXPECT_TRUE(a.data.empty());
  a = run({0x9c, 0xff});  // no length check
  EXPECT_EQ(a.code, 6u);
  EXPECT_EQ(a.data, (Bytes{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
}

TEST_F(BtCommand, WakeLineAndPin) {
  // The line's file missing: still success.
  EXPECT_EQ(run({0x97}).data, (Bytes{0x97, 0}));
  EXPECT_TRUE(log_.contains("RIGD: Can't open /proc/bt_power for writing.\n"));
  // Creates the file empty, so what is read back below comes from the two requests alone.
  put(kBtPowerFile, "");
  EXPECT_EQ(run({0x97}).code, 6u);
  // The two extra bytes are ignored, as this action has no length check.
  EXPECT_EQ(run({0x98, 1, 2}).data, (Bytes{0x98, 0}));
  // High then low, both kept because the handler appends.
  EXPECT_EQ(rigd_test::read_phone_file(root_.host(kBtPowerFile)), "Ww");
  EXPECT_TRUE(log_.contains("RIGD: Setting Bluetooth WAKE line low\n"));

  // The state must stand directly before " = BT_HOST_WAKE" and be 0 or 1. The first case shows
  // that the 1 of the BT_POWER line is not taken by mistake, and the second that no line end is
  // needed. The fourth has the match at the very start, with no state before it.
  struct Case {
    const char* text;
    uint32_t code;
    Bytes data;
  } cases[] = {
      {"BT_POWER = 1\n1 = BT_HOST_WAKE\n", 6, {0x99, 1}},
      {"0 = BT_HOST_WAKE", 6, {0x99, 0}},
      {"2 = BT_HOST_WAKE", 0x87, {}},
      {" = BT_HOST_WAKE", 0x87, {}},
      {"1 = BT_WAKE\n", 0x87, {}},
      {"", 0x87, {}},
  };
  for (const Case& c : cases) {
    put(kBtStatusFile, c.text);
    Answer a = run({0x99});
    EXPECT_EQ(a.code, c.code) << c.text;
    if (c.code == 6) {
      EXPECT_EQ(a.data, c.data) << c.text;
    } else {
      EXPECT_EQ(a.error, "Read Wake Pin State: Generic failure") << c.text;
    }
  }
}

// Takes the driver's actions through to an answer. Addresses ending in 5E have canned replies;
// those ending in 5F have none, so the echo and the pairing fail with a status that prints as -1.
TEST_F(BtCommand, ControllerActions) {
  if (!shell({kEnabled,
              {"/system/xbin/hcitool cmd 0x03 0x0003 ", "> HCI Event: 0x0e plen 4\n  01 03 0C 00\n", 0},
              {"/system/xbin/l2ping -c 1 00:1A:2B:3C:4D:5E", "1 sent, 1 received\n", 0},
              {"/system/xbin/hcitool cc 00:1A:2B:3C:4D:5E", "\t< ACL 00:1A:2B:3C:4D:5E handle 1\n", 0}})) {
    GTEST_SKIP() << "needs the host's shell for the stand-in";
  }
  // The reset's reply is the four bytes after the event line, 01 03 0C 00. The second packet's
  // command has no canned output, so the driver returns err 1 and the error names the function
  // instead of a status text.
  struct Case {
    const char* name;
    Bytes payload;
    uint32_t code;
    Bytes data;
    const char* error;
  } cases[] = {
      {"hci reset", {0x11, 0x03, 0x0c, 0x00}, 6, {0x01, 0x03, 0x0c, 0x00}, ""},
      {"hci, no usable reply", {0x11, 0x01, 0x10, 0x00}, 0x87, {}, "RG_CMN_DRV_BT_send_HCI_cmd FN returned 1"},
      {"test mode", {0x91}, 6, {0x91, 0}, ""},
      {"start in test mode", {0x94}, 6, {0x94, 0}, ""},
      {"start with scans off", {0x95}, 6, {0x95, 0}, ""},
      {"stop", {0x96}, 6, {0x96, 0}, ""},
      {"echo answered", {0x9a, 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0, 0}, 6, {0}, ""},
      {"echo unanswered", {0x9a, 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5f, 0, 0, 0}, 0x87, {},
       "L2Cap Echo Request: Unknown error -1"},
      {"pairing", {0x9b, 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, '0', '0', '0', '0'}, 6, {0}, ""},
      {"pairing, no connection", {0x9b, 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5f, '0', '0', '0', '0'}, 0x87, {},
       "Device Pairing: Unknown error -1"},
  };
  for (const Case& c : cases) {
    Answer a = run(c.payload);
    EXPECT_EQ(a.code, c.code) << c.name;
    EXPECT_EQ(a.error, c.error) << c.name;
    // Data is compared for successes only; for failures the code and the text are enough.
    if (c.code == 6) {
      EXPECT_EQ(a.data, c.data) << c.name;
    }
  }
}

// The reset exits with 1, which must reach the answer as a failed driver call for both ways into
// test mode, 0x90 and 0x94.
TEST_F(BtCommand, TestModeFailsAtTheReset) {
  if (!shell({kEnabled, {"/system/xbin/hcitool cmd 0x03 0x0003 ", "", 1}})) {
    GTEST_SKIP() << "needs the host's shell for the stand-in";
  }
  Answer a = run({0x90});
  EXPECT_EQ(a.code, 0x87u);
  EXPECT_EQ(a.error, "RG_CMN_DRV_BT_set_test_mode FN returned 1");
  a = run({0x94});
  EXPECT_EQ(a.error, "RG_CMN_DRV_BT_start_firmware FN returned 1");
  // Without the tools nothing gets into test mode either.
  fs::remove(root_.host(kBtShell));
  a = run({0x92});
  EXPECT_EQ(a.error, "RG_CMN_DRV_BT_set_test_mode FN returned 1");
}

}  // namespace
