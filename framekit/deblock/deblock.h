// In-loop deblocking (H.264 8.7) of one slice at a time over a picture's
// planes. The filter reads only plain picture-wide maps (macroblock types,
// slice tags, QPs, coefficient counts and vectors) so that the decoder and
// the encoder drive it from their own bookkeeping.
#pragma once

#include <cstdint>

#include "common/picture.h"

extern "C" {

// Table 8-15: QPc by qPi.
extern const uint8_t lumo_chroma_qp_tab[52];
// Table 8-16 (alpha', beta') by indexA / indexB.
extern const uint8_t lumo_deblock_alpha_tab[52];
extern const uint8_t lumo_deblock_beta_tab[52];
// Table 8-17 by [indexA][bS], bS 0..3; -1 for bS 0.
extern const int8_t lumo_deblock_c0_tab[52][4];

// Macroblock type codes of the maps (the numbering decoder and encoder
// share): 0..LUMO_DEBLOCK_INTRA_LAST intra, LUMO_DEBLOCK_PSKIP P_Skip, other
// non-negative values inter, negative not coded.
enum { LUMO_DEBLOCK_INTRA_LAST = 3, LUMO_DEBLOCK_PSKIP = 11 };

// disable_deblocking_filter_idc.
enum { LUMO_DEBLOCK_ALL_EDGES = 0, LUMO_DEBLOCK_OFF = 1, LUMO_DEBLOCK_INSIDE_SLICE = 2 };

// Picture-wide maps, raster order. Per macroblock (mb_width per row):
// type, slice tag (negative: not coded in this picture) and QP_Y. Per luma
// 4x4 block (4 * mb_width per row): coefficient count (non-zero: the block
// has coefficients) and the vector as (x, y) quarter samples.
struct lumo_deblock_maps {
  int32_t mb_width, mb_height;
  const int8_t* mb_type;
  const int16_t* mb_slice;
  const uint8_t* mb_qp;
  const uint8_t* nz;
  const int16_t* mv;
};

struct lumo_deblock_slice {
  int32_t tag;               // the slice's mb_slice value
  int32_t first_mb, end_mb;  // the slice's macroblocks lie in [first_mb, end_mb)
  int32_t idc;               // LUMO_DEBLOCK_*
  int32_t alpha_offset;      // FilterOffsetA (slice_alpha_c0_offset_div2 doubled)
  int32_t beta_offset;       // FilterOffsetB
  int32_t chroma_qp_offset[2];  // Cb, Cr
};

// Filters every edge of the slice's macroblocks (those in its range whose
// tag is the slice's), in raster order, in place. Neighbours across a
// macroblock edge count when they are coded in this picture and, for
// LUMO_DEBLOCK_INSIDE_SLICE, carry the same tag. Returns 0, or -1 for a
// record that does not fit the maps or the picture (nothing is filtered).
int lumo_deblocking_filter_slice(const lumo_deblock_slice* s, const lumo_deblock_maps* maps,
                                 xx_picture* pic);

// The filter of one macroblock of the slice: every edge of macroblock mb
// as lumo_deblocking_filter_slice filters it there, so calling it for each
// of the slice's macroblocks in raster order is the slice filter. Returns 0,
// or -1 for an unsound record or a macroblock outside the slice.
int lumo_deblock_mb(const lumo_deblock_slice* s, const lumo_deblock_maps* maps, xx_picture* pic,
                    int mb);
// The whole-slice filter built on lumo_deblock_mb, one macroblock at a
// time; the same result as lumo_deblocking_filter_slice.
int lumo_deblocking_filter_slice_old(const lumo_deblock_slice* s, const lumo_deblock_maps* maps,
                                     xx_picture* pic);

// Filters only the top macroblock edges of the lower slice's first row
// against the upper slice's macroblocks above them (a slice boundary left
// out by an earlier pass). The QPs average with each side's own chroma
// offset; the lower slice's filter offsets apply. Returns 0 or -1 as above.
int lumo_deblocking_filter_slice_edge(const lumo_deblock_slice* upper,
                                      const lumo_deblock_slice* lower,
                                      const lumo_deblock_maps* maps, xx_picture* pic);

// One edge: alpha and beta from indexA / indexB (clamped to 0..51), the
// intra kernel when bs[0] is 4, else the inter kernel with tC0 per
// segment (luma) or tC0 + 1 (chroma). dir 0 vertical edge, 1 horizontal;
// plane 0 luma, 1 chroma.
void xx_deblock_edge(uint8_t* pix, int stride, const int bs[4], int index_a, int index_b, int dir,
                     int plane);

}  // extern "C"
