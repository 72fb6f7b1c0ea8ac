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

namespace framekit {

// Position in 4x4 units of luma block b (luma4x4BlkIdx order) inside its
// macroblock, and the block index at position (x, y): the one map that
// lumo_init_idx_to_mb4idx, the predictors and the encoder all read.
constexpr int blk_x(int b) { return 2 * ((b >> 2) & 1) + (b & 1); }
constexpr int blk_y(int b) { return 2 * (b >> 3) + ((b >> 1) & 1); }
constexpr int blk_index(int x, int y) { return 8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1); }

// The chroma layout the decoder and the encoder both give
// lumo_init_idx_to_mb4idx: in a row of chroma entries a macroblock has four,
// its Cb blocks first, then its Cr blocks. From a chroma block in the
// macroblock's left column to the block on its left in the macroblock
// before is then a step past that macroblock's other plane.
constexpr int kChromaCbOffset = 0;
constexpr int kChromaCrOffset = 2;
constexpr int kChromaLeftMbStep = 3;

}  // namespace framekit
