// Integer transforms and scans (H.264 8.5.6, 8.5.10-8.5.13 and the
// encoder's matching forward transforms).
#include <cstdint>
#include <cstring>

#include "common/xx_mem.h"
#include "kernels/kernels.h"

extern "C" {
// Frame zig-zag scan for the transposed layout (position = 4 * hf + vf).
const uint8_t lumo_zigzag_4x4[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
// The 8x8 frame zig-zag for the same layout (position = 8 * hf + vf).
const uint8_t lumo_zigzag_8x8[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

xx_dc_fn xx_dct_dc_2x2, xx_dct_dc_4x4, xx_idct_dc_2x2, xx_idct_dc_4x4;
xx_sub_dct_fn xx_sub_dct_4x4, xx_sub_dct_8x8, xx_sub_dct_16x16, xx_sub_dct8_8x8, xx_sub_dct8_16x16;
xx_add_idct_fn xx_add_idct_4x4, xx_add_idct_8x8, xx_add_idct_16x16, xx_add_idct8_8x8,
    xx_add_idct8_16x16;
xx_scan_fn xx_zigzag_scan_4x4, xx_izigzag_scan_4x4, xx_zigzag_scan_8x8, xx_izigzag_scan_8x8;
}

namespace {

using framekit::clip_uint8;

// 1-D inverse core transform (8.5.12.2).
inline void idct4_1d(int s0, int s1, int s2, int s3, int r[4]) {
  const int e = s0 + s2, g = s0 - s2;
  const int f = s1 + (s3 >> 1), h = (s1 >> 1) - s3;
  r[0] = e + f;
  r[1] = g + h;
  r[2] = g - h;
  r[3] = e - f;
}

void add_idct_4x4_c(const int16_t* c, uint8_t* dst, int ds, const uint8_t* pred, int ps) {
  // A block with only its DC coefficient (most chroma blocks) transforms
  // to that value everywhere.
  int ac = 0;
  for (int i = 1; i < 16; i++) ac |= c[i];
  if (ac == 0) {
    const int dc = (c[0] + 32) >> 6;
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++)
        dst[y * ds + x] = static_cast<uint8_t>(clip_uint8(pred[y * ps + x] + dc));
    return;
  }
  // The Recommendation transforms each row (one vertical frequency across
  // the horizontal ones) first, then each column; with the >> 1 taps the
  // order changes the result, so it is kept.
  int tmp[4][4];  // [vertical frequency][x]
  for (int m = 0; m < 4; m++) idct4_1d(c[m], c[4 + m], c[8 + m], c[12 + m], tmp[m]);
  int col[4];
  for (int x = 0; x < 4; x++) {
    idct4_1d(tmp[0][x], tmp[1][x], tmp[2][x], tmp[3][x], col);
    for (int y = 0; y < 4; y++)
      dst[y * ds + x] = static_cast<uint8_t>(clip_uint8(pred[y * ps + x] + ((col[y] + 32) >> 6)));
  }
}

// Residual and forward core transform of one 4x4 block; exact integer
// arithmetic (16 bits suffice), so the passes may run in either order: the
// vertical one over the rows first, stored transposed, so the horizontal one
// also works on whole rows and writes the [horizontal][vertical] layout
// directly. Local arrays the compiler knows are not aliased.
inline void sub_dct4(int16_t* __restrict c, const uint8_t* __restrict src, int ss,
                     const uint8_t* __restrict pred, int ps) {
  int16_t d[4][4];
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      d[y][x] = static_cast<int16_t>(src[y * ss + x] - pred[y * ps + x]);
  int16_t t[4][4];  // [x][vertical frequency]
  for (int x = 0; x < 4; x++) {
    const int s03 = d[0][x] + d[3][x], d03 = d[0][x] - d[3][x];
    const int s12 = d[1][x] + d[2][x], d12 = d[1][x] - d[2][x];
    t[x][0] = static_cast<int16_t>(s03 + s12);
    t[x][1] = static_cast<int16_t>(2 * d03 + d12);
    t[x][2] = static_cast<int16_t>(s03 - s12);
    t[x][3] = static_cast<int16_t>(d03 - 2 * d12);
  }
  for (int m = 0; m < 4; m++) {
    const int s03 = t[0][m] + t[3][m], d03 = t[0][m] - t[3][m];
    const int s12 = t[1][m] + t[2][m], d12 = t[1][m] - t[2][m];
    c[m] = static_cast<int16_t>(s03 + s12);
    c[4 + m] = static_cast<int16_t>(2 * d03 + d12);
    c[8 + m] = static_cast<int16_t>(s03 - s12);
    c[12 + m] = static_cast<int16_t>(d03 - 2 * d12);
  }
}

void sub_dct_4x4_c(int16_t* c, const uint8_t* src, int ss, const uint8_t* pred, int ps) {
  sub_dct4(c, src, ss, pred, ps);
}

// An area W samples wide (8 or 16), one row group of W / 4 blocks at a
// time: the residual and the vertical pass run over whole rows, the
// horizontal pass over the group's blocks together, so each loop has W
// independent lanes. 4x4 blocks in raster order inside 8x8, 8x8 areas in
// raster order inside 16x16: the luma4x4BlkIdx order.
template <int W>
void sub_dct_area(int16_t* __restrict c, const uint8_t* __restrict src, int ss,
                  const uint8_t* __restrict pred, int ps) {
  constexpr int kBlocks = W / 4;
  for (int g = 0; g < W / 4; g++) {
    int16_t d[4][W];
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < W; x++)
        d[y][x] = static_cast<int16_t>(src[(4 * g + y) * ss + x] - pred[(4 * g + y) * ps + x]);
    int16_t v[4][W];  // [vertical frequency][x]
    for (int x = 0; x < W; x++) {
      const int s03 = d[0][x] + d[3][x], d03 = d[0][x] - d[3][x];
      const int s12 = d[1][x] + d[2][x], d12 = d[1][x] - d[2][x];
      v[0][x] = static_cast<int16_t>(s03 + s12);
      v[1][x] = static_cast<int16_t>(2 * d03 + d12);
      v[2][x] = static_cast<int16_t>(s03 - s12);
      v[3][x] = static_cast<int16_t>(d03 - 2 * d12);
    }
    // a[j][4 bx + m]: sample j of block bx's row of vertical frequency m.
    int16_t a[4][W];
    for (int j = 0; j < 4; j++)
      for (int bx = 0; bx < kBlocks; bx++)
        for (int m = 0; m < 4; m++) a[j][4 * bx + m] = v[m][4 * bx + j];
    int16_t o[4][W];  // [horizontal frequency][4 bx + m]
    for (int i = 0; i < W; i++) {
      const int s03 = a[0][i] + a[3][i], d03 = a[0][i] - a[3][i];
      const int s12 = a[1][i] + a[2][i], d12 = a[1][i] - a[2][i];
      o[0][i] = static_cast<int16_t>(s03 + s12);
      o[1][i] = static_cast<int16_t>(2 * d03 + d12);
      o[2][i] = static_cast<int16_t>(s03 - s12);
      o[3][i] = static_cast<int16_t>(d03 - 2 * d12);
    }
    for (int bx = 0; bx < kBlocks; bx++) {
      const int blk = W == 8 ? 2 * g + bx : 4 * (2 * (g >> 1) + (bx >> 1)) + 2 * (g & 1) + (bx & 1);
      int16_t* out = c + 16 * blk;
      for (int k = 0; k < 4; k++)
        for (int m = 0; m < 4; m++) out[4 * k + m] = o[k][4 * bx + m];
    }
  }
}

void sub_dct_8x8_c(int16_t* c, const uint8_t* src, int ss, const uint8_t* pred, int ps) {
  sub_dct_area<8>(c, src, ss, pred, ps);
}
void sub_dct_16x16_c(int16_t* c, const uint8_t* src, int ss, const uint8_t* pred, int ps) {
  sub_dct_area<16>(c, src, ss, pred, ps);
}
inline bool all_zero_4x4(const int16_t* c) {
  uint64_t w[4];
  std::memcpy(w, c, sizeof w);
  return (w[0] | w[1] | w[2] | w[3]) == 0;
}

// A block without coefficients leaves the prediction as it is, so the
// areas built of 4x4 blocks skip its transform.
void add_idct_8x8_c(const int16_t* c, uint8_t* dst, int ds, const uint8_t* pred, int ps) {
  for (int b = 0; b < 4; b++) {
    const int ox = (b & 1) * 4, oy = (b >> 1) * 4;
    uint8_t* d = dst + oy * ds + ox;
    const uint8_t* p = pred + oy * ps + ox;
    if (!all_zero_4x4(c + 16 * b)) {
      xx_add_idct_4x4(c + 16 * b, d, ds, p, ps);
    } else if (d != p) {
      for (int y = 0; y < 4; y++) std::memcpy(d + y * ds, p + y * ps, 4);
    }
  }
}
void add_idct_16x16_c(const int16_t* c, uint8_t* dst, int ds, const uint8_t* pred, int ps) {
  for (int q = 0; q < 4; q++) {
    const int ox = (q & 1) * 8, oy = (q >> 1) * 8;
    xx_add_idct_8x8(c + 64 * q, dst + oy * ds + ox, ds, pred + oy * ps + ox, ps);
  }
}

inline void hadamard4(int a, int b, int c, int d, int r[4]) {
  r[0] = a + b + c + d;
  r[1] = a + b - c - d;
  r[2] = a - b - c + d;
  r[3] = a - b + c - d;
}

// Inverse luma DC (8.5.10): layout in, raster order of the 16 blocks out.
void idct_dc_4x4_c(int16_t* dc) {
  int tmp[4][4];  // [vertical frequency][x]
  for (int m = 0; m < 4; m++) hadamard4(dc[m], dc[4 + m], dc[8 + m], dc[12 + m], tmp[m]);
  int col[4];
  for (int x = 0; x < 4; x++) {
    hadamard4(tmp[0][x], tmp[1][x], tmp[2][x], tmp[3][x], col);
    for (int y = 0; y < 4; y++) dc[4 * y + x] = static_cast<int16_t>(col[y]);
  }
}

// Forward luma DC: the same separable Hadamard, halved with rounding.
void dct_dc_4x4_c(int16_t* dc) {
  int tmp[4][4];
  for (int i = 0; i < 4; i++) hadamard4(dc[4 * i], dc[4 * i + 1], dc[4 * i + 2], dc[4 * i + 3], tmp[i]);
  int col[4];
  for (int k = 0; k < 4; k++) {
    hadamard4(tmp[0][k], tmp[1][k], tmp[2][k], tmp[3][k], col);
    for (int m = 0; m < 4; m++) dc[4 * k + m] = static_cast<int16_t>((col[m] + 1) >> 1);
  }
}

// Chroma DC 2x2, values stored by the scan (0, 2, 1, 3); out in raster
// block order. Its own inverse up to scaling.
void dct_dc_2x2_c(int16_t* dc) {
  const int a = dc[0], b = dc[1], c = dc[2], d = dc[3];
  dc[0] = static_cast<int16_t>(a + b + c + d);
  dc[1] = static_cast<int16_t>(a + b - c - d);
  dc[2] = static_cast<int16_t>(a - b + c - d);
  dc[3] = static_cast<int16_t>(a - b - c + d);
}

void zigzag_scan_4x4_c(int16_t* out, const int16_t* in) {
  for (int i = 0; i < 16; i++) out[i] = in[lumo_zigzag_4x4[i]];
}
void izigzag_scan_4x4_c(int16_t* out, const int16_t* in) {
  for (int i = 0; i < 16; i++) out[lumo_zigzag_4x4[i]] = in[i];
}

// ---- 8x8 (8.5.13); position = 8 * hf + vf, as in the 4x4 layout ----------

inline void idct8_1d(const int d[8], int r[8]) {
  const int a0 = d[0] + d[4], a4 = d[0] - d[4];
  const int a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
  const int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  const int a1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
  const int a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
  const int a5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
  const int a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
  const int b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2);
  const int b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  r[0] = b0 + b7;
  r[1] = b2 + b5;
  r[2] = b4 + b3;
  r[3] = b6 + b1;
  r[4] = b6 - b1;
  r[5] = b4 - b3;
  r[6] = b2 - b5;
  r[7] = b0 - b7;
}

void add_idct8_8x8_c(const int16_t* c, uint8_t* dst, int ds, const uint8_t* pred, int ps) {
  int tmp[8][8];  // [vertical frequency][x]
  for (int m = 0; m < 8; m++) {
    int d[8];
    for (int k = 0; k < 8; k++) d[k] = c[8 * k + m];
    idct8_1d(d, tmp[m]);
  }
  for (int x = 0; x < 8; x++) {
    int d[8], col[8];
    for (int m = 0; m < 8; m++) d[m] = tmp[m][x];
    idct8_1d(d, col);
    for (int y = 0; y < 8; y++)
      dst[y * ds + x] = static_cast<uint8_t>(clip_uint8(pred[y * ps + x] + ((col[y] + 32) >> 6)));
  }
}

// Forward 8x8 matching the inverse above (scaled; quantisation absorbs it).
inline void fdct8_1d(const int x[8], int X[8]) {
  const int s07 = x[0] + x[7], s16 = x[1] + x[6], s25 = x[2] + x[5], s34 = x[3] + x[4];
  const int a0 = s07 + s34, a1 = s16 + s25, a2 = s07 - s34, a3 = s16 - s25;
  const int d07 = x[0] - x[7], d16 = x[1] - x[6], d25 = x[2] - x[5], d34 = x[3] - x[4];
  const int a4 = d16 + d25 + (d07 + (d07 >> 1));
  const int a5 = d07 - d34 - (d25 + (d25 >> 1));
  const int a6 = d07 + d34 - (d16 + (d16 >> 1));
  const int a7 = d16 - d25 + (d34 + (d34 >> 1));
  X[0] = a0 + a1;
  X[4] = a0 - a1;
  X[2] = a2 + (a3 >> 1);
  X[6] = (a2 >> 1) - a3;
  X[1] = a4 + (a7 >> 2);
  X[7] = (a4 >> 2) - a7;
  X[3] = a5 + (a6 >> 2);
  X[5] = a6 - (a5 >> 2);
}

void sub_dct8_8x8_c(int16_t* c, const uint8_t* src, int ss, const uint8_t* pred, int ps) {
  int rows[8][8];  // [y][hf]
  for (int y = 0; y < 8; y++) {
    int d[8];
    for (int x = 0; x < 8; x++) d[x] = src[y * ss + x] - pred[y * ps + x];
    fdct8_1d(d, rows[y]);
  }
  for (int k = 0; k < 8; k++) {
    int d[8], X[8];
    for (int y = 0; y < 8; y++) d[y] = rows[y][k];
    fdct8_1d(d, X);
    for (int m = 0; m < 8; m++) c[8 * k + m] = static_cast<int16_t>(X[m]);
  }
}

// 8x8 areas in raster order inside 16x16, 64 coefficients each.
void sub_dct8_16x16_c(int16_t* c, const uint8_t* src, int ss, const uint8_t* pred, int ps) {
  for (int q = 0; q < 4; q++) {
    const int ox = (q & 1) * 8, oy = (q >> 1) * 8;
    xx_sub_dct8_8x8(c + 64 * q, src + oy * ss + ox, ss, pred + oy * ps + ox, ps);
  }
}
void add_idct8_16x16_c(const int16_t* c, uint8_t* dst, int ds, const uint8_t* pred, int ps) {
  for (int q = 0; q < 4; q++) {
    const int ox = (q & 1) * 8, oy = (q >> 1) * 8;
    xx_add_idct8_8x8(c + 64 * q, dst + oy * ds + ox, ds, pred + oy * ps + ox, ps);
  }
}

void zigzag_scan_8x8_c(int16_t* out, const int16_t* in) {
  for (int i = 0; i < 64; i++) out[i] = in[lumo_zigzag_8x8[i]];
}
void izigzag_scan_8x8_c(int16_t* out, const int16_t* in) {
  for (int i = 0; i < 64; i++) out[lumo_zigzag_8x8[i]] = in[i];
}

}  // namespace

// The same kernel as xx_idct_dc_4x4, exported under its own name.
extern "C" void xx_idct_dc_4x4_c_ok(int16_t* dc) { idct_dc_4x4_c(dc); }

extern "C" void lumo_dct_init(void) {
  xx_dct_dc_2x2 = dct_dc_2x2_c;
  xx_idct_dc_2x2 = dct_dc_2x2_c;
  xx_dct_dc_4x4 = dct_dc_4x4_c;
  xx_idct_dc_4x4 = idct_dc_4x4_c;
  xx_sub_dct_4x4 = sub_dct_4x4_c;
  xx_sub_dct_8x8 = sub_dct_8x8_c;
  xx_sub_dct_16x16 = sub_dct_16x16_c;
  xx_add_idct_4x4 = add_idct_4x4_c;
  xx_add_idct_8x8 = add_idct_8x8_c;
  xx_add_idct_16x16 = add_idct_16x16_c;
  xx_sub_dct8_8x8 = sub_dct8_8x8_c;
  xx_add_idct8_8x8 = add_idct8_8x8_c;
  xx_sub_dct8_16x16 = sub_dct8_16x16_c;
  xx_add_idct8_16x16 = add_idct8_16x16_c;
  xx_zigzag_scan_4x4 = zigzag_scan_4x4_c;
  xx_izigzag_scan_4x4 = izigzag_scan_4x4_c;
  xx_zigzag_scan_8x8 = zigzag_scan_8x8_c;
  xx_izigzag_scan_8x8 = izigzag_scan_8x8_c;
}
