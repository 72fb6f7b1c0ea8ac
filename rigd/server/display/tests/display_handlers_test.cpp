// The display command on a simulated framebuffer: answers as they reach
// the client, and the pixels the command leaves on the screen.
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bmp_file.h"
#include "common/rg_bytes.h"
#include "drivers/display/display.h"
#include "drivers/leds/leds.h"
#include "drivers/tests/phone_files.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "server/display/display_handlers.h"
#include "server/rg_connection.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/testing/request_bytes.h"
#include "sim_framebuffer.h"
#include "server/testing/wire_answer.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using rigd_test::be16;
using rigd_test::be32;
using rigd_test::cat;
using rigd_test::WireAnswer;

constexpr const char* kFb0 = "/dev/graphics/fb0";
using Rgb = std::array<uint8_t, 3>;

constexpr Rgb kW = {255, 255, 255};
constexpr Rgb kK = {0, 0, 0};

// Error texts travel with their terminating zero byte counted in the payload, so an expected text
// of n characters must compare against n + 1 bytes.
Bytes with_nul(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// Each test hands a request straight to the handler in this process, reads the answer from the
// client's end of a connected pair, and reads the pixels back from the framebuffer's memory under
// root_. The driver state, the cursor, the ownership flag and the attached devices are shared by
// the whole process, so they have to be put back between tests.
class DispCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    rg_cmn_drv_disp_reset_for_test();
    rg_disp_set_cursor_for_test(0, 0);
  }
  void TearDown() override {
    // The tests that need the client list add this end themselves; removing it here for all of
    // them keeps the list from holding an end whose ClientPair is about to be destroyed.
    rg_client_list_remove(client_.daemon_end());
    rg_cmn_drv_disp_reset_for_test();
    platform::sim_device_io().detach_all();
    rg_display_owned = 0;
  }
  // The daemon owns an LCD of w x h, 32 bits R, G, B, A, selected.
  void screen(uint32_t w, uint32_t h) {
    // The flag has to be set before the select request below, because an unowned screen takes
    // another route: the listing test shows two displays without it and one with it.
    rg_display_owned = 1;
    width_ = w;
    height_ = h;
    fb_ = rigd_test::SimFramebuffer::install(root_.path(), kFb0, rigd_test::fb_rgba8888(w, h));
    // Sub-command 1 selects the display named by the next byte, here 0. Drawing, cursor and
    // blanking requests work on the selected display.
    WireAnswer a = run({1, 0});
    ASSERT_EQ(a.header.code, 6);
  }
  // Sends one request with tag 5 and takes one answer. A missing answer is recorded as a failure,
  // and an empty WireAnswer is returned so that the caller can still read its fields. Requests
  // with several answers need DispDump::dump instead.
  WireAnswer run(const Bytes& payload) {
    auto req = rg_req_build(kRgDispOpcode, 5, 0, payload, client_.daemon_end());
    EXPECT_TRUE(req);
    RG_DISP_handler_main(req.get());
    auto a = client_.read();
    EXPECT_TRUE(a) << "no answer";
    return a ? *a : WireAnswer{};
  }
  Rgb pixel(uint32_t x, uint32_t y) {
    Bytes mem = rigd_test::fb_memory(root_.path(), kFb0);
    size_t at = (x + y * width_) * 4;
    return {mem[at], mem[at + 1], mem[at + 2]};
  }
  // Every pixel of the screen against a picture.
  void expect_screen(const std::function<Rgb(uint32_t, uint32_t)>& want) {
    // The memory is read once for the whole comparison, so all pixels come from the same state of
    // the screen.
    Bytes mem = rigd_test::fb_memory(root_.path(), kFb0);
    int wrong = 0;
    for (uint32_t y = 0; y < height_; ++y) {
      for (uint32_t x = 0; x < width_; ++x) {
        // Pixels are four bytes each and rows follow one another without padding. On a screen 4
        // wide, pixel (1, 1) starts at byte (1 + 1 * 4) * 4 = 20. The fourth byte is not compared.
        size_t at = (x + y * width_) * 4;
        Rgb got = {mem[at], mem[at + 1], mem[at + 2]};
        // The counter moves on when a pixel differs, so the first four wrong pixels are named and
        // the rest are merely counted; a blank screen does not flood the log.
        if (got != want(x, y) && wrong++ < 4) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  // The flag is separate from the code: a driver result can come back with code 6, a nonzero
  // result byte and this flag set, so tests check both.
  static bool failure_flag(const WireAnswer& a) { return (a.header.flags & kRgFlagFailure) != 0; }

  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
  rigd_test::ClientPair client_;
  // Kept so that a test can ask the simulated device which blank calls it received.
  std::shared_ptr<rigd_test::SimFramebuffer> fb_;
  // Both stay 0 until screen() runs. expect_screen would then loop over no pixels and pass, so
  // screen() must come first.
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// ---- test patterns ----

struct PatternCase {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char* name;
  uint8_t pattern;
  uint32_t w, h;
  // Gives the expected colour of the pixel at (x, y), with (0, 0) at the top left.
  std::function<Rgb(uint32_t, uint32_t)> picture;
};
// GoogleTest finds this overload by argument type and prints the name instead of the bytes of the
// struct.
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class DispPattern : public DispCommand, public ::testing::WithParamInterface<PatternCase> {};

// Sub-command 2 takes the pattern number as its second byte. The answer must be a single result
// byte of 0 without the failure flag, and the picture is compared over the full screen.
TEST_P(DispPattern, PaintsTheWholeScreen) {
  const PatternCase& c = GetParam();
  screen(c.w, c.h);
  WireAnswer a = run({2, c.pattern});
  EXPECT_EQ(a.header.code, 6);
  EXPECT_EQ(a.payload, Bytes{0});
  EXPECT_FALSE(failure_flag(a));
  expect_screen(c.picture);
}

// Colours from the top bar down. A bar is the screen's height divided by 16, rounded down: 32 rows
// give bars of 2 rows, and 19 rows give bars of 1 row with rows 16 to 18 left over.
const Rgb kBars[16] = {{0, 0, 0},       {128, 64, 0},    {255, 0, 0},   {255, 128, 64},
                       {255, 255, 0},   {0, 255, 0},     {0, 0, 255},   {128, 0, 128},
                       {255, 255, 255}, {128, 128, 128}, {255, 0, 128}, {128, 128, 64},
                       {255, 255, 128}, {0, 128, 255},   {0, 128, 0},   {128, 255, 255}};
// Colours in reading order, two blocks across and four down. On the 4 x 8 screen a block is 2 x 2
// pixels, so pixel (3, 5) takes entry (5 / 2) * 2 + 3 / 2 = 5.
const Rgb kBlocks[8] = {{0, 0, 255}, {255, 255, 255}, {255, 255, 0},  {255, 0, 0},
                        {0, 0, 0},   {0, 255, 255},   {255, 0, 128}, {0, 128, 0}};

// Covers the numbers 0 to 14 except 5, which is in the refusal list. Numbers 9 and 10 must paint
// the same as 1 and 0. The odd-sized frame screen puts its right and bottom edges at x = 4 and y =
// 3.
INSTANTIATE_TEST_SUITE_P(
    Patterns, DispPattern,
    ::testing::Values(
        PatternCase{"black", 0, 4, 2, [](uint32_t, uint32_t) { return kK; }},
        PatternCase{"black_too", 10, 4, 2, [](uint32_t, uint32_t) { return kK; }},
        PatternCase{"white", 1, 4, 2, [](uint32_t, uint32_t) { return kW; }},
        PatternCase{"white_too", 9, 4, 2, [](uint32_t, uint32_t) { return kW; }},
        // Rows W B W B and B W B W.
        PatternCase{"checkerboard", 2, 4, 2, [](uint32_t x, uint32_t y) { return (x + y) % 2 == 0 ? kW : kK; }},
        PatternCase{"checkerboard_inverse", 3, 4, 2,
                    [](uint32_t x, uint32_t y) { return (x + y) % 2 == 0 ? kK : kW; }},
        PatternCase{"frame", 4, 5, 4,
                    [](uint32_t x, uint32_t y) { return x == 0 || y == 0 || x == 4 || y == 3 ? kW : kK; }},
        PatternCase{"horizontal_lines", 6, 3, 4, [](uint32_t, uint32_t y) { return y % 2 == 0 ? kK : kW; }},
        PatternCase{"vertical_lines", 7, 3, 4, [](uint32_t x, uint32_t) { return x % 2 == 0 ? kK : kW; }},
        PatternCase{"bars", 8, 2, 32, [](uint32_t, uint32_t y) { return kBars[y / 2]; }},
        // Rows below the last bar come out black.
        PatternCase{"bars_with_remainder", 8, 2, 19, [](uint32_t, uint32_t y) { return y < 16 ? kBars[y] : kK; }},
        PatternCase{"red", 11, 2, 2, [](uint32_t, uint32_t) { return Rgb{255, 0, 0}; }},
        PatternCase{"blue", 12, 2, 2, [](uint32_t, uint32_t) { return Rgb{0, 0, 255}; }},
        PatternCase{"green", 13, 2, 2, [](uint32_t, uint32_t) { return Rgb{0, 255, 0}; }},
        PatternCase{"blocks", 14, 4, 8, [](uint32_t x, uint32_t y) { return kBlocks[(y / 2) * 2 + x / 2]; }}),
    [](const ::testing::TestParamInfo<PatternCase>& i) { return std::string(i.param.name); });

// ---- refusals that answer with a text ----

struct RefusalCase {
  const char* name;
  Bytes payload;
  // In the cases below, 0x80 goes with a payload of the wrong length, 0x85 with a value or string
  // the command rejects, and 0x87 with a failure in the driver.
  uint8_t code;
  // Written without the terminator; the test adds it through with_nul.
  const char* text;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class DispRefusal : public DispCommand, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DispRefusal, AnswersTheCodeAndText) {
  const RefusalCase& c = GetParam();
  // The size matters to the dump_outside case: its right edge is column 64, one past the last
  // column, 63.
  screen(64, 64);
  // Taken after the select request, so the later comparison shows changes made by the refused
  // request alone.
  Bytes before = rigd_test::fb_memory(root_.path(), kFb0);
  WireAnswer a = run(c.payload);
  EXPECT_EQ(a.header.code, c.code);
  EXPECT_EQ(a.payload, with_nul(c.text));
  EXPECT_TRUE(failure_flag(a));
  EXPECT_EQ(rigd_test::fb_memory(root_.path(), kFb0), before);  // nothing drawn
  // A refusal is one answer; a second one waiting here would be taken by the client as the reply
  // to its next request.
  EXPECT_FALSE(client_.readable());
}

// The numbers in the texts follow from the payloads. A text request has five bytes before its
// string, so ucs2_odd leaves 5 string bytes. A dump needs 5 bytes after the sub-command, an action
// and a 32-bit packet size, and then 9 more, four 16-bit coordinates and a format;
// dump_region_short supplies 4 of those 9.
INSTANTIATE_TEST_SUITE_P(
    Requests, DispRefusal,
    ::testing::Values(
        RefusalCase{"empty", {}, 0x80, "Invalid Data Length, expected at least 1 bytes"},
        RefusalCase{"unknown_sub_command", {3}, 0x85, "Invalid parameter: 3"},
        RefusalCase{"pattern_missing", {2}, 0x80, "Invalid Data Length, expected at least 2 bytes"},
        RefusalCase{"pattern_above_14", {2, 15}, 0x85, "Invalid parameter: 15"},
        RefusalCase{"pattern_5", {2, 5}, 0x85, "pattern not supported: 5"},
        RefusalCase{"select_missing_display", {1, 2}, 0x87, "Driver error: 0 and status = 1"},
        RefusalCase{"file_name_odd", {15, 0, 'a', 0}, 0x80, "Invalid filename length of 3"},
        RefusalCase{"file_name_missing", {15}, 0x80, "Invalid filename length of 0"},
        RefusalCase{"text_too_short", {16, 1, 0, 7}, 0x80, "Invalid Data Length, expected at least 5 bytes"},
        RefusalCase{"ucs2_too_short", {16, 1, 0, 7, 0, 0, 0}, 0x80,
                    "Text data string not correct length (2) for type (0)"},
        RefusalCase{"ucs2_odd", {16, 1, 0, 7, 0, 0, 'A', 0, 0, 0}, 0x85, "Unicode string has odd number of bytes (5)"},
        RefusalCase{"ucs2_unterminated", {16, 1, 0, 7, 0, 0, 'A', 0, 'B'}, 0x85,
                    "Unicode string is not NULL terminated"},
        RefusalCase{"ascii_too_short", {16, 1, 0, 7, 1, 0}, 0x80,
                    "Text data string not correct length (1) for type (1)"},
        RefusalCase{"ascii_unterminated", {16, 1, 0, 7, 1, 'A', 'B'}, 0x85, "ASCII string is not NULL terminated"},
        RefusalCase{"hex_empty", {16, 1, 0, 7, 2}, 0x80, "Text data string not correct length (0) for type (2)"},
        RefusalCase{"text_type", {16, 1, 0, 7, 3, 'A', 0}, 0x85, "Selected invalid text type, type = 3"},
        RefusalCase{"cursor_length", {17, 0, 1, 0, 1, 0}, 0x80, "Invalid Data Length, expected 5 bytes"},
        RefusalCase{"dump_short", {19, 0, 0, 0, 0}, 0x80, "Invalid Data Length: 5 requested; 4 remain"},
        RefusalCase{"dump_region_short", {19, 0, 0, 0, 0, 100, 0, 0, 0, 0}, 0x80,
                    "Invalid Data Length: 9 requested; 4 remain"},
        RefusalCase{"dump_action_2", {19, 2, 0, 0, 0, 100}, 0x85, "Unsupported screen dump action: 2."},
        RefusalCase{"dump_logical", {19, 1, 0, 0, 0, 100}, 0x87, "Could not determined required buffer size."},
        RefusalCase{"dump_format", {19, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 1, 0, 1, 1}, 0x85,
                    "Unsupported bitmap encoding format: 1."},
        RefusalCase{"dump_outside", {19, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 64, 0, 1, 0}, 0x87,
                    "Could not determined required buffer size."},
        RefusalCase{"dump_packet_size_0", {19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}, 0x85,
                    "Invalid packet size: 0"}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// ---- listing and switching ----

TEST_F(DispCommand, ListsEveryDisplayNineBytesEach) {
  // The phone's interface still has the screen: two displays, one filled.
  WireAnswer a = run({0});
  EXPECT_EQ(a.header.code, 6);
  // Two entries of nine bytes. Width and height are big-endian 16-bit numbers at bytes 3 to 6 of
  // an entry: 0x0500 and 0x0320 are 1280 x 800. The second entry is all zeros but still takes its
  // place.
  EXPECT_EQ(a.payload, (Bytes{0, 2, 32, 0x05, 0x00, 0x03, 0x20, 3, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(log_.contains("RIGD: number_displays = 2, rsp_len = 48"));

  // The unowned listing above has to come first, since screen() sets the ownership flag for the
  // rest of the test.
  screen(4, 2);
  a = run({0});
  EXPECT_EQ(a.header.code, 6);
  // With the screen owned there is one entry, and its size is that of the installed framebuffer:
  // 0, 4 and 0, 2 for 4 x 2.
  EXPECT_EQ(a.payload, (Bytes{0, 2, 32, 0, 4, 0, 2, 255, 255}));
}

TEST_F(DispCommand, DisplayAndBacklightSwitchesAnswerAResultByte) {
  screen(2, 2);
  // Sub-command 9 needs this file to exist; the second half of the test removes it and expects the
  // same request to fail.
  rigd_test::write_phone_file(root_.host(kLedsLcdBacklight), "");
  struct Step {
    Bytes payload;
    uint8_t result;
  };
  // 11 blanks the display and 12 unblanks it; 9 switches the backlight by its second byte. Each
  // answers one result byte.
  const Step steps[] = {{{11}, 0}, {{12}, 0}, {{9, 1}, 0}, {{9, 0}, 0}};
  for (const Step& s : steps) {
    WireAnswer a = run(s.payload);
    EXPECT_EQ(a.header.code, 6);
    EXPECT_EQ(a.payload, Bytes{s.result});
    EXPECT_FALSE(failure_flag(a));
  }
  // Two entries for four steps: the backlight requests must not reach the framebuffer's blank
  // call, and the order shows 11 before 12.
  EXPECT_EQ(fb_->blanks(), (std::vector<int>{kFbBlankPowerdown, kFbBlankUnblank}));
  EXPECT_TRUE(log_.contains("RIGD: DISP: RG_CMN_DRV_DISP_disable ret value= 0 and status = 0"));

  // Without the backlight's file, and without a display to blank.
  fs::remove(root_.host(kLedsLcdBacklight));
  // Takes the directory away too, so that opening the file cannot succeed by creating it.
  // fs::remove deletes a directory only when it is empty, which is why the file goes first.
  fs::remove(fs::path(root_.host(kLedsLcdBacklight)).parent_path());
  WireAnswer a = run({9, 1});
  EXPECT_EQ(a.header.code, 6);
  EXPECT_EQ(a.payload, Bytes{1});
  EXPECT_TRUE(failure_flag(a));
  EXPECT_TRUE(log_.contains("RIGD: DISP: RG_CMN_DRV_DISP_enable/disable ret value= 0 and status = 1"));
  // Resetting the driver drops the selected display, so the unblank request has nothing to work on
  // and reports status 1.
  rg_cmn_drv_disp_reset_for_test();
  a = run({12});
  EXPECT_EQ(a.payload, Bytes{1});
  EXPECT_TRUE(failure_flag(a));
  EXPECT_TRUE(log_.contains("RIGD: DISP: RG_CMN_DRV_DISP_enable ret value= 0 and status = 1"));
}

// ---- BMP files ----

TEST_F(DispCommand, ShowsABmpFileByRelativeName) {
  // One column wider and one row taller than the 3 x 2 picture, so the test also sees what happens
  // outside the picture.
  screen(4, 3);
  // Red depends on x and green on y, so a mirrored, flipped or channel-swapped picture would not
  // match. The largest values, 2 * 50 and 1 * 70, fit in a byte.
  auto pic = [](uint32_t x, uint32_t y) {
    return std::vector<uint8_t>{static_cast<uint8_t>(x * 50), static_cast<uint8_t>(y * 70), 9};
  };
  // A row of three 24-bit pixels is 9 bytes, which the BMP format pads to 12, so the reader has to
  // skip padding between rows.
  rigd_test::write_phone_file(root_.host("/data/local/k9t/p.bmp"),
                              rigd_test::make_bmp({3, 2, 24, 54, pic, 0}));
  // "p.bmp" in UCS-2, without a terminator: the default directory and the
  // terminator are added.
  WireAnswer a = run({15, 0, 'p', 0, '.', 0, 'b', 0, 'm', 0, 'p'});
  EXPECT_EQ(a.header.code, 6);
  EXPECT_EQ(a.payload, Bytes{0});
  // The length counts the full path, 16 characters of directory and 5 of name, without the
  // terminator.
  EXPECT_TRUE(log_.contains("RIGD: Processed image file length is : 21"));
  EXPECT_TRUE(log_.contains("RIGD: file to display = /data/local/k9t/p.bmp"));
  expect_screen([&](uint32_t x, uint32_t y) {
    // The picture lands at the top left, unscaled; column 3 and row 2 stay black.
    if (x >= 3 || y >= 2) return kK;
    auto v = pic(x, y);
    return Rgb{v[0], v[1], v[2]};
  });

  // This name brings its own two-byte terminator. A missing file is a result, not a refused
  // request: code 6 with a nonzero result byte and the failure flag.
  a = run({15, 0, 'q', 0, 0});
  EXPECT_EQ(a.header.code, 6);
  EXPECT_EQ(a.payload, Bytes{kDispFileMissing});
  EXPECT_TRUE(failure_flag(a));
}

// ---- text ----

// What glyph g at scale s leaves in the cell whose top left is (cx, cy).
Rgb cell_pixel(int glyph, uint32_t s, uint32_t cx, uint32_t cy, uint32_t x, uint32_t y, Rgb fg, Rgb bg) {
  // Maps a screen pixel back to a glyph column. With scale 2 and a cell at x = 12, pixel 17 gives
  // (17 - 12) / 2 = 2. The subtraction is unsigned, so callers must pass pixels at or beyond the
  // cell's corner.
  uint32_t c = (x - cx) / s;
  uint32_t r = (y - cy) / s;
  // A cell is 6 columns by 7 rows and the glyph fills 5 by 6, so the last column and row are
  // background. The range tests come first and keep rg_disp_glyph_bit within the glyph.
  return c < 5 && r < 6 && rg_disp_glyph_bit(glyph, static_cast<int>(r), static_cast<int>(c)) ? fg : bg;
}

TEST_F(DispCommand, TextDrawsScaledCellsAndMovesTheCursor) {
  screen(40, 30);
  // "AB" at scale 2, yellow on blue, from (0, 0).
  WireAnswer a = run({16, 2, 1, 6, 1, 'A', 'B', 0});
  EXPECT_EQ(a.header.code, 6);
  EXPECT_EQ(a.payload, Bytes{0});
  // Two cells of 6 * 2 = 12 pixels each; the cursor stops where the next character would start,
  // still on the same line.
  EXPECT_EQ(rg_disp_get_cursor().x, 24);
  EXPECT_EQ(rg_disp_get_cursor().y, 0);
  // The request's third and fourth bytes choose these: foreground 1 is yellow and background 6 is
  // blue.
  const Rgb yellow = {255, 255, 0};
  const Rgb blue = {0, 0, 255};
  expect_screen([&](uint32_t x, uint32_t y) {
    // The line is 7 * 2 = 14 rows high. Pixels outside the two cells must keep their black, so the
    // background colour fills the cells and nothing more.
    if (y >= 14 || x >= 24) return kK;
    return x < 12 ? cell_pixel(0, 2, 0, 0, x, y, yellow, blue) : cell_pixel(1, 2, 12, 0, x, y, yellow, blue);
  });
  EXPECT_TRUE(log_.contains("RIGD: Displaying character bitmap @ (12, 0)"));

  // A line feed: the B goes to the start of the next line.
  rg_disp_set_cursor_for_test(0, 0);
  // Drops the lines of the first string, so the checks below can be met only by the second one.
  log_.clear();
  a = run({16, 2, 0, 7, 1, 'A', 10, 'B', 0});
  EXPECT_EQ(a.payload, Bytes{0});
  EXPECT_TRUE(log_.contains("RIGD: Displaying character bitmap @ (0, 14)"));
  // The line feed sets x to 0 and moves y down one cell of 14 rows; drawing the B then moves x on
  // by 12.
  EXPECT_EQ(rg_disp_get_cursor().x, 12);
  EXPECT_EQ(rg_disp_get_cursor().y, 14);
}

TEST_F(DispCommand, TextTypesBecomeCharacterCodes) {
  screen(200, 20);
  // A hex dump of 1F A0 is the characters 1, F, A, 0.
  WireAnswer a = run({16, 1, 0, 7, 2, 0x1F, 0xA0});
  EXPECT_EQ(a.payload, Bytes{0});
  // Each hex digit becomes its ASCII code, high half of the byte first. Digits start at glyph 27,
  // so '1' (49) is 27 + 1 = 28, and 'F' (70) is 70 - 65 = 5.
  for (const char* line : {"RIGD: Character index look up, ch_ind = 49, arr_ind = 28",
                           "RIGD: Character index look up, ch_ind = 70, arr_ind = 5",
                           "RIGD: Character index look up, ch_ind = 65, arr_ind = 0",
                           "RIGD: Character index look up, ch_ind = 48, arr_ind = 27"}) {
    EXPECT_TRUE(log_.contains(line)) << line;
  }
  // Two bytes give four characters, and four cells of 6 pixels at scale 1 are 24.
  EXPECT_EQ(rg_disp_get_cursor().x, 24);
  log_.clear();
  // UCS-2: lower case is drawn upper case; a code outside the font is glyph 26.
  a = run({16, 1, 0, 7, 0, 0, 'z', 0x04, 0x10, 0, '?', 0, 0});
  EXPECT_EQ(a.payload, Bytes{0});
  // The codes are read as big-endian pairs: 0x04, 0x10 is 1040, which the font lacks. 'z' shares
  // glyph 25 with 'Z'.
  for (const char* line : {"RIGD: Character index look up, ch_ind = 122, arr_ind = 25",
                           "RIGD: Character index look up, ch_ind = 1040, arr_ind = 26",
                           "RIGD: Character index look up, ch_ind = 63, arr_ind = 47"}) {
    EXPECT_TRUE(log_.contains(line)) << line;
  }
}

TEST_F(DispCommand, GlyphTableCoversTheCharacterRanges) {
  struct G {
    uint32_t code;
    int glyph;
  };
  // Glyphs 0 to 25 are letters of either case, 27 to 36 digits and 37 to 48 punctuation; 26 stands
  // in for the rest. 0x141 has the low byte of 'A' and must still give 26, so the lookup may not
  // cut the code down to one byte.
  const G table[] = {{'A', 0},  {'Z', 25}, {'a', 0},  {'m', 12}, {'0', 27}, {'9', 36}, {':', 37}, {';', 38},
                     {'.', 39}, {',', 40}, {'/', 41}, {'!', 42}, {'"', 43}, {'_', 44}, {' ', 45}, {'-', 46},
                     {'?', 47}, {'=', 48}, {'#', 26}, {'+', 26}, {'<', 26}, {'>', 26}, {'@', 26}, {'[', 26},
                     {'^', 26}, {'{', 26}, {0x7f, 26}, {0xff, 26}, {0x141, 26}};
  for (const G& g : table) EXPECT_EQ(rg_disp_glyph_index(g.code), g.glyph) << g.code;
  // 'T': the top row full, then the middle column.
  for (int c = 0; c < 5; ++c) EXPECT_TRUE(rg_disp_glyph_bit(19, 0, c));
  // Glyph 19 is 'T', since 'T' - 'A' is 19. Rows 1 to 5 may have just column 2 set.
  for (int r = 1; r < 6; ++r) {
    for (int c = 0; c < 5; ++c) EXPECT_EQ(rg_disp_glyph_bit(19, r, c), c == 2) << r << c;
  }
}

TEST_F(DispCommand, TextThatCannotBeWrittenAnswersItsResult) {
  screen(24, 14);  // 4 x 2 cells at scale 1; scale 2 at most
  struct Case {
    const char* name;
    Bytes payload;
    uint8_t result;
    const char* log;
  };
  // The result byte tells the cause: 2 for the scale, 3 for a text that does not fit, 4 for a
  // colour. Scale 3 needs 7 * 3 = 21 rows of 14. Nine letters need one cell more than the eight
  // there are, and three line feeds move y from 0 to 21.
  const Case cases[] = {
      {"scale_0", {16, 0, 0, 7, 1, 'A', 0}, 2, "RIGD ERROR:Invalid size used, size = 0"},
      {"scale_too_large", {16, 3, 0, 7, 1, 'A', 0}, 2, "RIGD ERROR:Invalid size used, size = 3"},
      {"colour", {16, 1, 8, 7, 1, 'A', 0}, 4, "RIGD ERROR:Invalid color used, fcolor = 8, bcolor = 7"},
      {"does_not_fit", {16, 1, 0, 7, 1, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 0}, 3,
       "RIGD ERROR:String does not fit in the 24x14 display"},
      {"line_feeds_past_the_bottom", {16, 1, 0, 7, 1, 10, 10, 10, 0}, 3,
       "RIGD ERROR:Error with cursor setting, y_axis = 14, y_pos = 21"},
  };
  for (const Case& c : cases) {
    // Whether a text fits depends on where it starts, so each case begins at the top left.
    rg_disp_set_cursor_for_test(0, 0);
    WireAnswer a = run(c.payload);
    EXPECT_EQ(a.header.code, 6) << c.name;
    EXPECT_EQ(a.payload, Bytes{c.result}) << c.name;
    EXPECT_TRUE(failure_flag(a)) << c.name;
    EXPECT_TRUE(log_.contains(c.log)) << c.name;
    // A refused text must leave the cursor's row alone, even when its line feeds were what went
    // too far.
    EXPECT_EQ(rg_disp_get_cursor().y, 0) << c.name;
  }
  expect_screen([](uint32_t, uint32_t) { return kK; });  // nothing was drawn
  // Eight characters wrap once and fill the screen exactly.
  rg_disp_set_cursor_for_test(0, 0);
  // Four characters fit a row, so H is the fourth in the second: x = 3 * 6 = 18, y = 7. Filling
  // the last cell is not an overflow.
  WireAnswer a = run({16, 1, 0, 7, 1, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0});
  EXPECT_EQ(a.payload, Bytes{0});
  EXPECT_TRUE(log_.contains("RIGD: Displaying character bitmap @ (18, 7)"));
}

TEST_F(DispCommand, CursorMustLieOnTheScreen) {
  screen(40, 30);
  // The coordinates are two big-endian 16-bit numbers after the sub-command, x first. (39, 29) is
  // the last pixel of a 40 x 30 screen.
  WireAnswer a = run(cat({{17}, be16(39), be16(29)}));
  EXPECT_EQ(a.payload, Bytes{0});
  EXPECT_EQ(rg_disp_get_cursor().x, 39);
  EXPECT_EQ(rg_disp_get_cursor().y, 29);
  EXPECT_TRUE(log_.contains("RIGD: Set coords to (39, 29)"));
  // One past the last column. The bounds in the log are the screen's sizes, so a valid coordinate
  // is below them.
  a = run(cat({{17}, be16(40), be16(0)}));
  EXPECT_EQ(a.payload, Bytes{2});
  EXPECT_TRUE(failure_flag(a));
  EXPECT_TRUE(log_.contains("RIGD: Failed to set coords to (40, 0), max coords are (40, 30)"));
  // A refused move keeps the earlier position.
  EXPECT_EQ(rg_disp_get_cursor().x, 39);
  // Selecting a display puts the cursor home.
  ASSERT_EQ(run({1, 0}).payload, Bytes{0});
  EXPECT_EQ(rg_disp_get_cursor().x, 0);
  EXPECT_EQ(rg_disp_get_cursor().y, 0);
  // Without a selected display the result is 1, distinct from the 2 given for a position off the
  // screen.
  rg_cmn_drv_disp_reset_for_test();
  a = run(cat({{17}, be16(1), be16(1)}));
  EXPECT_EQ(a.payload, Bytes{1});
}

// ---- screen dumps ----

class DispDump : public DispCommand {
 protected:
  // The base SetUp resets the driver, so it must run before the screen is installed and drawn on.
  void SetUp() override {
    DispCommand::SetUp();
    screen(10, 10);
    // Every pixel distinct: R = x, G = y, B = 7.
    Bytes pic;
    // Three bytes per pixel, row by row from the top without padding: 300 bytes for the 10 x 10
    // screen. A dump is expected to return this same layout.
    for (uint32_t y = 0; y < 10; ++y) {
      for (uint32_t x = 0; x < 10; ++x) pic.insert(pic.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7});
    }
    int status = 1;
    // The corners are inclusive, so (0, 0) to (9, 9) covers ten columns and ten rows.
    ASSERT_EQ(RG_CMN_DRV_DISP_draw_bitmap(0, 0, 9, 9, pic.data(), &status), 0);
    picture_ = pic;
    // Packets after the first answer are unsolicited, and these tests run with the daemon's end
    // entered in the client list. The base TearDown takes it out again.
    ASSERT_EQ(rg_client_list_add(client_.daemon_end()), 1);
  }
  // Asks for the region from (0, 0) to (x1, y1), both corners included, and collects answers until
  // a read finds none. The first answer holds the packet count and the others the data, which is
  // why run() does not serve here.
  std::vector<WireAnswer> dump(uint32_t packet, uint16_t x1, uint16_t y1) {
    Bytes p = cat({{19, 0}, be32(packet), be16(0), be16(0), be16(x1), be16(y1), {0}});
    auto req = rg_req_build(kRgDispOpcode, 9, 0, p, client_.daemon_end());
    RG_DISP_handler_main(req.get());
    std::vector<WireAnswer> out;
    while (auto a = client_.read(200)) out.push_back(*a);
    return out;
  }
  Bytes picture_;
};

TEST_F(DispDump, StreamsPacketsAfterTheCount) {
  std::vector<WireAnswer> got = dump(100, 9, 9);
  // The count answer and three packets: 300 bytes at 100 per packet.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].header.code, 6);
  EXPECT_EQ(got[0].header.tag, 9);
  // The first answer belongs to the request and carries its tag; the flag that marks a message as
  // unsolicited is set on the data packets alone.
  EXPECT_EQ(got[0].header.flags & kRgFlagUnsolicited, 0);
  EXPECT_EQ(got[0].payload, be32(3));
  Bytes joined;
  for (uint32_t i = 0; i < 3; ++i) {
    const WireAnswer& a = got[i + 1];
    EXPECT_EQ(a.header.code, 6);
    EXPECT_NE(a.header.flags & kRgFlagUnsolicited, 0) << i;
    EXPECT_EQ(a.header.opcode, kRgDispOpcode);
    // Four bytes of big-endian packet index, counted from 0, ahead of 100 bytes of data. The
    // packet size in the request does not include the index.
    ASSERT_EQ(a.payload.size(), 104u) << i;
    EXPECT_EQ(Bytes(a.payload.begin(), a.payload.begin() + 4), be32(i));
    joined.insert(joined.end(), a.payload.begin() + 4, a.payload.end());
  }
  EXPECT_EQ(joined, picture_);
  EXPECT_TRUE(log_.contains("RIGD: Sent initial response of 0x3 packets"));
  EXPECT_TRUE(log_.contains("RIGD: Sending unsolicited response 1 / 3 (100 bytes)"));
}

TEST_F(DispDump, LastPacketCarriesTheRemainder) {
  // 300 bytes in packets of 128: 128, 128, 44.
  std::vector<WireAnswer> got = dump(128, 9, 9);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].payload, be32(3));
  // 128 bytes of data and the 4-byte index.
  EXPECT_EQ(got[1].payload.size(), 132u);
  EXPECT_EQ(got[2].payload.size(), 132u);
  ASSERT_EQ(got[3].payload.size(), 48u);
  // The last packet continues at byte 2 * 128 = 256 and is cut to the 44 bytes left, without
  // padding.
  EXPECT_EQ(Bytes(got[3].payload.begin() + 4, got[3].payload.end()), Bytes(picture_.begin() + 256, picture_.end()));
  EXPECT_TRUE(log_.contains("RIGD: Truncating packet size for packet 2 to: 44"));

  // One packet larger than the capture: the count, then the only packet.
  got = dump(1000, 9, 9);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, be32(1));
  EXPECT_EQ(got[1].payload, cat({be32(0), picture_}));

  // A one-pixel region.
  got = dump(1000, 0, 0);
  // Equal corners still make a region of one pixel, three bytes, because both corners are
  // included.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].payload, cat({be32(0), {0, 0, 7}}));
}

// Not owned, with a screenshot tool that never ends: the dump answers the
// driver failure within the deadline, and the next display command at once.
TEST_F(DispCommand, DumpBehindAHangingScreenshotToolAnswersInTime) {
  if (!HANDSET_HOST_TESTS) GTEST_SKIP() << "runs a stand-in program";
  // Unowned, the driver gets its picture from the screenshot program instead of the framebuffer.
  rg_display_owned = 0;
  ASSERT_EQ(run({1, 0}).header.code, 6);
  ASSERT_EQ(rg_client_list_add(client_.daemon_end()), 1);
  // Shortens the wait for the program so that the test ends quickly.
  rg_cmn_drv_disp_set_screencap_deadline_for_test(std::chrono::milliseconds(300));
  const std::string tool = root_.host(kDispScreencapProgram);
  // Sleeps far longer than any limit checked below, so an answer in time proves that the driver
  // gave up waiting.
  rigd_test::write_phone_file(tool, "#!/bin/sh\nsleep 60\n");
  ::chmod(tool.c_str(), 0755);
  const auto start = std::chrono::steady_clock::now();
  WireAnswer a = run(cat({{19, 0}, {0, 0, 0, 100}, be16(0), be16(0), be16(0), be16(0), {0}}));
  // Ten times the deadline, which leaves room for a slow machine and is still far below the 60
  // seconds of the program.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(a.header.code, 0x87);
  EXPECT_EQ(a.payload, with_nul("General problem getting screen dump (bitmap or logical)."));
  EXPECT_TRUE(failure_flag(a));
  const auto next = std::chrono::steady_clock::now();
  // The abandoned dump must not leave the driver busy or locked for the next command.
  EXPECT_EQ(run({1, 0}).header.code, 6);
  EXPECT_LT(std::chrono::steady_clock::now() - next, std::chrono::seconds(1));
}

}  // namespace
