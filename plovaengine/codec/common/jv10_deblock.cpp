/*
 * Smooths the luma edges of 4x4 blocks in place, one macroblock at a time. CalculateBSV2 grades
 * each block edge of a macroblock from 0 to 4, and the frame loops walk the picture in raster
 * order, handing each macroblock its own QP, those of its left and upper neighbours and, for inter
 * ones, its strengths. The macroblock routines turn these into thresholds and clip limits for the
 * line filters. The _new routines visit the same edges in the same order with the same arithmetic
 * as the plain ones, through separate code for vertical and horizontal edges. Filtering overlaps
 * between edges, so the order of edges and macroblocks shapes the result.
 */
#include "jv10_deblock.h"

#include <cstdlib>

#include "jv10_clip.h"
#include "jv10_tables.h"

namespace jv10 {
namespace {

// One line across an edge: p[-k * step] is p(k-1), p[k * step] is q(k).
inline void FilterLineNormal(uint8_t* p, int step, int alpha, int beta, int t0) {
  // All six samples are read before any is written, so every formula below works on unfiltered
  // values of this line.
  const int p0 = p[-step], p1 = p[-2 * step], p2 = p[-3 * step];
  const int q0 = p[0], q1 = p[step], q2 = p[2 * step];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  const bool ap = std::abs(p2 - p0) < beta;
  const bool aq = std::abs(q2 - q0) < beta;
  // Each side that is flat up to its third sample widens the limit by one. With p all 60, q all
  // 68, t0 = 1 and thresholds that pass, t is 3 and delta is (16 - 8 + 2) >> 2 = 2, so p0 becomes
  // 62 and q0 becomes 66.
  const int t = t0 + ap + aq;
  const int delta = Clip3(-t, t, (2 * (q0 - p0) + (p1 - q1) + 2) >> 2);
  p[-step] = Clip255(p0 + delta);
  p[0] = Clip255(q0 - delta);
  // The second sample moves by at most t0, not t. In the same example the correction (120 - 180 +
  // 68 + 2) >> 2 = 2 is cut to 1, giving p1 = 61, and q1 becomes 67 likewise.
  if (ap) p[-2 * step] = Clip255(p1 + Clip3(-t0, t0, (2 * p2 - 3 * p1 + q0 + 2) >> 2));
  if (aq) p[step] = Clip255(q1 + Clip3(-t0, t0, (2 * q2 - 3 * q1 + p0 + 2) >> 2));
}

inline void FilterLineStrong(uint8_t* p, int step, int alpha, int beta) {
  const int p0 = p[-step], p1 = p[-2 * step], p2 = p[-3 * step];
  const int q0 = p[0], q1 = p[step], q2 = p[2 * step];
  if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta) return;
  // The weights in each formula add up to 4, so results stay within the range of their inputs and
  // need no clipping. A flat side has two samples rewritten, a side with detail only the one at
  // the edge. For p all 60 and q all 68, p1 and p0 become 62, q0 and q1 become 66.
  if (std::abs(p2 - p0) < beta) {
    p[-step] = static_cast<uint8_t>((p1 + 2 * p0 + q0 + 2) >> 2);
    p[-2 * step] = static_cast<uint8_t>((2 * p1 + p0 + q0 + 2) >> 2);
  } else {
    p[-step] = static_cast<uint8_t>((2 * p1 + p0 + q0 + 2) >> 2);
  }
  if (std::abs(q2 - q0) < beta) {
    p[0] = static_cast<uint8_t>((q1 + 2 * q0 + p0 + 2) >> 2);
    p[step] = static_cast<uint8_t>((2 * q1 + p0 + q0 + 2) >> 2);
  } else {
    p[0] = static_cast<uint8_t>((2 * q1 + q0 + p0 + 2) >> 2);
  }
}

// An edge of `lines` lines starting at edge, lines advancing by `along`,
// samples across the edge by `across`.
void FilterEdge(uint8_t* edge, int along, int across, int lines, int qp, int t0) {
  const int alpha = DEC_ALPHA_TABLE[qp], beta = DEC_BETA_TABLE[qp];
  // With either threshold at zero the line test would reject every line anyway, since no absolute
  // difference is below zero; this saves the loop.
  if (alpha == 0 || beta == 0) return;
  for (int i = 0; i < lines; ++i) FilterLineNormal(edge + i * along, across, alpha, beta, t0);
}

void FilterEdge_BS4(uint8_t* edge, int along, int across, int qp) {
  const int alpha = DEC_ALPHA_TABLE[qp], beta = DEC_BETA_TABLE[qp];
  if (alpha == 0 || beta == 0) return;
  for (int i = 0; i < 16; ++i) FilterLineStrong(edge + i * along, across, alpha, beta);
}

// Segments of an edge by strength; vertical: the edge at column c of the
// strength grid, else the edge at row r.
void FilterEdgeBySegments(uint8_t* edge, int along, int across, int qp, const uint8_t* strengths,
                          int sstep) {
  // Each strength covers four lines. sstep is the distance between strengths in the 4x4 grid: 4
  // walks down a column, 1 walks along a row.
  for (int seg = 0; seg < 4; ++seg) {
    const int s = strengths[seg * sstep];
    if (s == 0) continue;
    const int row = s > 2 ? 2 : s;  // inner edges of inter macroblocks carry 1 or 2
    // The clip table has 52 entries per strength, indexed by QP within the row: strength 2 at QP
    // 30 reads entry 134. A QP above 51 would run into the next row.
    FilterEdge(edge + seg * 4 * along, along, across, 4, qp, DEC_CLIP_TBL_INTER[52 * row + qp]);
  }
}

// Vertical edge: each line is a row and the samples across it are
// adjacent, so the step is a constant. Flattened so the line filters are
// inlined with it.
template <bool kStrong>
[[gnu::flatten]] void VEdge(uint8_t* q0, int stride, int lines, int alpha, int beta, int t0) {
  for (int i = 0; i < lines; ++i) {
    if constexpr (kStrong) FilterLineStrong(q0 + i * stride, 1, alpha, beta);
    else FilterLineNormal(q0 + i * stride, 1, alpha, beta, t0);
  }
}

// Horizontal edge: each line is a column, a fixed number of them.
template <bool kStrong, int kLines>
[[gnu::flatten]] void HEdge(uint8_t* q0, int stride, int alpha, int beta, int t0) {
  for (int x = 0; x < kLines; ++x) {
    if constexpr (kStrong) FilterLineStrong(q0 + x, stride, alpha, beta);
    else FilterLineNormal(q0 + x, stride, alpha, beta, t0);
  }
}

// Segments of an inter macroblock's edge by strength (1 or 2 on inner
// edges, up to 3 on macroblock edges that are not strong), through the
// edge-direction filters.
template <bool kVertical>
void EdgeSegments_new(uint8_t* edge, int stride, int qp, const uint8_t* strengths, int sstep) {
  for (int seg = 0; seg < 4; ++seg) {
    const int s = strengths[seg * sstep];
    if (s == 0) continue;
    const int row = s > 2 ? 2 : s;
    const int t0 = DEC_CLIP_TBL_INTER[52 * row + qp];
    // Segments of a vertical edge lie four rows apart, those of a horizontal edge four columns
    // apart.
    if constexpr (kVertical) FilterVEdge(edge + seg * 4 * stride, stride, 4, qp, t0, false);
    else FilterHEdge(edge + seg * 4, stride, 4, qp, t0, false);
  }
}

}  // namespace

void deblockMB_Intra(uint8_t* luma, int stride, int qp, int qpLeft, int qpTop) {
  // One limit serves all inner edges, as an intra macroblock needs no strength grid.
  const int t0 = DEC_CLIP_TBL_INTRA[qp];
  // Inner edges come first, vertical before horizontal, and the outer left and top edges last. The
  // edge at column 4 can change columns 2 to 5, and the outer left edge then reads columns 0 to 2,
  // so swapping them would change the output.
  for (int x = 4; x < 16; x += 4) FilterEdge(luma + x, stride, 1, 16, qp, t0);
  for (int y = 4; y < 16; y += 4) FilterEdge(luma + y * stride, 1, stride, 16, qp, t0);
  // A negative neighbour QP means there is no neighbour, and the edge is skipped. Otherwise the
  // two QPs are averaged rounding down, so 28 and 31 give 29. Filtering here also rewrites up to
  // two columns of the left macroblock.
  if (qpLeft >= 0) FilterEdge_BS4(luma, stride, 1, (qp + qpLeft) >> 1);
  if (qpTop >= 0) FilterEdge_BS4(luma, 1, stride, (qp + qpTop) >> 1);
}

void deblockMB_Inter(uint8_t* luma, int stride, int qp, int qpLeft, int qpTop, const MbStrength& bs) {
  // Vertical edge at column c: segments are rows 0..3 of bs.left[row * 4 + c].
  for (int c = 1; c < 4; ++c) FilterEdgeBySegments(luma + 4 * c, stride, 1, qp, bs.left + c, 4);
  for (int r = 1; r < 4; ++r) FilterEdgeBySegments(luma + 4 * r * stride, 1, stride, qp, bs.top + 4 * r, 1);
  if (qpLeft >= 0) {
    const int q = (qp + qpLeft) >> 1;
    // Looking at the first strength is enough: CalculateBSV2 gives an outer edge strength 4 on all
    // four segments or on none.
    if (bs.left[0] == 4) FilterEdge_BS4(luma, stride, 1, q);
    else FilterEdgeBySegments(luma, stride, 1, q, bs.left, 4);
  }
  if (qpTop >= 0) {
    const int q = (qp + qpTop) >> 1;
    if (bs.top[0] == 4) FilterEdge_BS4(luma, 1, stride, q);
    else FilterEdgeBySegments(luma, 1, stride, q, bs.top, 1);
  }
}

void FilterVEdge(uint8_t* q0, int stride, int lines, int qp, int t0, bool strong) {
  const int alpha = DEC_ALPHA_TABLE[qp], beta = DEC_BETA_TABLE[qp];
  if (alpha == 0 || beta == 0) return;
  if (strong) VEdge<true>(q0, stride, lines, alpha, beta, t0);
  else VEdge<false>(q0, stride, lines, alpha, beta, t0);
}

void FilterHEdge(uint8_t* q0, int stride, int lines, int qp, int t0, bool strong) {
  const int alpha = DEC_ALPHA_TABLE[qp], beta = DEC_BETA_TABLE[qp];
  if (alpha == 0 || beta == 0) return;
  // Only two lengths exist here: anything other than 16 is filtered as 4 columns, so callers must
  // pass one or the other.
  if (lines == 16) {
    if (strong) HEdge<true, 16>(q0, stride, alpha, beta, t0);
    else HEdge<false, 16>(q0, stride, alpha, beta, t0);
  } else {
    if (strong) HEdge<true, 4>(q0, stride, alpha, beta, t0);
    else HEdge<false, 4>(q0, stride, alpha, beta, t0);
  }
}

void deblockMB_Intra_new(uint8_t* luma, int stride, int qp, int qpLeft, int qpTop) {
  const int t0 = DEC_CLIP_TBL_INTRA[qp];
  for (int x = 4; x < 16; x += 4) FilterVEdge(luma + x, stride, 16, qp, t0, false);
  for (int y = 4; y < 16; y += 4) FilterHEdge(luma + y * stride, stride, 16, qp, t0, false);
  // The strong filter takes no clip limit, so the 0 passed for t0 has no effect.
  if (qpLeft >= 0) FilterVEdge(luma, stride, 16, (qp + qpLeft) >> 1, 0, true);
  if (qpTop >= 0) FilterHEdge(luma, stride, 16, (qp + qpTop) >> 1, 0, true);
}

void deblockMB_Inter_new(uint8_t* luma, int stride, int qp, int qpLeft, int qpTop, const MbStrength& bs) {
  for (int c = 1; c < 4; ++c) EdgeSegments_new<true>(luma + 4 * c, stride, qp, bs.left + c, 4);
  for (int r = 1; r < 4; ++r) EdgeSegments_new<false>(luma + 4 * r * stride, stride, qp, bs.top + 4 * r, 1);
  if (qpLeft >= 0) {
    const int q = (qp + qpLeft) >> 1;
    // As in deblockMB_Inter, strength 4 switches the whole outer edge to the strong filter;
    // otherwise each segment uses its own strength with the averaged QP.
    if (bs.left[0] == 4) FilterVEdge(luma, stride, 16, q, 0, true);
    else EdgeSegments_new<true>(luma, stride, q, bs.left, 4);
  }
  if (qpTop >= 0) {
    const int q = (qp + qpTop) >> 1;
    if (bs.top[0] == 4) FilterHEdge(luma, stride, 16, q, 0, true);
    else EdgeSegments_new<false>(luma, stride, q, bs.top, 1);
  }
}

void CalculateBSV2(const MbEdgeInfo& cur, const MbEdgeInfo* top, const MbEdgeInfo* left,
                   MbStrength* bs) {
  auto strength = [](uint8_t na, const Mv& a, uint8_t nb, const Mv& b) -> uint8_t {
    // A nonzero count on either side outranks motion. Without one, a vector difference of 4 or
    // more in x or y gives 1: x of 5 against 1 is filtered, 5 against 2 is not.
    if (na > 0 || nb > 0) return 2;
    if (std::abs(a.x - b.x) > 3 || std::abs(a.y - b.y) > 3) return 1;
    return 0;
  };
  // Stands in for a neighbour that does not exist, so there is no null pointer to read; the loop
  // at the end replaces those strengths with 0.
  static const Mv kZero{0, 0};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const int i = r * 4 + c;
      if (cur.intra) {
        // The 3 marks inner edges of an intra macroblock, leaving 4 to the outer ones.
        bs->top[i] = r == 0 ? 4 : 3;
        bs->left[i] = c == 0 ? 4 : 3;
        continue;
      }
      // Above: inside the macroblock, or the bottom row of the one above.
      if (r > 0) bs->top[i] = strength(cur.nnz[i], cur.mv[i], cur.nnz[i - 4], cur.mv[i - 4]);
      else if (top) bs->top[i] = strength(cur.nnz[i], cur.mv[i], top->nnz[12 + c], top->mv[12 + c]);
      else bs->top[i] = strength(cur.nnz[i], cur.mv[i], 0, kZero);
      // The block to the left is i - 1, or, in the first column, the last block of the same row in
      // the left macroblock.
      if (c > 0) bs->left[i] = strength(cur.nnz[i], cur.mv[i], cur.nnz[i - 1], cur.mv[i - 1]);
      else if (left) bs->left[i] = strength(cur.nnz[i], cur.mv[i], left->nnz[r * 4 + 3], left->mv[r * 4 + 3]);
      else bs->left[i] = strength(cur.nnz[i], cur.mv[i], 0, kZero);
    }
  }
  // Settles the outer edges once the grid is filled: 0 where there is no neighbour, 4 where the
  // neighbour is intra, even if this macroblock is not. This has to come last because it overrides
  // the values computed above.
  for (int k = 0; k < 4; ++k) {
    bs->top[k] = !top ? 0 : top->intra ? 4 : bs->top[k];
    bs->left[k * 4] = !left ? 0 : left->intra ? 4 : bs->left[k * 4];
  }
}

void DeblockFrameIntraV2(DeblockIntraFn intraFn, uint8_t* luma, int stride, int mbWidth,
                         int mbHeight, const uint8_t* qp) {
  for (int my = 0; my < mbHeight; ++my)
    for (int mx = 0; mx < mbWidth; ++mx) {
      const int i = my * mbWidth + mx;
      // With mbWidth 11, the macroblock at mx 2, my 1 is index 13; its left neighbour is 12 and
      // the one above is 2. Raster order means both have had their own edges filtered before this
      // one touches their samples.
      intraFn(luma + my * 16 * stride + mx * 16, stride, qp[i], mx > 0 ? qp[i - 1] : -1,
              my > 0 ? qp[i - mbWidth] : -1);
    }
}

void DeblockFrameInterV2(DeblockIntraFn intraFn, DeblockInterFn interFn, uint8_t* luma,
                         int stride, int mbWidth, int mbHeight, const uint8_t* qp,
                         const uint8_t* intra, const MbStrength* bs) {
  for (int my = 0; my < mbHeight; ++my)
    for (int mx = 0; mx < mbWidth; ++mx) {
      const int i = my * mbWidth + mx;
      uint8_t* p = luma + my * 16 * stride + mx * 16;
      const int ql = mx > 0 ? qp[i - 1] : -1, qt = my > 0 ? qp[i - mbWidth] : -1;
      // The strengths of an intra macroblock are not passed on, so its entry in bs has no
      // influence here.
      if (intra[i]) intraFn(p, stride, qp[i], ql, qt);
      else interFn(p, stride, qp[i], ql, qt, bs[i]);
    }
}

}  // namespace jv10
