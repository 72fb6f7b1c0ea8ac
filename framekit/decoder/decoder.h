// Decoder state, parameter-set and slice records, the per-macroblock record
// that the entropy readers fill, and the decoder's internal entry points.
//
// The seam between entropy decoding and the rest: a reader (CAVLC here, CABAC
// beside it) fills `lumo_slice::mb` and writes the macroblock's intra 4x4
// modes, motion vectors and non-zero counts into the picture-wide neighbour
// arrays as it goes (later blocks of the same macroblock predict from them).
// Reconstruction, the neighbour bookkeeping and deblocking read only those.
#pragma once

#include <cstdint>

#include "common/bitstream.h"
#include "common/block_index.h"
#include "common/nal.h"
#include "common/picture.h"
#include "decoder/cabac_mb.h"

extern "C" {

enum {
  LUMO_MB_I4x4 = 0,
  LUMO_MB_I16x16 = 2,
  LUMO_MB_IPCM = 3,
  LUMO_MB_P16x16 = 4,
  LUMO_MB_P16x8 = 5,
  LUMO_MB_P8x16 = 6,
  LUMO_MB_P8x8 = 7,
  LUMO_MB_PSKIP = 11,
};

// A macroblock type of 3 or less is intra.
inline bool lumo_mb_is_intra(int type) { return type >= 0 && type <= LUMO_MB_IPCM; }

enum { LUMO_MAX_SLICES = 9, LUMO_MAX_NALS = 16 };

struct lumo_sps {
  int32_t profile_idc;
  int32_t constraint_set0_flag;
  int32_t constraint_set1_flag;
  int32_t constraint_set2_flag;
  int32_t level_idc;
  int32_t seq_parameter_set_id;
  int32_t log2_max_frame_num;
  int32_t pic_order_cnt_type;
  int32_t log2_max_poc_lsb;
  int32_t num_ref_frames;
  int32_t mb_width;
  int32_t mb_height;  // map units; frames only
  int32_t direct_8x8_inference_flag;
  int32_t frame_cropping_flag;
  int32_t crop_left;  // luma samples (offsets doubled)
  int32_t crop_right;
  int32_t crop_top;
  int32_t crop_bottom;
  int32_t vui_parameters_present_flag;
  int32_t frame_mbs_only_flag;
  int32_t delta_pic_order_always_zero_flag;
};

struct lumo_pps {
  int32_t pic_parameter_set_id;
  int32_t seq_parameter_set_id;
  int32_t entropy_coding_mode_flag;
  int32_t pic_init_qp;
  int32_t pic_init_qs;
  int32_t chroma_qp_index_offset;
  int32_t deblocking_filter_control_present_flag;
  int32_t transform_8x8_mode_flag;
  int32_t second_chroma_qp_index_offset;  // Cr; equals the first without the extension
  int32_t pic_order_present_flag;
  int32_t num_ref_idx_l0_active;  // default, minus1 + 1
  int32_t weighted_pred_flag;
  int32_t constrained_intra_pred_flag;
  int32_t redundant_pic_cnt_present_flag;
  int32_t num_slice_groups;
};

// What an entropy reader leaves for reconstruction.
struct lumo_mb {
  int32_t type;         // LUMO_MB_*
  int32_t i16_mode;     // Intra16x16PredMode 0..3
  int32_t chroma_mode;  // intra_chroma_pred_mode 0..3
  int32_t cbp_luma;     // bit b: 8x8 quadrant b carries residual
  int32_t cbp_chroma;   // 0, 1 (DC) or 2 (DC and AC)
  int32_t sub_type[4];  // P8x8: 3 8x8, 4 8x4, 5 4x8, 6 4x4
  // 24 blocks: luma in luma4x4BlkIdx order, Cb 16-19, Cr 20-23 (raster).
  // Position p of a block holds horizontal frequency p / 4, vertical p % 4.
  alignas(16) int16_t coef[24][16];
  // Intra16x16 DC (16, same layout), Cb DC and Cr DC (4 each, position
  // 2 * horizontal + vertical).
  alignas(16) int16_t dc[24];
  uint8_t pcm[384];  // I_PCM samples: 256 luma, 64 Cb, 64 Cr
};

struct lumo_dec_context;

struct lumo_slice {
  lumo_dec_context* ctx;
  const lumo_sps* sps;
  const lumo_pps* pps;
  int32_t index;  // within the picture; the neighbour arrays' slice tag
  int32_t nal_ref_idc;
  int32_t idr;  // 0 IDR, -1 other

  // Header (H.264 7.3.3).
  int32_t first_mb;
  int32_t slice_type;  // 0 P, 1 B, 2 I, 3 SP, 4 SI (types above 4 minus 5)
  int32_t pic_parameter_set_id;
  int32_t frame_num;
  int32_t idr_pic_id;
  int32_t pic_order_cnt_lsb;
  int32_t num_ref_idx_active;
  int32_t cabac_init_idc;
  int32_t slice_qp_delta;
  int32_t slice_qp;
  int32_t deblock_mode;  // disable_deblocking_filter_idc: 0 all edges, 1 none, 2 inside the slice
  int32_t alpha_offset;  // FilterOffsetA (the _div2 value doubled)
  int32_t beta_offset;

  // Slice data.
  lumo_bitstream bs;
  int32_t stop_bit;  // RBSP stop bit of the payload
  int32_t skip_run;  // CAVLC: -1 read a run next, -2 a coded macroblock follows
  int32_t end;       // set by the reader after the slice's last macroblock

  // Current macroblock.
  int32_t mb_x, mb_y, mb_index;
  int32_t qp, prev_qp;
  int32_t qpc[2];  // Cb, Cr
  lumo_mb mb;
  // I4x4 work area (stride 32, neighbours above and left) and the
  // half-sample scratch of quarter-sample motion compensation.
  alignas(64) uint8_t work[32 * 20];
  alignas(64) uint8_t mc_tmp[512];
  // Chroma prediction area: Cb then Cr, 8x8 each with stride 8, from byte
  // 256 (luma is predicted in place in the reconstruction).
  alignas(64) uint8_t pred[256 + 2 * 64];
  // Entropy state of the CABAC reader.
  lumo_cabac_mb_state cabac;
};

struct lumo_dec_context {
  int32_t width, height;  // as opened
  int32_t w16, h16;
  int32_t mb_w, mb_h;
  int32_t mb_count;

  xx_picture rec;
  xx_picture ref;
  int32_t has_ref;

  int32_t frames;
  int32_t last_slice_type;
  int32_t mean_qp;
  int32_t picture_out;  // 1 when the last call decoded a picture

  lumo_sps sps;
  lumo_pps pps;
  int32_t have_sps, have_pps;

  lumo_slice slices[LUMO_MAX_SLICES];
  int32_t slice_count;
  lumo_nal nals[LUMO_MAX_NALS];
  int32_t nal_count;

  uint8_t* unescape;
  int32_t unescape_size;

  // Picture-wide neighbour arrays. Per macroblock (mb_w x mb_h, raster):
  int8_t* mb_type;     // LUMO_MB_*, -1 not decoded in this picture
  int16_t* mb_slice;   // slice index of this picture, -1 not decoded
  uint8_t* mb_qp;      // QP_Y
  uint8_t* mb_cbp;     // luma | chroma << 4 (CABAC contexts)
  int8_t* mb_chroma_mode;
  // Per luma 4x4 block ((4 mb_w) x (4 mb_h), raster):
  uint8_t* nz;        // TotalCoeff
  int8_t* intra4x4;   // modes; 2 for every block of a non-I4x4 macroblock
  int16_t* mv;        // (x, y) pairs, quarter samples
  int16_t* mvd;       // CABAC
  // Per chroma 4x4 block: 2 mb_h rows of b_stride entries, a macroblock's
  // Cb blocks at columns 4 mb_x + 0..1 and its Cr blocks at + 2..3.
  uint8_t* nz_chroma;
  int32_t b_stride;   // 4 mb_w
  // Offsets of blocks 0-23 from the macroblock's first luma or chroma entry
  // (lumo_init_idx_to_mb4idx).
  int32_t blk_offset[24];
};

// Index of the current macroblock's luma block b (0-15) in the luma block
// arrays, and of its chroma block b (16-23) in nz_chroma.
inline int lumo_luma_block(const lumo_dec_context* c, const lumo_slice* s, int b) {
  return 4 * s->mb_y * c->b_stride + 4 * s->mb_x + c->blk_offset[b];
}
inline int lumo_chroma_block(const lumo_dec_context* c, const lumo_slice* s, int b) {
  return 2 * s->mb_y * c->b_stride + 4 * s->mb_x + c->blk_offset[b];
}
// From a chroma block in the left column of its macroblock to the block on
// its left in the macroblock before: past that macroblock's other plane.
enum { LUMO_CHROMA_LEFT_MB_STEP = framekit::kChromaLeftMbStep };

// ---- frame driver -----------------------------------------------------------
int lumo_dec_open(lumo_dec_context** out, int width, int height);
// Decodes the first access unit of bytes[0, len). Returns 1 when a picture
// was decoded (out converted, the reference replaced when it is one), 0 when
// the buffer held no slice.
int lumo_dec_decode(lumo_dec_context* ctx, xx_picture* out, int* consumed, const uint8_t* bytes,
                    int len);
void lumo_dec_close(lumo_dec_context* ctx);
void lumo_decode_frame(lumo_dec_context* ctx);
void lumo_decode_slice(lumo_dec_context* ctx, lumo_slice* s);
// The macroblock loops of I slices (slice type 2) and of every other type,
// which also starts the CAVLC skip run afresh.
void lumo_decode_islice(lumo_dec_context* ctx, lumo_slice* s);
void lumo_decode_pslice(lumo_dec_context* ctx, lumo_slice* s);
void lumo_dec_mb_setup(lumo_dec_context* ctx, lumo_slice* s, int mb_index);
void lumo_dec_mb_save(lumo_dec_context* ctx, lumo_slice* s);

// ---- headers ---------------------------------------------------------------
void lumo_read_sps(lumo_sps* sps, lumo_bitstream* bs);
void lumo_read_pps(lumo_pps* pps, lumo_bitstream* bs, int payload_bits);
void lumo_slice_header_read(lumo_slice* s, lumo_bitstream* bs, int nal_type, int nal_ref_idc);
int decoder_get_size(const uint8_t* bytes, int len, int* width, int* height);

// ---- entropy readers (the seam) -------------------------------------------------
struct lumo_mb_reader {
  // Called before the first macroblock (CABAC: alignment, context set-up).
  void (*slice_start)(lumo_dec_context* ctx, lumo_slice* s);
  // Reads one macroblock into s->mb and the neighbour arrays; sets s->end
  // after the slice's last macroblock.
  void (*read_mb)(lumo_dec_context* ctx, lumo_slice* s);
};
// Indexed by entropy_coding_mode_flag; a null read_mb means slices of that
// mode are not decoded.
extern const lumo_mb_reader lumo_mb_readers[2];

void lumo_dec_init_table(void);
// One CAVLC code from the slice data; returns its value.
typedef int (*lumo_cavlc_reader)(lumo_bitstream* bs);
// Slots 0-16: coeff_token (TotalCoeff * 4 + TrailingOnes) at nC; 17-19:
// chroma DC total_zeros for TotalCoeff 1-3; 20-36: run_before with 0-16
// zeros left; 37-51: total_zeros for TotalCoeff 1-15. Chroma DC
// coeff_token (nC -1) has no slot.
extern const lumo_cavlc_reader lumo_cavlc_readers[52];
int read_total_zero1(lumo_bitstream* bs);
int read_total_zero2(lumo_bitstream* bs);
int read_total_zero3(lumo_bitstream* bs);
int read_total_zero4(lumo_bitstream* bs);
int read_total_zero5(lumo_bitstream* bs);
int read_total_zero6(lumo_bitstream* bs);
int read_total_zero7(lumo_bitstream* bs);
int read_total_zero8(lumo_bitstream* bs);
int read_total_zero9(lumo_bitstream* bs);
int read_total_zero10(lumo_bitstream* bs);
int read_total_zero11(lumo_bitstream* bs);
int read_total_zero12(lumo_bitstream* bs);
int read_total_zero13(lumo_bitstream* bs);
int read_total_zero14(lumo_bitstream* bs);
int read_total_zero15(lumo_bitstream* bs);
void lumo_read_mb(lumo_dec_context* ctx, lumo_slice* s);
// mb_qp_delta: QP moves modulo 52 into 0..51, the chroma QPs follow.
void lumo_read_qp_delta(lumo_slice* s, lumo_bitstream* bs);
// Residual of the quadrants in cbp_luma (16 coefficients each block), and
// the chroma DC and, for cbp_chroma 2, AC blocks.
void lumo_read_luma_residual(lumo_dec_context* ctx, lumo_slice* s);
void lumo_read_chroma_residual(lumo_dec_context* ctx, lumo_slice* s);
// One residual block into coef: block -2 chroma DC, -1 Intra16x16 DC, 0-15
// luma, 16-23 chroma AC; max_coeff 4, 15 or 16. Blocks 0-23 are cleared
// first and their TotalCoeff stored as their count. Returns TotalCoeff.
int lumo_read_residual_block(lumo_dec_context* ctx, lumo_slice* s, int16_t* coef, int block,
                             int max_coeff);
// Chroma QPs of s from s->qp.
void lumo_set_chroma_qp(lumo_slice* s);

// ---- neighbour and motion-vector prediction -----------------------------------
// Global index of the luma 4x4 block at (bx, by) in 4x4 units relative to the
// current macroblock's top-left block (-1..4), or -1 when its macroblock is
// not available (outside the picture, another slice, or not yet decoded).
// Blocks of the current macroblock are always returned.
int lumo_nb_block(const lumo_slice* s, int bx, int by);
// The same for macroblocks: index of the macroblock at (dx, dy) from the
// current one, -1 when not available.
int lumo_nb_mb(const lumo_slice* s, int dx, int dy);
// nC of luma block b (luma4x4BlkIdx) or chroma block 16..23.
int lumo_predict_nz_count(const lumo_slice* s, int block);
// Stores TotalCoeff of luma block b or chroma block 16..23 for the blocks
// that predict from it.
void lumo_predict_set_nz_count(lumo_slice* s, int block, int count);
int lumo_mb_pred_mode_i4x4(const lumo_slice* s, int block);
// Stores the Intra4x4 mode of luma block b, which later blocks predict from.
void lumo_mb_set_pred_mode_i4x4(lumo_slice* s, int block, int mode);
void lumo_predict_mv_pskip(const lumo_slice* s, int16_t mv[2]);
// Partition at (x4, y4) in 4x4 units, w4 x h4 blocks; shape 0 none, 1 16x8,
// 2 8x16 (directional rules with part = y4 != 0 or x4 != 0).
void lumo_predict_pmv(const lumo_slice* s, int x4, int y4, int w4, int shape, int16_t mv[2]);
void lumo_predict_mv_p16x16(const lumo_slice* s, int16_t mv[2]);
void lumo_predict_mv_p16x8(const lumo_slice* s, int16_t mv[2], int part);
void lumo_predict_mv_p8x16(const lumo_slice* s, int16_t mv[2], int part);
void lumo_predict_mv_p8x8(const lumo_slice* s, int16_t mv[2], int quadrant);
// Writes mv into the w4 x h4 blocks at (x4, y4) of the current macroblock.
void lumo_set_mv(lumo_slice* s, int x4, int y4, int w4, int h4, const int16_t mv[2]);

// ---- reconstruction and deblocking ------------------------------------------------
// Dispatch by macroblock type into the reconstruction: I4x4, I16x16, I_PCM
// (its samples), P16x16, P16x8 / P8x16 / P8x8 and P_Skip; any other type
// reconstructs nothing.
void lumo_decode_mb(lumo_dec_context* ctx, lumo_slice* s);
void lumo_decode_i4x4(lumo_dec_context* ctx, lumo_slice* s);
void lumo_decode_i16x16(lumo_dec_context* ctx, lumo_slice* s);
void lumo_decode_pskip(lumo_dec_context* ctx, lumo_slice* s);
void lumo_decode_pmb_16x16(lumo_dec_context* ctx, lumo_slice* s);
void lumo_decode_pmb(lumo_dec_context* ctx, lumo_slice* s);
// The chroma residual of any macroblock type, added to the prediction in
// place (nothing without a chroma pattern).
void lumo_decode_8x8_chro(lumo_dec_context* ctx, lumo_slice* s);
void lumo_deblock_picture(lumo_dec_context* ctx);

}  // extern "C"
