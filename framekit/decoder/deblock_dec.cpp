// In-loop deblocking over a decoded picture (H.264 8.7), macroblock by
// macroblock in raster order, each with its own slice's filter settings:
// disable_deblocking_filter_idc 1 filters nothing, 2 stops at slice
// boundaries, 0 filters every edge inside the picture.
#include <algorithm>
#include <cstdlib>

#include "decoder/decoder.h"
#include "decoder/tables.h"
#include "kernels/kernels.h"

namespace {

struct EdgeQp {
  int luma, chroma[2];
};

int chroma_qp(const lumo_pps* pps, int qp, int plane) {
  const int off = plane == 0 ? pps->chroma_qp_index_offset : pps->second_chroma_qp_index_offset;
  return lumo_chroma_qp_tab[std::clamp(qp + off, 0, 51)];
}

EdgeQp average_qp(const lumo_pps* pps, int qp_p, int qp_q) {
  EdgeQp e;
  e.luma = (qp_p + qp_q + 1) >> 1;
  for (int p = 0; p < 2; p++)
    e.chroma[p] = (chroma_qp(pps, qp_p, p) + chroma_qp(pps, qp_q, p) + 1) >> 1;
  return e;
}

// One edge of 16 luma lines and its 8 chroma lines (when chroma != 0).
void filter_edge(lumo_dec_context* c, const lumo_slice* s, int mb_x, int mb_y, int dir, int edge,
                 const int bs[4], const EdgeQp& q, bool chroma) {
  if (!(bs[0] | bs[1] | bs[2] | bs[3])) return;
  const int ls = c->rec.stride[0], cs = c->rec.stride[1];
  const int ia = std::clamp(q.luma + s->alpha_offset, 0, 51);
  const int ib = std::clamp(q.luma + s->beta_offset, 0, 51);
  uint8_t* y = c->rec.plane[0] + 16 * mb_y * ls + 16 * mb_x;
  y += dir == 0 ? 4 * edge : 4 * edge * ls;
  const int alpha = lumo_deblock_alpha_tab[ia], beta = lumo_deblock_beta_tab[ib];
  if (bs[0] == 4) {
    xx_deblock_intra[dir == 0 ? 0 : 2](y, ls, alpha, beta);
  } else {
    const int tc[4] = {lumo_deblock_c0_tab[ia][bs[0]], lumo_deblock_c0_tab[ia][bs[1]],
                       lumo_deblock_c0_tab[ia][bs[2]], lumo_deblock_c0_tab[ia][bs[3]]};
    xx_deblock_inter[dir == 0 ? 0 : 2](y, ls, alpha, beta, tc);
  }
  if (!chroma) return;
  for (int p = 0; p < 2; p++) {
    const int ca = std::clamp(q.chroma[p] + s->alpha_offset, 0, 51);
    const int cb = std::clamp(q.chroma[p] + s->beta_offset, 0, 51);
    uint8_t* u = c->rec.plane[1 + p] + 8 * mb_y * cs + 8 * mb_x;
    u += dir == 0 ? 2 * edge : 2 * edge * cs;
    const int a = lumo_deblock_alpha_tab[ca], b = lumo_deblock_beta_tab[cb];
    if (bs[0] == 4) {
      xx_deblock_intra[dir == 0 ? 1 : 3](u, cs, a, b);
    } else {
      int tc[4];
      for (int i = 0; i < 4; i++) tc[i] = bs[i] ? lumo_deblock_c0_tab[ca][bs[i]] + 1 : 0;
      xx_deblock_inter[dir == 0 ? 1 : 3](u, cs, a, b, tc);
    }
  }
}

int strength(const lumo_dec_context* c, int pb, int qb) {
  if (c->nz[pb] || c->nz[qb]) return 2;
  const int16_t* a = c->mv + 2 * pb;
  const int16_t* b = c->mv + 2 * qb;
  return (std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= 4) ? 1 : 0;
}

void deblock_mb(lumo_dec_context* c, int mb_x, int mb_y) {
  const int m = mb_y * c->mb_w + mb_x;
  const lumo_slice* s = &c->slices[c->mb_slice[m]];
  if (s->deblock_mode == 1) return;
  const int type = c->mb_type[m];
  const bool intra = lumo_mb_is_intra(type);
  const int qp = c->mb_qp[m];
  const int bw = c->b_stride;
  const int b0 = 4 * mb_y * bw + 4 * mb_x;
  // Mode 2 keeps to the slice; every other mode crosses into any decoded neighbour.
  auto usable = [&](int n) {
    if (c->mb_slice[n] < 0) return false;
    return s->deblock_mode != 2 || c->mb_slice[n] == c->mb_slice[m];
  };
  for (int dir = 0; dir < 2; dir++) {
    for (int e = 0; e < 4; e++) {
      int nb = m;
      if (e == 0) {
        if (dir == 0 ? mb_x == 0 : mb_y == 0) continue;
        nb = dir == 0 ? m - 1 : m - c->mb_w;
        if (!usable(nb)) continue;
      }
      int bs[4];
      const bool nb_intra = lumo_mb_is_intra(c->mb_type[nb]);
      if (intra || nb_intra) {
        const int v = e == 0 ? 4 : 3;
        bs[0] = bs[1] = bs[2] = bs[3] = v;
      } else if (e > 0 && type == LUMO_MB_PSKIP) {
        bs[0] = bs[1] = bs[2] = bs[3] = 0;
      } else {
        for (int i = 0; i < 4; i++) {
          const int qb = dir == 0 ? b0 + i * bw + e : b0 + e * bw + i;
          const int pb = dir == 0 ? qb - 1 : qb - bw;
          bs[i] = strength(c, pb, qb);
        }
      }
      const EdgeQp q = average_qp(s->pps, c->mb_qp[nb], qp);
      filter_edge(c, s, mb_x, mb_y, dir, e, bs, q, (e & 1) == 0);
    }
  }
}

}  // namespace

extern "C" void lumo_deblock_picture(lumo_dec_context* ctx) {
  for (int y = 0; y < ctx->mb_h; y++)
    for (int x = 0; x < ctx->mb_w; x++)
      if (ctx->mb_slice[y * ctx->mb_w + x] >= 0) deblock_mb(ctx, x, y);
}
