// Encoder state shared by the frame loop, motion search, mode decision,
// macroblock coding and the entropy writers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bitstream.h"
#include "common/block_index.h"
#include "common/headers.h"
#include "common/nal.h"
#include "cabac/cabac.h"
#include "common/picture.h"
#include "encoder/encoder.h"
#include "encoder/ratecontrol.h"

struct lumo_enc_context;

namespace framekit::enc {

constexpr int kUnset = 1 << 26;  // cost of a candidate never evaluated

struct Mv {
  int16_t x, y;
};

// Everything decided and produced for the macroblock being coded.
struct MbState {
  int mbx, mby, px, py, addr;
  bool left, top, topright, topleft;
  int qp, cqp, lambda, qstep;
  int type;
  int i16_slot, chroma_slot;
  int i16_cost, i4_cost, p16_cost, cost;
  int i4_slot[16];  // Intra4x4 predictor slots (xx_predict_4x4)
  Mv mv, pmv, skip_mv;
  // P8x8: per-4x4 vectors of the MB (raster inside the MB) and per 8x8
  // partition its predictor and cost.
  Mv blk_mv[16];
  Mv p8_pmv[4];
  int p8_cost[4];
  int p8_total;
  int candidate;  // partition type the inter search settled on
  // Other partition shapes: per 4x4 block (raster inside the MB) the
  // predictor of the partition covering it; per 8x8 partition its sub type
  // as a size index (XX_SIZE_8x8 .. XX_SIZE_4x4); the 16x8 / 8x16 halves'
  // costs and the totals of those two types.
  Mv blk_pmv[16];
  int sub_type[4];
  int half_cost[2];
  int p16x8_cost, p8x16_cost;
  // Early P_Skip test in the 16x16 search; the MB set-up turns it off.
  bool early_skip;
  int mv_min_x, mv_max_x, mv_min_y, mv_max_y;
  // Levels in scan order: luma blocks (16 coefficients, or the 15 AC ones
  // of Intra16x16 at 0..14), the luma DC, chroma DC (U, V) and chroma AC.
  int16_t luma[16][16];
  int16_t luma_dc[16];
  int16_t cdc[2][4];
  int16_t cac[8][15];
  int cbp_luma, cbp_chroma;
  uint32_t bitmap;
  alignas(64) uint8_t pred[16 * 16];
  alignas(64) uint8_t cpred[2 * 64];
  alignas(64) uint8_t i4_area[32 * 17 + 64];  // Intra4x4 work area, stride 32
  alignas(64) int16_t coef[256];
  alignas(64) int16_t ccoef[2][64];
};

struct Slice {
  const lumo_enc_context* ctx;  // the encoder the slice belongs to
  int index;
  int first_row, end_row;
  lumo_slice_header sh;
  lumo_bitstream bs;
  int nal_index;
  int skip_run;
  int running_qp;
  int64_t cost_sum;
  int intra_count;
  // Running sums of lumo_mb_save1 (MB costs, vector-difference bits); each
  // P slice restarts them at 0 and 32.
  int64_t save1_cost_sum;
  int save1_bits_sum;
  bool overflow;
  lumo_cabac cabac;
  MbState mb;
};

}  // namespace framekit::enc

struct lumo_enc_context {
  int width, height, width16, height16, mb_width, mb_height;
  int rc_on, bitrate, fps, qp, force_idr, keyint, cabac, threads, slices;
  void* opaque;
  int frames, frame_index, idr_pic_id, slice_type;
  xx_picture fenc, fref, fhpel;
  lumo_enc_sps sps;
  lumo_enc_pps pps;
  xx_rc* rc;
  // Per MB: type (-1 none), slice that coded it this frame (-1 none), QP_Y.
  int8_t* mb_type;
  int16_t* mb_slice;
  uint8_t* mb_qp;
  // Per 4x4 block (stride 4 * mb_width): vectors and luma coefficient counts;
  // chroma counts (2 rows per MB row, same stride: an MB's U blocks at
  // columns 4 mbx + 0..1, its V blocks at + 2..3); Intra4x4 modes.
  framekit::enc::Mv* mv;
  uint8_t* nz;
  uint8_t* nzc;
  int8_t* i4_mode;
  // Offsets of blocks 0-23 from an MB's first luma or chroma entry
  // (lumo_init_idx_to_mb4idx).
  int32_t blk_offset[24];
  // Per MB, for the CABAC contexts: coded block pattern (luma | chroma << 4),
  // chroma intra mode (0 for inter), DC coded flags (bit 0 luma, 1 U, 2 V)
  // and the 16x16 vector difference.
  uint8_t* mb_cbp;
  int8_t* mb_cmode;
  uint8_t* mb_dcf;
  framekit::enc::Mv* blk_mvd;  // per 4x4 block, stride 4 * mb_width
  uint16_t* mb_cost;           // per MB, the cost lumo_mb_save1 stored
  uint8_t* out;
  int out_size;
  lumo_bitstream fbs;
  lumo_nal nals[LUMO_ENC_MAX_NALS];
  int nal_count;
  framekit::enc::Slice slice[LUMO_ENC_MAX_SLICES];
  int64_t frame_cost;
  int frame_intra;
  int force_part;  // test hook: partition shape forced on P MBs (0: none)
  int early_skip_on;     // test hook: the early P_Skip test runs
  int early_skip_count;  // MBs it made P_Skip since the hook was set
};

namespace framekit::enc {

using Ctx = lumo_enc_context;

// The MB's luma block b (0-15) in the luma block arrays, its chroma block b
// (16-23) in nzc; the step from a chroma block in the MB's left column to
// its left neighbour in the MB before (past that MB's other component).
inline int luma_block(const Ctx* c, const MbState& m, int b) {
  return 16 * m.mby * c->mb_width + 4 * m.mbx + c->blk_offset[b];
}
inline int chroma_block(const Ctx* c, const MbState& m, int b) {
  return 8 * m.mby * c->mb_width + 4 * m.mbx + c->blk_offset[b];
}
using framekit::kChromaLeftMbStep;

// Neighbour helpers (x4, y4 in 4x4 luma blocks of the picture).
bool mb_available(const Ctx* c, const Slice* s, int mbx, int mby);

// Motion search (16x16) and quarter-pel refinement; the costs include the
// vector bits at the MB's QP.
int me_p16x16(Ctx* c, Slice* s);
int me_p8x8(Ctx* c, Slice* s);
int subrefine_16x16(Ctx* c, Slice* s);
int subrefine_8x8(Ctx* c, Slice* s);

// Mode decision of a P MB under the partition test hook (c->force_part).
// Returns false when the MB keeps the normal decision.
bool mode_decision_forced(Ctx* c, Slice* s);
// Per-MB set-up of the slice loop (window, QP, neighbour flags).
void lumo_enc_mb_init(Ctx* c, Slice* s, int mbx, int mby);

void lumo_mode_decision_i(Ctx* c, Slice* s);
void lumo_mode_decision_p(Ctx* c, Slice* s);
void lumo_encode_mb(Ctx* c, Slice* s);

void lumo_write_mb(Ctx* c, Slice* s);
// predIntra4x4PredMode of block b of the current MB.
int pred_mode4(const Ctx* c, const MbState& m, int b);
void lumo_write_finish_skip(Slice* s);
void lumo_write_mb_cabac(Ctx* c, Slice* s, bool last_in_slice);
// mb_skip_flag with context 11 + (left in the slice and not P_Skip) + (top
// in the slice and not P_Skip).
void write_mb_skip_cabac(Ctx* c, Slice* s, int skip);
// One residual_block_cavlc: coefficients in scan order, nC (-1: chroma DC).
// Returns TotalCoeff.
int lumo_write_residual_cavlc(lumo_bitstream* bs, const int16_t* coef, int max_coeff, int nc);

// Largest level magnitude the CAVLC escape (level_prefix 15) carries.
constexpr int kMaxLevel = 2063;

inline uint8_t* plane_at(const xx_picture& p, int plane, int x, int y) {
  return p.plane[plane] + static_cast<ptrdiff_t>(y) * p.stride[plane] + x;
}

// Decimation weight of a level by the run of zeros before it: runs 0..5
// weigh 3, 2, 2, 1, 1, 1 and longer runs nothing.
inline int decimate_run_weight(int run) {
  static constexpr int8_t kWeight[6] = {3, 2, 2, 1, 1, 1};
  return run < 6 ? kWeight[run] : 0;
}

using framekit::blk_index;
using framekit::blk_x;
using framekit::blk_y;

}  // namespace framekit::enc

extern "C" {
// The n scan-ordered coefficients as their non-zero levels and the runs of
// zeros below each, highest frequency first; *last is the scan position of
// the last non-zero one (-1 for none). Returns the number of levels.
int lumo_run_level(const int16_t* coef, int* level, int* run, int* last, int n);
// The same, adding the block's decimation score to *score.
int lumo_run_level_score(const int16_t* coef, int* level, int* run, int* last, int* score,
                         int n);
}  // extern "C"

// Exported helpers the encoder's own MB loop does not call.
extern "C" {
// Decimation score of n coefficients read through scan, from the last
// non-zero one back; 9 as soon as a level of magnitude 2 or more is met.
int lumo_decimate_score(const int16_t* block, const uint8_t* scan, int n);
// Early P_Skip test of the current MB at its P_Skip vector (s->mb.skip_mv,
// inside the MB's search window): 1 when luma and chroma residual would
// all be dropped, else 0. The _chro part tests chroma alone; the trailing
// underscore variant only predicts luma into the work area and answers 0.
int lumo_prob_pskip(lumo_enc_context* c, framekit::enc::Slice* s);
int lumo_prob_pskip_chro(lumo_enc_context* c, framekit::enc::Slice* s);
int lumo_prob_pskip_(lumo_enc_context* c, framekit::enc::Slice* s);
// Stores the MB's single vector in its four corner blocks, marks it coded,
// keeps its cost (clamped to 16 bits) and adds to the slice's running sums.
void lumo_mb_save1(lumo_enc_context* c, framekit::enc::Slice* s);
}  // extern "C"
