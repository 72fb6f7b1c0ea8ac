// Encoder state shared by the frame loop, motion search, mode decision,
// macroblock coding and the entropy writers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bitstream.h"
#include "common/headers.h"
#include "common/nal.h"
#include "cabac/cabac.h"
#include "common/picture.h"
#include "encoder/encoder.h"
#include "encoder/ratecontrol.h"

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
  int index;
  int first_row, end_row;
  lumo_slice_header sh;
  lumo_bitstream bs;
  uint8_t* win_end;
  int nal_index;
  int skip_run;
  int running_qp;
  int64_t cost_sum;
  int intra_count;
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
  // chroma counts per component (stride 2 * mb_width); Intra4x4 modes.
  framekit::enc::Mv* mv;
  uint8_t* nz;
  uint8_t* nzc[2];
  int8_t* i4_mode;
  // Per MB, for the CABAC contexts: coded block pattern (luma | chroma << 4),
  // chroma intra mode (0 for inter), DC coded flags (bit 0 luma, 1 U, 2 V)
  // and the 16x16 vector difference.
  uint8_t* mb_cbp;
  int8_t* mb_cmode;
  uint8_t* mb_dcf;
  framekit::enc::Mv* blk_mvd;  // per 4x4 block, stride 4 * mb_width
  uint8_t* out;
  int out_size;
  lumo_bitstream fbs;
  lumo_nal nals[LUMO_ENC_MAX_NALS];
  int nal_count;
  framekit::enc::Slice slice[LUMO_ENC_MAX_SLICES];
  int64_t frame_cost;
  int frame_intra;
};

namespace framekit::enc {

using Ctx = lumo_enc_context;

// Neighbour helpers (x4, y4 in 4x4 luma blocks of the picture).
bool mb_available(const Ctx* c, const Slice* s, int mbx, int mby);
void predict_mv_16x16(const Ctx* c, const Slice* s, Mv* pmv, Mv* skip);

// Motion search (16x16) and quarter-pel refinement; the costs include the
// vector bits at the MB's QP.
int me_p16x16(Ctx* c, Slice* s);
int me_p8x8(Ctx* c, Slice* s);
int subrefine_16x16(Ctx* c, Slice* s);
int subrefine_8x8(Ctx* c, Slice* s);
// Vector prediction for the partition at 4x4 position (bx, by) inside the MB,
// w4 blocks wide; vectors inside the MB come from MbState::blk_mv.
Mv predict_mv_part(const Ctx* c, const Slice* s, int bx, int by, int w4);

void mode_decision_i(Ctx* c, Slice* s);
void mode_decision_p(Ctx* c, Slice* s);
void encode_mb(Ctx* c, Slice* s);

void write_mb_cavlc(Ctx* c, Slice* s);
// predIntra4x4PredMode of block b of the current MB.
int pred_mode4(const Ctx* c, const MbState& m, int b);
void write_finish_skip(Slice* s);
void write_mb_cabac(Ctx* c, Slice* s, bool last_in_slice);
// One residual_block_cavlc: coefficients in scan order, nC (-1: chroma DC).
// Returns TotalCoeff.
int write_residual_cavlc(lumo_bitstream* bs, const int16_t* coef, int max_coeff, int nc);

// Largest level magnitude the CAVLC escape (level_prefix 15) carries.
constexpr int kMaxLevel = 2063;

inline uint8_t* plane_at(const xx_picture& p, int plane, int x, int y) {
  return p.plane[plane] + static_cast<ptrdiff_t>(y) * p.stride[plane] + x;
}

// Block index (decoding order) to its 4x4 position inside the MB.
constexpr int kBlkX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr int kBlkY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

}  // namespace framekit::enc
