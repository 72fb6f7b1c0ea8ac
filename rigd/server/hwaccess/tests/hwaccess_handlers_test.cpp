/*
 * Sends byte payloads to the I2C, GPIO and PWRIC commands and compares the code, text and data
 * they build. The fixture provides a simulated I2C device, a simulated PWRIC and two GPIO value
 * files, and the expected answers in the case table depend on what it puts there. A second test
 * looks at the devices after writing, because the answer to a write shows only the code. The last
 * test feeds err and status pairs directly to the I2C report functions, without a request.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/common/error_text.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/hwaccess/hwaccess_handlers.h"
#include "server/testing/built_response.h"
#include "server/testing/handler_call.h"
#include "server/testing/phone_files.h"
#include "sim_i2c.h"
#include "sim_pwric.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Used as an index into kHandlers, so both must keep the same order.
enum Cmd { kI2c, kGpio, kPwric };

struct HwCase {
  const char* name;
  Cmd cmd;
  Bytes payload;
  uint32_t code;
  const char* error;  // null: none
  Bytes data;
};
void PrintTo(const HwCase& c, std::ostream* os) { *os << c.name; }

// By Cmd.
struct HwHandler {
  rigd_test::HandlerBody body;
  uint16_t opcode;
};
// Each opcode stands beside the function that serves it, so a case needs to name only its Cmd.
constexpr HwHandler kHandlers[] = {
    {rg_i2c_command, 0x0063}, {rg_gpio_command, 0x0c25}, {rg_pwric_command, 0x0021}};

class HwCommands : public ::testing::TestWithParam<HwCase> {
 protected:
  void SetUp() override {
    char buf[kRgDrvErrorTextSize];
    // Fetches the GPIO error text and throws it away, so that text from an earlier failure does
    // not join the one a case expects.
    RG_CMN_DRV_GPIO_get_error_string(sizeof buf, buf);
    // The device on bus 0 has three bytes to give. Reading 2 answers AB CD, while reading 4 is
    // more than it holds and fails with status 1.
    i2c_ = rigd_test::SimI2c::install(root_.path(), 0, std::string("\xAB\xCD\xEF", 3));
    pwric_ = rigd_test::SimPwric::install(root_.path());
    // The register that requests reach under address 0x0104. Its value is the base for the masked
    // read and the masked write.
    pwric_->set(38, 0x1234);
    // Signal 0x39 reads this file, and the 1 in it becomes the data byte of "GpioGet".
    put("/sys/class/gpio/gpio77/value", "1\n");
    // Signal 0x3A writes this file. It starts empty, so the 1 found later can only come from the
    // request.
    put("/sys/class/gpio/gpio78/value", "");
  }
  // The simulated devices are attached to an object shared by the process and would otherwise stay
  // for the next test.
  void TearDown() override { platform::sim_device_io().detach_all(); }
  void put(const std::string& phone, const std::string& text) {
    rigd_test::write_phone_file(root_.host(phone), text);
  }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
  std::shared_ptr<rigd_test::SimI2c> i2c_;
  std::shared_ptr<rigd_test::SimPwric> pwric_;
};

TEST_P(HwCommands, CodeTextAndData) {
  const HwCase& c = GetParam();
  const HwHandler& h = kHandlers[c.cmd];
  RgResponsePtr b = rigd_test::built_by(h.body, h.opcode, c.payload);
  // Stops here when no builder comes back, since the next line reads through the pointer.
  ASSERT_TRUE(b);
  ASSERT_NO_FATAL_FAILURE(rigd_test::expect_built_response(b.get(), c.code, c.error, c.data));
}

// Length errors name either the whole payload, as in "expected at least 7 bytes", or what is left
// after the head, as in "4 requested; 3 remain". "GpioSetInput" shows that a signal which can be
// read need not be one that can be set: 0x39 answers a get and is refused for a set.
INSTANTIATE_TEST_SUITE_P(
    Requests, HwCommands,
    ::testing::Values(
        HwCase{"I2cShort", kI2c, {0x00}, 0x80, "Invalid Data Length, expected at least 2 bytes", {}},
        HwCase{"I2cRead", kI2c, {0x00, 0x00, 0x00, 0x50, 0x00, 0x02}, 6, nullptr, {0x00, 0x02, 0xAB, 0xCD}},
        HwCase{"I2cBusOne", kI2c, {0x01, 0x00, 0x00, 0x50, 0x00, 0x02}, 0x87, "Invalid Bus", {}},
        HwCase{"I2cNoNode", kI2c, {0x02, 0x00, 0x00, 0x50, 0x00, 0x02}, 0x87, "Failed Status 1", {}},
        HwCase{"I2cShortRead", kI2c, {0x00, 0x00, 0x00, 0x50, 0x00, 0x04}, 0x87, "Failed Status 1", {}},
        HwCase{"I2cReadHeadShort", kI2c, {0x00, 0x00, 0x00, 0x50, 0x00}, 0x80,
               "Invalid Data Length: 4 requested; 3 remain", {}},
        HwCase{"I2cWrite", kI2c, {0x00, 0x01, 0x00, 0x50, 0x00, 0x02, 0x11, 0x22}, 6, nullptr, {}},
        HwCase{"I2cWriteDataShort", kI2c, {0x00, 0x01, 0x00, 0x50, 0x00, 0x03, 0x11, 0x22}, 0x80,
               "Invalid Data Length: 3 requested; 2 remain", {}},
        HwCase{"I2cWriteRead", kI2c, {0x00, 0x03, 0x00, 0x48, 0x00, 0x01, 0x05, 0x00, 0x02}, 6, nullptr,
               {0x00, 0x02, 0x15, 0x16}},
        HwCase{"I2cWriteReadOneLeft", kI2c, {0x00, 0x03, 0x00, 0x48, 0x00, 0x01, 0x05, 0x00}, 0x80,
               "Invalid Data Length: 2 requested; 1 remain", {}},
        HwCase{"I2cWriteReadThreeLeft", kI2c, {0x00, 0x03, 0x00, 0x48, 0x00, 0x01, 0x05, 0x00, 0x02, 0x00},
               0x80, "Invalid Data Length: 2 requested; 3 remain", {}},
        HwCase{"I2cActionTwo", kI2c, {0x00, 0x02}, 0x87, "Unknown action type 2", {}},
        HwCase{"GpioShort", kGpio, {0x00, 0x00}, 0x80, "Invalid Data Length, expected at least 3 bytes", {}},
        HwCase{"GpioSignalLow", kGpio, {0x00, 0x00, 0x2F}, 0x85, "Invalid signal in RIGD req: 0x2f ", {}},
        HwCase{"GpioSignalHigh", kGpio, {0x00, 0x00, 0x4A}, 0x85, "Invalid signal in RIGD req: 0x4a ", {}},
        HwCase{"GpioHighByteSkipsRange", kGpio, {0x00, 0x01, 0x2F}, 0x87,
               "Failure reported by driver, err = 0, status = 1; Signal 0x2f not supported; Unable to "
               "open gpio file for signal",
               {}},
        HwCase{"GpioGet", kGpio, {0x00, 0x00, 0x39}, 6, nullptr, {0x01}},
        HwCase{"GpioSet", kGpio, {0x01, 0x00, 0x3A, 0x01}, 6, nullptr, {}},
        HwCase{"GpioSetShort", kGpio, {0x01, 0x00, 0x3A}, 0x80, "Invalid Data Length, expected 4 bytes", {}},
        HwCase{"GpioSetState", kGpio, {0x01, 0x00, 0x3A, 0x02}, 0x85, "Invalid state in RIGD req: 2 ", {}},
        HwCase{"GpioSetInput", kGpio, {0x01, 0x00, 0x39, 0x01}, 0x87,
               "Failure reported by driver, err = 0, status = 1; Signal 0x39 not supported; Unable to "
               "open gpio file for signal",
               {}},
        HwCase{"GpioAction", kGpio, {0x02, 0x00, 0x39}, 0x85, "Invalid action in RIGD req: 2 ", {}},
        HwCase{"PwricRead", kPwric, {0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0xFF}, 6, nullptr, {0x00, 0x34}},
        HwCase{"PwricShort", kPwric, {0x00, 0x00}, 0x80, "Invalid Data Length, expected at least 3 bytes", {}},
        HwCase{"PwricDevice", kPwric, {0x00, 0x01, 0x00}, 0x85, "Invalid device in RIGD req: 1 ", {}},
        HwCase{"PwricNoRegister", kPwric, {0x00, 0x00, 0x00, 0x01, 0x04, 0x00}, 0x80,
               "Invalid Data Length, expected at least 7 bytes", {}},
        HwCase{"PwricWriteNoData", kPwric, {0x00, 0x00, 0x01, 0x01, 0x04, 0x00, 0xFF, 0x00}, 0x80,
               "Invalid Data Length, expected at least 9 bytes", {}},
        HwCase{"PwricWrite", kPwric, {0x00, 0x00, 0x01, 0x01, 0x04, 0x00, 0xFF, 0x00, 0x56}, 6, nullptr, {}},
        HwCase{"PwricWriteUnmapped", kPwric, {0x00, 0x00, 0x01, 0x00, 0x86, 0xFF, 0xFF, 0x00, 0x01}, 0x87,
               "Failure reported by driver, err = 0, status = 4", {}},
        HwCase{"PwricReadUnmapped", kPwric, {0x00, 0x00, 0x00, 0x00, 0x86, 0xFF, 0xFF}, 0x87,
               "Failure reported by driver, err = 0, status = 3", {}},
        HwCase{"PwricAction", kPwric, {0x00, 0x00, 0x02, 0x01, 0x04, 0x00, 0xFF}, 0x85,
               "Invalid action in RIGD req: 2 ", {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Uses the fixture directly, without a case from the table, and checks each write where it lands.
TEST_F(HwCommands, WritesReachTheHardware) {
  auto run = [](rigd_test::HandlerBody cmd, uint16_t op, const Bytes& p) {
    return rigd_test::call_handler(cmd, op, p).code;
  };
  // Writes 0xABCD to register 0x0104 under mask 0x0FF0.
  EXPECT_EQ(run(rg_pwric_command, 0x0021, {0x00, 0x00, 0x01, 0x01, 0x04, 0x0F, 0xF0, 0xAB, 0xCD}), 6u);
  // The mask keeps 0x1004 of the old value and takes 0x0BC0 from the new one, which together give
  // 0x1BC4.
  EXPECT_EQ(pwric_->get(38), 0x1BC4);  // bits 4-11 of 0xABCD over 0x1234
  EXPECT_EQ(run(rg_gpio_command, 0x0c25, {0x01, 0x00, 0x3A, 0x01}), 6u);
  EXPECT_EQ(rigd_test::read_phone_file(root_.host("/sys/class/gpio/gpio78/value")), "1");
  EXPECT_EQ(run(rg_i2c_command, 0x0063, {0x00, 0x03, 0x00, 0x48, 0x00, 0x02, 0x07, 0x08, 0x00, 0x01}), 6u);
  // Only the two data bytes arrive as written: neither the lengths nor the address are part of
  // them.
  EXPECT_EQ(i2c_->written(), (Bytes{0x07, 0x08}));
  // A combined transfer is two messages, the write and then the read, both to the same address.
  EXPECT_EQ(i2c_->msg_addrs(), (std::vector<uint16_t>{0x48, 0x48}));
}

TEST(I2cReports, ErrAndStatusTables) {
  struct Row {
    int err;
    uint32_t status;
    uint32_t code;
    const char* text;
  };
  // An err of 1, 2 or 12 has its own code and text, and 7 stands for the rest, which share 0x87
  // and show the number. The rows with err 0 prove that the first report adds nothing, so the
  // status text gets through.
  const Row rows[] = {{1, 0, 0x85, "Invalid parameter"},
                      {2, 0, 0x8a, "Allocate memory failed"},
                      {12, 0, 0x8c, "Timed out waiting for completion"},
                      {7, 0, 0x87, "Failed to get result, error=7"},
                      {0, 3, 0x87, "Invalid Address"},
                      {0, 4, 0x87, "Invalid Read Length"},
                      {0, 5, 0x87, "Invalid Write Length"},
                      {0, 9, 0x87, "Failed Status 9"},
                      {12, 2, 0x8c, "Timed out waiting for completion"}};  // the first text wins
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Each row needs a new builder, because the text already set by the row before would win.
    RgResponsePtr b = rg_rsp_make();
    // Called in the same order as for a real transfer, which the last row depends on.
    rg_i2c_report_err(b.get(), r.err);
    rg_i2c_report_status(b.get(), r.status);
    ASSERT_NO_FATAL_FAILURE(rigd_test::expect_built_response(b.get(), r.code, r.text, {}));
  }
}

}  // namespace
