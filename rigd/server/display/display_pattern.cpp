// Test patterns: painted on a canvas of the selected display's size, then
// drawn at once.
#include <algorithm>
#include <cstring>
#include <new>

#include "common/rg_log.h"
#include "drivers/display/display.h"
#include "server/display/display_handlers.h"
#include "server/display/display_parts.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// Paints a test picture in memory as rows of 3-byte pixels and hands it to the driver in one call.
// The request handler reads the pattern number, takes the size from the selected display's
// configuration, allocates a zeroed canvas, paints it and shows it; a failing step leaves its
// error on the response and ends the request. The rectangle fill does the clipping for the solid,
// framed, barred and blocked pictures, and the text code uses it for its character cells.
constexpr uint8_t kMaxPattern = 14;

constexpr uint8_t kBlack[3] = {0, 0, 0};
constexpr uint8_t kWhite[3] = {255, 255, 255};
constexpr uint8_t kRed[3] = {255, 0, 0};
constexpr uint8_t kGreen[3] = {0, 255, 0};
constexpr uint8_t kBlue[3] = {0, 0, 255};

// Entry i is drawn in column i % 2 and row i / 2, so entries 2 and 3 form the second row.
constexpr uint8_t kBlockColours[8][3] = {
    {0, 0, 255}, {255, 255, 255}, {255, 255, 0}, {255, 0, 0},
    {0, 0, 0},   {0, 255, 255},   {255, 0, 128}, {0, 128, 0},
};

constexpr uint8_t kBarColours[16][3] = {
    {0, 0, 0},       {128, 64, 0},    {255, 0, 0},     {255, 128, 64},
    {255, 255, 0},   {0, 255, 0},     {0, 0, 255},     {128, 0, 128},
    {255, 255, 255}, {128, 128, 128}, {255, 0, 128},   {128, 128, 64},
    {255, 255, 128}, {0, 128, 255},   {0, 128, 0},     {128, 255, 255},
};

// Every pixel in the colour `colour_of(x, y)` gives.
template <typename ColourOf>
void paint_each_pixel(RgDispCanvas* c, ColourOf colour_of) {
  for (uint32_t y = 0; y < c->height; ++y) {
    // The row offset is widened before multiplying. colour_of must return a pointer to three bytes
    // that outlive the call; the lambdas below return the constants above.
    uint8_t* row = c->rgb.get() + static_cast<size_t>(y) * c->width * 3;
    for (uint32_t x = 0; x < c->width; ++x) std::memcpy(row + x * 3, colour_of(x, y), 3);
  }
}

// 16 bars from the top, each height / 16 rows.
void paint_bars(RgDispCanvas* c) {
  // The division drops the remainder: 100 rows give bars of 6, which cover 96 rows and leave 4 as
  // allocated. Below 16 rows no bar is drawn, yet the pattern still counts as painted.
  uint16_t bar = c->height / 16;
  if (bar == 0) return;
  for (int i = 0; i < 16; ++i) {
    rg_disp_fill_rect(c, 0, static_cast<uint16_t>(i * bar), c->width, bar, kBarColours[i]);
  }
}

// 8 blocks in two columns and four rows, row by row from the top.
void paint_blocks(RgDispCanvas* c) {
  // Blocks are rounded down too: a width of 9 gives two columns of 4 pixels, and pixel column 8
  // keeps its zeroes.
  uint16_t bw = c->width / 2;
  uint16_t bh = c->height / 4;
  for (int i = 0; i < 8; ++i) {
    rg_disp_fill_rect(c, static_cast<uint16_t>((i % 2) * bw), static_cast<uint16_t>((i / 2) * bh),
                      bw, bh, kBlockColours[i]);
  }
}

// A one-pixel white frame around black.
void paint_frame(RgDispCanvas* c) {
  rg_disp_fill_rect(c, 0, 0, c->width, c->height, kWhite);
  // With a side of 2 or less there is no interior, so the picture stays all white.
  if (c->width > 2 && c->height > 2) {
    rg_disp_fill_rect(c, 1, 1, c->width - 2, c->height - 2, kBlack);
  }
}

void fill_all(RgDispCanvas* c, const uint8_t colour[3]) {
  rg_disp_fill_rect(c, 0, 0, c->width, c->height, colour);
}

// A canvas of w x h, zeroed, so the rows below the last colour bar come
// out black; false after setting the failure on b.
bool alloc_canvas(RgDispCanvas* canvas, uint16_t w, uint16_t h, RgResponseBuilder* b) {
  canvas->width = w;
  canvas->height = h;
  size_t size = static_cast<size_t>(w) * h * 3;
  // At least one byte is requested even for an empty screen. The nothrow form yields null instead
  // of an exception, which lets a failed allocation be answered on b.
  canvas->rgb.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]());
  if (canvas->rgb) return true;
  rg_log_error("DISP bitmap memory allocate failed, size: %d", static_cast<int>(size));
  rg_rsp_buffer_failed(b, size);
  return false;
}

}  // namespace

void rg_disp_fill_rect(RgDispCanvas* c, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                       const uint8_t colour[3]) {
  if (c == nullptr || !c->rgb || x >= c->width || y >= c->height) return;
  // The ends are exclusive and summed in 32 bits: x = 65000 with w = 1000 gives 66000, cut to the
  // width, where 16 bits would wrap to 464.
  uint32_t x_end = std::min<uint32_t>(static_cast<uint32_t>(x) + w, c->width);
  uint32_t y_end = std::min<uint32_t>(static_cast<uint32_t>(y) + h, c->height);
  for (uint32_t yy = y; yy < y_end; ++yy) {
    uint8_t* row = c->rgb.get() + (static_cast<size_t>(yy) * c->width) * 3;
    for (uint32_t xx = x; xx < x_end; ++xx) std::memcpy(row + xx * 3, colour, 3);
  }
}

bool rg_disp_paint_pattern(RgDispCanvas* c, uint8_t pattern) {
  switch (pattern) {
    case 0:
    case 10: fill_all(c, kBlack); return true;
    case 1:
    case 9: fill_all(c, kWhite); return true;
    case 2:
      // Patterns 2 and 3 are inverse checkerboards; the top left pixel is white here and black in
      // pattern 3.
      paint_each_pixel(c, [](uint32_t x, uint32_t y) { return (x + y) % 2 == 0 ? kWhite : kBlack; });
      return true;
    case 3:
      paint_each_pixel(c, [](uint32_t x, uint32_t y) { return (x + y) % 2 == 0 ? kBlack : kWhite; });
      return true;
    case 4: paint_frame(c); return true;
    case 6:
      paint_each_pixel(c, [](uint32_t, uint32_t y) { return y % 2 == 0 ? kBlack : kWhite; });
      return true;
    case 7:
      paint_each_pixel(c, [](uint32_t x, uint32_t) { return x % 2 == 0 ? kBlack : kWhite; });
      return true;
    case 8: paint_bars(c); return true;
    case 11: fill_all(c, kRed); return true;
    case 12: fill_all(c, kBlue); return true;
    case 13: fill_all(c, kGreen); return true;
    case 14: paint_blocks(c); return true;
    // Within 0-14 only 5 ends here.
    default: return false;
  }
}

// The driver takes inclusive corners, so an 8 x 4 canvas is drawn as (0, 0) to (7, 3). The zero
// tests keep 0 - 1u from wrapping to a huge coordinate.
void rg_disp_show_canvas(const RgDispCanvas* c, int* status, int* err) {
  *err = RG_CMN_DRV_DISP_draw_bitmap(0, 0, c->width > 0 ? c->width - 1u : 0,
                                     c->height > 0 ? c->height - 1u : 0, c->rgb.get(), status);
  if (c->width == 0 || c->height == 0) *err = 1;
}

void rg_disp_test_pattern(RgRequest* req, RgResponseBuilder* b) {
  // The length includes the sub-command byte, so 2 means that byte and the pattern number.
  if (!rg_req_check_length_min(req, 2, b)) return;
  uint8_t pattern = rg_req_get_u8(req);
  RgDispConfigRead config = rg_disp_read_config();
  if (!config.ok()) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Driver Return: %d", config.err);
    return;
  }
  RgDispCanvas canvas;
  if (!alloc_canvas(&canvas, config.cfg.width, config.cfg.height, b)) return;
  // This check follows the configuration read and the allocation, so if either of those fails, its
  // error is answered even for a bad pattern number.
  if (pattern > kMaxPattern) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid parameter: %d", pattern);
    return;
  }
  if (!rg_disp_paint_pattern(&canvas, pattern)) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "pattern not supported: %d", pattern);
    return;
  }
  // Starting at 1 makes a status the driver never writes count as a failure.
  int status = 1;
  int err = 0;
  rg_disp_show_canvas(&canvas, &status, &err);
  if (err != 0 || status != 0) {
    rg_rsp_set_error(b, kRgCodeFailure, "Driver API failed with error code: %d and status %d", err,
                     status);
    return;
  }
  rg_disp_answer_result(b, 0);
}
