// Inverse transforms and dequantisation shared by the decoder and the
// encoder's reconstruction. Coefficients are raster order (row * 4 + col).
#pragma once

#include <cstdint>

namespace jv10 {

// level x normAdjust(qp % 6, position) << qp / 6, for every position from
// `first` (1 skips the DC of Intra 16x16 and chroma AC blocks).
void Dequant4x4(int32_t coef[16], int qp, int first);

// Inverse Hadamard of the Intra 16x16 luma DC levels (raster order of the
// 4x4 blocks) with its scaling; out[i] is the DC of the block at raster i.
void InverseLumaDc(const int32_t levels[16], int qp, int32_t out[16]);

// Chroma DC: dequantises the 4 levels (raster order of the 2x2 block) with
// qpc and applies the 2x2 transform in place.
void InverseChromaDc(int32_t dc[4], int qpc);

// 4x4 inverse integer transform of coef, each result (x + 32) >> 6 added to
// dst and clipped to 0..255.
void AddInverse4x4(uint8_t* dst, int stride, const int32_t coef[16]);
// Adds (dc + 32) >> 6 to all 16 samples (the transform of a DC-only block).
void AddDc4x4(uint8_t* dst, int stride, int32_t dc);

}  // namespace jv10
