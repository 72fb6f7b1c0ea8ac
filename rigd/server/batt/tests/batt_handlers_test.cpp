/*
 * Calls the battery and dock command functions directly and compares the code, error text and data
 * of the response they build. The fixture lays out small fake kernel files under a private root
 * and switches to suspend mode, so that the real drivers read known values. A table covers the
 * single requests, and two further tests change the mode or a file first.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/batt/batt.h"
#include "drivers/common/error_text.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/batt/batt_handlers.h"
#include "server/rg_dispatch.h"
#include "server/testing/built_response.h"
#include "server/testing/handler_call.h"
#include "server/testing/phone_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One request and its expected response; dock chooses which of the two commands gets the payload.
struct CmdCase {
  const char* name;
  bool dock;
  Bytes payload;
  uint32_t code;
  const char* error;  // null: none
  Bytes data;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const CmdCase& c, std::ostream* os) { *os << c.name; }

class PowerCommands : public ::testing::TestWithParam<CmdCase> {
 protected:
  // Reads both modules' pending texts first, so that one left by an earlier test cannot turn up in
  // an error expected here. Then it writes the files and enters suspend mode, without which the
  // battery command refuses to go on.
  void SetUp() override {
    char buf[kRgDrvErrorTextSize];
    RG_CMN_DRV_BATT_get_error_string(sizeof buf, buf);
    RG_CMN_DRV_DOCK_get_error_string(sizeof buf, buf);
    put("/sys/class/power_supply/battery/voltage_now", "4123456\n");
    put("/sys/class/power_supply/battery/current_now", "-250000\n");
    put(kChargerOnlineFile, "1\n");
    put(kDockStateFile, "2\n");
    rg_set_engine_mode(kRgModeSuspend);
  }
  // The engine mode is process-wide and outlives the fixture, so it is put back for later tests.
  void TearDown() override { rg_set_engine_mode(kRgModeNormal); }
  void put(const std::string& phone, const std::string& text) {
    rigd_test::write_phone_file(root_.host(phone), text);
  }
  // Takes the case as an argument rather than from GetParam(), because the TEST_F tests below
  // share this fixture but have no parameter.
  void run(const CmdCase& c) {
    RgResponsePtr b = c.dock ? rigd_test::built_by(rg_dock_command, 0x0c38, c.payload)
                             : rigd_test::built_by(rg_batt_command, 0x0085, c.payload);
    ASSERT_TRUE(b);
    ASSERT_NO_FATAL_FAILURE(rigd_test::expect_built_response(b.get(), c.code, c.error, c.data));
  }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
};

TEST_P(PowerCommands, CodeTextAndData) { run(GetParam()); }

// The gauge values are a thousandth of the file's: 4123456 gives 4123, or 0x101b, and -250000
// gives -250. Element 0 has no file in the fixture, hence status 7. WriteElement reads as action
// 01, element 00 01, format 00, parameter 00 00, length 00 02, then two data bytes. WriteHeadShort
// has seven bytes in all, but the action takes one, so six remain. Driver errors that end in "; "
// are those where the module had no text to add.
INSTANTIATE_TEST_SUITE_P(
    Requests, PowerCommands,
    ::testing::Values(
        CmdCase{"Empty", false, {}, 0x80, "Invalid Data Length, expected at least 1 bytes", {}},
        CmdCase{"ActionSix", false, {0x06}, 0x85, "Invalid action = 0x06", {}},
        CmdCase{"Voltage", false, {0x04, 0x00, 0x05}, 6, nullptr, {0x00, 0x00, 0x10, 0x1b}},
        CmdCase{"CurrentNegative", false, {0x04, 0x00, 0x02}, 6, nullptr, {0xff, 0xff, 0xff, 0x06}},
        CmdCase{"GaugeElementSix", false, {0x04, 0x00, 0x06}, 0x85, "Invalid element = 0x0006", {}},
        CmdCase{"GaugeLong", false, {0x04, 0x00, 0x05, 0x00}, 0x80, "Invalid Data Length: 2 requested; 3 remain", {}},
        CmdCase{"GaugeNoFile", false, {0x04, 0x00, 0x00}, 0x87,
                "Read gas gauge failed, driver err = 0, status = 7; ", {}},
        CmdCase{"Charger", false, {0x05, 0x00}, 6, nullptr, {0x01}},
        CmdCase{"ChargerBadSub", false, {0x05, 0x01}, 0x85, "Invalid Genric Charger Detect parameter = 0x01", {}},
        CmdCase{"Calibrate", false, {0x02, 0x01}, 0x87,
                "Failed BATT calibration; driver err = 3, status = 2; ", {}},
        CmdCase{"CalibrateBad", false, {0x02, 0x02}, 0x85, "Invalid BATT calibration parameter = 0x02", {}},
        CmdCase{"Tta", false, {0x03, 0x00}, 0x87,
                "Failed TTA charger detection; driver err = 3, status = 0; ", {}},
        CmdCase{"TtaBad", false, {0x03, 0x05}, 0x85, "Invalid BATT TTA Charger Detect parameter = 0x05", {}},
        CmdCase{"ReadElement", false, {0x00, 0x00, 0x02}, 0x87,
                "BATT read failed, driver err = 3, status = 0; ", {}},
        CmdCase{"ReadElementBad", false, {0x00, 0x00, 0x03}, 0x85, "Invalid Element", {}},
        CmdCase{"WriteElement", false, {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0xaa, 0xbb}, 0x87,
                "BATT write failed, driver err = 3, status = 0; ", {}},
        CmdCase{"WriteFormat", false, {0x01, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0xaa}, 0x85,
                "Invalid Format", {}},
        CmdCase{"WriteDataShort", false, {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0xaa}, 0x80,
                "Invalid Data Length: 2 requested; 1 remain", {}},
        CmdCase{"WriteHeadShort", false, {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, 0x80,
                "Invalid Data Length: 7 requested; 6 remain", {}},
        CmdCase{"DockCar", true, {0x00}, 6, nullptr, {0x02}},
        CmdCase{"DockAction", true, {0x01}, 0x85, "RIGD: Not supported action type: 0x1", {}},
        CmdCase{"DockLong", true, {0x00, 0x00}, 0x80, "Invalid Data Length, expected 1 bytes", {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PowerCommands, BatteryNeedsSuspendModeFirst) {
  rg_set_engine_mode(kRgModeNormal);
  // The empty payload would get 0x80 in suspend mode, so 0x83 here shows that the mode is checked
  // before the length.
  run({"Normal", false, {}, 0x83, "Phone must be in suspend mode", {}});
  rg_set_engine_mode(kRgModeSuspend2);
  // The second suspend mode satisfies the check as well.
  run({"Suspend2", false, {0x05, 0x00}, 6, nullptr, {0x01}});
}

// A state of 7 makes the driver return err 0 with status 2 and leave a text, which must follow the
// "; " of the handler's own message.
TEST_F(PowerCommands, DockFailureCarriesDriverText) {
  put(kDockStateFile, "7");
  run({"Unknown", true, {0x00}, 0x87,
       "Failed to get dock type; driver err = 0, status = 2; Read unknown state from dock device "
       "/sys/class/switch/dock/state, state = 7",
       {}});
}

}  // namespace
