// Edge kernels of the in-loop deblocking filter (H.264 8.7.2.3, 8.7.2.4).
#include <algorithm>
#include <cstddef>
#include <cstdint>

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

// Written with min and max so that the loops below stay free of branches.
inline int absi(int v) { return std::max(v, -v); }
inline int clampi(int v, int low, int high) { return std::min(std::max(v, low), high); }
inline int pixel(int v) { return std::min(std::max(v, 0), 255); }

// The kernels gather the lines across an edge into local rows (one row per
// sample position p2 .. q2), filter every line without branches, choosing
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
    for (int i = 0; i < kLines; i++) row[i] = src[i * along];
  }
  void store(int k, const uint8_t* row) const {
    uint8_t* dst = pix + k * across;
    for (int i = 0; i < kLines; i++) dst[i * along] = row[i];
  }
};

// Inter edges (bS 1-3): tc[s] is tC0 of 4-line segment s (luma; -1 skips
// it) or tC0 + 1 of 2-line segment s (chroma; 0 or less skips it).
template <bool kLuma, bool kVertical>
void inter_edge(uint8_t* pix, int stride, int alpha, int beta, const int* tc) {
  constexpr int kLines = kLuma ? 16 : 8;
  constexpr int kPerSegment = kLuma ? 4 : 2;
  const Edge<kLines, kVertical> edge(pix, stride);
  uint8_t p2[kLines], p1[kLines], p0[kLines], q0[kLines], q1[kLines], q2[kLines];
  int limit[kLines];
  for (int i = 0; i < kLines; i++) limit[i] = tc[i / kPerSegment];
  edge.load(-2, p1);
  edge.load(-1, p0);
  edge.load(0, q0);
  edge.load(1, q1);
  if (kLuma) {
    edge.load(-3, p2);
    edge.load(2, q2);
  }
  for (int i = 0; i < kLines; i++) {
    const int vp1 = p1[i], vp0 = p0[i], vq0 = q0[i], vq1 = q1[i];
    const int c0 = limit[i];
    // All-ones masks rather than conditions: no branches in the loop.
    const int on = -static_cast<int>((kLuma ? c0 >= 0 : c0 > 0) & (absi(vp0 - vq0) < alpha) &
                                     (absi(vp1 - vp0) < beta) & (absi(vq1 - vq0) < beta));
    int c = c0;
    if (kLuma) {
      const int vp2 = p2[i], vq2 = q2[i];
      const int avg = (vp0 + vq0 + 1) >> 1;
      const int ap = absi(vp2 - vp0) < beta, aq = absi(vq2 - vq0) < beta;
      const int dp1 = clampi(((vp2 + avg) >> 1) - vp1, -c0, c0) & -ap & on;
      const int dq1 = clampi(((vq2 + avg) >> 1) - vq1, -c0, c0) & -aq & on;
      p1[i] = static_cast<uint8_t>(vp1 + dp1);
      q1[i] = static_cast<uint8_t>(vq1 + dq1);
      c += ap + aq;
    }
    const int delta = clampi((4 * (vq0 - vp0) + (vp1 - vq1) + 4) >> 3, -c, c) & on;
    p0[i] = static_cast<uint8_t>(pixel(vp0 + delta));
    q0[i] = static_cast<uint8_t>(pixel(vq0 - delta));
  }
  if (kLuma) edge.store(-2, p1);
  edge.store(-1, p0);
  edge.store(0, q0);
  if (kLuma) edge.store(1, q1);
}

// Intra edges (bS 4), luma: the strong filter where the step is small.
template <bool kVertical>
void intra_luma(uint8_t* pix, int stride, int alpha, int beta) {
  constexpr int kLines = 16;
  const Edge<kLines, kVertical> edge(pix, stride);
  uint8_t p[4][kLines], q[4][kLines];
  for (int k = 0; k < 4; k++) {
    edge.load(-1 - k, p[k]);
    edge.load(k, q[k]);
  }
  uint8_t np[3][kLines], nq[3][kLines];
  for (int i = 0; i < kLines; i++) {
    const int p0 = p[0][i], p1 = p[1][i], p2 = p[2][i], p3 = p[3][i];
    const int q0 = q[0][i], q1 = q[1][i], q2 = q[2][i], q3 = q[3][i];
    const bool on = (absi(p0 - q0) < alpha) & (absi(p1 - p0) < beta) & (absi(q1 - q0) < beta);
    const bool small = absi(p0 - q0) < ((alpha >> 2) + 2);
    const bool sp = on & small & (absi(p2 - p0) < beta);
    const bool sq = on & small & (absi(q2 - q0) < beta);
    const int weak_p0 = (2 * p1 + p0 + q1 + 2) >> 2;
    const int weak_q0 = (2 * q1 + q0 + p1 + 2) >> 2;
    const int strong_p0 = (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3;
    const int strong_q0 = (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3;
    const int fp0 = on ? weak_p0 : p0, fq0 = on ? weak_q0 : q0;
    const int sp1 = (p2 + p1 + p0 + q0 + 2) >> 2, sp2 = (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3;
    const int sq1 = (p0 + q0 + q1 + q2 + 2) >> 2, sq2 = (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3;
    np[0][i] = static_cast<uint8_t>(sp ? strong_p0 : fp0);
    np[1][i] = static_cast<uint8_t>(sp ? sp1 : p1);
    np[2][i] = static_cast<uint8_t>(sp ? sp2 : p2);
    nq[0][i] = static_cast<uint8_t>(sq ? strong_q0 : fq0);
    nq[1][i] = static_cast<uint8_t>(sq ? sq1 : q1);
    nq[2][i] = static_cast<uint8_t>(sq ? sq2 : q2);
  }
  for (int k = 0; k < 3; k++) {
    edge.store(-1 - k, np[k]);
    edge.store(k, nq[k]);
  }
}

template <bool kVertical>
void intra_chroma(uint8_t* pix, int stride, int alpha, int beta) {
  constexpr int kLines = 8;
  const Edge<kLines, kVertical> edge(pix, stride);
  uint8_t p1[kLines], p0[kLines], q0[kLines], q1[kLines];
  edge.load(-2, p1);
  edge.load(-1, p0);
  edge.load(0, q0);
  edge.load(1, q1);
  for (int i = 0; i < kLines; i++) {
    const int vp1 = p1[i], vp0 = p0[i], vq0 = q0[i], vq1 = q1[i];
    const bool on = (absi(vp0 - vq0) < alpha) & (absi(vp1 - vp0) < beta) & (absi(vq1 - vq0) < beta);
    p0[i] = static_cast<uint8_t>(on ? (2 * vp1 + vp0 + vq1 + 2) >> 2 : vp0);
    q0[i] = static_cast<uint8_t>(on ? (2 * vq1 + vq0 + vp1 + 2) >> 2 : vq0);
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
