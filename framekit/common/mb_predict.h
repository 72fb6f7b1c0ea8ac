// The neighbour rules of the coefficient-count context, the Intra4x4 mode
// prediction and the motion-vector predictors (H.264 9.2.1, 8.3.1.1,
// 8.4.1.1, 8.4.1.3), written once over neighbour data that the decoder and
// the encoder each fill from their own arrays.
#pragma once

#include <cstdint>

#include "common/block_index.h"
#include "common/xx_mem.h"

namespace framekit {

// Count value of a block that is not available.
constexpr int kNzAbsent = 64;

// nC from the left and upper non-zero counts (kNzAbsent when missing): one
// missing neighbour leaves the other's count, two give 0.
constexpr int nc_from_counts(int a, int b) {
  const int s = a + b;
  return s >= kNzAbsent ? (s & (kNzAbsent - 1)) : (s + 1) >> 1;
}

// Predicted Intra4x4 mode from the left and upper stored modes (-1 when
// not available). The encoder's DC variants 9..11 count as DC.
constexpr int i4x4_mode_from(int a, int b) {
  if (a < 0 || b < 0) return 2;
  if (a > 8) a = 2;
  if (b > 8) b = 2;
  return a < b ? a : b;
}

// A neighbouring 4x4 block as the vector predictors see it.
struct MvNb {
  int ref;  // -2 not available, -1 intra, 0 inter with reference 0
  int x, y;  // 0 unless inter
};

// Partition shapes the predictor treats apart; the others take the median.
constexpr int kShape16x8 = 1;
constexpr int kShape8x16 = 2;

// A, B and C (D standing in for a C that is not available) of the
// partition whose first block is at (x4, y4) of the macroblock, w4 blocks
// wide. at(bx, by) gives the block at (bx, by) relative to the macroblock
// (-1..4); the macroblock's own blocks are inter blocks holding the vectors
// decided so far.
struct PmvNeighbours {
  MvNb a, b, c;
};

template <class At>
inline PmvNeighbours pmv_neighbours(const At& at, int x4, int y4, int w4) {
  PmvNeighbours n{at(x4 - 1, y4), at(x4, y4 - 1), MvNb{-2, 0, 0}};
  // Inside the macroblock's rows C is known only when it comes before the
  // partition in decoding order; right of the macroblock it is not coded yet.
  const int cx = x4 + w4, cy = y4 - 1;
  if (cy < 0 || (cx < 4 && blk_index(cx, cy) < blk_index(x4, y4))) n.c = at(cx, cy);
  if (n.c.ref == -2) n.c = at(x4 - 1, y4 - 1);
  return n;
}

// The predictor from those neighbours: the directional rules of 16x8 and
// 8x16, else the single neighbour of reference 0, else the median.
inline void pmv_from(const PmvNeighbours& n, int x4, int y4, int shape, int16_t mv[2]) {
  auto out = [mv](const MvNb& v) {
    mv[0] = static_cast<int16_t>(v.x);
    mv[1] = static_cast<int16_t>(v.y);
  };
  const MvNb &a = n.a, &b = n.b, &c = n.c;
  if (shape == kShape16x8) {
    if (y4 == 0 && b.ref == 0) return out(b);
    if (y4 != 0 && a.ref == 0) return out(a);
  } else if (shape == kShape8x16) {
    if (x4 == 0 && a.ref == 0) return out(a);
    if (x4 != 0 && c.ref == 0) return out(c);
  }
  if (b.ref == -2 && c.ref == -2 && a.ref != -2) return out(a);
  const int matches = (a.ref == 0) + (b.ref == 0) + (c.ref == 0);
  if (matches == 1) return out(a.ref == 0 ? a : (b.ref == 0 ? b : c));
  mv[0] = static_cast<int16_t>(xx_median(a.x, b.x, c.x));
  mv[1] = static_cast<int16_t>(xx_median(a.y, b.y, c.y));
}

template <class At>
inline void predict_pmv(const At& at, int x4, int y4, int w4, int shape, int16_t mv[2]) {
  pmv_from(pmv_neighbours(at, x4, y4, w4), x4, y4, shape, mv);
}

// Whether the P_Skip vector is (0, 0) whatever the predictor, from the
// blocks left of and above the macroblock's first block.
constexpr bool pskip_is_zero(const MvNb& a, const MvNb& b) {
  return a.ref == -2 || b.ref == -2 || (a.ref == 0 && a.x == 0 && a.y == 0) ||
         (b.ref == 0 && b.x == 0 && b.y == 0);
}

// The P_Skip vector and the 16x16 predictor of the macroblock.
template <class At>
inline void predict_p16x16_and_skip(const At& at, int16_t pmv[2], int16_t skip[2]) {
  predict_pmv(at, 0, 0, 4, 0, pmv);
  const bool zero = pskip_is_zero(at(-1, 0), at(0, -1));
  skip[0] = zero ? 0 : pmv[0];
  skip[1] = zero ? 0 : pmv[1];
}

}  // namespace framekit
