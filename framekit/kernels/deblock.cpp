// Edge kernels of the in-loop deblocking filter (H.264 8.7.2.3, 8.7.2.4).
#include <cstdlib>

#include "common/xx_mem.h"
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

using framekit::clip3;
using framekit::clip_uint8;

inline uint8_t u8(int v) { return static_cast<uint8_t>(v); }

// across: step from q0 to q1 (1 for a vertical edge, stride for a
// horizontal one); along: step from one line to the next.
template <bool kLuma>
void inter_edge(uint8_t* pix, int across, int along, int alpha, int beta, const int* tc) {
  const int lines = kLuma ? 16 : 8;
  const int per_segment = kLuma ? 4 : 2;
  for (int i = 0; i < lines; i++) {
    const int c0 = tc[i / per_segment];
    if (kLuma ? c0 < 0 : c0 <= 0) continue;
    uint8_t* q = pix + i * along;
    const int p0 = q[-across], p1 = q[-2 * across], q0 = q[0], q1 = q[across];
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
      continue;
    int c = c0;
    if (kLuma) {
      const int p2 = q[-3 * across], q2 = q[2 * across];
      const int avg = (p0 + q0 + 1) >> 1;
      if (std::abs(p2 - p0) < beta) {
        q[-2 * across] = u8(p1 + clip3(((p2 + avg) >> 1) - p1, -c0, c0));
        c++;
      }
      if (std::abs(q2 - q0) < beta) {
        q[across] = u8(q1 + clip3(((q2 + avg) >> 1) - q1, -c0, c0));
        c++;
      }
    }
    const int delta = clip3((4 * (q0 - p0) + (p1 - q1) + 4) >> 3, -c, c);
    q[-across] = u8(clip_uint8(p0 + delta));
    q[0] = u8(clip_uint8(q0 - delta));
  }
}

void intra_luma(uint8_t* pix, int across, int along, int alpha, int beta) {
  for (int i = 0; i < 16; i++) {
    uint8_t* q = pix + i * along;
    const int p0 = q[-across], p1 = q[-2 * across], p2 = q[-3 * across], p3 = q[-4 * across];
    const int q0 = q[0], q1 = q[across], q2 = q[2 * across], q3 = q[3 * across];
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
      continue;
    const bool strong = std::abs(p0 - q0) < ((alpha >> 2) + 2);
    if (strong && std::abs(p2 - p0) < beta) {
      q[-across] = u8((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
      q[-2 * across] = u8((p2 + p1 + p0 + q0 + 2) >> 2);
      q[-3 * across] = u8((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
      q[-across] = u8((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (strong && std::abs(q2 - q0) < beta) {
      q[0] = u8((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
      q[across] = u8((p0 + q0 + q1 + q2 + 2) >> 2);
      q[2 * across] = u8((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
      q[0] = u8((2 * q1 + q0 + p1 + 2) >> 2);
    }
  }
}

void intra_chroma(uint8_t* pix, int across, int along, int alpha, int beta) {
  for (int i = 0; i < 8; i++) {
    uint8_t* q = pix + i * along;
    const int p0 = q[-across], p1 = q[-2 * across], q0 = q[0], q1 = q[across];
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
      continue;
    q[-across] = u8((2 * p1 + p0 + q1 + 2) >> 2);
    q[0] = u8((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

void inter_luma_v(uint8_t* p, int s, int a, int b, const int* tc) { inter_edge<true>(p, 1, s, a, b, tc); }
void inter_luma_h(uint8_t* p, int s, int a, int b, const int* tc) { inter_edge<true>(p, s, 1, a, b, tc); }
void inter_chro_v(uint8_t* p, int s, int a, int b, const int* tc) { inter_edge<false>(p, 1, s, a, b, tc); }
void inter_chro_h(uint8_t* p, int s, int a, int b, const int* tc) { inter_edge<false>(p, s, 1, a, b, tc); }
void intra_luma_v(uint8_t* p, int s, int a, int b) { intra_luma(p, 1, s, a, b); }
void intra_luma_h(uint8_t* p, int s, int a, int b) { intra_luma(p, s, 1, a, b); }
void intra_chro_v(uint8_t* p, int s, int a, int b) { intra_chroma(p, 1, s, a, b); }
void intra_chro_h(uint8_t* p, int s, int a, int b) { intra_chroma(p, s, 1, a, b); }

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
