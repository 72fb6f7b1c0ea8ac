// Text in the built-in 5 x 6 font at the text cursor, and the cursor
// itself. Each character is a cell of 6 x 7 font pixels, scaled, with a
// blank column and row around the glyph.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/rg_bytes.h"
#include "common/rg_log.h"
#include "drivers/display/display.h"
#include "server/display/display_handlers.h"
#include "server/display/display_parts.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// Draws text one character cell at a time, starting at a cursor that outlives the request. A text
// request is turned into character codes, its scale and colours are checked, and the whole text is
// walked once without drawing; only if all of it fits is it drawn and the cursor moved to its end.
// The walk and the drawing must advance the pen by the same rules, or the check no longer vouches
// for what is drawn. The cursor's two halves are shared between requests and guarded by one mutex.
constexpr uint8_t kTextColours[8][3] = {
    {255, 255, 255}, {255, 255, 0}, {255, 128, 64}, {255, 0, 0},
    {128, 64, 0},    {0, 255, 0},   {0, 0, 255},    {0, 0, 0},
};
// Must match the rows of kTextColours, since style_result uses it to bound the indexes taken from
// the request.
constexpr uint8_t kTextColourCount = 8;

// 5 x 6 glyphs, 30 bits from the most significant bit of the first byte:
// rows top to bottom, each row left to right.
constexpr uint8_t kFont[50][4] = {
    {0x23, 0xB7, 0x1F, 0xC4}, {0xF4, 0x7D, 0x18, 0xF8}, {0x74, 0x61, 0x08, 0xB8},
    {0xF4, 0x63, 0x18, 0xF8}, {0xFC, 0x3F, 0x08, 0x7C}, {0xFC, 0x3F, 0x08, 0x40},
    {0x74, 0x61, 0x78, 0xB8}, {0x8C, 0x7F, 0x18, 0xC4}, {0xF9, 0x08, 0x42, 0x7C},
    {0x08, 0x43, 0x18, 0xB8}, {0x8C, 0xB9, 0xC9, 0x44}, {0x84, 0x21, 0x08, 0x7C},
    {0x8E, 0xF7, 0x58, 0xC4}, {0x8E, 0x6B, 0x59, 0xC4}, {0x74, 0x63, 0x18, 0xB8},
    {0xF4, 0x63, 0xE8, 0x40}, {0x74, 0x63, 0x57, 0x0C}, {0xF4, 0x7D, 0x49, 0x44},
    {0x74, 0x58, 0x28, 0xB8}, {0xF9, 0x08, 0x42, 0x10}, {0x8C, 0x63, 0x18, 0xB8},
    {0x8C, 0x54, 0xA2, 0x10}, {0x8C, 0x6A, 0xE5, 0x28}, {0x8A, 0x88, 0x45, 0x44},
    {0x8A, 0x94, 0x42, 0x10}, {0xF8, 0x88, 0x44, 0x7C}, {0x03, 0x94, 0xA7, 0x00},
    {0x74, 0x63, 0x18, 0xB8}, {0x23, 0x28, 0x42, 0x7C}, {0x74, 0x44, 0xC8, 0x7C},
    {0xF0, 0x42, 0xE0, 0xF8}, {0x8C, 0x63, 0xF0, 0x84}, {0xFC, 0x21, 0xE0, 0xF8},
    {0x74, 0x21, 0xE8, 0xB8}, {0xF8, 0x44, 0x42, 0x10}, {0x74, 0x62, 0xE8, 0xB8},
    {0x74, 0x62, 0xF0, 0xB8}, {0x01, 0x00, 0x02, 0x00}, {0x01, 0x00, 0x02, 0x20},
    {0x00, 0x00, 0x02, 0x00}, {0x00, 0x00, 0x02, 0x20}, {0x10, 0x88, 0x44, 0x20},
    {0x21, 0x08, 0x40, 0x10}, {0x52, 0x80, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x7C},
    {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0xE0, 0x00}, {0x74, 0x44, 0x40, 0x10},
    {0x00, 0x3E, 0x0F, 0x80}, {0xFF, 0xFF, 0xFF, 0xFF},
};
// Character codes reach glyphs 0-48; the last entry can only be had by passing 49 to
// rg_disp_glyph_bit.
constexpr int kGlyphCount = 50;
// Stands between the letters (0-25) and the digits (27-36), and is drawn for a code that has no
// glyph of its own.
constexpr int kGlyphOther = 26;
constexpr int kGlyphCols = 5;
constexpr int kGlyphRows = 6;
constexpr int kCellCols = 6;  // a blank column and row around each glyph
constexpr int kCellRows = 7;

struct Punct {
  char ch;
  int glyph;
};
constexpr Punct kPunct[] = {{':', 37}, {';', 38}, {'.', 39}, {',', 40}, {'/', 41}, {'!', 42},
                            {'"', 43}, {'_', 44}, {' ', 45}, {'-', 46}, {'?', 47}, {'=', 48}};

// Moves the pen and is never drawn. Hexadecimal text cannot contain it: a byte 0x0A is shown as
// the characters 0 and A.
constexpr uint32_t kLineFeed = 10;

enum TextType : uint8_t {
  kTextUcs2 = 0,
  kTextAscii = 1,
  kTextHex = 2,
};

// The result byte of a text request.
enum TextResult : uint8_t {
  kTextWritten = 0,
  kTextBadSize = 2,
  kTextDoesNotFit = 3,
  kTextBadColour = 4,
};

// The result byte of a cursor request.
enum CursorResult : uint8_t {
  kCursorSet = 0,
  kCursorNoConfig = 1,
  kCursorOffScreen = 2,
};

// The text cursor, shared by every text, cursor and select request.
std::mutex g_cursor_mu;
uint16_t g_cursor_x = 0;
uint16_t g_cursor_y = 0;

// Takes the lock itself, so it must not be called while g_cursor_mu is held: std::mutex is not
// recursive.
void store_cursor(uint16_t x, uint16_t y) {
  std::lock_guard lock(g_cursor_mu);
  g_cursor_x = x;
  g_cursor_y = y;
}

using Codes = std::vector<uint32_t>;

// ---- the text as character codes ----

std::nullopt_t bad_text_length(RgResponseBuilder* b, uint32_t n, uint8_t type) {
  rg_rsp_set_error(b, kRgCodeInvalidLength, "Text data string not correct length (%d) for type (%d)",
                   static_cast<int>(n), type);
  return std::nullopt;
}

std::optional<Codes> ucs2_codes(const uint8_t* p, uint32_t n, RgResponseBuilder* b) {
  // The shortest text is one unit and its terminator, 4 bytes. This test runs first, so 3 bytes
  // are a length error, not an odd count.
  if (n <= 3) return bad_text_length(b, n, kTextUcs2);
  if (n % 2 != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Unicode string has odd number of bytes (%d)",
                     static_cast<int>(n));
    return std::nullopt;
  }
  if (p[n - 2] != 0 || p[n - 1] != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Unicode string is not NULL terminated");
    return std::nullopt;
  }
  Codes codes;
  // Stops at the first zero unit, so anything between it and the final terminator is ignored. The
  // bytes 00 4F 00 4B 00 00 give 0x4F and 0x4B; four zero bytes give an empty text, which is
  // accepted and draws nothing.
  for (uint32_t i = 0; i + 1 < n; i += 2) {
    uint32_t unit = rg_get_be16(p + i);
    if (unit == 0) break;
    codes.push_back(unit);
  }
  return codes;
}

std::optional<Codes> ascii_codes(const uint8_t* p, uint32_t n, RgResponseBuilder* b) {
  // One character and its terminator at least, so a lone NUL is refused.
  if (n < 2) return bad_text_length(b, n, kTextAscii);
  if (p[n - 1] != 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "ASCII string is not NULL terminated");
    return std::nullopt;
  }
  Codes codes;
  // An earlier NUL ends the text, as in the UCS-2 case.
  for (uint32_t i = 0; i < n && p[i] != 0; ++i) codes.push_back(p[i]);
  return codes;
}

// Every byte as two upper-case hexadecimal digits.
std::optional<Codes> hex_codes(const uint8_t* p, uint32_t n, RgResponseBuilder* b) {
  // This type has no terminator: a zero byte is data and is shown as 00.
  if (n < 1) return bad_text_length(b, n, kTextHex);
  static const char kHex[] = "0123456789ABCDEF";
  Codes codes;
  for (uint32_t i = 0; i < n; ++i) {
    // High digit first: 0x4F becomes the characters 4 and F.
    codes.push_back(static_cast<uint8_t>(kHex[p[i] >> 4]));
    codes.push_back(static_cast<uint8_t>(kHex[p[i] & 0xf]));
  }
  return codes;
}

// The rest of the request as character codes, or none after an error on b.
std::optional<Codes> text_codes(RgRequest* req, uint8_t type, RgResponseBuilder* b) {
  // Takes everything still unread, so the scale, colour and type bytes must have been read before
  // this call.
  uint32_t n = rg_req_get_remaining(req);
  const uint8_t* p = rg_req_get_cursor_ptr(req);
  switch (type) {
    case kTextUcs2: return ucs2_codes(p, n, b);
    case kTextAscii: return ascii_codes(p, n, b);
    case kTextHex: return hex_codes(p, n, b);
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "Selected invalid text type, type = %d", type);
      return std::nullopt;
  }
}

// ---- layout ----

struct TextStyle {
  uint8_t scale;
  uint8_t fg;
  uint8_t bg;
};

// A character cell's size and the screen's, in pixels.
struct TextLayout {
  uint32_t cell_w;
  uint32_t cell_h;
  uint32_t width;
  uint32_t height;
};

struct TextPen {
  uint32_t x;
  uint32_t y;
};

// kTextWritten when the scale and colours can be drawn on this screen.
uint8_t style_result(const TextStyle& s, uint32_t width, uint32_t height) {
  // The largest scale is the one at which a single cell still fits: 1280 x 800 gives min(213, 114)
  // = 114. A screen under 6 x 7 pixels gives 0 and refuses every scale. The later subtractions and
  // wrapping rely on a cell being no wider than the screen.
  if (s.scale == 0 || s.scale > std::min(width / kCellCols, height / kCellRows)) {
    rg_log_error("Invalid size used, size = %d", s.scale);
    return kTextBadSize;
  }
  // Reached only with a valid scale, so a request with both faults is answered with the size
  // result.
  if (s.fg >= kTextColourCount || s.bg >= kTextColourCount) {
    rg_log_error("Invalid color used, fcolor = %d, bcolor = %d", s.fg, s.bg);
    return kTextBadColour;
  }
  return kTextWritten;
}

void new_line(TextPen* pen, const TextLayout& l) {
  pen->x = 0;
  pen->y += l.cell_h;
}

// A line too short for one more cell goes on at the start of the next.
void wrap_if_full(TextPen* pen, const TextLayout& l) {
  // The subtraction is unsigned and needs x no greater than the width. On a 100-pixel line with
  // 12-pixel cells, eight cells bring x to 96; the 4 pixels left are too few, so the ninth starts
  // a new line.
  if (l.width - pen->x < l.cell_w) new_line(pen, l);
}

bool y_on_screen(const TextPen& pen, const TextLayout& l) {
  // A pen exactly at the bottom edge is allowed, so text may end in a line feed there; a character
  // drawn from that position is then refused for lack of height.
  if (pen.y <= l.height) return true;
  rg_log_error("Error with cursor setting, y_axis = %d, y_pos = %d", static_cast<int>(l.height),
               static_cast<int>(pen.y));
  return false;
}

// One character of the layout walk; false when it does not fit.
bool lay_out(uint32_t code, TextPen* pen, const TextLayout& l) {
  if (code == kLineFeed) {
    new_line(pen, l);
    // Line feeds past the bottom do not fit either: the cursor stays on
    // the screen (and inside its 16 bits).
    return y_on_screen(*pen, l);
  }
  // Only the cursor the walk started with can be past the right edge, because each step keeps x
  // within the width. The test must precede wrap_if_full, whose subtraction would wrap around.
  if (pen->x > l.width) {
    rg_log_error("Error with cursor setting, x_axis = %d, x_pos = %d", static_cast<int>(l.width),
                 static_cast<int>(pen->x));
    return false;
  }
  wrap_if_full(pen, l);
  // Must come before the next test, where height - y would wrap for a pen below the screen.
  if (!y_on_screen(*pen, l)) return false;
  if (l.height - pen->y < l.cell_h) {
    rg_log_error("Error with cursor setting, y_axis = %d, y_pos = %d, yscale = %d",
                 static_cast<int>(l.height), static_cast<int>(pen->y), static_cast<int>(l.cell_h));
    return false;
  }
  // Wrapping is left to the next character, so a text that exactly fills a line leaves the cursor
  // at the right edge, not on the next line.
  pen->x += l.cell_w;
  return true;
}

// Walks the text from the pen without drawing: true when every character
// fits on the screen.
bool layout_fits(const Codes& codes, TextPen pen, const TextLayout& l) {
  // The pen is a copy, so the caller's pen still stands at the start of the text when drawing
  // begins.
  for (uint32_t code : codes) {
    if (!lay_out(code, &pen, l)) return false;
  }
  return true;
}

// ---- drawing ----

// The glyph's set bits as scale x scale squares of the foreground on the
// background.
void paint_cell(RgDispCanvas* cell, int glyph, const TextStyle& s) {
  // Filling the background first also wipes the previous character, because one buffer serves the
  // whole text.
  rg_disp_fill_rect(cell, 0, 0, cell->width, cell->height, kTextColours[s.bg]);
  for (int r = 0; r < kGlyphRows; ++r) {
    for (int c = 0; c < kGlyphCols; ++c) {
      if (!rg_disp_glyph_bit(glyph, r, c)) continue;
      // The glyph sits at the cell's top left, leaving the sixth column and seventh row as
      // background. At scale 2 the cell is 12 x 14, and row 1, column 4 covers x 8-9 and y 2-3.
      rg_disp_fill_rect(cell, static_cast<uint16_t>(c * s.scale), static_cast<uint16_t>(r * s.scale),
                        s.scale, s.scale, kTextColours[s.fg]);
    }
  }
}

// A failed draw is reported and the text goes on.
void draw_character(uint32_t code, const TextPen& pen, const TextLayout& l, const TextStyle& s,
                    RgDispCanvas* cell, RgResponseBuilder* b) {
  int glyph = rg_disp_glyph_index(code);
  rg_log("Character index look up, ch_ind = %d, arr_ind = %d", static_cast<int>(code), glyph);
  paint_cell(cell, glyph, s);
  rg_log("Displaying character bitmap @ (%d, %d)", static_cast<int>(pen.x), static_cast<int>(pen.y));
  int status = 1;
  // The corners are inclusive, hence the - 1: a 6 x 7 cell at (0, 0) ends at (5, 6).
  int ret = RG_CMN_DRV_DISP_draw_bitmap(pen.x, pen.y, pen.x + l.cell_w - 1, pen.y + l.cell_h - 1,
                                        cell->rgb.get(), &status);
  if (ret != 0 || status != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure,
                     "Failed to display character bitmap @ (%d, %d). drv_ret = %d, drv_status = %d",
                     static_cast<int>(pen.x), static_cast<int>(pen.y), ret, status);
  }
}

// Draws the text from the pen, which ends where the text ends.
void draw_text(const Codes& codes, TextPen* pen, const TextLayout& l, const TextStyle& s,
               RgResponseBuilder* b) {
  RgDispCanvas cell;
  // The narrowing loses nothing: a scale of at most 255 gives at most 1530 x 1785.
  cell.width = static_cast<uint16_t>(l.cell_w);
  cell.height = static_cast<uint16_t>(l.cell_h);
  cell.rgb = std::make_unique<uint8_t[]>(static_cast<size_t>(l.cell_w) * l.cell_h * 3);
  for (uint32_t code : codes) {
    // Repeats the steps of lay_out without its checks, so a change to either must be made in both.
    if (code == kLineFeed) {
      new_line(pen, l);
      continue;
    }
    wrap_if_full(pen, l);
    draw_character(code, *pen, l, s, &cell, b);
    pen->x += l.cell_w;
  }
}

}  // namespace

void rg_disp_write_text(RgRequest* req, RgResponseBuilder* b) {
  // Covers the sub-command, scale, two colours and type; the text's own minimum depends on the
  // type and is checked by its converter.
  if (!rg_req_check_length_min(req, 5, b)) return;
  RgDispConfigRead config = rg_disp_read_config();
  if (!config.ok()) {
    rg_rsp_set_error(b, kRgCodeDriverFailure,
                     "Failed to get display configuration. drv_ret = %d, cfg_status = %d",
                     config.err, config.status);
    return;
  }
  TextStyle style{};
  style.scale = rg_req_get_u8(req);
  style.fg = rg_req_get_u8(req);
  style.bg = rg_req_get_u8(req);
  uint8_t type = rg_req_get_u8(req);
  // Runs before the style check, so a malformed text is answered with an error code even when the
  // scale or a colour is wrong as well.
  std::optional<Codes> codes = text_codes(req, type, b);
  if (!codes) return;

  const uint32_t width = config.cfg.width;
  const uint32_t height = config.cfg.height;
  uint8_t result = style_result(style, width, height);
  if (result != kTextWritten) {
    rg_disp_answer_result(b, result);
    return;
  }
  const TextLayout layout{static_cast<uint32_t>(kCellCols * style.scale),
                          static_cast<uint32_t>(kCellRows * style.scale), width, height};
  // Held from reading the cursor until it is written back, driver calls included, so that two
  // texts cannot start at the same place and a cursor move waits for the text to end.
  std::lock_guard lock(g_cursor_mu);
  TextPen pen{g_cursor_x, g_cursor_y};
  // All or nothing: a text that does not fit draws no character and leaves the cursor where it
  // was.
  if (!layout_fits(*codes, pen, layout)) {
    rg_log_error("String does not fit in the %dx%d display", static_cast<int>(width),
                 static_cast<int>(height));
    rg_disp_answer_result(b, kTextDoesNotFit);
    return;
  }
  draw_text(*codes, &pen, layout, style, b);
  // Written directly because the lock is already held. The cursor advances even past characters
  // the driver failed to draw.
  g_cursor_x = static_cast<uint16_t>(pen.x);
  g_cursor_y = static_cast<uint16_t>(pen.y);
  // An error left by draw_character stays the answer; the success byte is sent only when there is
  // none.
  if (rg_rsp_get_error(b) == nullptr) rg_disp_answer_result(b, kTextWritten);
}

void rg_disp_move_cursor(RgRequest* req, RgResponseBuilder* b) {
  // Exactly the sub-command byte and two 16-bit coordinates.
  if (!rg_req_check_length_equal(req, 5, b)) return;
  uint16_t x = rg_req_get_u16(req);
  uint16_t y = rg_req_get_u16(req);
  RgDispConfigRead config = rg_disp_read_config();
  if (!config.ok()) {
    rg_log("Failed to get display configuration, drv_ret = %d, cfg_status = %d", config.err,
           config.status);
    // Unlike a text request, a configuration failure is reported here as a result byte, not as a
    // driver error.
    rg_disp_answer_result(b, kCursorNoConfig);
    return;
  }
  // The last valid position is (width - 1, height - 1). An accepted position may still lack room
  // for a cell; the next text then wraps or is refused.
  if (x >= config.cfg.width || y >= config.cfg.height) {
    rg_log("Failed to set coords to (%d, %d), max coords are (%d, %d)", x, y, config.cfg.width,
           config.cfg.height);
    rg_disp_answer_result(b, kCursorOffScreen);
    return;
  }
  rg_log("Set coords to (%d, %d)", x, y);
  store_cursor(x, y);
  rg_disp_answer_result(b, kCursorSet);
}

void rg_disp_home_cursor() { store_cursor(0, 0); }

int rg_disp_glyph_index(uint32_t code) {
  // Both letter cases share glyphs 0-25, so text always appears in one case.
  if (code >= 'A' && code <= 'Z') return static_cast<int>(code - 'A');
  if (code >= 'a' && code <= 'z') return static_cast<int>(code - 'a');
  // Digit 0 is glyph 27 and digit 9 is glyph 36, just before the punctuation at 37.
  if (code >= '0' && code <= '9') return static_cast<int>(27 + code - '0');
  for (const Punct& p : kPunct) {
    if (code == static_cast<uint8_t>(p.ch)) return p.glyph;
  }
  return kGlyphOther;
}

bool rg_disp_glyph_bit(int glyph, int row, int column) {
  // Anything outside the table reads as background, which keeps the index below within kFont.
  if (glyph < 0 || glyph >= kGlyphCount || row < 0 || row >= kGlyphRows || column < 0 ||
      column >= kGlyphCols) {
    return false;
  }
  // Bits are numbered across the rows, five to each. For the letter O (glyph 14), row 1, column 4
  // is bit 9: byte 1, 0x63, shifted right by 6 gives 1, so the pixel is set.
  int bit = row * kGlyphCols + column;
  return (kFont[glyph][bit / 8] >> (7 - bit % 8)) & 1;
}

RgDispCursor rg_disp_get_cursor() {
  // Both halves are copied under one lock, so they belong to the same position.
  std::lock_guard lock(g_cursor_mu);
  return {g_cursor_x, g_cursor_y};
}

// Skips the screen bounds check of rg_disp_move_cursor, so it can place the cursor off the screen.
void rg_disp_set_cursor_for_test(uint16_t x, uint16_t y) { store_cursor(x, y); }
