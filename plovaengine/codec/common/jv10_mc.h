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

// ---- plain kernels (CPU type 0): any size -----------------------------------
// src points at the block's integer sample G in a reference with filled
// margins; averages truncate.
void MC_Copy(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void MC_HalfHor(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void MC_HalfVert(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
// Unrounded horizontal six-tap sums of source rows -2 .. h + 2 (h + 5 rows
// of w values; tmp row 0 is source row -2).
void MC_HalfHorPre(int16_t* tmp, int tmpStride, const uint8_t* src, int srcStride, int w, int h);
// Centre samples from those sums.
void MC_HalfCenterV(uint8_t* dst, int dstStride, const int16_t* tmp, int tmpStride, int w, int h);
// Horizontal half samples rounded from sums (tmp at the block's first row).
void MC_HalfHorPost(uint8_t* dst, int dstStride, const int16_t* tmp, int tmpStride, int w, int h);
void MC_Avg(uint8_t* dst, int dstStride, const uint8_t* a, int aStride, const uint8_t* b, int bStride,
            int w, int h);
// The (3, 3) position: (G + G1 + G2 + G3 + 2) >> 2.
void MC_QuarterFunny(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);

// How each quarter position (index dy * 4 + dx) is formed: one plane, or
// the truncating average of two, the second read dx/dy samples further
// right/down (G integer, B horizontal half, H vertical half, J centre;
// kMcFour the four-sample average).
enum McPlane : uint8_t { kMcG, kMcB, kMcH, kMcJ, kMcFour, kMcNone };
struct McType {
  uint8_t first;
  uint8_t second;  // kMcNone: first alone
  uint8_t dx, dy;
};
extern const McType MCTypeTAB[16];

// Luma compensation of the CPU type 0 set: the kernels MCTypeTAB names,
// chosen once per block; any size.
void CompensateLuma(uint8_t* dst, int dstStride, const uint8_t* ref, int refStride, int mvx,
                    int mvy, int w, int h);

// ---- unrolled kernels (CPU types 1 and 2): widths and heights 8 or 16 ---------
void _mcwxh_dydx00_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx01_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx02_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx03_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx10_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx11_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx12_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx13_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx20_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx21_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx22_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx23_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx30_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx31_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx32_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
void _mcwxh_dydx33_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w, int h);
// Block helpers the half-sample kernels dispatch to: fixed width (rows h),
// fixed height (columns w).
void _mc8xh_dydx02_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int h);
void _mc16xh_dydx02_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int h);
void _mcwx8_dydx20_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w);
void _mcwx16_dydx20_8to8(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int w);

// Fills sixteen kernel slots (index dy * 4 + dx) with the unrolled set.
void _set_mc_func(McQuarterFn mc[16]);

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
