// The process-wide kernel table and the block differences.
#include <cstdlib>
#include <mutex>

#include "enc_internal.h"

namespace nameJV07Enc {
namespace {

// Sums |a - b| over a W x H block whose size is fixed at compile time, so the loop bounds are
// constants. The strides are separate because the blocks usually live in different buffers, such
// as the 16-wide source macroblock and a reference plane.
template <int W, int H>
int PixelSad(const uint8_t* a, int as, const uint8_t* b, int bs) {
  // The largest 16x16 result is 256 * 255 = 65280, which would overflow a signed 16-bit sum.
  int acc = 0;
  for (int y = 0; y < H; ++y) {
    const uint8_t* pa = a + y * as;
    const uint8_t* pb = b + y * bs;
    for (int x = 0; x < W; ++x) acc += std::abs(pa[x] - pb[x]);
  }
  return acc;
}

// Guards the single fill of g_stEncFunPtr in EncInitCPUFun.
std::once_flag g_encFunOnce;

}  // namespace

// Zero-initialised, so every entry is a null pointer until EncInitCPUFun has returned; no kernel
// may be called through the table before that.
EncFunctionTable g_stEncFunPtr{};
int g_iIsInitEncFunPtr = 0;
int g_iCPUType = 0;

// Plain functions around the template, with the exact signature of PixelSadFn so that they can be
// stored in the pfunPixelSad slots.
int C_pixel_sad_4x4(const uint8_t* a, int as, const uint8_t* b, int bs) { return PixelSad<4, 4>(a, as, b, bs); }
int C_pixel_sad_8x8(const uint8_t* a, int as, const uint8_t* b, int bs) { return PixelSad<8, 8>(a, as, b, bs); }
// One pass over whole rows: each row is a single vector of differences.
int C_pixel_sad_16x16(const uint8_t* a, int as, const uint8_t* b, int bs) { return PixelSad<16, 16>(a, as, b, bs); }

// The portable set; every processor type gets it.
void InitEncFunctionTable(EncFunctionTable* t) {
  // The index is the prediction mode itself, so the order of these four assignments' slots is part
  // of the contract with the callers.
  t->pfunPredictLuma16x16[0] = jv10::PredictLuma16x16Hor;
  t->pfunPredictLuma16x16[1] = jv10::PredictLuma16x16Vert;
  t->pfunPredictLuma16x16[2] = jv10::PredictLuma16x16dc;
  t->pfunPredictLuma16x16[3] = jv10::PredictLuma16x16Plane;
  t->pfunPredictChroma8x8[0] = jv10::PredictChroma8x8Hor;
  t->pfunPredictChroma8x8[1] = jv10::PredictChroma8x8Vert;
  // DC with no neighbours sits both here and in slot 4, so indexing directly with mode 2 still
  // finds a valid function. Through ChromaPredSlot, mode 2 with only the top row present gives 4 +
  // 0 + 2 = 6, the top variant.
  t->pfunPredictChroma8x8[2] = jv10::PredictChroma8x8dc_128;
  t->pfunPredictChroma8x8[3] = jv10::PredictChroma8x8Plane;
  t->pfunPredictChroma8x8[4] = jv10::PredictChroma8x8dc_128;
  t->pfunPredictChroma8x8[5] = jv10::PredictChroma8x8dc_left;
  t->pfunPredictChroma8x8[6] = jv10::PredictChroma8x8dc_top;
  t->pfunPredictChroma8x8[7] = jv10::PredictChroma8x8dc_full;
  // The index counts neighbours as 0 none, 1 left, 2 top, 3 both.
  t->pfunPredict4x4[0] = C_Predict4x4Case0;
  t->pfunPredict4x4[1] = C_Predict4x4Case1;
  t->pfunPredict4x4[2] = C_Predict4x4Case2;
  t->pfunPredict4x4[3] = C_Predict4x4Case3;
  t->pfunInterpolateFrame = C_interpolateFrameV2;
  t->pfunDeblockMBIntra = C_deblockIntra_MBV2;
  t->pfunDeblockMBInter = C_deblockInter_MBV2;
  t->pfunCalculateBS = C_CalculateBoundaryStrengthV2;
  t->pfunDetectSkip = DetectSkip;
  t->pfunCalculateResidualInterLuma = C_CalculateResidualInterLumaV2;
  t->pfunCalculateResidualIntraBlock = C_CalculateResidualIntraBlockV2;
  t->pfunLoadOriginalBlock = C_LoadOriginalBlockV2;
  t->pfunCalculateCBP = C_CalculateCBPAndCodeNumberV2;
  t->pfunCalculateProbOrder = C_CalculateProbOrderAndCodeNumbersV2;
  t->pfunCalculateMVD = C_CalculateMVDV2;
  t->pfunMotionEstimation = C_MotionEstimationV2;
  t->pfunSearch16x16 = C_Search16x16V2;
  t->pfunSearch16x8 = C_Search16x8V2;
  t->pfunSearch8x16 = C_Search8x16V2;
  t->pfunSearch8x8 = C_Search8x8V2;
  t->pfunSubpixelSearch16x16 = C_SubpixelSearch16x16V2;
  t->pfunSubpixelSearch = C_SubpixelSearchV2;
  t->pfunSimpleSAD16x8 = C_SimpleSAD16x8V2;
  t->pfunSimpleSAD8x16 = C_SimpleSAD8x16V2;
  t->pfunSimpleSAD8x8 = C_SimpleSAD8x8V2;
  t->pfunGetQuarterPixelBlock16 = C_GetQuarterPixelBlock16V2;
  t->pfunGetQuarterPixelBlock8 = C_GetQuarterPixelBlock8V2;
  t->pfunCompensateChroma = C_CompensateChromaBlockV2;
  t->pfunTransform4x4Luma = Transform4x4LumaV2;
  t->pfunTransformMBLumaI16 = TransformMBLumaI16;
  t->pfunTransformMBLumaInter = TransformMBLumaInter;
  t->pfunTransformMBChroma = TransformMBChromaV2;
  t->pfunPixelSad[kSad16x16] = C_pixel_sad_16x16;
  t->pfunPixelSad[kSad8x8] = C_pixel_sad_8x8;
  t->pfunPixelSad[kSad4x4] = C_pixel_sad_4x4;
}

// A concurrent caller waits in call_once until the first fill is done, so the table is complete
// for whoever returns from here. Later calls change nothing, even with another processorType.
void EncInitCPUFun(int processorType) {
  // Filled once per process, whichever encoder comes first; afterwards the
  // table is only read.
  std::call_once(g_encFunOnce, [processorType] {
    // Recorded but not used to choose kernels: InitEncFunctionTable takes no processor type.
    g_iCPUType = processorType;
    InitEncFunctionTable(&g_stEncFunPtr);
    g_iIsInitEncFunPtr = 1;
  });
}

}  // namespace nameJV07Enc
