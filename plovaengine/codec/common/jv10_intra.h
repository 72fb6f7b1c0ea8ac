// Intra predictors of the JV10 format. Each predictor writes the block at
// dst and reads its neighbours around nb (nb[-1] is the left column,
// nb[-nbStride] the row above); dst may equal nb.
#pragma once

#include <cstdint>

namespace jv10 {

enum IntraAvail : unsigned {
  kAvailLeft = 1,
  kAvailTop = 2,
  // 4x4 only: the four samples above-right are read from the picture;
  // without it they are four copies of the last sample above the block.
  kAvailTopRight = 4,
};

using IntraPredFn = void (*)(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride,
                             unsigned avail);

// 16x16 luma, modes 0..3.
void PredictLuma16x16Hor(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictLuma16x16Vert(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictLuma16x16dc(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictLuma16x16Plane(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);

// 4x4 luma, modes 0..8.
void PredictLuma4x4dc(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictLuma4x4Vert(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictLuma4x4Hor(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictLuma4x4SE(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictLuma4x4NE(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictLuma4x4SSE(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictLuma4x4NNE(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictLuma4x4ENE(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictLuma4x4ESE(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);

// 8x8 chroma, modes 0..3; the DC mode is one of the four variants below,
// chosen by the caller from the neighbours.
void PredictChroma8x8Hor(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictChroma8x8Vert(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictChroma8x8Plane(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictChroma8x8dc_128(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictChroma8x8dc_left(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictChroma8x8dc_top(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);
void PredictChroma8x8dc_full(uint8_t* dst, int dstStride, const uint8_t* nb, int nbStride, unsigned avail);

// Whether a mode may be used with the given neighbours (availability by
// picture edges alone).
bool ValidLuma16x16PredMode(int mode, unsigned avail);
bool ValidLuma4x4PredMode(int mode, unsigned avail);
bool ValidChroma8x8PredMode(int mode, unsigned avail);

// Whether the above-right samples of 4x4 block blk (luma4x4BlkIdx) are read
// from the picture; lastColumn: the macroblock is in the last column.
bool Luma4x4TopRightFromPicture(int blk, bool lastColumn);

}  // namespace jv10
