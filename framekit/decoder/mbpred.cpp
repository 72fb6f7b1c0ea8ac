// Neighbour availability, CAVLC nC, Intra4x4 mode prediction and motion
// vector prediction with one reference picture (H.264 6.4.11, 9.2.1,
// 8.3.1.1, 8.4.1.1, 8.4.1.3).
#include "common/mb_predict.h"
#include "common/xx_mem.h"
#include "decoder/decoder.h"

namespace {

using framekit::blk_x;
using framekit::blk_y;
using framekit::MvNb;

// Maps a block coordinate to a macroblock step: -1 gives -1 (left or above), 0 to 3 give 0 (the
// current one), 4 gives 1 (right or below).
inline int unit_offset(int v) { return v < 0 ? -1 : (v >= 4 ? 1 : 0); }

// bx and by count 4x4 blocks from the current macroblock's corner. The first field of the result
// is -2 for not available, -1 for intra, and 0 for the single reference picture.
MvNb fetch(const lumo_slice* s, int bx, int by) {
  const int m = lumo_nb_mb(s, unit_offset(bx), unit_offset(by));
  if (m < 0) return MvNb{-2, 0, 0};
  const lumo_dec_context* c = s->ctx;
  const bool current = unit_offset(bx) == 0 && unit_offset(by) == 0;
  // Blocks inside the current macroblock skip this test and return whatever c->mv holds. Each
  // partition's vector must therefore be stored with lumo_set_mv before the next is predicted.
  if (!current && lumo_mb_is_intra(c->mb_type[m])) return MvNb{-1, 0, 0};
  const int gx = 4 * s->mb_x + bx, gy = 4 * s->mb_y + by;
  const int16_t* mv = c->mv + 2 * (gy * c->b_stride + gx);
  return MvNb{0, mv[0], mv[1]};
}

// The decoder's arrays as the shared predictors read them.
struct DecodedNeighbours {
  const lumo_slice* s;
  MvNb operator()(int bx, int by) const { return fetch(s, bx, by); }
};

}  // namespace

extern "C" {

int lumo_nb_mb(const lumo_slice* s, int dx, int dy) {
  const lumo_dec_context* c = s->ctx;
  const int x = s->mb_x + dx, y = s->mb_y + dy;
  if (x < 0 || y < 0 || x >= c->mb_w || y >= c->mb_h) return -1;
  const int m = y * c->mb_w + x;
  // The current macroblock counts as available without a look at mb_slice.
  if (dx == 0 && dy == 0) return m;
  // Prediction must not cross a slice border. Macroblocks not yet decoded are ruled out only while
  // their entry differs from this slice's index.
  return c->mb_slice[m] == s->index ? m : -1;
}

// The result indexes the arrays with one entry per 4x4 block. With mb_x = 2, mb_y = 1 and b_stride
// = 40, block (-1, 0) is 4 * 40 + 8 - 1 = 167.
int lumo_nb_block(const lumo_slice* s, int bx, int by) {
  if (lumo_nb_mb(s, unit_offset(bx), unit_offset(by)) < 0) return -1;
  return (4 * s->mb_y + by) * s->ctx->b_stride + 4 * s->mb_x + bx;
}

int lumo_predict_nz_count(const lumo_slice* s, int block) {
  const lumo_dec_context* c = s->ctx;
  int a = framekit::kNzAbsent, b = framekit::kNzAbsent;
  if (block < 16) {
    const int x = blk_x(block), y = blk_y(block);
    const int ia = lumo_nb_block(s, x - 1, y), ib = lumo_nb_block(s, x, y - 1);
    if (ia >= 0) a = c->nz[ia];
    if (ib >= 0) b = c->nz[ib];
  } else {
    // Both chroma planes use the same 2x2 layout: block 21 gives 5 & 3 = 1, so x = 1 and y = 0.
    const int i = (block - 16) & 3;
    const int x = i & 1, y = i >> 1;
    const uint8_t* nz = c->nz_chroma + lumo_chroma_block(c, s, block);
    if (x > 0)
      a = nz[-1];
    else if (lumo_nb_mb(s, -1, 0) >= 0)
      a = nz[-LUMO_CHROMA_LEFT_MB_STEP];
    // One b_stride up reaches the block above both inside the macroblock and across its top edge;
    // only the left edge needs a step of its own.
    if (y > 0 || lumo_nb_mb(s, 0, -1) >= 0) b = nz[-c->b_stride];
  }
  return framekit::nc_from_counts(a, b);
}

int lumo_mb_pred_mode_i4x4(const lumo_slice* s, int block) {
  const lumo_dec_context* c = s->ctx;
  const int x = blk_x(block), y = blk_y(block);
  const int ia = lumo_nb_block(s, x - 1, y), ib = lumo_nb_block(s, x, y - 1);
  // Mode 2 is DC, the prediction when either neighbour is missing. This return also keeps ma and
  // mb below from being -1.
  if (ia < 0 || ib < 0) return 2;
  if (s->pps->constrained_intra_pred_flag) {
    // An inter neighbour then counts as not available (dcPredModePredictedFlag).
    const int ma = lumo_nb_mb(s, x == 0 ? -1 : 0, 0), mb = lumo_nb_mb(s, 0, y == 0 ? -1 : 0);
    if ((x == 0 && !lumo_mb_is_intra(c->mb_type[ma])) ||
        (y == 0 && !lumo_mb_is_intra(c->mb_type[mb])))
      return 2;
  }
  return framekit::i4x4_mode_from(c->intra4x4[ia], c->intra4x4[ib]);
}

// These counts serve later nC predictions and also reconstruction, where a zero count skips a
// block's scaling.
void lumo_predict_set_nz_count(lumo_slice* s, int block, int count) {
  lumo_dec_context* c = s->ctx;
  if (block < 16)
    c->nz[lumo_luma_block(c, s, block)] = static_cast<uint8_t>(count);
  else
    c->nz_chroma[lumo_chroma_block(c, s, block)] = static_cast<uint8_t>(count);
}

void lumo_mb_set_pred_mode_i4x4(lumo_slice* s, int block, int mode) {
  lumo_dec_context* c = s->ctx;
  c->intra4x4[lumo_luma_block(c, s, block)] = static_cast<int8_t>(mode);
}

// Positions and width are in 4x4 blocks. The callers below pass shape 1 for 16x8, 2 for 8x16 and 0
// for the rest.
void lumo_predict_pmv(const lumo_slice* s, int x4, int y4, int w4, int shape, int16_t mv[2]) {
  framekit::predict_pmv(DecodedNeighbours{s}, x4, y4, w4, shape, mv);
}

void lumo_predict_mv_pskip(const lumo_slice* s, int16_t mv[2]) {
  // When this test fails, a skipped macroblock takes the same vector as the 16x16 prediction.
  if (framekit::pskip_is_zero(fetch(s, -1, 0), fetch(s, 0, -1))) {
    mv[0] = mv[1] = 0;
    return;
  }
  lumo_predict_pmv(s, 0, 0, 4, 0, mv);
}

void lumo_predict_mv_p16x16(const lumo_slice* s, int16_t mv[2]) {
  lumo_predict_pmv(s, 0, 0, 4, 0, mv);
}

void lumo_predict_mv_p16x8(const lumo_slice* s, int16_t mv[2], int part) {
  lumo_predict_pmv(s, 0, part ? 2 : 0, 4, 1, mv);
}

void lumo_predict_mv_p8x16(const lumo_slice* s, int16_t mv[2], int part) {
  lumo_predict_pmv(s, part ? 2 : 0, 0, 2, 2, mv);
}

// Quadrant 3 starts at block (2, 2).
void lumo_predict_mv_p8x8(const lumo_slice* s, int16_t mv[2], int quadrant) {
  lumo_predict_pmv(s, 2 * (quadrant & 1), 2 * ((quadrant >> 1) & 1), 2, 0, mv);
}

// Every covered block gets the vector, because later predictions may look up any of them: the
// lower 16x8 part (y4 = 2, w4 = 4, h4 = 2) writes eight copies.
void lumo_set_mv(lumo_slice* s, int x4, int y4, int w4, int h4, const int16_t mv[2]) {
  lumo_dec_context* c = s->ctx;
  for (int y = 0; y < h4; y++) {
    int16_t* row = c->mv + 2 * ((4 * s->mb_y + y4 + y) * c->b_stride + 4 * s->mb_x + x4);
    for (int x = 0; x < w4; x++) {
      row[2 * x] = mv[0];
      row[2 * x + 1] = mv[1];
    }
  }
}

}  // extern "C"
