// Early P_Skip test: would the MB's residual at the P_Skip vector be
// dropped entirely by decimation (luma) and quantise to nothing (chroma)?
// The encoder's search does not run it; the coding step decides P_Skip.
#include <cstdlib>

#include "encoder/enc_internal.h"
#include "kernels/kernels.h"

using namespace framekit::enc;

namespace {

// Quadrant and MB limits at or below which inter luma is dropped, and the
// chroma AC score at or below which a component's AC is dropped.
constexpr int kQuadrantDrop = 3;
constexpr int kMbKeep = 6;
constexpr int kChromaDrop = 6;

// The reference blocks at v stay inside the picture's borders only when v
// lies in the MB's search window; anything else is not a skip candidate.
bool vector_usable(const MbState& m, Mv v) {
  return v.x >= m.mv_min_x && v.x <= m.mv_max_x && v.y >= m.mv_min_y && v.y <= m.mv_max_y;
}

void luma_pred(Ctx* c, MbState& m, Mv v) {
  const int st = c->fref.stride[0];
  const ptrdiff_t off = static_cast<ptrdiff_t>(m.py) * st + m.px;
  uint8_t* planes[4];
  planes[0] = c->fref.plane[0] + off;
  for (int k = 1; k < 4; k++) planes[k] = c->fhpel.plane[k] + off;
  lumo_mc_luma(m.pred, 16, planes, st, v.x, v.y, XX_SIZE_16x16);
}

}  // namespace

extern "C" {

int lumo_decimate_score(const int16_t* block, const uint8_t* scan, int n) {
  int16_t scanned[16];
  for (int i = 0; i < n; i++) scanned[i] = block[scan[i]];
  int level[16], run[16], last;
  const int total = lumo_run_level(scanned, level, run, &last, n);
  // The early test only asks whether the block could be dropped, so a
  // level of 2 or more ends it with the flat 9 that keeps any quadrant.
  int score = 0;
  for (int i = 0; i < total; i++) {
    if (std::abs(level[i]) > 1) return 9;
    score += decimate_run_weight(run[i]);
  }
  return score;
}

int lumo_prob_pskip(lumo_enc_context* c, Slice* s) {
  if (!c || !s) return 0;
  MbState& m = s->mb;
  if (!vector_usable(m, m.skip_mv)) return 0;
  luma_pred(c, m, m.skip_mv);
  const uint16_t* mul = lumo_quant_4x4_mul_tab[0] + 16 * m.qp;
  const uint16_t* add = lumo_quant_4x4_add_tab[1] + 16 * m.qp;
  int16_t coef[256];
  xx_sub_dct_16x16(coef, plane_at(c->fenc, 0, m.px, m.py), c->fenc.stride[0], m.pred, 16);
  int total = 0;
  for (int q = 0; q < 4; q++) {
    int score = 0;
    for (int b = 4 * q; b < 4 * q + 4; b++) {
      int16_t* blk = coef + 16 * b;
      if (xx_quant_4x4(blk, mul, add) != 0) score += lumo_decimate_score(blk, lumo_zigzag_4x4, 16);
    }
    if (score > kQuadrantDrop) return 0;
    total += score;
  }
  if (total >= kMbKeep) return 0;
  return lumo_prob_pskip_chro(c, s);
}

int lumo_prob_pskip_chro(lumo_enc_context* c, Slice* s) {
  if (!c || !s) return 0;
  MbState& m = s->mb;
  if (!vector_usable(m, m.skip_mv)) return 0;
  uint8_t* cref[3] = {nullptr, plane_at(c->fref, 1, m.px / 2, m.py / 2),
                      plane_at(c->fref, 2, m.px / 2, m.py / 2)};
  lumo_mc_chro2(m.cpred, 8, cref, c->fref.stride[1], m.skip_mv.x, m.skip_mv.y, XX_SIZE_8x8);
  const uint16_t* mul = lumo_quant_4x4_mul_tab[0] + 16 * m.cqp;
  const uint16_t* add = lumo_quant_4x4_add_tab[3] + 16 * m.cqp;
  for (int p = 0; p < 2; p++) {
    int16_t coef[64];
    xx_sub_dct_8x8(coef, plane_at(c->fenc, 1 + p, m.px / 2, m.py / 2), c->fenc.stride[1],
                   m.cpred + 64 * p, 8);
    int16_t dc[4];
    int score = 0;
    for (int b = 0; b < 4; b++) {
      int16_t* blk = coef + 16 * b;
      dc[b] = blk[0];
      blk[0] = 0;
      if (xx_quant_4x4(blk, mul, add) != 0) score += lumo_decimate_score(blk, lumo_zigzag_4x4 + 1, 15);
    }
    if (score > kChromaDrop) return 0;
    xx_dct_dc_2x2(dc);
    if (xx_quant_dc_2x2(dc, mul[0] >> 1, 2 * add[0]) != 0) return 0;
  }
  return 1;
}

int lumo_prob_pskip_(lumo_enc_context* c, Slice* s) {
  if (!c || !s) return 0;
  MbState& m = s->mb;
  if (!vector_usable(m, m.skip_mv)) return 0;
  luma_pred(c, m, m.skip_mv);
  int sads[4];
  xx_sad4_8x8_c(plane_at(c->fenc, 0, m.px, m.py), c->fenc.stride[0], m.pred, 16, sads);
  return 0;
}

}  // extern "C"
