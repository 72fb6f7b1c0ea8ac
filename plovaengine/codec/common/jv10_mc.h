// JV10 motion compensation: six-tap half samples, truncating quarter
// averages, a four-sample (3,3) position, and bilinear chroma.
#pragma once

#include <cstdint>

namespace jv10 {

// One quarter-position luma kernel: src points at the integer sample of the
// block's top-left corner in a reference with filled margins.
using McQuarterFn = void (*)(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride,
                             int w, int h);
// Whole luma compensation: ref points at the block's co-located position,
// (mvx, mvy) in quarter samples.
using CompensateLumaFn = void (*)(uint8_t* dst, int dstStride, const uint8_t* ref, int refStride,
                                  int mvx, int mvy, int w, int h);

// Plain per-sample reference: any size.
void CompensateLuma(uint8_t* dst, int dstStride, const uint8_t* ref, int refStride, int mvx,
                    int mvy, int w, int h);

// Unrolled kernels for widths and heights of 8 or 16, indexed dy * 4 + dx.
extern const McQuarterFn kMcQuarterKernels[16];
// Dispatch through a table of sixteen quarter kernels.
void CompensateLumaWith(const McQuarterFn* kernels, uint8_t* dst, int dstStride,
                        const uint8_t* ref, int refStride, int mvx, int mvy, int w, int h);
void CompensateLuma_new(uint8_t* dst, int dstStride, const uint8_t* ref, int refStride, int mvx,
                        int mvy, int w, int h);

// Chroma block (w x h chroma samples), ref at the co-located position,
// (mvx, mvy) in eighth chroma samples (the luma vector).
void CompensateChromaBlock(uint8_t* dst, int dstStride, const uint8_t* ref, int refStride, int mvx,
                           int mvy, int w, int h);

// Truncating average of four bytes packed in a word: each byte (p + q) >> 1.
inline uint32_t AvgTrunc4(uint32_t p, uint32_t q) { return (p & q) + (((p ^ q) & 0xFEFEFEFEu) >> 1); }

// Fills the margins by edge replication: margin samples left and right of
// every row, then the first and last rows copied margin times (full stride).
void ExpandPlaneBorder(uint8_t* origin, int stride, int width, int height, int margin);

}  // namespace jv10
