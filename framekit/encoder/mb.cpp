// Mode decision, prediction, transform and quantisation with in-place
// reconstruction, coefficient decimation and the P_Skip decision.
#include <cstdlib>
#include <cstring>

#include "common/mb_predict.h"
#include "common/xx_mem.h"
#include "encoder/enc_internal.h"
#include "encoder/me_search.h"
#include "kernels/kernels.h"

namespace framekit::enc {

namespace {

// Length in bits of the unsigned Exp-Golomb code for n, which must not be negative: k ends as the
// index of the top bit of n + 1. For n = 0 that gives 1 bit, for n = 6 (n + 1 = 7, k = 2) 5 bits,
// for n = 7 (k = 3) 7 bits.
int ue_len(int n) {
  int k = 0;
  while ((static_cast<unsigned>(n) + 1) >> (k + 1)) k++;
  return 2 * k + 1;
}

// Predictor slots by availability (left, top): index 3 both, 1 left, 2 top, 0 none.
struct Cands {
  // The first n entries of slot are candidates; the rest are zero filler that still looks like a
  // slot number, so loops must stop at n.
  int n;
  int slot[4];
};
constexpr Cands kCand16[4] = {{1, {XX_PRED16_DC_128}},
                              {2, {XX_PRED16_DC_LEFT, XX_PRED16_H}},
                              {2, {XX_PRED16_DC_TOP, XX_PRED16_V}},
                              {4, {XX_PRED16_V, XX_PRED16_H, XX_PRED16_DC, XX_PRED16_PLANE}}};
constexpr Cands kCandC[4] = {{1, {XX_PREDC_DC_128}},
                             {2, {XX_PREDC_DC_LEFT, XX_PREDC_H}},
                             {2, {XX_PREDC_DC_TOP, XX_PREDC_V}},
                             {4, {XX_PREDC_V, XX_PREDC_H, XX_PREDC_DC, XX_PREDC_PLANE}}};

// m.top is false in the first row of a slice, so a macroblock there gets no top candidates even
// when the picture has a row above it.
int avail_index(const MbState& m) { return (m.left ? 1 : 0) + (m.top ? 2 : 0); }

// Gives the Intra16x16 choice a matching chroma slot, so that its cost can include chroma mode
// bits before lumo_me_ichro has picked the real one.
int chroma_of_16(int slot) {
  switch (slot) {
    case XX_PRED16_V: return XX_PREDC_V;
    case XX_PRED16_H: return XX_PREDC_H;
    case XX_PRED16_DC: return XX_PREDC_DC;
    case XX_PRED16_PLANE: return XX_PREDC_PLANE;
    case XX_PRED16_DC_LEFT: return XX_PREDC_DC_LEFT;
    case XX_PRED16_DC_TOP: return XX_PREDC_DC_TOP;
    default: return XX_PREDC_DC_128;
  }
}

// Picks the Intra16x16 slot by SAD plus lambda-weighted mode bits. The source is passed as the
// neighbour pointer too: fenc is reconstructed in place, so the samples left of and above this
// macroblock are already reconstruction while the macroblock itself is still source.
int lumo_me_i16x16(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  const uint8_t* src = plane_at(c->fenc, 0, m.px, m.py);
  const int st = c->fenc.stride[0];
  const Cands& cd = kCand16[avail_index(m)];
  int best = kUnset, slot = cd.slot[0];
  for (int i = 0; i < cd.n; i++) {
    const int v = xx_predict_sad_16x16[cd.slot[i]](src, st, src, st) + m.lambda * ue_len(cd.slot[i] & 3);
    // The strict comparison keeps the earlier entry of the candidate list on a tie.
    if (v < best) best = v, slot = cd.slot[i];
  }
  m.i16_slot = slot;
  m.chroma_slot = chroma_of_16(slot);
  // The last term prices the macroblock type: 5 bits when the low two bits of slot are 0 (value
  // 6), 7 bits for values 7 to 9.
  m.i16_cost = best + m.lambda * (ue_len(m.chroma_slot & 3) + ue_len(6 + (slot & 3)));
  return m.i16_cost;
}

// One mode serves both chroma components, so their SADs are added; mode bits are not counted. It
// replaces the provisional chroma_slot and has to run before the macroblock is encoded, while fenc
// still holds its chroma source.
int lumo_me_ichro(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  const int st = c->fenc.stride[1];
  const uint8_t* u = plane_at(c->fenc, 1, m.px / 2, m.py / 2);
  const uint8_t* v = plane_at(c->fenc, 2, m.px / 2, m.py / 2);
  const Cands& cd = kCandC[avail_index(m)];
  int best = kUnset;
  for (int i = 0; i < cd.n; i++) {
    const int k = cd.slot[i];
    const int cst = xx_predict_sad_chro[k](u, st, u, st) + xx_predict_sad_chro[k](v, st, v, st);
    if (cst < best) best = cst, m.chroma_slot = k;
  }
  return best;
}

// The clamp is applied to the coefficients that are later dequantised as well as stored, so the
// reconstruction uses the same levels that are written to the stream.
void clamp_levels(int16_t* c, int n) {
  for (int i = 0; i < n; i++) c[i] = static_cast<int16_t>(clip3(c[i], -kMaxLevel, kMaxLevel));
}

// No level exceeds the sum of their magnitudes the quantiser returns.
void clamp_if_needed(int16_t* c, int n, int sum) {
  if (sum > kMaxLevel) clamp_levels(c, n);
}

bool any(const int16_t* v, int n) {
  for (int i = 0; i < n; i++)
    if (v[i]) return true;
  return false;
}

// Chroma residual of both components against m.cpred; reconstructs into fenc.
void lumo_encode_8x8_chro(Ctx* c, Slice* s, bool inter) {
  // Each component passes through transform, quantisation, optional decimation and reconstruction
  // before the next one starts. m.cpred must already hold the prediction, Cb in the first 64 bytes
  // and Cr in the next 64.
  MbState& m = s->mb;
  const int st = c->fenc.stride[1];
  const uint16_t* mul = lumo_quant_4x4_mul_tab[0] + 16 * m.cqp;
  const uint16_t* add = lumo_quant_4x4_add_tab[inter ? 3 : 2] + 16 * m.cqp;
  const uint16_t* deq = lumo_dequant_4x4_mul_tab[0];
  bool ac_any = false, dc_any = false;
  for (int p = 0; p < 2; p++) {
    uint8_t* dst = plane_at(c->fenc, 1 + p, m.px / 2, m.py / 2);
    const uint8_t* pred = m.cpred + 64 * p;
    int16_t* coef = m.ccoef[p];
    // The source is read from dst, the same place the reconstruction goes to, so this must come
    // before anything is written there.
    xx_sub_dct_8x8(coef, dst, st, pred, 8);
    int16_t dc[4];
    int score = 0;
    bool comp_ac = false;
    for (int b = 0; b < 4; b++) {
      int16_t* blk = coef + 16 * b;
      // The DC is taken out and zeroed before quantisation, so sum covers the AC coefficients
      // alone and the four DCs can go through their own 2x2 transform.
      dc[b] = blk[0];
      blk[0] = 0;
      const int sum = xx_quant_4x4(blk, mul, add);
      int16_t* lv = m.cac[4 * p + b];
      if (sum == 0) {
        // The level array still holds the previous macroblock's values, so an empty block has to
        // be cleared explicitly.
        std::memset(lv, 0, sizeof(m.cac[0]));
        continue;
      }
      clamp_if_needed(blk, 16, sum);
      for (int i = 0; i < 15; i++) lv[i] = blk[lumo_zigzag_4x4[i + 1]];
      comp_ac = true;
      // One score is shared by the four blocks of the component, since the decision to drop its AC
      // levels is made for all four together. Intra residuals are not decimated.
      if (inter) {
        int level[15], run[15], last;
        lumo_run_level_score(lv, level, run, &last, &score, 15);
      }
    }
    // A cheap scatter of small levels costs more bits than it is worth. Both copies are cleared:
    // coef feeds the inverse transform and m.cac the entropy coder, and they must agree. The DC
    // levels survive.
    if (inter && comp_ac && score <= 6) {
      comp_ac = false;
      for (int b = 0; b < 4; b++) {
        std::memset(coef + 16 * b, 0, 16 * sizeof(int16_t));
        std::memset(m.cac[4 * p + b], 0, sizeof(m.cac[0]));
      }
    }
    xx_dct_dc_2x2(dc);
    // The DC has been through a second transform with its own gain, so it is quantised with half
    // the multiplier and twice the rounding offset of position 0.
    xx_quant_dc_2x2(dc, mul[0] >> 1, 2 * add[0]);
    clamp_levels(dc, 4);
    // Stored order is (0, 2, 1, 3) of the coded order.
    m.cdc[p][0] = dc[0];
    m.cdc[p][1] = dc[2];
    m.cdc[p][2] = dc[1];
    m.cdc[p][3] = dc[3];
    const bool comp_dc = any(dc, 4);
    // Bitmap layout: bits 0 to 15 are luma blocks, 16 to 23 chroma AC blocks, 24 luma DC, 25 and
    // 26 chroma DC. lumo_mb_save keeps bits 24 to 26 for later use, so the positions must stay in
    // step with it.
    if (comp_dc) m.bitmap |= 1u << (25 + p);
    for (int b = 0; b < 4; b++)
      if (any(m.cac[4 * p + b], 15)) m.bitmap |= 1u << (16 + 4 * p + b);
    ac_any |= comp_ac;
    dc_any |= comp_dc;
    if (!comp_ac && !comp_dc) {
      for (int y = 0; y < 8; y++) std::memcpy(dst + y * st, pred + 8 * y, 8);
      continue;
    }
    // From here dc no longer holds levels; they were saved in m.cdc above.
    xx_idct_dc_2x2(dc);
    xx_dequant_dc_2x2(dc, deq, m.cqp);
    for (int b = 0; b < 4; b++) {
      int16_t* blk = coef + 16 * b;
      if (comp_ac) xx_dequant_4x4(blk, deq, m.cqp);
      // The DC is put back after the AC dequantisation, which would otherwise scale it a second
      // time.
      blk[0] = dc[b];
    }
    xx_add_idct_8x8(coef, dst, st, pred, 8);
  }
  // One pattern covers both components: 2 if either has AC levels, 1 if there are only DC levels,
  // else 0.
  m.cbp_chroma = ac_any ? 2 : (dc_any ? 1 : 0);
}

// Reads the reconstructed neighbours from fenc and writes to m.cpred, leaving the chroma source
// intact for the residual.
void chroma_intra_pred(Ctx* c, MbState& m) {
  const int st = c->fenc.stride[1];
  for (int p = 0; p < 2; p++) {
    const uint8_t* nb = plane_at(c->fenc, 1 + p, m.px / 2, m.py / 2);
    xx_predict_chro[m.chroma_slot](m.cpred + 64 * p, 8, nb, st);
  }
}

// Luma AC and DC levels are split: each block's DC is collected into a 4x4 array with its own
// transform, and the AC levels are stored from index 0 of m.luma.
void lumo_encode_mb_i16x16(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  uint8_t* dst = plane_at(c->fenc, 0, m.px, m.py);
  const int st = c->fenc.stride[0];
  xx_predict_16x16[m.i16_slot](m.pred, 16, dst, st);
  chroma_intra_pred(c, m);
  const uint16_t* mul = lumo_quant_4x4_mul_tab[0] + 16 * m.qp;
  const uint16_t* add = lumo_quant_4x4_add_tab[0] + 16 * m.qp;
  const uint16_t* deq = lumo_dequant_4x4_mul_tab[0];
  xx_sub_dct_16x16(m.coef, dst, st, m.pred, 16);
  int16_t dc[16];
  bool ac_any = false;
  for (int b = 0; b < 16; b++) {
    int16_t* blk = m.coef + 16 * b;
    // Blocks are visited in coding order, but the DC transform needs them by position, hence the
    // row and column index. The same index reads them back below.
    dc[4 * blk_y(b) + blk_x(b)] = blk[0];
    blk[0] = 0;
    const int sum = xx_quant_4x4(blk, mul, add);
    clamp_if_needed(blk, 16, sum);
    for (int i = 0; i < 15; i++) m.luma[b][i] = blk[lumo_zigzag_4x4[i + 1]];
    m.luma[b][15] = 0;
    if (sum != 0) {
      ac_any = true;
      m.bitmap |= 1u << b;
    }
  }
  xx_dct_dc_4x4(dc);
  xx_quant_dc_4x4(dc, mul[0] >> 1, 2 * add[0]);
  clamp_levels(dc, 16);
  for (int i = 0; i < 16; i++) m.luma_dc[i] = dc[lumo_zigzag_4x4[i]];
  if (any(dc, 16)) m.bitmap |= 1u << 24;
  // Intra16x16 signals luma AC for all blocks or none, so a single nonzero block makes the pattern
  // 15; the bitmap still tells which blocks have levels.
  m.cbp_luma = ac_any ? 15 : 0;
  xx_idct_dc_4x4(dc);
  xx_dequant_dc_4x4(dc, deq, m.qp);
  for (int b = 0; b < 16; b++) {
    int16_t* blk = m.coef + 16 * b;
    xx_dequant_4x4(blk, deq, m.qp);
    blk[0] = dc[4 * blk_y(b) + blk_x(b)];
  }
  xx_add_idct_16x16(m.coef, dst, st, m.pred, 16);
  lumo_encode_8x8_chro(c, s, false);
}

// Intra4x4 candidates by availability (left, top) as predictor slots.
constexpr Cands kCand4Left = {3, {XX_PRED4_H, XX_PRED4_DC_LEFT, XX_PRED4_HU}};
// Without left samples only modes that look up or up-right can be used, plus the DC of the top
// row.
constexpr Cands kCand4Top = {4, {XX_PRED4_V, XX_PRED4_DC_TOP, XX_PRED4_DDL, XX_PRED4_VL}};
constexpr Cands kCand4None = {1, {XX_PRED4_DC_128}};

// Slots 0 to 8 are the coded mode numbers themselves; the higher slots are DC variants for missing
// neighbours, all coded as mode 2.
int mode_of4(int slot) { return slot > 8 ? 2 : slot; }

// Intra4x4 over the MB in the 32-stride work area: with `code` false the
// modes are chosen (giving up once the cost passes `limit`), with `code`
// true the chosen modes are coded and their levels kept. Either way each
// block is reconstructed before the next predicts from it.
int i4x4_pass(Ctx* c, Slice* s, int limit, bool code) {
  MbState& m = s->mb;
  const int st = c->fenc.stride[0];
  const uint8_t* src = plane_at(c->fenc, 0, m.px, m.py);
  // The offset leaves one row above the block area and four columns to its left for neighbour
  // samples.
  uint8_t* area = m.i4_area + 32 + 4;
  if (m.top) {
    lumo_load_left_top_line(area, 32, src, st, m.topright ? 1 : 0);
  } else if (m.left) {
    for (int y = 0; y < 16; y++) area[-1 + 32 * y] = src[-1 + y * st];
  }
  const uint16_t* mul = lumo_quant_4x4_mul_tab[0] + 16 * m.qp;
  const uint16_t* add = lumo_quant_4x4_add_tab[0] + 16 * m.qp;
  const uint16_t* deq = lumo_dequant_4x4_mul_tab[0];
  int cost = 24 * m.lambda;
  if (code) m.cbp_luma = 0;
  for (int b = 0; b < 16; b++) {
    const int ox = 4 * blk_x(b), oy = 4 * blk_y(b);
    uint8_t* blk = area + oy * 32 + ox;
    const uint8_t* bsrc = src + oy * st + ox;
    const bool has_l = ox > 0 || m.left, has_t = oy > 0 || m.top;
    // The predicted mode comes from c->i4_mode of the left and upper blocks, so the search must
    // store each choice before moving to the next block.
    const int t = pred_mode4(c, m, b);
    int slot;
    if (!code) {
      int block_cost;
      if (has_l && has_t) {
        int sads[9];
        xx_predict_sads_4x4x9[0](bsrc, st, blk, 32, sads);
        // The predicted mode costs 1 lambda and any other 4, done here as a discount of 3 before 4
        // is added to the winner. With lambda 4, a predicted mode of SAD 110 becomes 98, beats a
        // SAD of 100, and ends at 114.
        sads[t] -= 3 * m.lambda;
        slot = 0;
        for (int k = 1; k < 9; k++)
          if (sads[k] < sads[slot]) slot = k;
        block_cost = sads[slot] + 4 * m.lambda;
      } else {
        const Cands& cd = has_l ? kCand4Left : (has_t ? kCand4Top : kCand4None);
        block_cost = kUnset;
        slot = cd.slot[0];
        for (int k = 0; k < cd.n; k++) {
          const int v = xx_predict_sad_4x4[cd.slot[k]](bsrc, st, blk, 32) +
                        m.lambda * (mode_of4(cd.slot[k]) == t ? 1 : 4);
          if (v < block_cost) block_cost = v, slot = cd.slot[k];
        }
      }
      cost += block_cost;
      // Giving up leaves m.i4_cost at the kUnset set by lumo_enc_mb_init, which is what makes
      // Intra4x4 lose; the mode decisions compare that field and ignore the return value.
      if (limit < cost) return 2 * limit;
      m.i4_slot[b] = slot;
      c->i4_mode[luma_block(c, m, b)] = static_cast<int8_t>(mode_of4(slot));
    } else {
      slot = m.i4_slot[b];
    }
    xx_predict_4x4[slot](blk, 32, blk, 32);
    int16_t coef[16];
    xx_sub_dct_4x4(coef, bsrc, st, blk, 32);
    const int sum = xx_quant_4x4(coef, mul, add);
    clamp_if_needed(coef, 16, sum);
    if (code) {
      for (int i = 0; i < 16; i++) m.luma[b][i] = coef[lumo_zigzag_4x4[i]];
    }
    // With no levels the prediction already in the work area is the reconstruction.
    if (sum != 0) {
      if (code) {
        m.bitmap |= 1u << b;
        // One pattern bit per 8x8 quadrant: block 9, for example, sets bit 2.
        m.cbp_luma |= 1 << (b / 4);
      }
      xx_dequant_4x4(coef, deq, m.qp);
      xx_add_idct_4x4(coef, blk, 32, blk, 32);
    }
    // Stand-in top-right samples for the block below: its own top-right
    // block is never coded before it.
    std::memset(blk + 3 * 32 + 4, blk[3 * 32 + 3], 4);
  }
  if (!code) {
    m.i4_cost = cost + m.lambda * (ue_len(m.chroma_slot & 3) + 5);
    return m.i4_cost;
  }
  // fenc is overwritten only after all 16 blocks are coded, because their source is read from it.
  // The search returns before this point, so other modes can still be tried on the untouched
  // source.
  uint8_t* dst = plane_at(c->fenc, 0, m.px, m.py);
  for (int y = 0; y < 16; y++) std::memcpy(dst + y * st, area + 32 * y, 16);
  return 0;
}

// The Intra4x4 search: its cost, or 2 * limit once the cost passes limit.
int lumo_me_i4x4(Ctx* c, Slice* s, int limit) { return i4x4_pass(c, s, limit, false); }

void lumo_encode_mb_i4x4(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  // Restore the modes of this MB (a losing search may have left others).
  for (int b = 0; b < 16; b++)
    c->i4_mode[luma_block(c, m, b)] = static_cast<int8_t>(mode_of4(m.i4_slot[b]));
  // The limit is not looked at in the coding pass, so 0 is just a filler.
  i4x4_pass(c, s, 0, true);
  chroma_intra_pred(c, m);
  lumo_encode_8x8_chro(c, s, false);
}

// Plane 0 is the reference itself and planes 1 to 3 its half-pel versions. One offset and stride
// serve all four, so fhpel must share the geometry of fref.
void inter_pred(Ctx* c, MbState& m, Mv v) {
  const int st = c->fref.stride[0];
  uint8_t* planes[4];
  const ptrdiff_t off = static_cast<ptrdiff_t>(m.py) * st + m.px;
  planes[0] = c->fref.plane[0] + off;
  for (int k = 1; k < 4; k++) planes[k] = c->fhpel.plane[k] + off;
  lumo_mc_luma(m.pred, 16, planes, st, v.x, v.y, XX_SIZE_16x16);
  uint8_t* cref[3] = {nullptr, plane_at(c->fref, 1, m.px / 2, m.py / 2),
                      plane_at(c->fref, 2, m.px / 2, m.py / 2)};
  lumo_mc_chro2(m.cpred, 8, cref, c->fref.stride[1], v.x, v.y, XX_SIZE_8x8);
}

void copy16(uint8_t* dst, int st, const uint8_t* src, int w, int h) {
  for (int y = 0; y < h; y++) std::memcpy(dst + y * st, src + 16 * y, static_cast<size_t>(w));
}

// Prediction of 16x8, 8x16 and 8x8 MBs, each partition and sub-block with
// its own vector (chroma blocks are the luma blocks halved).
void inter_pred_parts(Ctx* c, MbState& m) {
  const int st = c->fref.stride[0];
  Part parts[16];
  const int n = mb_parts(m, parts);
  for (int i = 0; i < n; i++) {
    const Part& pt = parts[i];
    const int ox = 4 * pt.bx, oy = 4 * pt.by;
    // The vector of a partition is read from its top-left 4x4 block.
    const Mv v = m.blk_mv[4 * pt.by + pt.bx];
    uint8_t* planes[4];
    const ptrdiff_t off = static_cast<ptrdiff_t>(m.py + oy) * st + m.px + ox;
    planes[0] = c->fref.plane[0] + off;
    for (int p = 1; p < 4; p++) planes[p] = c->fhpel.plane[p] + off;
    lumo_mc_luma(m.pred + 16 * oy + ox, 16, planes, st, v.x, v.y, pt.size);
    uint8_t* cref[3] = {nullptr, plane_at(c->fref, 1, (m.px + ox) / 2, (m.py + oy) / 2),
                        plane_at(c->fref, 2, (m.px + ox) / 2, (m.py + oy) / 2)};
    // Adding 3 to a luma size gives the size with both sides halved, as 16x16 pairs with 8x8 in
    // inter_pred, so this depends on the order of the size constants. A partition at ox = oy = 8
    // lands at 136 in m.pred and 36 in m.cpred.
    lumo_mc_chro2(m.cpred + 8 * (oy / 2) + ox / 2, 8, cref, c->fref.stride[1], v.x, v.y, pt.size + 3);
  }
}

// An MB the early test made P_Skip: its reconstruction is the prediction
// at the P_Skip vector, no residual.
void lumo_encode_pskip(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  // m.mv must already hold the P_Skip vector, as nothing here derives it.
  inter_pred(c, m, m.mv);
  copy16(plane_at(c->fenc, 0, m.px, m.py), c->fenc.stride[0], m.pred, 16, 16);
  const int cst = c->fenc.stride[1];
  for (int p = 0; p < 2; p++) {
    uint8_t* d = plane_at(c->fenc, 1 + p, m.px / 2, m.py / 2);
    for (int y = 0; y < 8; y++) std::memcpy(d + y * cst, m.cpred + 64 * p + 8 * y, 8);
  }
}

// Quantises the whole macroblock first, then decides per 8x8 quadrant whether its levels are worth
// sending, and only then reconstructs, so dropped levels never reach the picture.
void lumo_encode_pmb(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  uint8_t* dst = plane_at(c->fenc, 0, m.px, m.py);
  const int st = c->fenc.stride[0];
  if (m.type != LUMO_MB_P16x16)
    inter_pred_parts(c, m);
  else
    inter_pred(c, m, m.mv);
  const uint16_t* mul = lumo_quant_4x4_mul_tab[0] + 16 * m.qp;
  const uint16_t* add = lumo_quant_4x4_add_tab[1] + 16 * m.qp;
  const uint16_t* deq = lumo_dequant_4x4_mul_tab[0];
  xx_sub_dct_16x16(m.coef, dst, st, m.pred, 16);
  int qscore[4] = {0, 0, 0, 0};
  bool qany[4] = {false, false, false, false};
  for (int b = 0; b < 16; b++) {
    int16_t* blk = m.coef + 16 * b;
    const int sum = xx_quant_4x4(blk, mul, add);
    if (sum == 0) {
      std::memset(m.luma[b], 0, sizeof(m.luma[b]));
      continue;
    }
    clamp_if_needed(blk, 16, sum);
    for (int i = 0; i < 16; i++) m.luma[b][i] = blk[lumo_zigzag_4x4[i]];
    qany[b / 4] = true;
    int level[16], run[16], last;
    lumo_run_level_score(m.luma[b], level, run, &last, &qscore[b / 4], 16);
  }
  // The MB total counts every quadrant, also those dropped on their own.
  int total = 0;
  for (int q = 0; q < 4; q++) {
    // Scores 4, 2, 0, 0 keep quadrant 0 and drop quadrant 1, as the total is 6. Scores 4, 1, 0, 0
    // total 5, so quadrant 0 is dropped too.
    if (qscore[q] <= 3) qany[q] = false;
    total += qscore[q];
  }
  if (total <= 5)
    for (bool& q : qany) q = false;
  m.cbp_luma = 0;
  for (int q = 0; q < 4; q++) {
    const int ox = (q & 1) * 8, oy = (q >> 1) * 8;
    uint8_t* d = dst + oy * st + ox;
    const uint8_t* p = m.pred + oy * 16 + ox;
    if (!qany[q]) {
      // The levels were stored before the drop decision and must be cleared for the entropy coder.
      // m.coef can stay as it is, since no inverse transform is run for this quadrant.
      for (int b = 4 * q; b < 4 * q + 4; b++) std::memset(m.luma[b], 0, sizeof(m.luma[b]));
      copy16(d, st, p, 8, 8);
      continue;
    }
    m.cbp_luma |= 1 << q;
    for (int b = 4 * q; b < 4 * q + 4; b++) {
      // A block without levels dequantises to itself.
      if (!any(m.luma[b], 16)) continue;
      m.bitmap |= 1u << b;
      xx_dequant_4x4(m.coef + 16 * b, deq, m.qp);
    }
    xx_add_idct_8x8(m.coef + 64 * q, d, st, p, 16);
  }
  lumo_encode_8x8_chro(c, s, true);
}

}  // namespace

// predIntra4x4PredMode of H.264 8.3.1.1 for block b of the current MB.
int pred_mode4(const Ctx* c, const MbState& m, int b) {
  // The map spans the picture with 4 * mb_width entries a row, so stepping back from an edge block
  // lands in the neighbouring macroblock. Macroblocks of other types hold mode 2 there, written by
  // lumo_mb_save; -1 marks a neighbour that is unavailable.
  const int8_t* mode = c->i4_mode + luma_block(c, m, b);
  const bool has_a = blk_x(b) > 0 || m.left, has_b = blk_y(b) > 0 || m.top;
  return framekit::i4x4_mode_from(has_a ? mode[-1] : -1, has_b ? mode[-4 * c->mb_width] : -1);
}

void lumo_mode_decision_i(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  lumo_me_i16x16(c, s);
  // Intra16x16 goes first because its cost is the limit at which the Intra4x4 search gives up.
  lumo_me_i4x4(c, s, m.i16_cost);
  lumo_me_ichro(c, s);
  m.type = m.i16_cost < m.i4_cost ? LUMO_MB_I16x16 : LUMO_MB_I4x4;
  // The Intra16x16 cost is recorded even when Intra4x4 wins; lumo_mb_save adds it to the slice's
  // cost sum, which ends up in the rate controller.
  m.cost = m.i16_cost;
}

void lumo_mode_decision_p(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  if (c->force_part && mode_decision_forced(c, s)) return;
  if (c->early_skip_on) m.early_skip = true;
  if (me_p16x16(c, s) == 1) {
    m.cost = 512;  // the early P_Skip test took it
    return;
  }
  m.candidate = LUMO_MB_P16x16;
  // Splitting is tried only when the 16x16 match is poor for the quantiser: with qstep 10 the cost
  // must exceed 1820.
  if (m.p16_cost > 32 * m.qstep + 1500) {
    me_p8x8(c, s);
    if (m.p8_total < m.p16_cost) m.candidate = LUMO_MB_P8x8;
  }
  const int b = m.candidate == LUMO_MB_P8x8 ? subrefine_8x8(c, s) : subrefine_16x16(c, s);
  if (b > 1800) lumo_me_i16x16(c, s);
  // Intra4x4 is searched if Intra16x16 came within 25 % of the inter cost, or if 100 * qp + b
  // exceeds 5400, for example qp 30 with b above 2400. If Intra16x16 was skipped, its cost is
  // still kUnset and the second test decides.
  if (m.i16_cost < 125 * b / 100 || 100 * m.qp + b - 2400 > 3000)
    lumo_me_i4x4(c, s, b < m.i16_cost ? b : m.i16_cost);
  const bool i4 = m.i4_cost <= m.i16_cost;
  const int intra = i4 ? m.i4_cost : m.i16_cost;
  // A tie stays inter. If neither intra search produced a cost, both are kUnset and inter wins
  // here as well.
  if (intra < b) {
    lumo_me_ichro(c, s);
    m.type = i4 ? LUMO_MB_I4x4 : LUMO_MB_I16x16;
  } else {
    m.type = m.candidate;
  }
  m.cost = m.p16_cost;
}

void lumo_encode_mb(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  // The encoders below only set bits, so the bitmap and patterns must start at zero; P_Skip relies
  // on them staying zero.
  m.bitmap = 0;
  m.cbp_luma = m.cbp_chroma = 0;
  if (m.type == LUMO_MB_I16x16) {
    lumo_encode_mb_i16x16(c, s);
  } else if (m.type == LUMO_MB_I4x4) {
    lumo_encode_mb_i4x4(c, s);
  } else if (m.type == LUMO_MB_PSKIP) {
    lumo_encode_pskip(c, s);
  } else {
    lumo_encode_pmb(c, s);
    // With no levels at all and the vector a decoder would infer, the macroblock can be sent as
    // P_Skip. Its reconstruction is already the bare prediction, so only the type changes, and it
    // must change before the writer and lumo_mb_save read it.
    if (m.type == LUMO_MB_P16x16 && m.bitmap == 0 && m.mv.x == m.skip_mv.x && m.mv.y == m.skip_mv.y) m.type = LUMO_MB_PSKIP;
  }
}

}  // namespace framekit::enc
