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

struct EdgeQp {
  int luma, chroma[2];
};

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
inline int inter_strength(const Maps* m, ptrdiff_t pb, ptrdiff_t qb) {
  const int16_t* a = m->mv + 2 * pb;
  const int16_t* b = m->mv + 2 * qb;
  const int moved = (std::abs(a[0] - b[0]) >= 4) | (std::abs(a[1] - b[1]) >= 4);
  return (m->nz[pb] | m->nz[qb]) ? 2 : moved;
}

// The four bS of edge e (0..3, 0 the macroblock edge) of macroblock mb at
// (mb_x, mb_y) in direction dir (0 vertical, 1 horizontal); nb is the
// macroblock across a macroblock edge, mb itself for an inner edge.
// Returns whether any of them is non-zero.
bool strengths(const Maps* m, int mb, int mb_x, int mb_y, int nb, int dir, int e, int bs[4]) {
  const int type = m->mb_type[mb];
  if (is_intra(type) || is_intra(m->mb_type[nb])) {
    bs[0] = bs[1] = bs[2] = bs[3] = e == 0 ? 4 : 3;
    return true;
  }
  if (e > 0 && type == LUMO_DEBLOCK_PSKIP) {  // one vector, no coefficients inside
    bs[0] = bs[1] = bs[2] = bs[3] = 0;
    return false;
  }
  const ptrdiff_t bw = 4 * m->mb_width;
  const ptrdiff_t b0 = 4 * mb_y * bw + 4 * mb_x;
  // Step from one segment's block to the next, and from q's block to p's.
  const ptrdiff_t along = dir == 0 ? bw : 1, back = dir == 0 ? 1 : bw;
  const ptrdiff_t first = b0 + (dir == 0 ? e : e * bw);
  int any = 0;
  for (int i = 0; i < 4; i++) {
    const ptrdiff_t qb = first + i * along;
    bs[i] = inter_strength(m, qb - back, qb);
    any |= bs[i];
  }
  return any != 0;
}

// What every edge of a slice shares: the bounded filter offsets.
struct SliceOffsets {
  int alpha, beta, chroma[2];
};

SliceOffsets offsets_of(const Slice* s) {
  return {bounded(s->alpha_offset), bounded(s->beta_offset),
          {bounded(s->chroma_qp_offset[0]), bounded(s->chroma_qp_offset[1])}};
}

// Luma edge and, for even edges, the Cb and Cr edges at half the position.
void filter_edge(xx_picture* pic, const SliceOffsets& o, int mb_x, int mb_y, int dir, int e,
                 const int bs[4], const EdgeQp& q) {
  const ptrdiff_t ls = pic->stride[0], cs = pic->stride[1];
  uint8_t* y = pic->plane[0] + 16 * mb_y * ls + 16 * mb_x;
  y += dir == 0 ? 4 * e : 4 * e * ls;
  xx_deblock_edge(y, static_cast<int>(ls), bs, q.luma + o.alpha, q.luma + o.beta, dir, 0);
  if (e & 1) return;
  for (int k = 0; k < 2; k++) {
    uint8_t* c = pic->plane[1 + k] + 8 * mb_y * cs + 8 * mb_x;
    c += dir == 0 ? 2 * e : 2 * e * cs;
    xx_deblock_edge(c, static_cast<int>(cs), bs, q.chroma[k] + o.alpha, q.chroma[k] + o.beta, dir, 1);
  }
}

// A neighbour across a macroblock edge takes part when it is coded in this
// picture and, when the slice keeps to itself, in the same slice.
bool usable(const Slice* s, const Maps* m, int nb) {
  const int tag = m->mb_slice[nb];
  if (tag < 0) return false;
  return s->idc != LUMO_DEBLOCK_INSIDE_SLICE || tag == s->tag;
}

// QPs of an edge between p and q: the rounded averages, each chroma QP with
// its side's offset (already bounded).
EdgeQp edge_qp_bounded(int qp_p, const int* off_p, int qp_q, const int* off_q) {
  EdgeQp e;
  e.luma = (qp_p + qp_q + 1) >> 1;
  for (int k = 0; k < 2; k++)
    e.chroma[k] = (lumo_chroma_qp_tab[std::clamp(qp_p + off_p[k], 0, 51)] +
                   lumo_chroma_qp_tab[std::clamp(qp_q + off_q[k], 0, 51)] + 1) >>
                  1;
  return e;
}

void filter_mb(const Slice* s, const SliceOffsets& o, const Maps* m, xx_picture* pic, int mb, int mb_x,
               int mb_y) {
  const int qp = m->mb_qp[mb];
  // Inner edges average the macroblock's QPs with themselves.
  const EdgeQp inner = edge_qp_bounded(qp, o.chroma, qp, o.chroma);
  for (int dir = 0; dir < 2; dir++) {
    for (int e = 0; e < 4; e++) {
      int nb = mb;
      if (e == 0) {
        if (dir == 0 ? mb_x == 0 : mb_y == 0) continue;
        nb = dir == 0 ? mb - 1 : mb - m->mb_width;
        if (!usable(s, m, nb)) continue;
      }
      int bs[4];
      if (!strengths(m, mb, mb_x, mb_y, nb, dir, e, bs)) continue;
      const EdgeQp q = e == 0 ? edge_qp_bounded(m->mb_qp[nb], o.chroma, qp, o.chroma) : inner;
      filter_edge(pic, o, mb_x, mb_y, dir, e, bs, q);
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
  const SliceOffsets o = offsets_of(s);
  const int w = maps->mb_width;
  int mb_x = s->first_mb % w, mb_y = s->first_mb / w;
  for (int mb = s->first_mb; mb < s->end_mb; mb++) {
    if (maps->mb_slice[mb] == s->tag) filter_mb(s, o, maps, pic, mb, mb_x, mb_y);
    if (++mb_x == w) {
      mb_x = 0;
      mb_y++;
    }
  }
  return 0;
}

int lumo_deblock_mb(const lumo_deblock_slice* s, const lumo_deblock_maps* maps, xx_picture* pic,
                    int mb) {
  if (!maps_ok(maps) || !slice_ok(s, maps) || !picture_ok(pic, maps)) return -1;
  if (mb < s->first_mb || mb >= s->end_mb || maps->mb_slice[mb] != s->tag) return -1;
  if (s->idc != LUMO_DEBLOCK_OFF)
    filter_mb(s, offsets_of(s), maps, pic, mb, mb % maps->mb_width, mb / maps->mb_width);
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
  const SliceOffsets up = offsets_of(upper), low = offsets_of(lower);
  for (int mb = first; mb < row_end; mb++) {
    const int nb = mb - w;
    if (maps->mb_slice[mb] != lower->tag || maps->mb_slice[nb] != upper->tag) continue;
    int bs[4];
    if (!strengths(maps, mb, mb % w, mb / w, nb, 1, 0, bs)) continue;
    const EdgeQp q =
        edge_qp_bounded(maps->mb_qp[nb], up.chroma, maps->mb_qp[mb], low.chroma);
    filter_edge(pic, low, mb % w, mb / w, 1, 0, bs, q);
  }
  return 0;
}

}  // extern "C"
