/*
 * Sends LED requests to the handler under a throwaway phone root and checks the response and the
 * file the driver writes for the light. Each test starts with empty brightness files and a fresh
 * LED map, so an empty file afterwards proves that the light was not touched. The table covers
 * refusals, driver failures and successes, and a separate test looks at the log and at a mixed
 * colour.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/common/error_text.h"
#include "drivers/leds/leds.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/leds/leds_handlers.h"
#include "server/testing/handler_call.h"
#include "server/testing/phone_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One request and what it must lead to. An empty value means the file must stay unwritten, and
// with a null file the value is not looked at.
struct LedCase {
  const char* name;
  Bytes payload;
  uint32_t code;
  const char* error;   // null: none
  const char* file;    // phone path written by the command, or null
  const char* value;
};
void PrintTo(const LedCase& c, std::ostream* os) { *os << c.name; }

const char* const kFiles[] = {kLedsTorch, kLedsFlash, kLedsFlashGpio, kLedsLcdBacklight,
                              "/sys/class/leds/red/brightness", "/sys/class/leds/green/brightness",
                              "/sys/class/leds/blue/brightness"};

class LedCommand : public ::testing::TestWithParam<LedCase> {
 protected:
  void SetUp() override {
    // Makes the driver forget the map of an earlier test, so that it reads the one written below.
    rg_cmn_drv_leds_reset_map_for_test();
    char buf[kRgDrvErrorTextSize];
    // Fetches the driver's error text ahead of the case, because a failure answer appends that
    // text after its own and NoEffectType expects nothing there.
    RG_CMN_DRV_LEDS_get_error_string(sizeof buf, buf);
    for (const char* f : kFiles) put(f, "");
    // Types are in hex here: 0x27 drives the red, green and blue lights, 0x21 only the red one.
    put(kLedsMapFile, "27 2 3 4\n21 2\n");
  }
  void TearDown() override { rg_cmn_drv_leds_reset_map_for_test(); }
  void put(const std::string& phone, const std::string& text) {
    rigd_test::write_phone_file(root_.host(phone), text);
  }
  std::string get(const std::string& phone) { return rigd_test::read_phone_file(root_.host(phone)); }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
};

TEST_P(LedCommand, CodeTextAndLight) {
  const LedCase& c = GetParam();
  RgResponsePtr b = rigd_test::built_by(rg_leds_command, 0x003e, c.payload);
  ASSERT_TRUE(b);
  // No answer carries data.
  ASSERT_NO_FATAL_FAILURE(rigd_test::expect_built_response(b.get(), c.code, c.error, {}));
  if (c.file != nullptr) {
    EXPECT_EQ(get(c.file), c.value);
  }
}

// The refused values sit at the edges: colours 0 and 8 lie just outside 1 to 7, and action 10 just
// past the last valid one. SingleColourComb passes the handler's checks and is turned down by the
// driver, hence 0x87 and not 0x85.
INSTANTIATE_TEST_SUITE_P(
    Requests, LedCommand,
    ::testing::Values(
        LedCase{"OneByte", {0x01}, 0x80, "Invalid Data Length, expected at least 2 bytes", nullptr, nullptr},
        LedCase{"LcdOn", {0x01, 0x01}, 6, nullptr, kLedsLcdBacklight, "255"},
        LedCase{"LcdOff", {0x01, 0x00}, 6, nullptr, kLedsLcdBacklight, "0"},
        LedCase{"FlashOn", {0x07, 0x09}, 6, nullptr, kLedsFlash, "255"},
        LedCase{"TorchOn", {0x07, 0x08}, 6, nullptr, kLedsTorch, "255"},
        LedCase{"FlashOnLcd", {0x01, 0x09}, 0x85, "Parameter not supported by driver: 0x0001",
                kLedsFlash, ""},
        LedCase{"InvalidAction", {0x21, 0x04}, 0x85, "Parameter not supported by driver: 0x0021",
                "/sys/class/leds/red/brightness", ""},
        LedCase{"ActionTen", {0x21, 0x0a}, 0x85, "Parameter not supported by driver: 0x0021", nullptr, nullptr},
        LedCase{"ColourShort", {0x27, 0x07}, 0x80, "Invalid Data Length, expected 3 bytes", nullptr, nullptr},
        LedCase{"ColourLong", {0x27, 0x07, 0x01, 0x00}, 0x80, "Invalid Data Length, expected 3 bytes",
                nullptr, nullptr},
        LedCase{"ColourZero", {0x27, 0x07, 0x00}, 0x85, "Parameter not supported by driver: 0", nullptr, nullptr},
        LedCase{"ColourEight", {0x27, 0x07, 0x08}, 0x85, "Parameter not supported by driver: 8", nullptr, nullptr},
        LedCase{"ColourGreen", {0x27, 0x07, 0x02}, 6, nullptr, "/sys/class/leds/green/brightness", "255"},
        LedCase{"MappedOn", {0x21, 0x01}, 6, nullptr, "/sys/class/leds/red/brightness", "255"},
        LedCase{"NotInMap", {0x20, 0x01}, 0x87,
                "Driver error: 0 and status = 1; No control methods mapped for LED 0x20", nullptr, nullptr},
        LedCase{"NoEffectType", {23, 0x01}, 0x87, "Driver error: 0 and status = 1; ", nullptr, nullptr},
        LedCase{"SingleColourComb", {0x21, 0x07, 0x01}, 0x87,
                "Driver error: 0 and status = 1; Single color or Keypad region LED 0x21 not support "
                "Enable Color Comb",
                "/sys/class/leds/red/brightness", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// Not part of the parameter table, so GetParam() must not be called here.
TEST_F(LedCommand, LogsTypeActionAndColour) {
  RgResponsePtr b = rigd_test::built_by(rg_leds_command, 0x003e, Bytes{0x27, 0x07, 0x05});
  EXPECT_EQ(rg_rsp_get_code(b.get()), 6u);
  // The log shows the type in decimal: 0x27 is 39.
  EXPECT_TRUE(log_.contains("RIGD: Led Type = 39"));
  EXPECT_TRUE(log_.contains("RIGD: Led Action = 7"));
  EXPECT_TRUE(log_.contains("RIGD: Color = 5"));
  // Colour 5 lights red and blue, while colour 2 in the table lights green, which fits one bit per
  // light: 5 = 1 + 4. Green stays empty and is not set to 0, so the driver leaves unselected
  // lights alone.
  EXPECT_EQ(get("/sys/class/leds/red/brightness"), "255");
  EXPECT_EQ(get("/sys/class/leds/green/brightness"), "");
  EXPECT_EQ(get("/sys/class/leds/blue/brightness"), "255");
}

}  // namespace
