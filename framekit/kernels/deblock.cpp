// Edge kernels of the in-loop deblocking filter (H.264 8.7.2.3, 8.7.2.4).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "kernels/kernels.h"

extern "C" {
xx_deblock_inter_fn xx_deblock_inter[4];
xx_deblock_intra_fn xx_deblock_intra[4];
xx_deblock_inter_fn xx_deblock_inter_luma_v, xx_deblock_inter_luma_h, xx_deblock_inter_chro_v,
    xx_deblock_inter_chro_h;
xx_deblock_intra_fn xx_deblock_intra_luma_v, xx_deblock_intra_luma_h, xx_deblock_intra_chro_v,
    xx_deblock_intra_chro_h;
}

namespace {

// The kernels work in 16-bit lanes: every value they form fits (the
// largest is 8 x 255 + 4), and 16-bit minimum, maximum and compare exist on
// every vector unit the library is built for, 32-bit ones not everywhere.
using i16 = int16_t;

inline i16 to16(int v) { return static_cast<i16>(v); }
inline i16 min16(i16 a, i16 b) { return a < b ? a : b; }
inline i16 max16(i16 a, i16 b) { return a > b ? a : b; }
inline i16 abs16(i16 v) { return max16(v, to16(-v)); }
inline i16 clamp16(i16 v, i16 lo, i16 hi) { return min16(max16(v, lo), hi); }
inline uint8_t pixel(i16 v) { return static_cast<uint8_t>(clamp16(v, 0, 255)); }
// An all-ones mask for a true condition.
inline i16 mask(bool b) { return to16(-static_cast<int>(b)); }

// Thresholds taken into the range where the result no longer changes
// (sample differences are at most 255, the strong-filter test uses
// alpha / 4 + 2), so that they fit the 16-bit lanes.
inline i16 threshold(int v) { return to16(v < 0 ? 0 : (v > 1024 ? 1024 : v)); }
inline i16 tc_limit(int v) { return to16(v < -1 ? -1 : (v > 255 ? 255 : v)); }

// The kernels gather the lines across an edge into local rows (one row per
// sample position p3 .. q3), filter every line without branches, choosing
// the filtered or the original sample per line, and scatter the rows back.
// Rows the compiler can see do not alias are what lets it vectorise. A
// vertical edge has its lines one stride apart and the samples of a line
// next to each other; a horizontal edge the other way round.
template <int kLines, bool kVertical>
struct Edge {
  uint8_t* pix;
  ptrdiff_t across, along;
  Edge(uint8_t* p, int stride)
      : pix(p), across(kVertical ? 1 : stride), along(kVertical ? stride : 1) {}
  // Row k of the samples: k -1 is p0, -2 p1 .., 0 q0, 1 q1 ..
  void load(int k, uint8_t* row) const {
    const uint8_t* src = pix + k * across;
    if (kVertical) {
      for (int i = 0; i < kLines; i++) row[i] = src[i * along];
    } else {
      std::memcpy(row, src, kLines);
    }
  }
  void store(int k, const uint8_t* row) const {
    uint8_t* dst = pix + k * across;
    if (kVertical) {
      for (int i = 0; i < kLines; i++) dst[i * along] = row[i];
    } else {
      std::memcpy(dst, row, kLines);
    }
  }
};

// Vertical luma edges: the eight samples p3 .. q3 of a line are next to each
// other, so each line is read as one 64-bit word and two 8x8 byte
// transposes (three rounds of masked swaps between words) turn the 16 lines
// into the eight rows p3 .. q3 (the intra filter writes them back the same
// way, p3 and q3 unchanged). Byte k of a word is the sample at offset k on
// the little-endian processors this is built for.
static_assert(std::endian::native == std::endian::little, "the word transposes assume little-endian");

inline void swap_bits(uint64_t& a, uint64_t& b, int shift, uint64_t m) {
  const uint64_t t = ((a >> shift) ^ b) & m;
  a ^= t << shift;
  b ^= t;
}

inline void transpose8(uint64_t w[8]) {
  for (int i = 0; i < 4; i++) swap_bits(w[i], w[i + 4], 32, 0x00000000FFFFFFFFull);
  for (int i : {0, 1, 4, 5}) swap_bits(w[i], w[i + 2], 16, 0x0000FFFF0000FFFFull);
  for (int i : {0, 2, 4, 6}) swap_bits(w[i], w[i + 1], 8, 0x00FF00FF00FF00FFull);
}

// rows[k][i]: sample k - 4 across the edge (p3 .. q3) of line i.
inline void gather_luma_v(const uint8_t* pix, ptrdiff_t stride, uint8_t rows[8][16]) {
  for (int h = 0; h < 2; h++) {
    uint64_t w[8];
    for (int i = 0; i < 8; i++) std::memcpy(&w[i], pix + (8 * h + i) * stride - 4, 8);
    transpose8(w);
    for (int k = 0; k < 8; k++) std::memcpy(&rows[k][8 * h], &w[k], 8);
  }
}

// The four samples p1 .. q1 of each line as one 32-bit word, through 4x4
// byte transposes (32-bit words are native on every target): the chroma
// edges both ways, and the luma edges' write-back, where only p1 .. q1 change.
inline void swap_bits32(uint32_t& a, uint32_t& b, int shift, uint32_t m) {
  const uint32_t t = ((a >> shift) ^ b) & m;
  a ^= t << shift;
  b ^= t;
}

inline void transpose4(uint32_t w[4]) {
  swap_bits32(w[0], w[2], 16, 0x0000FFFFu);
  swap_bits32(w[1], w[3], 16, 0x0000FFFFu);
  swap_bits32(w[0], w[1], 8, 0x00FF00FFu);
  swap_bits32(w[2], w[3], 8, 0x00FF00FFu);
}

// rows[k][i]: sample k - 2 across the edge (p1 .. q1) of line i.
template <int kLines>
inline void gather4_v(const uint8_t* pix, ptrdiff_t stride, uint8_t (*rows)[kLines]) {
  for (int b = 0; b < kLines / 4; b++) {
    uint32_t w[4];
    for (int i = 0; i < 4; i++) std::memcpy(&w[i], pix + (4 * b + i) * stride - 2, 4);
    transpose4(w);
    for (int k = 0; k < 4; k++) std::memcpy(&rows[k][4 * b], &w[k], 4);
  }
}

inline void scatter_luma_v(uint8_t* pix, ptrdiff_t stride, const uint8_t rows[8][16]) {
  for (int h = 0; h < 2; h++) {
    uint64_t w[8];
    for (int k = 0; k < 8; k++) std::memcpy(&w[k], &rows[k][8 * h], 8);
    transpose8(w);
    for (int i = 0; i < 8; i++) std::memcpy(pix + (8 * h + i) * stride - 4, &w[i], 8);
  }
}

template <int kLines>
inline void scatter4_v(uint8_t* pix, ptrdiff_t stride, const uint8_t (*rows)[kLines]) {
  for (int b = 0; b < kLines / 4; b++) {
    uint32_t w[4];
    for (int k = 0; k < 4; k++) std::memcpy(&w[k], &rows[k][4 * b], 4);
    transpose4(w);
    for (int i = 0; i < 4; i++) std::memcpy(pix + (4 * b + i) * stride - 2, &w[i], 4);
  }
}

// Inter edges (bS 1-3): tc[s] is tC0 of 4-line segment s (luma; -1 skips
// it) or tC0 + 1 of 2-line segment s (chroma; 0 or less skips it).
template <bool kLuma, bool kVertical>
void inter_edge(uint8_t* pix, int stride, int alpha_in, int beta_in, const int* tc) {
  constexpr int kLines = kLuma ? 16 : 8;
  constexpr int kPerSegment = kLuma ? 4 : 2;
  const Edge<kLines, kVertical> edge(pix, stride);
  const i16 alpha = threshold(alpha_in), beta = threshold(beta_in);
  constexpr bool kWords = kLuma && kVertical;
  uint8_t rows[8][kLines];
  uint8_t *p2 = rows[1], *p1 = rows[2], *p0 = rows[3], *q0 = rows[4], *q1 = rows[5], *q2 = rows[6];
  i16 limit[kLines];
  i16 segment[4];
  for (int k = 0; k < 4; k++) segment[k] = tc_limit(tc[k]);
  for (int i = 0; i < kLines; i++) limit[i] = segment[i / kPerSegment];
  if constexpr (kWords) {
    gather_luma_v(pix, stride, rows);
  } else if constexpr (kVertical) {
    gather4_v<kLines>(pix, stride, rows + 2);
  } else {
    edge.load(-2, p1);
    edge.load(-1, p0);
    edge.load(0, q0);
    edge.load(1, q1);
    if (kLuma) {
      edge.load(-3, p2);
      edge.load(2, q2);
    }
  }
  // Luma edges where no line filters (smooth areas, skipped segments) leave
  // the picture as it is: no filtering and no write-back. (For the short
  // chroma edges the test costs more than it saves.)
  if constexpr (kLuma) {
    i16 any = 0;
    for (int i = 0; i < kLines; i++) {
      const i16 vp1 = p1[i], vp0 = p0[i], vq0 = q0[i], vq1 = q1[i];
      any |= mask((limit[i] >= 0) & (abs16(to16(vp0 - vq0)) < alpha) &
                  (abs16(to16(vp1 - vp0)) < beta) & (abs16(to16(vq1 - vq0)) < beta));
    }
    if (any == 0) return;
  }
  for (int i = 0; i < kLines; i++) {
    const i16 vp1 = p1[i], vp0 = p0[i], vq0 = q0[i], vq1 = q1[i];
    const i16 c0 = limit[i];
    // Masks rather than conditions: no branches in the loop.
    const i16 on = mask((kLuma ? c0 >= 0 : c0 > 0) & (abs16(to16(vp0 - vq0)) < alpha) &
                        (abs16(to16(vp1 - vp0)) < beta) & (abs16(to16(vq1 - vq0)) < beta));
    i16 c = c0;
    if (kLuma) {
      const i16 vp2 = p2[i], vq2 = q2[i];
      const i16 avg = to16((vp0 + vq0 + 1) >> 1);
      const i16 ap = abs16(to16(vp2 - vp0)) < beta, aq = abs16(to16(vq2 - vq0)) < beta;
      const i16 nc0 = to16(-c0);
      const i16 dp1 = to16(clamp16(to16(((vp2 + avg) >> 1) - vp1), nc0, c0) & -ap & on);
      const i16 dq1 = to16(clamp16(to16(((vq2 + avg) >> 1) - vq1), nc0, c0) & -aq & on);
      p1[i] = static_cast<uint8_t>(vp1 + dp1);
      q1[i] = static_cast<uint8_t>(vq1 + dq1);
      c = to16(c + ap + aq);
    }
    const i16 delta = to16(clamp16(to16((4 * (vq0 - vp0) + (vp1 - vq1) + 4) >> 3), to16(-c), c) & on);
    p0[i] = pixel(to16(vp0 + delta));
    q0[i] = pixel(to16(vq0 - delta));
  }
  if constexpr (kVertical) {
    scatter4_v<kLines>(pix, stride, rows + 2);
    return;
  }
  if (kLuma) edge.store(-2, p1);
  edge.store(-1, p0);
  edge.store(0, q0);
  if (kLuma) edge.store(1, q1);
}

// Intra edges (bS 4), luma: the strong filter where the step is small.
template <bool kVertical>
void intra_luma(uint8_t* pix, int stride, int alpha_in, int beta_in) {
  constexpr int kLines = 16;
  const Edge<kLines, kVertical> edge(pix, stride);
  const i16 alpha = threshold(alpha_in), beta = threshold(beta_in);
  const i16 strong_limit = to16((alpha >> 2) + 2);
  uint8_t p[4][kLines], q[4][kLines];
  uint8_t rows[8][kLines];
  if constexpr (kVertical) {
    gather_luma_v(pix, stride, rows);
    for (int k = 0; k < 4; k++) {
      std::memcpy(p[k], rows[3 - k], kLines);
      std::memcpy(q[k], rows[4 + k], kLines);
    }
  } else {
    for (int k = 0; k < 4; k++) {
      edge.load(-1 - k, p[k]);
      edge.load(k, q[k]);
    }
  }
  uint8_t np[3][kLines], nq[3][kLines];
  for (int i = 0; i < kLines; i++) {
    const i16 p0 = p[0][i], p1 = p[1][i], p2 = p[2][i], p3 = p[3][i];
    const i16 q0 = q[0][i], q1 = q[1][i], q2 = q[2][i], q3 = q[3][i];
    const bool on = (abs16(to16(p0 - q0)) < alpha) & (abs16(to16(p1 - p0)) < beta) &
                    (abs16(to16(q1 - q0)) < beta);
    const bool small = abs16(to16(p0 - q0)) < strong_limit;
    const bool sp = on & small & (abs16(to16(p2 - p0)) < beta);
    const bool sq = on & small & (abs16(to16(q2 - q0)) < beta);
    const i16 weak_p0 = to16((2 * p1 + p0 + q1 + 2) >> 2);
    const i16 weak_q0 = to16((2 * q1 + q0 + p1 + 2) >> 2);
    const i16 strong_p0 = to16((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    const i16 strong_q0 = to16((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    const i16 fp0 = on ? weak_p0 : p0, fq0 = on ? weak_q0 : q0;
    const i16 sp1 = to16((p2 + p1 + p0 + q0 + 2) >> 2), sp2 = to16((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    const i16 sq1 = to16((p0 + q0 + q1 + q2 + 2) >> 2), sq2 = to16((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    np[0][i] = static_cast<uint8_t>(sp ? strong_p0 : fp0);
    np[1][i] = static_cast<uint8_t>(sp ? sp1 : p1);
    np[2][i] = static_cast<uint8_t>(sp ? sp2 : p2);
    nq[0][i] = static_cast<uint8_t>(sq ? strong_q0 : fq0);
    nq[1][i] = static_cast<uint8_t>(sq ? sq1 : q1);
    nq[2][i] = static_cast<uint8_t>(sq ? sq2 : q2);
  }
  if constexpr (kVertical) {
    for (int k = 0; k < 3; k++) {
      std::memcpy(rows[3 - k], np[k], kLines);
      std::memcpy(rows[4 + k], nq[k], kLines);
    }
    scatter_luma_v(pix, stride, rows);
    return;
  }
  for (int k = 0; k < 3; k++) {
    edge.store(-1 - k, np[k]);
    edge.store(k, nq[k]);
  }
}

template <bool kVertical>
void intra_chroma(uint8_t* pix, int stride, int alpha_in, int beta_in) {
  constexpr int kLines = 8;
  const Edge<kLines, kVertical> edge(pix, stride);
  const i16 alpha = threshold(alpha_in), beta = threshold(beta_in);
  uint8_t rows[4][kLines];
  uint8_t *p1 = rows[0], *p0 = rows[1], *q0 = rows[2], *q1 = rows[3];
  if constexpr (kVertical) {
    gather4_v<kLines>(pix, stride, rows);
  } else {
    edge.load(-2, p1);
    edge.load(-1, p0);
    edge.load(0, q0);
    edge.load(1, q1);
  }
  for (int i = 0; i < kLines; i++) {
    const i16 vp1 = p1[i], vp0 = p0[i], vq0 = q0[i], vq1 = q1[i];
    const bool on = (abs16(to16(vp0 - vq0)) < alpha) & (abs16(to16(vp1 - vp0)) < beta) &
                    (abs16(to16(vq1 - vq0)) < beta);
    p0[i] = static_cast<uint8_t>(on ? (2 * vp1 + vp0 + vq1 + 2) >> 2 : vp0);
    q0[i] = static_cast<uint8_t>(on ? (2 * vq1 + vq0 + vp1 + 2) >> 2 : vq0);
  }
  if constexpr (kVertical) {
    scatter4_v<kLines>(pix, stride, rows);
    return;
  }
  edge.store(-1, p0);
  edge.store(0, q0);
}

void inter_luma_v(uint8_t* p, int s, int a, int b, const int* tc) { inter_edge<true, true>(p, s, a, b, tc); }
void inter_luma_h(uint8_t* p, int s, int a, int b, const int* tc) { inter_edge<true, false>(p, s, a, b, tc); }
void inter_chro_v(uint8_t* p, int s, int a, int b, const int* tc) { inter_edge<false, true>(p, s, a, b, tc); }
void inter_chro_h(uint8_t* p, int s, int a, int b, const int* tc) { inter_edge<false, false>(p, s, a, b, tc); }
void intra_luma_v(uint8_t* p, int s, int a, int b) { intra_luma<true>(p, s, a, b); }
void intra_luma_h(uint8_t* p, int s, int a, int b) { intra_luma<false>(p, s, a, b); }
void intra_chro_v(uint8_t* p, int s, int a, int b) { intra_chroma<true>(p, s, a, b); }
void intra_chro_h(uint8_t* p, int s, int a, int b) { intra_chroma<false>(p, s, a, b); }

}  // namespace

extern "C" void lumo_deblock_init(void) {
  xx_deblock_inter_luma_v = inter_luma_v;
  xx_deblock_inter_chro_v = inter_chro_v;
  xx_deblock_inter_luma_h = inter_luma_h;
  xx_deblock_inter_chro_h = inter_chro_h;
  xx_deblock_intra_luma_v = intra_luma_v;
  xx_deblock_intra_chro_v = intra_chro_v;
  xx_deblock_intra_luma_h = intra_luma_h;
  xx_deblock_intra_chro_h = intra_chro_h;
  xx_deblock_inter[0] = inter_luma_v;
  xx_deblock_inter[1] = inter_chro_v;
  xx_deblock_inter[2] = inter_luma_h;
  xx_deblock_inter[3] = inter_chro_h;
  xx_deblock_intra[0] = intra_luma_v;
  xx_deblock_intra[1] = intra_chro_v;
  xx_deblock_intra[2] = intra_luma_h;
  xx_deblock_intra[3] = intra_chro_h;
}
