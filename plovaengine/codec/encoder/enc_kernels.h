// The encoder's process-wide kernel table. Every pixel kernel and the
// per-macroblock steps are called through it, so a processor-specific set
// can be installed in EncInitCPUFun without touching the callers.
#pragma once

#include <cstdint>

#include "jv10_deblock.h"
#include "jv10_dsp.h"
#include "jv10_intra.h"

namespace nameJV07Enc {

struct _VEncStruct;

// Source and reference planes of the 16 quarter-sample positions (index
// fy * 4 + fx) of one reference picture, at its picture origin. A position
// read from one plane has both pointers equal; (3, 3) averages four integer
// samples and uses only first.
struct QuarterPixelPointers {
  const uint8_t* first[16];
  const uint8_t* second[16];
  int stride;
};

using Predict4x4Fn = int (*)(_VEncStruct* e, int blk, uint8_t pred[16], int* mode);
using InterpolateFrameFn = void (*)(const uint8_t* ref, int stride, int width, int height,
                                    uint8_t* hPlane, uint8_t* vPlane, uint8_t* hvPlane,
                                    int16_t* horSums);
using CalculateBSFn = void (*)(_VEncStruct* e, int mbIndex);
using DetectSkipFn = bool (*)(_VEncStruct* e, const uint8_t* refY, const uint8_t* refU,
                              const uint8_t* refV, int refStrideY, int refStrideC);
// src (stride 16) minus pred; out is 16 x 16, stride 16.
using ResidualInterLumaFn = void (*)(const uint8_t* src, const uint8_t* pred, int predStride,
                                     int16_t out[256]);
// One 4 x 4 block; out stride 4.
using ResidualIntraBlockFn = void (*)(const uint8_t* src, int srcStride, const uint8_t* pred,
                                      int predStride, int16_t out[16]);
using LoadOriginalBlockFn = void (*)(const uint8_t* src, int srcStride, uint8_t dst[256]);
using CalculateCBPFn = void (*)(_VEncStruct* e);
using CalculateProbOrderFn = void (*)(_VEncStruct* e, uint32_t codes[8]);
using CalculateMVDFn = int (*)(_VEncStruct* e, int32_t mvd[8]);
using MotionEstimationFn = int (*)(_VEncStruct* e);
using Search16x16Fn = int (*)(_VEncStruct* e, int steps);
using SearchPartitionsFn = int (*)(_VEncStruct* e, int costs[4]);
using SubpixelSearch16x16Fn = int (*)(_VEncStruct* e, int cost);
using SubpixelSearchFn = int (*)(_VEncStruct* e, int type, int part, int cost);
// src stride 16 against ref.
using SimpleSadFn = int (*)(const uint8_t* src, const uint8_t* ref, int refStride);
// Block of width 16 (or 8) and height h (8 or 16) at picture position
// (x, y) displaced by the quarter-sample vector (mvx, mvy).
using QuarterPixelBlockFn = void (*)(const QuarterPixelPointers& p, int x, int y, int mvx,
                                     int mvy, int h, uint8_t* dst, int dstStride);
using Transform4x4LumaFn = int (*)(_VEncStruct* e, const int16_t* res, int resStride, bool skipDc,
                                   bool doubleScan, int16_t* levels, uint8_t* count,
                                   int32_t* dcCoef, int levelCap);
using TransformMBLumaFn = void (*)(_VEncStruct* e, uint8_t* recon, int reconStride);
using TransformMBChromaFn = void (*)(_VEncStruct* e, int plane, const uint8_t* src,
                                     const uint8_t* pred, uint8_t* recon, int reconStride);
using PixelSadFn = int (*)(const uint8_t* a, int aStride, const uint8_t* b, int bStride);

// pfunPixelSad slots.
enum PixelSadSize { kSad16x16 = 0, kSad8x8 = 1, kSad4x4 = 2 };

struct EncFunctionTable {
  jv10::IntraPredFn pfunPredictLuma16x16[4];
  // Horizontal, vertical, DC 128, plane, then the four DC variants: none,
  // left, top, both. Callers reach DC through ChromaPredSlot.
  jv10::IntraPredFn pfunPredictChroma8x8[8];
  // Prediction and mode choice with no / left / top / both neighbours.
  Predict4x4Fn pfunPredict4x4[4];
  InterpolateFrameFn pfunInterpolateFrame;
  jv10::DeblockIntraFn pfunDeblockMBIntra;
  jv10::DeblockInterFn pfunDeblockMBInter;
  CalculateBSFn pfunCalculateBS;
  DetectSkipFn pfunDetectSkip;
  ResidualInterLumaFn pfunCalculateResidualInterLuma;
  ResidualIntraBlockFn pfunCalculateResidualIntraBlock;
  LoadOriginalBlockFn pfunLoadOriginalBlock;
  CalculateCBPFn pfunCalculateCBP;
  CalculateProbOrderFn pfunCalculateProbOrder;
  CalculateMVDFn pfunCalculateMVD;
  MotionEstimationFn pfunMotionEstimation;
  Search16x16Fn pfunSearch16x16;
  SearchPartitionsFn pfunSearch16x8;
  SearchPartitionsFn pfunSearch8x16;
  SearchPartitionsFn pfunSearch8x8;
  SubpixelSearch16x16Fn pfunSubpixelSearch16x16;
  SubpixelSearchFn pfunSubpixelSearch;
  SimpleSadFn pfunSimpleSAD16x8;
  SimpleSadFn pfunSimpleSAD8x16;
  SimpleSadFn pfunSimpleSAD8x8;
  QuarterPixelBlockFn pfunGetQuarterPixelBlock16;
  QuarterPixelBlockFn pfunGetQuarterPixelBlock8;
  jv10::CompensateChromaFn pfunCompensateChroma;
  Transform4x4LumaFn pfunTransform4x4Luma;
  TransformMBLumaFn pfunTransformMBLumaI16;
  TransformMBLumaFn pfunTransformMBLumaInter;
  TransformMBChromaFn pfunTransformMBChroma;
  PixelSadFn pfunPixelSad[3];  // by PixelSadSize
};

// pfunPredictChroma8x8 slot of a chroma mode: DC takes the variant of the
// neighbours present (4 + left + 2 x top).
inline int ChromaPredSlot(int mode, unsigned avail) {
  if (mode != 2) return mode;
  return 4 + ((avail & jv10::kAvailLeft) ? 1 : 0) + ((avail & jv10::kAvailTop) ? 2 : 0);
}

// Filled once per process by the first EncInitV3.
extern EncFunctionTable g_stEncFunPtr;
extern int g_iIsInitEncFunPtr;
extern int g_iCPUType;
void EncInitCPUFun(int processorType);

// Block differences.
int C_pixel_sad_4x4(const uint8_t* a, int aStride, const uint8_t* b, int bStride);
int C_pixel_sad_8x8(const uint8_t* a, int aStride, const uint8_t* b, int bStride);
int C_pixel_sad_16x16(const uint8_t* a, int aStride, const uint8_t* b, int bStride);

}  // namespace nameJV07Enc
