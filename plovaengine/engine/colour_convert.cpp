/*
 * Converts between planar 4:2:0 pictures and packed RGB in both directions. Decoding needs tables
 * from build_ycc_rgb_table first; the two exported converters then share one template and differ
 * only in the pixel writer they pass. rgb2yuv is independent of the tables and computes its
 * integer sums directly. Pixels are handled in blue, green, red byte order on the 32-bit output
 * and on the input.
 */
#include "colour_convert.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

struct Rgb {
  uint8_t r, g, b;
};

// The two green terms are summed before the shift because their tables keep 16 fraction bits; the
// red and blue tables are already whole numbers. Sums can leave 0..255, so each channel is
// clamped.
Rgb YccToRgb(const YccRgbTables* t, int y, int cb, int cr) {
  return Rgb{Clamp255(y + t->crToR[cr]), Clamp255(y + ((t->cbToG[cb] + t->crToG[cr]) >> 16)),
             Clamp255(y + t->cbToB[cb])};
}

// Packs 5-6-5 bits with the low byte first: pure red gives 0xF800, stored as 00 F8.
void Put565(uint8_t* p, Rgb c) {
  const unsigned v = (static_cast<unsigned>(c.r >> 3) << 11) | (static_cast<unsigned>(c.g >> 2) << 5) |
                     static_cast<unsigned>(c.b >> 3);
  p[0] = static_cast<uint8_t>(v & 0xFFu);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, Rgb c) {
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
  p[3] = 0;
}

// kBytes must equal the number of bytes Put writes, since it alone sets the pixel spacing in the
// output.
template <int kBytes, void (*Put)(uint8_t*, Rgb)>
int Convert(const YccRgbTables* t, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out,
            int stride, int height, int offset, int targetWidth, int targetHeight, int transpose) {
  // Testing one table pointer is enough, because the builder leaves either four arrays or none.
  if (t == nullptr || t->crToR == nullptr || y == nullptr || cb == nullptr || cr == nullptr ||
      out == nullptr || stride <= 0 || height < 0 || targetWidth < 0 || targetHeight < 0 ||
      offset != 0 || transpose != 0) {
    return -1;
  }
  const int width = std::min(stride, targetWidth);
  const int rows = std::min(height, targetHeight);
  const int cstride = stride / 2;
  for (int row = 0; row < rows; ++row) {
    const uint8_t* ly = y + static_cast<size_t>(row) * static_cast<size_t>(stride);
    const size_t crow = static_cast<size_t>(row / 2) * static_cast<size_t>(cstride);
    // Output rows are packed at the clipped width, not at the stride: stride 176 with target width
    // 160 puts 16-bit rows 320 bytes apart.
    uint8_t* o = out + static_cast<size_t>(row) * static_cast<size_t>(width) * kBytes;
    for (int x = 0; x < width; ++x) {
      Put(o + static_cast<size_t>(x) * kBytes, YccToRgb(t, ly[x], cb[crow + static_cast<size_t>(x / 2)],
                                                        cr[crow + static_cast<size_t>(x / 2)]));
    }
  }
  return rows;
}

}  // namespace

extern "C" {

// Overwrites the pointers without freeing them, so a set that already holds arrays must be freed
// first.
int build_ycc_rgb_table(YccRgbTables* t) {
  if (t == nullptr) return 0;
  *t = YccRgbTables{};
  int32_t** slots[] = {&t->crToR, &t->cbToB, &t->crToG, &t->cbToG};
  for (int32_t** s : slots) {
    *s = new (std::nothrow) int32_t[256];
    if (*s == nullptr) {
      // The slots not yet reached are still null from the reset, so the common free routine can
      // undo a partial build.
      free_ycc_rgb_table(t);
      return 0;
    }
  }
  for (int32_t i = 0; i < 256; ++i) {
    // Fixed point with 16 fraction bits, centred on 128: 91881 * 128 - 11728000 = 32768, which
    // shifts to 0. That 32768 is the rounding half. For green it sits in cbToG only, since the two
    // green entries are added before one shift.
    t->crToR[i] = (91881 * i - 11728000) >> 16;
    t->cbToB[i] = (116130 * i - 14831872) >> 16;
    t->crToG[i] = 5990656 - 46802 * i;
    t->cbToG[i] = 2919680 - 22554 * i;
  }
  return 1;
}

void free_ycc_rgb_table(YccRgbTables* t) {
  if (t == nullptr) return;
  delete[] t->crToR;
  delete[] t->cbToB;
  delete[] t->crToG;
  delete[] t->cbToG;
  *t = YccRgbTables{};
}

int ycc_rgb_convert(const YccRgbTables* t, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                    uint8_t* out, int stride, int height, int offset, int targetWidth, int targetHeight,
                    int transpose) {
  return Convert<2, Put565>(t, y, cb, cr, out, stride, height, offset, targetWidth, targetHeight, transpose);
}

int ycc_rgb_convert32(const YccRgbTables* t, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                      uint8_t* out, int stride, int height, int offset, int targetWidth, int targetHeight,
                      int transpose) {
  return Convert<4, Put32>(t, y, cb, cr, out, stride, height, offset, targetWidth, targetHeight, transpose);
}

int rgb2yuv(int width, int height, const uint8_t* in, uint8_t* out, int bpp, int padRows) {
  if (in == nullptr || out == nullptr || width <= 0 || height <= 0 || padRows < 0 || bpp < 3 || bpp > 4) {
    return 0;
  }
  const size_t w = static_cast<size_t>(width);
  const int rows = height + padRows;
  const size_t cw = w / 2;
  const int crows = rows / 2;
  uint8_t* yp = out;
  uint8_t* cbp = out + w * static_cast<size_t>(rows);
  uint8_t* crp = cbp + cw * static_cast<size_t>(crows);
  for (int row = 0; row < height; ++row) {
    const uint8_t* src = in + static_cast<size_t>(row) * w * static_cast<size_t>(bpp);
    uint8_t* yrow = yp + static_cast<size_t>(row) * w;
    // Chroma comes from the top-left pixel of each 2x2 block, without averaging. With an odd total
    // height the last row has no chroma row: 5 rows give crows = 2, so row 4 is skipped.
    const bool chromaRow = (row % 2 == 0) && row / 2 < crows;
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* px = src + x * static_cast<size_t>(bpp);
      const int b = px[0], g = px[1], r = px[2];
      // Luma stays within 16..235: white gives (220 * 255 + 128) >> 8 = 219, plus 16.
      yrow[x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
      if (chromaRow && x % 2 == 0 && x / 2 < cw) {
        const size_t c = static_cast<size_t>(row / 2) * cw + x / 2;
        cbp[c] = static_cast<uint8_t>(((112 * b - 38 * r - 74 * g + 128) >> 8) + 128);
        crp[c] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
      }
    }
  }
  for (int row = height; row < rows; ++row) {
    std::memcpy(yp + static_cast<size_t>(row) * w, yp + static_cast<size_t>(height - 1) * w, w);
  }
  // Rounds up so that an odd height counts its last, half-filled chroma row. Height 1080 with 8
  // padding rows gives lastChroma 539, and rows 540 to 543 become copies of it.
  const int lastChroma = (height + 1) / 2 - 1;
  for (int row = lastChroma + 1; row <= lastChroma + padRows / 2 && row < crows; ++row) {
    std::memcpy(cbp + static_cast<size_t>(row) * cw, cbp + static_cast<size_t>(lastChroma) * cw, cw);
    std::memcpy(crp + static_cast<size_t>(row) * cw, crp + static_cast<size_t>(lastChroma) * cw, cw);
  }
  return 1;
}

}  // extern "C"
