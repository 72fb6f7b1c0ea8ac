/*
 * Runs the five sensor commands directly, without the daemon, against simulated chips, kernel
 * nodes and a sensors module. Each table row gives a request and the exact code, error text and
 * data it must produce. The fixture first builds a complete handset, the row's setup then breaks
 * or changes one part of it, and the command runs in the row's engine mode. That mode outlives a
 * single test, so it is put back to normal afterwards. A separate test at the end looks at what
 * the accelerometer command writes to its chip.
 */
#include <functional>

#include <gtest/gtest.h>

#include "sensor_fixture.h"
#include "server/rg_dispatch.h"
#include "server/rg_request.h"
#include "server/testing/built_response.h"
#include "server/testing/handler_call.h"
#include "server/rg_response.h"
#include "server/sensors/sensor_handlers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the handset offers unless a case says otherwise: the platform's
// accelerometer, magnetometer and barometer with one reading each, the
// light sensor behind the sensors module (its interrupt line is not
// exported), the chips on their buses and the kernel nodes.
constexpr const char* kHandset =
    "sensor 1 4 10000\nsensor 2 3 0\nsensor 6 8 20000\nsensor 5 9 0\n"
    "event 2 -5 17.5 -40000.25 3\n";

// Declared early to break a circle: a case holds a Setup, a Setup takes the fixture, and the
// fixture is parameterised on the case.
class SensorCommands;
using Setup = std::function<void(SensorCommands&)>;

struct CmdCase {
  const char* name;
  uint16_t opcode;
  Bytes payload;
  uint32_t code;
  const char* error;  // null: none
  Bytes data;
  Setup setup = nullptr;
  // Suspend is the default because the accelerometer command refuses to work in normal mode; a row
  // that tests the refusal overrides it.
  RgEngineMode mode = kRgModeSuspend;
};
// GoogleTest finds this by argument type and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const CmdCase& c, std::ostream* os) { *os << c.name; }

// The members are public because the setup functions are free functions and lambdas, not members
// of the tests derived from this class.
class SensorCommands : public ::testing::TestWithParam<CmdCase> {
 public:
  void SetUp() override {
    rig.hal(kHandset);
    accel = rig.chip(3);
    gyro = rig.chip(2);
    als = rig.chip(0);
    rig.node(kBaroNode);
    rig.node(kGyroNode);
  }
  // The engine mode is global to the process. Without this, a test that runs later would start in
  // the suspend mode left by this one.
  void TearDown() override { rg_set_engine_mode(kRgModeNormal); }

  rigd_test::SensorRig rig;
  std::shared_ptr<rigd_test::SimChip> accel, gyro, als;
};

// Opcodes not listed fall to the magnetometer command, so a row for a new command needs its own
// case here or it would test the wrong function.
void (*command_of(uint16_t opcode))(RgRequest*, RgResponseBuilder*) {
  switch (opcode) {
    case 0x0001: return rg_als_command;
    case 0x0e03: return rg_accel_command;
    case 0x0098: return rg_baro_command;
    case 0x0099: return rg_gyro_command;
    default: return rg_mag_command;
  }
}

TEST_P(SensorCommands, CodeTextAndData) {
  const CmdCase& c = GetParam();
  // The setup runs after SetUp has built the full handset, so it can replace the module's text,
  // remove a node or make a chip fail before the command sees them.
  if (c.setup) c.setup(*this);
  rg_set_engine_mode(c.mode);
  RgResponsePtr b = rigd_test::built_by(command_of(c.opcode), c.opcode, c.payload);
  ASSERT_NO_FATAL_FAILURE(rigd_test::expect_built_response(b.get(), c.code, c.error, c.data));
}

// Loads consecutive chip registers from 6 upward, low byte of each axis first. The bytes are
// captured by value because the returned function runs long after the argument is gone.
Setup accel_axes(Bytes regs) {
  return [regs](SensorCommands& s) {
    for (size_t i = 0; i < regs.size(); ++i) s.accel->set_reg(static_cast<uint8_t>(6 + i), regs[i]);
  };
}
// Replaces the handset's sensor text as a whole, so a sensor the new text leaves out is absent for
// that case. Only the pointer is captured, so pass a string literal or other text that outlives
// the test run.
Setup hal(const char* text) {
  return [text](SensorCommands& s) { s.rig.hal(text); };
}

INSTANTIATE_TEST_SUITE_P(
    Als, SensorCommands,
    ::testing::Values(
        CmdCase{"AlsThreeBytes", 0x0001, {0x00, 0x30, 0x00}, 0x80, "Invalid Data Length, expected 2 bytes", {}},
        CmdCase{"AlsOtherChannel", 0x0001, {0x00, 0x31}, 0x85, "Parameter not supported by driver: 0x0031", {}},
        // 70000 travels as its low 16 bits.
        CmdCase{"AlsLowSixteenBits", 0x0001, {0x00, 0x30}, 6, nullptr, {0x11, 0x70},
                hal("sensor 5 9 0\nevent 5 70000\nevent 5 70000\n")},
        CmdCase{"AlsNoLightSensor", 0x0001, {0x00, 0x30}, 0x87, "Driver error occured, err = 0, status = 6", {},
                hal("sensor 1 4 0\n")}));

// In AccelQuery each axis is a signed 16-bit register pair shifted right by two: 0x8000 gives
// 0xE000, 0x7FFC gives 0x1FFF and 0x0004 gives 1. AccelSetModeFails lets the chip work until
// operation 9 so that the failing write is the one to register 0x3a; that number depends on the
// bus traffic before it, and the expected text changes if the traffic does.
INSTANTIATE_TEST_SUITE_P(
    Accel, SensorCommands,
    ::testing::Values(
        CmdCase{"AccelNormalMode", 0x0e03, {0x00}, 0x83, "Phone must be in suspend mode", {}, nullptr,
                kRgModeNormal},
        CmdCase{"AccelEmpty", 0x0e03, {}, 0x80, "Invalid Data Length, expected at least 1 bytes", {}},
        CmdCase{"AccelQuery", 0x0e03, {0x00}, 6, nullptr, {0xE0, 0x00, 0x1F, 0xFF, 0x00, 0x01},
                accel_axes({0x00, 0x80, 0xFC, 0x7F, 0x04, 0x00})},
        CmdCase{"AccelQueryInSecondSuspendMode", 0x0e03, {0x00}, 6, nullptr, {0, 0, 0, 0, 0, 0}, nullptr,
                kRgModeSuspend2},
        CmdCase{"AccelSelfTestOff", 0x0e03, {0x02}, 6, nullptr, {}},
        CmdCase{"AccelNoPlatformSensor", 0x0e03, {0x00}, 0x87,
                "ACCEL: fail to query xyz. drv_ret=0, status=1; Failed to disable HAL", {}, hal("sensor 2 3 0\n")},
        CmdCase{"AccelSetModeFails", 0x0e03, {0x01}, 0x87,
                "ACCEL: fail to set mode 1. drv_ret=0, status=1; I2C write failed to reg 0x3a, err = 0, status = 1",
                {}, [](SensorCommands& s) { s.accel->fail_from(9); }},
        CmdCase{"AccelInterruptStuck", 0x0e03, {0x03}, 0x87,
                "ACCEL: fail to test interrupt line. drv_ret=0, status=1; Invalid interrupt state, expected = 0, "
                "actual = 1",
                {}, [](SensorCommands& s) { s.rig.put(kAccelIrqGpio, "1\n"); }},
        CmdCase{"AccelBadAction", 0x0e03, {0x04}, 0x85, "ACCEL: Invalid action, 0x04", {}}));

// The first byte chooses between setting the state (0, with a second byte of 0 or 1) and reading
// the pressure (1). A reading of 1013.7 is cut to 1013, or 0x3F5, and follows a leading zero byte.
// BaroNoNode deletes the node's file, which makes the open fail with errno 2.
INSTANTIATE_TEST_SUITE_P(
    Baro, SensorCommands,
    ::testing::Values(
        CmdCase{"BaroOn", 0x0098, {0x00, 0x01}, 6, nullptr, {}},
        CmdCase{"BaroStateTwo", 0x0098, {0x00, 0x02}, 0x85, "Invalid parameter req : 2 ", {}},
        CmdCase{"BaroSetWithoutState", 0x0098, {0x00}, 0x80, "Invalid Data Length, expected 2 bytes", {}},
        CmdCase{"BaroNoNode", 0x0098, {0x00, 0x01}, 0x87,
                "Failed to set barometer; driver err = 0, status = 1; Error opening /dev/bmp085, err = 2 (No such "
                "file or directory)",
                {}, [](SensorCommands& s) { std::filesystem::remove(s.rig.root().host(kBaroNode)); }},
        CmdCase{"BaroPressure", 0x0098, {0x01}, 6, nullptr, {0x00, 0x00, 0x00, 0x03, 0xF5},
                hal("sensor 6 8 20000\nevent 6 1013.7\n")},
        CmdCase{"BaroNoSensor", 0x0098, {0x01}, 0x87,
                "Failed to get pressure from the driver; driver err = 0,status = 1; Barometer sensor is not "
                "supported",
                {}, hal("sensor 2 3 0\n")},
        CmdCase{"BaroBadAction", 0x0098, {0x02}, 0x85, "Invalid parameter req : 2 ", {}}));

INSTANTIATE_TEST_SUITE_P(
    Gyro, SensorCommands,
    ::testing::Values(
        CmdCase{"GyroOff", 0x0099, {0x00, 0x00}, 6, nullptr, {}},
        CmdCase{"GyroRates", 0x0099, {0x01}, 6, nullptr, {0x00, 0x01, 0xF7, 0x0B, 0x00, 0x07},
                [](SensorCommands& s) {
                  // Low byte first these are 16, -32768 and 100. The expected rates 1, -2293
                  // (0xF70B) and 7 match a factor of 0.07 with the fraction dropped towards zero:
                  // -32768 * 0.07 is -2293.76.
                  const Bytes regs = {0x10, 0x00, 0x00, 0x80, 0x64, 0x00};
                  for (size_t i = 0; i < regs.size(); ++i) s.gyro->set_reg(static_cast<uint8_t>(0x28 + i), regs[i]);
                }},
        CmdCase{"GyroReadFails", 0x0099, {0x01}, 0x87,
                "Failed to query xyz from the driver; driver err = 0,status = 1; I2c operation failed, err = 0, "
                "status = 1",
                {}, [](SensorCommands& s) { s.gyro->fail_from(1); }},
        CmdCase{"GyroSelfTest", 0x0099, {0x02, 0x01}, 6, nullptr, {}},
        CmdCase{"GyroSelfTestModeThree", 0x0099, {0x02, 0x03}, 0x85, "Invalid parameter req : 3 ", {}},
        CmdCase{"GyroSelfTestFails", 0x0099, {0x02, 0x00}, 0x87,
                "Failed to set gyro self test; driver err = 0, status = 1; I2c operation failed, err = 0, status = 1",
                {}, [](SensorCommands& s) { s.gyro->fail_from(0); }},
        CmdCase{"GyroActionThree", 0x0099, {0x03}, 0x85, "Invalid parameter req : 3 ", {}},
        CmdCase{"GyroSetStateLong", 0x0099, {0x00, 0x01, 0x00}, 0x80, "Invalid Data Length, expected 2 bytes", {}}));

// MagRead uses the reading in kHandset: 17.5 becomes 0x11 and -40000.25 becomes 0x80009C40, the
// top bit being the sign and the fraction dropped. A zero byte precedes the three values.
INSTANTIATE_TEST_SUITE_P(
    Mag, SensorCommands,
    ::testing::Values(
        // Sign and magnitude: -5 is 0x80000005.
        CmdCase{"MagRead", 0x0083, {0x00, 0x00}, 6, nullptr,
                {0x00, 0x80, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x11, 0x80, 0x00, 0x9C, 0x40}},
        CmdCase{"MagOtherCommand", 0x0083, {0x00, 0x1A}, 0x85, "MAG: Invalid command, 1a", {}},
        CmdCase{"MagOneByte", 0x0083, {0x00}, 0x80, "Invalid Data Length, expected 2 bytes", {}},
        CmdCase{"MagNoSensor", 0x0083, {0x00, 0x00}, 0x87, "MAG: fail to read xyz. drv_ret=0, status=1; ", {},
                hal("sensor 1 4 0\n")}));

TEST(SensorCommandSetMode, ActionsOneAndTwoWriteTheSelfTestRegister) {
  rigd_test::SensorRig rig;
  rig.hal(kHandset);
  auto chip = rig.chip(3);
  rg_set_engine_mode(kRgModeSuspend);
  for (auto [action, value] : {std::pair<uint8_t, uint8_t>{1, 0xCA}, {2, 0x00}}) {
    const Bytes payload = {action};
    RgResponsePtr b = rigd_test::built_by(rg_accel_command, 0x0e03, payload);
    EXPECT_EQ(rg_rsp_get_code(b.get()), 6u);
    // Only the last write is compared, so the command may write other registers first. Action 1
    // must end with 0xCA and action 2 with 0x00.
    EXPECT_EQ(chip->writes().back(), (Bytes{0x3A, value}));
  }
  // A plain TEST has no fixture to restore the mode. The checks above are EXPECTs, which do not
  // leave the function on failure, so this line is still reached.
  rg_set_engine_mode(kRgModeNormal);
}

}  // namespace
