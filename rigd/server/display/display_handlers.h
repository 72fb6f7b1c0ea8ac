// The display test command (0x0037): list and select displays, test
// patterns, display and backlight switching, BMP files, text in a built-in
// 5 x 6 font at a text cursor, and screen dumps streamed as unsolicited
// packets. Everything on screen goes through the display driver.
#pragma once

#include <cstdint>
#include <memory>

struct RgRequest;

inline constexpr uint16_t kRgDispOpcode = 0x0037;

// A picture built in memory before it is drawn at (0, 0).
struct RgDispCanvas {
  uint16_t width = 0;
  uint16_t height = 0;
  std::unique_ptr<uint8_t[]> rgb;  // width x height x 3
};

// Fills [x, x + w) x [y, y + h), clipped to the canvas; nothing when x or
// y lies outside it.
void rg_disp_fill_rect(RgDispCanvas* c, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                       const uint8_t colour[3]);
// Paints test pattern 0-14 (5 excluded) on the canvas; false for a pattern
// that has no picture.
bool rg_disp_paint_pattern(RgDispCanvas* c, uint8_t pattern);

// The font glyph a character code is drawn with (0-48).
int rg_disp_glyph_index(uint32_t code);
// Whether row r, column c of a glyph is foreground.
bool rg_disp_glyph_bit(int glyph, int row, int column);

struct RgDispCursor {
  uint16_t x;
  uint16_t y;
};
RgDispCursor rg_disp_get_cursor();
void rg_disp_set_cursor_for_test(uint16_t x, uint16_t y);
