// CABAC macroblock layer (H.264 7.3.5 with the binarisations and context
// selection of 9.3.2 and 9.3.3.1): the entropy reader that fills the same
// macroblock record and neighbour arrays as the CAVLC reader.
#pragma once

#include <cstdint>

#include "cabac/cabac.h"
#include "common/bitstream.h"

extern "C" {

struct lumo_dec_context;
struct lumo_slice;

// Widest picture the per-slice line buffer covers, in macroblocks (the
// decoder opens at most 4096 samples wide).
enum { LUMO_CABAC_MAX_MB_W = 256 };

// Entropy state of one slice.
struct lumo_cabac_mb_state {
  lumo_cabac engine;
  // Per macroblock column, the coded_block_flag of the DC blocks of the
  // last macroblock decoded there: bit 0 Intra16x16 DC, bit 1 Cb DC, bit 2
  // Cr DC. The upper neighbour reads its column, the left one column x - 1;
  // which of them exist the slice tags of the decoder's arrays tell.
  uint8_t dc_coded[LUMO_CABAC_MAX_MB_W];
  // The same bits for the macroblock being read; stored in dc_coded once
  // its neighbours have been read.
  uint8_t cur_dc_coded;
  // The previous macroblock of the slice had a non-zero mb_qp_delta.
  int32_t last_dqp;
};

// Starts the arithmetic decoder at the reader's position, which must be on a
// byte boundary; nothing past the reader's payload is read.
void lumo_cabac_decode_init(lumo_cabac* c, const lumo_bitstream* bs);

// Slice start: skips cabac_alignment_one_bit, initialises the contexts from
// the slice type, slice QP and cabac_init_idc, and starts the decoder.
void lumo_cabac_slice_start(lumo_dec_context* ctx, lumo_slice* s);
// One macroblock and the end_of_slice_flag after it (s->end).
void lumo_read_mb_cabac(lumo_dec_context* ctx, lumo_slice* s);
// The vector of the P8x8 sub-partition whose first block (luma4x4BlkIdx) is
// `block`, its shape the quadrant's sub type: mvd x and y against the
// prediction, the vector and the |mvd| written into its blocks.
void lumo_read_sub_mv_cabac(lumo_dec_context* ctx, lumo_slice* s, lumo_cabac* e, int block);

// The pieces, exported for tests.
// mvd component: the sum of the neighbours' absolute values picks the first
// context; base 40 for x, 47 for y.
int lumo_read_mvd_cabac(lumo_cabac* c, int sum, int base);
// k-th order Exp-Golomb suffix in bypass bins (9.3.2.3), at most 2^24 - 1
// beyond its base so a damaged run of ones ends.
int lumo_cabac_read_eg(lumo_cabac* c, int k);
// mb_qp_delta as a signed value (-26..25), ctx_inc the first bin's increment.
int lumo_read_qp_delta_cabac(lumo_cabac* c, int ctx_inc);
// One residual block of category cat (0-4) whose coded_block_flag context
// increment is cbf_inc; scan index i of the block goes to coef[scan[i]],
// for at most max_coeff coefficients. Returns the number of coefficients.
int lumo_read_residual_block_cabac(lumo_cabac* c, int16_t* coef, int cat, int cbf_inc,
                                   int max_coeff, const uint8_t* scan);
// mb_type of an intra macroblock after its prefix (Table 9-36): the first
// bin's context, then the luma, two chroma and two prediction-mode contexts.
// Returns the I-slice mb_type 0-25 (25 I_PCM).
int lumo_read_mb_type_intra_cabac(lumo_cabac* e, int first, int luma, int chroma0, int chroma1,
                                  int mode0, int mode1);
// intra_chroma_pred_mode (0-3).
int lumo_read_chroma_mode_cabac(lumo_slice* s, lumo_cabac* e);
// The two parts of coded_block_pattern: luma (four bits), then chroma (0-2).
int lumo_read_cbp_luma_cabac(lumo_slice* s, lumo_cabac* e);
int lumo_read_cbp_chroma_cabac(lumo_slice* s, lumo_cabac* e);
// Residual of the quadrants in cbp_luma, and the chroma DC and (pattern 2)
// AC blocks; intra picks the coded_block_flag default of absent neighbours.
void lumo_read_luma_residual_cabac(lumo_slice* s, lumo_cabac* e, bool intra);
void lumo_read_chroma_residual_cabac(lumo_slice* s, lumo_cabac* e, bool intra);

}  // extern "C"
