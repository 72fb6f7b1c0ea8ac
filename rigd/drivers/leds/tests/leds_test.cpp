/*
 * Runs the LED functions against a file tree under a test root and checks what they leave behind:
 * the text in the brightness and GPIO files, the status, the log and the pending error text. The
 * installed map and the pending text outlive a single test, so the fixture resets both before a
 * test starts. Two parameterised suites hold tables, one of map file contents with their lookup
 * results and one of LED types that need no map. The remaining tests cover sequences in which an
 * earlier load, write or failure changes what the next call does. Taking the pending text empties
 * it, so the place of a take_text call decides which failures it reports.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/common/error_text.h"
#include "drivers/leds/leds.h"
#include "drivers/tests/pending_text.h"
#include "drivers/tests/phone_files.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "sim_pwric.h"

namespace fs = std::filesystem;

namespace {

// The driver should reach these three paths through methods 2, 3 and 4. They are spelled out here
// because leds.h has no constants for them, so a path changed in the driver must be changed here
// too.
constexpr const char* kRed = "/sys/class/leds/red/brightness";
constexpr const char* kGreen = "/sys/class/leds/green/brightness";
constexpr const char* kBlue = "/sys/class/leds/blue/brightness";

// Every file a light may be written to, created empty.
const char* const kLightFiles[] = {
    kRed, kGreen, kBlue, "/sys/class/leds/button-backlight/brightness", kLedsKeyboardBacklight,
    "/sys/class/leds/keyboard1-backlight/brightness",
    "/sys/class/leds/keyboard2-backlight/brightness", kLedsLcdBacklight, kLedsTorch, kLedsFlash,
    kLedsFlashGpio, kLedsChargerGpio};

// Returns the pending text and clears it. Failures that pile up are joined with "; ", so text left
// from an earlier step would break the next exact comparison.
std::string take_text() { return rigd_test::take_pending_text(RG_CMN_DRV_LEDS_get_error_string); }

// Tests name phone paths such as /sys/class/leds/red/brightness, and root_.host turns them into
// paths under the test root.
class Leds : public ::testing::Test {
 protected:
  // The map is forgotten first because a good load is kept for the life of the process, and a test
  // would otherwise see the previous test's LEDs. The light files must exist beforehand: a missing
  // one makes a write fail with errno 2, which some tests provoke by removing a file.
  void SetUp() override {
    rg_cmn_drv_leds_reset_map_for_test();
    take_text();
    for (const char* f : kLightFiles) write_file(f, "");
    pwric_ = rigd_test::SimPwric::install(root_.path());
  }
  // Detaches the simulated devices and drops the map, so neither reaches a later test that runs in
  // the same process.
  void TearDown() override {
    platform::sim_device_io().detach_all();
    rg_cmn_drv_leds_reset_map_for_test();
  }
  void write_file(const std::string& phone, const std::string& text) {
    rigd_test::write_phone_file(root_.host(phone), text);
  }
  std::string read_file(const std::string& phone) {
    return rigd_test::read_phone_file(root_.host(phone));
  }
  // Writes the map file that is looked for first. This alone does not replace a map already
  // loaded: call it before the first lookup, after a failed load or after a reset.
  void map(const std::string& text) { write_file(kLedsMapFile, text); }
  // Empties the light files between steps and recreates those a test removed. Without it old
  // characters would stay behind, since the driver's write does not shorten the file.
  void clear_lights() {
    for (const char* f : kLightFiles) write_file(f, "");
  }
  // root_ is declared first, so it is built before the members below it and destroyed after them.
  // SetUp needs its path to install the simulated PWRIC.
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
  // Shared with the installed simulation, so a test can read the recorded calls or make it refuse
  // writes while the driver is using it.
  std::shared_ptr<rigd_test::SimPwric> pwric_;
};

// One map file, then a lookup: either the entry or the load's text.
struct MapCase {
  const char* name;
  // The complete content of the map file, with or without a final newline.
  std::string file;
  uint32_t lookup;
  // Empty when the lookup must return 0. For a single-colour LED just method[0] is compared, so
  // the zeros after it are filler.
  std::optional<RgLedMapEntry> entry;
  std::string text;  // pending text after the lookup
};
// Found by GoogleTest through argument lookup, so a failing case is reported by its name instead
// of a dump of its bytes.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

// One entry more than kLedsMaxMapEntries. The lines repeat the same id on purpose: duplicates
// count towards the limit of 16.
std::string seventeen_lines() {
  std::string s;
  for (int i = 0; i < 17; ++i) s += "20 2\n";
  return s;
}

class LedsMap : public Leds, public ::testing::WithParamInterface<MapCase> {};

// The lookup itself triggers the load, so one call covers parsing, validation and search. Load
// errors show up as a result of 0 plus the pending text, and a successful case must leave no text
// at all.
TEST_P(LedsMap, LoadAndLookup) {
  const MapCase& c = GetParam();
  map(c.file);
  RgLedMapEntry e{};
  int found = rg_cmn_drv_leds_get_map_entry(c.lookup, &e);
  EXPECT_EQ(found, c.entry ? 1 : 0);
  if (c.entry) {
    EXPECT_EQ(e.led_id, c.entry->led_id);
    EXPECT_EQ(e.method_count, c.entry->method_count);
    // Stops at the expected method_count, so slots a single-colour entry does not use are not
    // compared.
    for (int i = 0; i < c.entry->method_count; ++i) EXPECT_EQ(e.method[i], c.entry->method[i]) << i;
  }
  EXPECT_EQ(take_text(), c.text);
}

// Numbers in the map are hexadecimal with or without 0x: "b" is method 11, one past the last valid
// method, and "1ffffffff" does not fit 32 bits and is reported as 0xffffffff. One bad line fails
// the whole load: in InvalidId the good "20 2" cannot be looked up because "0d 2" follows.
// LongLineTail puts 255 characters before "21 2", so a reader that takes 255 characters at a time
// and treats the rest as a new line would wrongly map LED 0x21.
INSTANTIATE_TEST_SUITE_P(
    Files, LedsMap,
    ::testing::Values(
        MapCase{"TriColour", "27 2 3 4\n", 0x27, RgLedMapEntry{0x27, 3, {2, 3, 4}}, ""},
        MapCase{"CommentsBlankAndIdOnlySkipped", "# leds\n\n20\n21 9\n", 0x21,
                RgLedMapEntry{0x21, 1, {9, 0, 0}}, ""},
        MapCase{"HexPrefixAndNoFinalNewline", "0x0a 0xA", 0x0a, RgLedMapEntry{0x0a, 1, {10, 0, 0}},
                ""},
        MapCase{"UnwiredComponent", "28 0 3 0\n", 0x28, RgLedMapEntry{0x28, 3, {0, 3, 0}}, ""},
        MapCase{"NotMapped", "20 2\n", 0x22, std::nullopt, "No control methods mapped for LED 0x22"},
        MapCase{"SingleMethodZero", "20 0\n", 0x20, std::nullopt,
                "Single colore LED 0x20 has no valid control method 0x00"},
        MapCase{"SingleMethodEleven", "20 b\n", 0x20, std::nullopt,
                "Single colore LED 0x20 has no valid control method 0x0b"},
        MapCase{"NumberTooLarge", "20 1ffffffff\n", 0x20, std::nullopt,
                "Single colore LED 0x20 has no valid control method 0xffffffff"},
        MapCase{"InvalidId", "20 2\n0d 2\n", 0x20, std::nullopt, "Mapping file has invalid LED ID 0x0d."},
        MapCase{"TwoMethods", "20 2 3\n", 0x20, std::nullopt,
                "LED 0x20 has wrong number of control methods 2 (1 for single, 3 for tri-color)"},
        MapCase{"SingleWithThree", "20 2 3 4\n", 0x20, std::nullopt,
                "LED 0x20 has wrong control item: 3 (1 for single, 3 for tri-color)"},
        MapCase{"TriWithOne", "29 2\n", 0x29, std::nullopt,
                "LED 0x29 has wrong control item: 1 (1 for single, 3 for tri-color)"},
        MapCase{"TriAllZero", "27 0 0 0\n", 0x27, std::nullopt,
                "Tri-color LED 0x27 has no supported control methods: 0x00, 0x00, 0x00"},
        MapCase{"TriMethodEleven", "27 2 3 b\n", 0x27, std::nullopt,
                "Tri-color LED 0x27 has wrong control methods: 0x02, 0x03, 0x0b"},
        MapCase{"SeventeenEntries", seventeen_lines(), 0x20, std::nullopt,
                "Mapping file </data/local/k9t/rigd_leds.cfg> has more LED IDs than Max 16 allowed."},
        MapCase{"NoEntries", "# nothing\n", 0x20, std::nullopt,
                "No LED ID configured in mapping file </data/local/k9t/rigd_leds.cfg>"},
        // The tail of an over-long line is not read as a line of its own.
        MapCase{"LongLineTail", "#" + std::string(254, 'x') + "21 2\n20 3\n", 0x21, std::nullopt,
                "No control methods mapped for LED 0x21"}),
    [](const auto& p) { return std::string(p.param.name); });

// With no data file present the system file supplies green, method 3. Once both exist, the data
// file's method 4 must win.
TEST_F(Leds, SystemFileUsedOnlyWithoutDataFile) {
  write_file(kLedsMapFileSystem, "20 3\n");
  RgLedMapEntry e{};
  ASSERT_EQ(rg_cmn_drv_leds_get_map_entry(0x20, &e), 1);
  EXPECT_EQ(e.method[0], 3u);
  EXPECT_TRUE(log_.contains("RIGD: use LEDS map file: /system/etc/halvorin/k9t/rigd_leds.cfg"));

  // Needed because the first load succeeded and is kept; without the reset the second lookup would
  // still answer 3.
  rg_cmn_drv_leds_reset_map_for_test();
  map("20 4\n");
  ASSERT_EQ(rg_cmn_drv_leds_get_map_entry(0x20, &e), 1);
  EXPECT_EQ(e.method[0], 4u);
}

// A rejected map must not be remembered as loaded, or a corrected file would have no effect until
// the process restarts.
TEST_F(Leds, FailedLoadIsRetriedGoodLoadIsKept) {
  map("20 0\n");
  uint32_t status = 0;
  RG_CMN_DRV_LEDS_enable_led(0x20, kLedEnablePlain, 0, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(read_file(kRed), "");
  // Drops the text of the rejected map before the second attempt.
  take_text();

  map("20 2\n");
  RG_CMN_DRV_LEDS_enable_led(0x20, kLedEnablePlain, 0, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(read_file(kRed), "255");

  // The file is not read again once a load succeeded.
  map("20 3\n");
  RG_CMN_DRV_LEDS_disable_led(0x20, &status);
  EXPECT_EQ(status, 0u);
  // "0" is written over the first character of "255" without truncation, which gives "055". It
  // also shows that the write went to red, the map from before the file changed.
  EXPECT_EQ(read_file(kRed), "055");
  EXPECT_EQ(read_file(kGreen), "");
}

// SetUp creates light files but no map file, so both paths are missing and the lookup fails with
// errno 2.
TEST_F(Leds, NoMapFileAnywhere) {
  uint32_t status = 0;
  RG_CMN_DRV_LEDS_enable_led(0x20, kLedEnablePlain, 0, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_TRUE(log_.contains("RIGD ERROR:open LEDS map file failed, errno = 2 (No such file or directory)"));
}

// The config of a colour combination is a bit mask over the three components.
TEST_F(Leds, TriColourCombinationAndPlainEnable) {
  map("27 2 3 4\n28 2 0 4\n");
  uint32_t status = 9;
  // 5 is binary 101, so the first and third methods are written and the middle one, green, is left
  // alone rather than switched off.
  RG_CMN_DRV_LEDS_enable_led(0x27, kLedEnableColorComb, 5, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(read_file(kRed), "255");
  EXPECT_EQ(read_file(kGreen), "");
  EXPECT_EQ(read_file(kBlue), "255");

  clear_lights();
  // 8 is binary 1000, which lies outside the three component bits, so the request is refused.
  RG_CMN_DRV_LEDS_enable_led(0x27, kLedEnableColorComb, 8, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(take_text(), "Tri-color LED 0x27 has invalid color comb config 0x08");

  // Plain enable lights every wired component and skips the unwired one.
  RG_CMN_DRV_LEDS_enable_led(0x28, kLedEnablePlain, 0, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(read_file(kRed), "255");
  EXPECT_EQ(read_file(kGreen), "");
  EXPECT_EQ(read_file(kBlue), "255");
  EXPECT_TRUE(log_.contains("RIGD: Skip Control Method 0x00 for enable. It is not used for LED 0x28."));

  // Cleared so that switching off reads "0"; over the old "255" it would read "055".
  clear_lights();
  RG_CMN_DRV_LEDS_disable_led(0x28, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(read_file(kRed), "0");
  EXPECT_EQ(read_file(kBlue), "0");
}

// Enable and disable treat a failing component differently: enable gives up at once, while disable
// goes on so that as many lights as possible go dark, and still reports the failure.
TEST_F(Leds, FailuresStopEnableButNotDisable) {
  map("27 2 3 4\n20 5\n");
  // With green missing, the second of the three methods fails, which leaves one method before the
  // failure and one after it to observe.
  fs::remove(root_.host(kGreen));
  uint32_t status = 0;
  RG_CMN_DRV_LEDS_enable_led(0x27, kLedEnablePlain, 0, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(read_file(kRed), "255");
  EXPECT_EQ(read_file(kBlue), "");  // stopped at the first failure
  EXPECT_EQ(take_text(),
            "rg_cmn_drv_set_leds_state ERROR: open file </sys/class/leds/green/brightness>  error. "
            "errno = 2 (No such file or directory)");

  clear_lights();
  // clear_lights has just recreated the green file, so it has to be removed again.
  fs::remove(root_.host(kGreen));
  RG_CMN_DRV_LEDS_disable_led(0x27, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(read_file(kRed), "0");
  EXPECT_EQ(read_file(kBlue), "0");  // every method is tried
  EXPECT_NE(take_text().find("green"), std::string::npos);

  RG_CMN_DRV_LEDS_enable_led(0x20, kLedEnableColorComb, 1, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(take_text(), "Single color or Keypad region LED 0x20 not support Enable Color Comb");
}

// Config selects the light for the camera: 1 drives the flash through its brightness file and its
// GPIO, 0 drives the torch. Any value other than these two is expected to give status 3, tried
// here with 2.
TEST_F(Leds, CameraTorchAndFlash) {
  uint32_t status = 9;
  RG_CMN_DRV_LEDS_enable_led(kLedCamera, kLedEnableCamera, 1, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(read_file(kLedsFlash), "255");
  EXPECT_EQ(read_file(kLedsFlashGpio), "1");
  EXPECT_EQ(read_file(kLedsTorch), "");

  clear_lights();
  RG_CMN_DRV_LEDS_enable_led(kLedCamera, kLedEnableCamera, 0, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(read_file(kLedsTorch), "255");

  clear_lights();
  // Disabling takes no config, so it has to switch off torch, flash and flash GPIO whichever was
  // on.
  RG_CMN_DRV_LEDS_disable_led(kLedCamera, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(read_file(kLedsTorch), "0");
  EXPECT_EQ(read_file(kLedsFlash), "0");
  EXPECT_EQ(read_file(kLedsFlashGpio), "0");

  RG_CMN_DRV_LEDS_enable_led(kLedCamera, kLedEnableCamera, 2, &status);
  EXPECT_EQ(status, 3u);
  EXPECT_EQ(take_text(), "RG_CMN_DRV_LEDS_enable_led ERROR: Invalid camera flash mode");

  // Without a torch the flash is not touched.
  clear_lights();
  // The torch comes first when the camera is disabled, and its failure ends the call, unlike the
  // tri-colour case, where the remaining methods are still tried.
  fs::remove(root_.host(kLedsTorch));
  RG_CMN_DRV_LEDS_disable_led(kLedCamera, &status);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(read_file(kLedsFlash), "");
}

struct UnmappedCase {
  const char* name;
  bool enable;
  uint32_t type;
  // Ignored when enable is false, since disabling has no kind.
  int kind;
  uint32_t status;
  const char* text;
  // An expected value of "" means the file must stay unwritten, as in CameraPlainOn, where the
  // refused call may not touch the torch.
  const char* file;  // written with the value, or null
  const char* value;
};
void PrintTo(const UnmappedCase& c, std::ostream* os) { *os << c.name; }

class LedsUnmapped : public Leds, public ::testing::WithParamInterface<UnmappedCase> {};

// No map file is written here, so these cases also show that the types work or fail without one.
TEST_P(LedsUnmapped, StatusTextAndFile) {
  const UnmappedCase& c = GetParam();
  // A value the driver does not use, so a status left unset would be noticed.
  uint32_t status = 99;
  if (c.enable) {
    EXPECT_EQ(RG_CMN_DRV_LEDS_enable_led(c.type, c.kind, 0, &status), 0);
  } else {
    EXPECT_EQ(RG_CMN_DRV_LEDS_disable_led(c.type, &status), 0);
  }
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(take_text(), c.text);
  if (c.file) {
    EXPECT_EQ(read_file(c.file), c.value);
  }
}

// Type 23 fails in both directions without leaving text. An unsupported type gives status 1 from
// enable but 2 from disable, so callers cannot treat the two codes alike.
INSTANTIATE_TEST_SUITE_P(
    Types, LedsUnmapped,
    ::testing::Values(
        UnmappedCase{"KeyboardOn", true, 0, kLedEnablePlain, 0, "", kLedsKeyboardBacklight, "255"},
        UnmappedCase{"LcdOff", false, 1, 0, 0, "", kLedsLcdBacklight, "0"},
        UnmappedCase{"NoEffectOn", true, 23, kLedEnablePlain, 1, "", nullptr, nullptr},
        UnmappedCase{"NoEffectOff", false, 23, 0, 1, "", nullptr, nullptr},
        UnmappedCase{"CameraPlainOn", true, 7, kLedEnablePlain, 1,
                     "RG_CMN_DRV_LEDS_enable_led ERROR: Led type 7 not supported by driver", kLedsTorch, ""},
        UnmappedCase{"CameraKindOnOtherType", true, 1, kLedEnableCamera, 1,
                     "RG_CMN_DRV_LEDS_enable_led ERROR: Led type 1 not supported by driver", nullptr, nullptr},
        UnmappedCase{"UnknownKind", true, 0, 5, 1, "RG_CMN_DRV_LEDS_enable_led ERROR: Invalid enable action",
                     kLedsKeyboardBacklight, ""},
        UnmappedCase{"OtherTypeOff", false, 5, 0, 2,
                     "rg_cmn_drv_set_leds_others ERROR: led type not supported. led_type = 5", nullptr, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// The GPIO level is inverted: a value of 255 writes "0" to light the LED, and 0 writes "1" to put
// it out.
TEST_F(Leds, ChargerGpioIsActiveLow) {
  EXPECT_EQ(rg_cmn_drv_leds_set_method(kLedMethodChargerGpio, 255), 0);
  EXPECT_EQ(read_file(kLedsChargerGpio), "0");
  EXPECT_EQ(rg_cmn_drv_leds_set_method(kLedMethodChargerGpio, 0), 0);
  EXPECT_EQ(read_file(kLedsChargerGpio), "1");
  fs::remove(root_.host(kLedsChargerGpio));
  EXPECT_EQ(rg_cmn_drv_leds_set_method(kLedMethodChargerGpio, 255), 1);
  EXPECT_EQ(take_text(), "unable to open file for chager led fd= -1");
}

// The simulation records register numbers, while the error text names the address: 0x402 is number
// 158 in the calls and 1026 in the message. The notification LED takes two writes in a fixed
// order, 158 then 56, and the second is the same for on and off.
TEST_F(Leds, PwricMethodsWriteTheirRegisters) {
  using Call = rigd_test::SimPwric::Call;
  EXPECT_EQ(rg_cmn_drv_leds_set_method(kLedMethodPwricChargerLed, 255), 0);
  EXPECT_EQ(rg_cmn_drv_leds_set_method(kLedMethodPwricChargerLed, 0), 0);
  EXPECT_EQ(rg_cmn_drv_leds_set_method(kLedMethodPwricNotification, 255), 0);
  EXPECT_EQ(rg_cmn_drv_leds_set_method(kLedMethodPwricNotification, 0), 0);
  // 0x408 is number 164, 0x402 number 158, 0x18a number 56.
  EXPECT_EQ(pwric_->calls(), (std::vector<Call>{{kPwricIoctlWriteReg, 164, 0xF9, 0x3FF},
                                                {kPwricIoctlWriteReg, 164, 0xFC, 0x3FF},
                                                {kPwricIoctlWriteReg, 158, 0xF5, 0x7FFF},
                                                {kPwricIoctlWriteReg, 56, 0x22, 0x22},
                                                {kPwricIoctlWriteReg, 158, 0xF4, 0x7FFF},
                                                {kPwricIoctlWriteReg, 56, 0x22, 0x22}}));
  EXPECT_EQ(take_text(), "");

  // A refused call is still recorded, so six earlier calls plus one failed write make seven. An
  // eighth would mean the driver carried on after the failure.
  pwric_->refuse(true);
  EXPECT_EQ(rg_cmn_drv_leds_set_method(kLedMethodPwricNotification, 255), 1);
  EXPECT_EQ(pwric_->calls().size(), 7u);  // the second write is skipped
  EXPECT_EQ(take_text(),
            "Failed SPI write to register 1026, mask = 0x7fff, data = 0xf5, err = 0, spi_status = 4");
}

// Method 0 marks an unwired component and gets a different message from 11, which is past the end
// of the enum. Both texts are taken together, joined in the order the failures happened.
TEST_F(Leds, InvalidMethods) {
  EXPECT_EQ(rg_cmn_drv_leds_set_method(0, 255), 1);
  EXPECT_EQ(rg_cmn_drv_leds_set_method(11, 255), 1);
  EXPECT_EQ(take_text(), "Not supported method: 0x00; Invalid control method: 0x0b");
}

}  // namespace
