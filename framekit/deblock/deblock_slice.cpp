// Boundary strengths, edge QPs and the per-macroblock edge walk of the loop
// filter, on top of the edge kernels of kernels/deblock.cpp.
#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "deblock/deblock.h"
#include "kernels/kernels.h"

namespace {

using Maps = lumo_deblock_maps;
using Slice = lumo_deblock_slice;

// Offsets outside the standard's range only need to stay clear of overflow;
// every index is clamped to 0..51 afterwards.
int bounded(int offset) { return std::clamp(offset, -64, 64); }

bool is_intra(int type) { return type >= 0 && type <= LUMO_DEBLOCK_INTRA_LAST; }

int chroma_qp(int qp, int offset) {
  return lumo_chroma_qp_tab[std::clamp(qp + bounded(offset), 0, 51)];
}

struct EdgeQp {
  int luma, chroma[2];
};

// QPs of an edge between p and q: the rounded averages (the same value for
// an edge inside one macroblock), each chroma QP with its side's offsets.
EdgeQp edge_qp(int qp_p, const int32_t* off_p, int qp_q, const int32_t* off_q) {
  EdgeQp e;
  e.luma = (qp_p + qp_q + 1) >> 1;
  for (int k = 0; k < 2; k++)
    e.chroma[k] = (chroma_qp(qp_p, off_p[k]) + chroma_qp(qp_q, off_q[k]) + 1) >> 1;
  return e;
}

bool maps_ok(const Maps* m) {
  return m && m->mb_width > 0 && m->mb_height > 0 && m->mb_type && m->mb_slice && m->mb_qp && m->nz &&
         m->mv;
}

bool slice_ok(const Slice* s, const Maps* m) {
  const int mbs = m->mb_width * m->mb_height;
  return s && s->first_mb >= 0 && s->first_mb <= s->end_mb && s->end_mb <= mbs && s->idc >= 0 &&
         s->idc <= LUMO_DEBLOCK_INSIDE_SLICE;
}

bool picture_ok(const xx_picture* pic, const Maps* m) {
  return pic && pic->plane[0] && pic->plane[1] && pic->plane[2] && pic->width >= 16 * m->mb_width &&
         pic->height >= 16 * m->mb_height && pic->stride[0] >= 16 * m->mb_width &&
         pic->stride[1] >= 8 * m->mb_width;
}

// bS of one 4-line segment between luma blocks pb and qb of two inter
// macroblocks (one reference picture: only coefficients and vectors count).
int inter_strength(const Maps* m, int pb, int qb) {
  if (m->nz[pb] || m->nz[qb]) return 2;
  const int16_t* a = m->mv + 2 * static_cast<ptrdiff_t>(pb);
  const int16_t* b = m->mv + 2 * static_cast<ptrdiff_t>(qb);
  return (std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= 4) ? 1 : 0;
}

// The four bS of edge e (0..3, 0 the macroblock edge) of macroblock mb in
// direction dir (0 vertical, 1 horizontal); nb is the macroblock across a
// macroblock edge, mb itself for an inner edge.
void strengths(const Maps* m, int mb, int nb, int dir, int e, int bs[4]) {
  const int type = m->mb_type[mb];
  if (is_intra(type) || is_intra(m->mb_type[nb])) {
    bs[0] = bs[1] = bs[2] = bs[3] = e == 0 ? 4 : 3;
    return;
  }
  if (e > 0 && type == LUMO_DEBLOCK_PSKIP) {  // one vector, no coefficients inside
    bs[0] = bs[1] = bs[2] = bs[3] = 0;
    return;
  }
  const int bw = 4 * m->mb_width;
  const int mb_x = mb % m->mb_width, mb_y = mb / m->mb_width;
  const int b0 = 4 * mb_y * bw + 4 * mb_x;
  for (int i = 0; i < 4; i++) {
    const int qb = dir == 0 ? b0 + i * bw + e : b0 + e * bw + i;
    const int pb = dir == 0 ? qb - 1 : qb - bw;
    bs[i] = inter_strength(m, pb, qb);
  }
}

// Luma edge and, for even edges, the Cb and Cr edges at half the position.
void filter_edge(xx_picture* pic, const Slice* s, int mb_x, int mb_y, int dir, int e, const int bs[4],
                 const EdgeQp& q) {
  if (!(bs[0] | bs[1] | bs[2] | bs[3])) return;
  const int a = bounded(s->alpha_offset), b = bounded(s->beta_offset);
  const ptrdiff_t ls = pic->stride[0], cs = pic->stride[1];
  uint8_t* y = pic->plane[0] + 16 * mb_y * ls + 16 * mb_x;
  y += dir == 0 ? 4 * e : 4 * e * ls;
  xx_deblock_edge(y, static_cast<int>(ls), bs, q.luma + a, q.luma + b, dir, 0);
  if (e & 1) return;
  for (int k = 0; k < 2; k++) {
    uint8_t* c = pic->plane[1 + k] + 8 * mb_y * cs + 8 * mb_x;
    c += dir == 0 ? 2 * e : 2 * e * cs;
    xx_deblock_edge(c, static_cast<int>(cs), bs, q.chroma[k] + a, q.chroma[k] + b, dir, 1);
  }
}

// A neighbour across a macroblock edge takes part when it is coded in this
// picture and, when the slice keeps to itself, in the same slice.
bool usable(const Slice* s, const Maps* m, int nb) {
  const int tag = m->mb_slice[nb];
  if (tag < 0) return false;
  return s->idc != LUMO_DEBLOCK_INSIDE_SLICE || tag == s->tag;
}

void filter_mb(const Slice* s, const Maps* m, xx_picture* pic, int mb) {
  const int mb_x = mb % m->mb_width, mb_y = mb / m->mb_width;
  for (int dir = 0; dir < 2; dir++) {
    for (int e = 0; e < 4; e++) {
      int nb = mb;
      if (e == 0) {
        if (dir == 0 ? mb_x == 0 : mb_y == 0) continue;
        nb = dir == 0 ? mb - 1 : mb - m->mb_width;
        if (!usable(s, m, nb)) continue;
      }
      int bs[4];
      strengths(m, mb, nb, dir, e, bs);
      const EdgeQp q = edge_qp(m->mb_qp[nb], s->chroma_qp_offset, m->mb_qp[mb], s->chroma_qp_offset);
      filter_edge(pic, s, mb_x, mb_y, dir, e, bs, q);
    }
  }
}

}  // namespace

extern "C" {

void xx_deblock_edge(uint8_t* pix, int stride, const int bs[4], int index_a, int index_b, int dir,
                     int plane) {
  const int ia = std::clamp(index_a, 0, 51), ib = std::clamp(index_b, 0, 51);
  const int slot = 2 * (dir != 0) + (plane != 0);
  const int alpha = lumo_deblock_alpha_tab[ia], beta = lumo_deblock_beta_tab[ib];
  if (bs[0] == 4) {
    xx_deblock_intra[slot](pix, stride, alpha, beta);
    return;
  }
  int tc[4];
  for (int i = 0; i < 4; i++) {
    const int c0 = lumo_deblock_c0_tab[ia][std::clamp(bs[i], 0, 3)];
    tc[i] = plane ? c0 + 1 : c0;
  }
  xx_deblock_inter[slot](pix, stride, alpha, beta, tc);
}

int lumo_deblocking_filter_slice(const lumo_deblock_slice* s, const lumo_deblock_maps* maps,
                                 xx_picture* pic) {
  if (!maps_ok(maps) || !slice_ok(s, maps) || !picture_ok(pic, maps)) return -1;
  if (s->idc == LUMO_DEBLOCK_OFF) return 0;
  for (int mb = s->first_mb; mb < s->end_mb; mb++)
    if (maps->mb_slice[mb] == s->tag) filter_mb(s, maps, pic, mb);
  return 0;
}

int lumo_deblock_mb(const lumo_deblock_slice* s, const lumo_deblock_maps* maps, xx_picture* pic,
                    int mb) {
  if (!maps_ok(maps) || !slice_ok(s, maps) || !picture_ok(pic, maps)) return -1;
  if (mb < s->first_mb || mb >= s->end_mb || maps->mb_slice[mb] != s->tag) return -1;
  if (s->idc != LUMO_DEBLOCK_OFF) filter_mb(s, maps, pic, mb);
  return 0;
}

int lumo_deblocking_filter_slice_old(const lumo_deblock_slice* s, const lumo_deblock_maps* maps,
                                     xx_picture* pic) {
  if (!maps_ok(maps) || !slice_ok(s, maps) || !picture_ok(pic, maps)) return -1;
  for (int mb = s->first_mb; mb < s->end_mb; mb++)
    if (maps->mb_slice[mb] == s->tag) lumo_deblock_mb(s, maps, pic, mb);
  return 0;
}

int lumo_deblocking_filter_slice_edge(const lumo_deblock_slice* upper,
                                      const lumo_deblock_slice* lower,
                                      const lumo_deblock_maps* maps, xx_picture* pic) {
  if (!maps_ok(maps) || !slice_ok(upper, maps) || !slice_ok(lower, maps) || !picture_ok(pic, maps))
    return -1;
  if (lower->idc == LUMO_DEBLOCK_OFF) return 0;
  const int w = maps->mb_width;
  const int first = lower->first_mb;
  if (first >= lower->end_mb || first < w) return 0;  // empty, or at the picture's top
  const int row_end = std::min((first / w + 1) * w, lower->end_mb);
  for (int mb = first; mb < row_end; mb++) {
    const int nb = mb - w;
    if (maps->mb_slice[mb] != lower->tag || maps->mb_slice[nb] != upper->tag) continue;
    int bs[4];
    strengths(maps, mb, nb, 1, 0, bs);
    const EdgeQp q =
        edge_qp(maps->mb_qp[nb], upper->chroma_qp_offset, maps->mb_qp[mb], lower->chroma_qp_offset);
    filter_edge(pic, lower, mb % w, mb / w, 1, 0, bs, q);
  }
  return 0;
}

}  // extern "C"
