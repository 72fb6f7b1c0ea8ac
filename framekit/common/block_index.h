// Offsets of a macroblock's 4x4 blocks in the block-wide neighbour arrays,
// shared by the decoder and the encoder.
#pragma once

#include <cstdint>

extern "C" {

// map[b] for luma block b (luma4x4BlkIdx): block_stride * y + x from the
// macroblock's first luma entry, (x, y) its position in 4x4 units. map[16 +
// i] and map[20 + i] for Cb and Cr block i (raster in the 2x2): the plane's
// offset plus block_stride * (i / 2) + i % 2 from the macroblock's first
// chroma entry.
void lumo_init_idx_to_mb4idx(int32_t map[24], int block_stride, int cb_offset, int cr_offset);

}  // extern "C"
