// Six-tap luma interpolation (H.264 8.4.2.2.1), the encoder's half-sample
// planes and the band-wise border passes.
#include <cstddef>
#include <cstring>

#include "common/picture.h"
#include "common/xx_mem.h"
#include "kernels/interpolate.h"
#include "kernels/kernels.h"

extern "C" {
// Indexed by 4 * fy + fx in quarter samples: entry 6 is fx 2, fy 1. Like the other pointers here
// it starts null, and lumo_interpolate_init fills it.
xx_interp_fn xx_interpolate_qpel_16x16[16];
// Groups of eight by kind: 8 + slot is horizontal, 16 + slot vertical, 24 + slot centre. The 8x8
// centre kernel (slot 3) is entry 27. lumo_interpolate_init writes nothing to entries 0 .. 7 or to
// slot 7 of a group.
xx_interp_fn xx_interpolate_halfpel[32];
xx_interp_fn xx_interpolate_halfpel_block[8];
xx_interp_fn xx_interpolate_halfpel_h_16x16, xx_interpolate_halfpel_h_16x8,
    xx_interpolate_halfpel_h_8x16, xx_interpolate_halfpel_h_8x8, xx_interpolate_halfpel_h_8x4,
    xx_interpolate_halfpel_h_4x8, xx_interpolate_halfpel_h_4x4;
xx_interp_fn xx_interpolate_halfpel_v_16x16, xx_interpolate_halfpel_v_16x8,
    xx_interpolate_halfpel_v_8x16, xx_interpolate_halfpel_v_8x8, xx_interpolate_halfpel_v_8x4,
    xx_interpolate_halfpel_v_4x8, xx_interpolate_halfpel_v_4x4;
xx_interp_fn xx_interpolate_halfpel_c_16x16, xx_interpolate_halfpel_c_16x8,
    xx_interpolate_halfpel_c_8x16, xx_interpolate_halfpel_c_8x8, xx_interpolate_halfpel_c_8x4,
    xx_interpolate_halfpel_c_4x8, xx_interpolate_halfpel_c_4x4;
xx_hvc_fn xx_interpolate_halfpel_hvc;
}

namespace {

using framekit::clip_uint8;

// Unrounded half sample between p[0] and p[step]. The weights sum to 32, so a flat area of 100
// gives 3200, which round5 turns back into 100.
inline int tap6(const uint8_t* p, int step) {
  return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

// The negative taps make the clip necessary: the largest sum, 10710, would round to 335, and the
// smallest, -2550, to a negative value.
inline uint8_t round5(int v) { return static_cast<uint8_t>(clip_uint8((v + 16) >> 5)); }

// The fixed-size kernels below filter each row into a local row and copy it
// out: the compiler then sees that the output cannot alias the input and
// vectorises the row. The variable-size forms serve the whole-plane builder.
template <int W>
void half_h_row(uint8_t* d, const uint8_t* s) {
  // Reads two samples left of the row and three right of it, so s needs that margin.
  uint8_t row[W];
  for (int x = 0; x < W; x++) row[x] = round5(tap6(s + x, 1));
  std::memcpy(d, row, W);
}

template <int W>
void half_v_row(uint8_t* d, const uint8_t* s, ptrdiff_t ss) {
  // Row x lies between r2 and r3; two rows above s and three below it must be readable.
  const uint8_t *r0 = s - 2 * ss, *r1 = s - ss, *r2 = s, *r3 = s + ss, *r4 = s + 2 * ss,
                *r5 = s + 3 * ss;
  uint8_t row[W];
  for (int x = 0; x < W; x++)
    row[x] = round5(r0[x] - 5 * r1[x] + 20 * r2[x] + 20 * r3[x] - 5 * r4[x] + r5[x]);
  std::memcpy(d, row, W);
}

// Centre: vertical taps kept unrounded (they fit 16 bits), then horizontal
// over them.
template <int W>
void half_c_row(uint8_t* d, const uint8_t* s, ptrdiff_t ss) {
  // The row pointers start two columns left, so mid[x + 2] holds the vertical sum of column x, and
  // the horizontal taps at x run over mid[x] .. mid[x + 5]. That is why mid has W + 5 entries.
  const uint8_t *r0 = s - 2 * ss - 2, *r1 = s - ss - 2, *r2 = s - 2, *r3 = s + ss - 2,
                *r4 = s + 2 * ss - 2, *r5 = s + 3 * ss - 2;
  int16_t mid[W + 5];
  for (int x = 0; x < W + 5; x++)
    mid[x] = static_cast<int16_t>(r0[x] - 5 * r1[x] + 20 * r2[x] + 20 * r3[x] - 5 * r4[x] + r5[x]);
  uint8_t row[W];
  for (int x = 0; x < W; x++) {
    // Both passes together scale by 32 * 32 = 1024, removed in one rounding at the end. A flat 100
    // gives mid 3200 and sum 102400, and (102400 + 512) >> 10 is 100. Rounding between the passes
    // would change results.
    const int sum = mid[x] - 5 * mid[x + 1] + 20 * mid[x + 2] + 20 * mid[x + 3] - 5 * mid[x + 4] + mid[x + 5];
    row[x] = static_cast<uint8_t>(clip_uint8((sum + 512) >> 10));
  }
  std::memcpy(d, row, W);
}

template <int W, int H>
void half_h_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  for (int y = 0; y < H; y++, d += ds, s += ss) half_h_row<W>(d, s);
}
template <int W, int H>
void half_v_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  for (int y = 0; y < H; y++, d += ds, s += ss) half_v_row<W>(d, s, ss);
}
template <int W, int H>
void half_c_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  for (int y = 0; y < H; y++, d += ds, s += ss) half_c_row<W>(d, s, ss);
}

template <int W, int H>
void copy_block(uint8_t* d, int ds, const uint8_t* s, int ss) {
  for (int y = 0; y < H; y++, d += ds, s += ss) std::memcpy(d, s, W);
}

// Kind 0 integer samples, 1 horizontal, 2 vertical, 3 centre half samples.
template <int Kind, int W, int H>
void kind_block(uint8_t* d, int ds, const uint8_t* s, int ss) {
  if constexpr (Kind == 0) {
    copy_block<W, H>(d, ds, s, ss);
  } else if constexpr (Kind == 1) {
    half_h_c<W, H>(d, ds, s, ss);
  } else if constexpr (Kind == 2) {
    half_v_c<W, H>(d, ds, s, ss);
  } else {
    half_c_c<W, H>(d, ds, s, ss);
  }
}

// All three half-sample kinds of a block into one buffer of 3 planes.
template <int W, int H>
void half_block_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  half_h_c<W, H>(d, ds, s, ss);
  // Plane k starts k * H rows down, so d must hold 3 * H rows of stride ds. For 16x8 with ds 16
  // the planes start at 0, 128 and 256.
  half_v_c<W, H>(d + H * ds, ds, s, ss);
  half_c_c<W, H>(d + 2 * H * ds, ds, s, ss);
}

// One 16x16 block at quarter position (fx, fy): the pair of 8.4.2.2.1,
// filtered and averaged in one pass over local rows.
template <int FX, int FY>
void qpel16_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  constexpr int idx = 4 * FY + FX;
  // Both are kinds for kind_block and serve as template arguments, so the pair is settled at
  // compile time.
  constexpr int first = lumo_qpel_pair_first(idx), second = lumo_qpel_pair_second(idx);
  // With both offsets even the position is an integer or a half sample, so one kernel writes
  // straight to d and nothing is averaged.
  if constexpr ((FX & 1) == 0 && (FY & 1) == 0) {
    kind_block<first, 16, 16>(d, ds, s, ss);
  } else {
    uint8_t a[16 * 16], b[16 * 16];
    // At three quarters down, the nearer first sample is the one a row below. The second kind
    // moves one column right in the same way when FX is 3.
    kind_block<first, 16, 16>(a, 16, s + (FY == 3 ? ss : 0), ss);
    kind_block<second, 16, 16>(b, 16, s + (FX == 3 ? 1 : 0), ss);
    for (int y = 0; y < 16; y++) {
      uint8_t row[16];
      // The average rounds up, 10 and 11 giving 11, and cannot pass 255, so it needs no clip.
      for (int x = 0; x < 16; x++) row[x] = static_cast<uint8_t>((a[16 * y + x] + b[16 * y + x] + 1) >> 1);
      std::memcpy(d + y * ds, row, 16);
    }
  }
}

// The half-sample planes of a picture band, one row at a time: the row's
// vertical six-tap sums (exact in 16 bits) give the vertical plane rounded
// and, unrounded, the centre plane; the horizontal plane is filtered from
// the source row. Each loop is straight-line over local rows so the
// compiler can vectorise it.
constexpr int kHvcStrip = 256;

inline uint8_t clip_round(int v, int shift) {
  // Adds half of the divisor before shifting, so shift must be at least 1.
  v = (v + (1 << (shift - 1))) >> shift;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// (v + 16) >> 5 clipped, for a six-tap sum v of samples (-2550 .. 10710):
// the rounding as (v >> 5) + bit 4 of v keeps every step in 16 bits, so
// the loops run on 16-bit lanes.
inline uint8_t clip_round5(int16_t v) {
  // For v = 3216, v >> 5 is 100 and bit 4 is set, giving 101, the same as (3216 + 16) >> 5. Adding
  // 16 first is avoided here; negative sums work too, -16 giving -1 + 1 = 0.
  const int16_t r = static_cast<int16_t>((v >> 5) + ((v >> 4) & 1));
  return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// Reads s[-2] .. s[w + 2]. The __restrict qualifiers require that d does not overlap the source.
void hvc_row_h(uint8_t* __restrict d, const uint8_t* __restrict s, int w) {
  for (int x = 0; x < w; x++) {
    const auto v = static_cast<int16_t>(s[x - 2] + s[x + 3] - 5 * (s[x - 1] + s[x + 2]) +
                                        20 * (s[x] + s[x + 1]));
    d[x] = clip_round5(v);
  }
}

// mid[i] is the vertical sum at column i - 2, for i in 0 .. n - 1.
void hvc_row_mid(int16_t* __restrict mid, const uint8_t* __restrict s, int stride, int n) {
  const uint8_t* __restrict r0 = s - 2 * stride - 2;
  const uint8_t* __restrict r1 = s - stride - 2;
  const uint8_t* __restrict r2 = s - 2;
  const uint8_t* __restrict r3 = s + stride - 2;
  const uint8_t* __restrict r4 = s + 2 * stride - 2;
  const uint8_t* __restrict r5 = s + 3 * stride - 2;
  for (int i = 0; i < n; i++)
    mid[i] = static_cast<int16_t>(r0[i] + r5[i] - 5 * (r1[i] + r4[i]) + 20 * (r2[i] + r3[i]));
}

void hvc_row_v(uint8_t* __restrict d, const int16_t* __restrict mid, int w) {
  // Column x sits at mid[x + 2] because mid starts two columns to the left.
  for (int x = 0; x < w; x++) d[x] = clip_round5(mid[x + 2]);
}

void hvc_row_c(uint8_t* __restrict d, const int16_t* __restrict mid, int w) {
  for (int x = 0; x < w; x++) {
    // This sum needs 32 bits: a flat 255 area already reaches 8160 * 32 = 261120.
    const int v = mid[x] + mid[x + 5] - 5 * (mid[x + 1] + mid[x + 4]) + 20 * (mid[x + 2] + mid[x + 3]);
    d[x] = clip_round(v, 10);
  }
}

// Writes the horizontal plane to b, the vertical to h and the centre to j. One stride serves all
// four planes. The source must be readable two columns left, three right, two rows above and three
// below the area.
void hvc_c(uint8_t* b, uint8_t* h, uint8_t* j, const uint8_t* src, int stride, int width,
           int height) {
  if (width <= 0 || height <= 0) return;
  // The longest strip needs 256 + 5 sums.
  alignas(64) int16_t mid[kHvcStrip + 8];
  for (int y = 0; y < height; y++) {
    const ptrdiff_t row = static_cast<ptrdiff_t>(y) * stride;
    // A width of 600 runs as strips of 256, 256 and 88. Each strip computes its own five extra
    // sums, so the centre filter gives the same values at a seam as elsewhere.
    for (int x0 = 0; x0 < width; x0 += kHvcStrip) {
      const int w = width - x0 < kHvcStrip ? width - x0 : kHvcStrip;
      const ptrdiff_t o = row + x0;
      hvc_row_h(b + o, src + o, w);
      // Must come before the next two calls, which both read mid.
      hvc_row_mid(mid, src + o, stride, w + 5);
      hvc_row_v(h + o, mid, w);
      hvc_row_c(j + o, mid, w);
    }
  }
}

// Builds rows row0 .. row1 - 1 with 16 columns of border on each side. The taps read columns -18
// .. width + 18 and rows row0 - 2 .. row1 + 2, so the borders there must be filled first.
void build_planes(xx_picture* hpel, const xx_picture* pic, int row0, int row1) {
  if (row1 <= row0) return;
  const int s = pic->stride[0];
  const ptrdiff_t off = static_cast<ptrdiff_t>(row0) * s - 16;
  // The luma stride of pic is used for the hpel planes too, so they must share it.
  xx_interpolate_halfpel_hvc(hpel->plane[1] + off, hpel->plane[2] + off, hpel->plane[3] + off,
                             pic->plane[0] + off, s, pic->width + 32, row1 - row0);
}

void border_band(const xx_picture* pic, int start, int end, int above, int below) {
  if (end <= start) return;
  lumo_plane_expand_border_slice(pic->plane[0] + static_cast<ptrdiff_t>(start) * pic->stride[0],
                                 pic->stride[0], pic->width, end - start, pic->pad_x, above,
                                 below);
  // Chroma has half the rows and columns, so start and end should be even.
  const int cs = start / 2, ce = end / 2;
  for (int p = 1; p <= 2; p++)
    lumo_plane_expand_border_slice(pic->plane[p] + static_cast<ptrdiff_t>(cs) * pic->stride[p],
                                   pic->stride[p], pic->width / 2, ce - cs, pic->pad_x / 2,
                                   above / 2, below / 2);
}

}  // namespace

extern "C" {

// The block builders behind xx_interpolate_halfpel_block.
void xx_interpolate_halfpel_16x16_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  half_block_c<16, 16>(d, ds, s, ss);
}
void xx_interpolate_halfpel_16x8_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  half_block_c<16, 8>(d, ds, s, ss);
}
void xx_interpolate_halfpel_8x16_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  half_block_c<8, 16>(d, ds, s, ss);
}
void xx_interpolate_halfpel_8x8_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  half_block_c<8, 8>(d, ds, s, ss);
}
void xx_interpolate_halfpel_8x4_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  half_block_c<8, 4>(d, ds, s, ss);
}
void xx_interpolate_halfpel_4x8_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  half_block_c<4, 8>(d, ds, s, ss);
}
void xx_interpolate_halfpel_4x4_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  half_block_c<4, 4>(d, ds, s, ss);
}

// Handles band a .. b except near boundaries shared with other bands, which
// lumo_interpolate_hpel_slice_edge completes. For H 128 split at 64, the bands expand rows 0 .. 47
// and 80 .. 127 and build -16 .. 43 and 84 .. 143; the edge call adds 48 .. 79 and 44 .. 83.
void lumo_interpolate_hpel_slice(xx_picture* hpel, xx_picture* pic, int a, int b, int flag) {
  const int H = pic->height;
  const bool last = b == H;
  const int start = a == 0 ? 0 : a + 16;
  const int end = last ? H : b - 16;
  border_band(pic, start, end, a == 0 ? pic->pad_y : 0, last ? pic->pad_y : 0);
  // The 20-row inset leaves room for the taps: the last row built, b - 21, reads down to b - 18,
  // still inside the rows just expanded.
  if (flag) build_planes(hpel, pic, a == 0 ? -16 : a + 20, last ? H + 16 : b - 20);
}

void lumo_interpolate_hpel_slice_edge(xx_picture* hpel, xx_picture* pic, int r, int flag) {
  lumo_plane_expand_border_slice(pic->plane[0] + static_cast<ptrdiff_t>(r - 16) * pic->stride[0],
                                 pic->stride[0], pic->width, 32, pic->pad_x, 0, 0);
  const int c0 = (r - 16) / 2, c1 = (r + 16) / 2;
  for (int p = 1; p <= 2; p++)
    lumo_plane_expand_border_slice(pic->plane[p] + static_cast<ptrdiff_t>(c0) * pic->stride[p],
                                   pic->stride[p], pic->width / 2, c1 - c0, pic->pad_x / 2, 0, 0);
  // Reads rows r - 22 .. r + 22, beyond the 32 expanded here, so the bands on both sides must have
  // had their borders expanded before this call.
  if (flag) build_planes(hpel, pic, r - 20, r + 20);
}

void lumo_interpolate_hpel(xx_picture* hpel, xx_picture* pic, int flag) {
  // Borders come first because the plane build reads them.
  border_band(pic, 0, pic->height, pic->pad_y, pic->pad_y);
  if (flag) {
    // Shares the luma plane instead of copying it, so it is usable only while pic's samples are.
    // The band functions do not set this pointer.
    hpel->plane[0] = pic->plane[0];
    build_planes(hpel, pic, -16, pic->height + 16);
  }
}

void lumo_interpolate_init(void) {
// The named pointers are set first because the table entries copy their current values; changing a
// named pointer later does not change the table.
#define FK_SET(W, H, slot)                                              \
  xx_interpolate_halfpel_h_##W##x##H = half_h_c<W, H>;                  \
  xx_interpolate_halfpel_v_##W##x##H = half_v_c<W, H>;                  \
  xx_interpolate_halfpel_c_##W##x##H = half_c_c<W, H>;                  \
  xx_interpolate_halfpel[8 + slot] = xx_interpolate_halfpel_h_##W##x##H; \
  xx_interpolate_halfpel[16 + slot] = xx_interpolate_halfpel_v_##W##x##H; \
  xx_interpolate_halfpel[24 + slot] = xx_interpolate_halfpel_c_##W##x##H; \
  xx_interpolate_halfpel_block[slot] = xx_interpolate_halfpel_##W##x##H##_c;
  FK_SET(16, 16, 0)
  FK_SET(16, 8, 1)
  FK_SET(8, 16, 2)
  FK_SET(8, 8, 3)
  FK_SET(8, 4, 4)
  FK_SET(4, 8, 5)
  FK_SET(4, 4, 6)
#undef FK_SET
  xx_interpolate_qpel_16x16[0] = qpel16_c<0, 0>;
  // FX varies fastest, matching the 4 * FY + FX index that qpel16_c computes.
  xx_interpolate_qpel_16x16[1] = qpel16_c<1, 0>;
  xx_interpolate_qpel_16x16[2] = qpel16_c<2, 0>;
  xx_interpolate_qpel_16x16[3] = qpel16_c<3, 0>;
  xx_interpolate_qpel_16x16[4] = qpel16_c<0, 1>;
  xx_interpolate_qpel_16x16[5] = qpel16_c<1, 1>;
  xx_interpolate_qpel_16x16[6] = qpel16_c<2, 1>;
  xx_interpolate_qpel_16x16[7] = qpel16_c<3, 1>;
  xx_interpolate_qpel_16x16[8] = qpel16_c<0, 2>;
  xx_interpolate_qpel_16x16[9] = qpel16_c<1, 2>;
  xx_interpolate_qpel_16x16[10] = qpel16_c<2, 2>;
  xx_interpolate_qpel_16x16[11] = qpel16_c<3, 2>;
  xx_interpolate_qpel_16x16[12] = qpel16_c<0, 3>;
  xx_interpolate_qpel_16x16[13] = qpel16_c<1, 3>;
  xx_interpolate_qpel_16x16[14] = qpel16_c<2, 3>;
  xx_interpolate_qpel_16x16[15] = qpel16_c<3, 3>;
  // build_planes calls through this pointer, so initialisation must precede any call that builds
  // half-sample planes.
  xx_interpolate_halfpel_hvc = hvc_c;
}

}  // extern "C"
