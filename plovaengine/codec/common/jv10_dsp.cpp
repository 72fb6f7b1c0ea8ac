/*
 * Picks a set of codec kernels by CPU type and builds both sets on first use. Build fills level 0
 * with the plain functions, copies it to level 1 and replaces the deblocking and luma compensation
 * entries there. GetJv10Kernels and CompensateLuma_new both reach the tables through Level, whose
 * call_once finishes Build before the first read.
 */
#include "jv10_dsp.h"

#include <mutex>

namespace jv10 {
namespace {

void FillPlain(Jv10Kernels* k) {
  k->deblockIntra = deblockMB_Intra;
  k->deblockInter = deblockMB_Inter;
  k->predict16x16[0] = PredictLuma16x16Hor;
  k->predict16x16[1] = PredictLuma16x16Vert;
  k->predict16x16[2] = PredictLuma16x16dc;
  k->predict16x16[3] = PredictLuma16x16Plane;
  const IntraPredFn p4[9] = {PredictLuma4x4dc, PredictLuma4x4Vert, PredictLuma4x4Hor,
                             PredictLuma4x4SE, PredictLuma4x4NE,   PredictLuma4x4SSE,
                             PredictLuma4x4NNE, PredictLuma4x4ENE, PredictLuma4x4ESE};
  for (int i = 0; i < 9; ++i) k->predict4x4[i] = p4[i];
  k->predictChroma[0] = PredictChroma8x8Hor;
  k->predictChroma[1] = PredictChroma8x8Vert;
  k->predictChroma[2] = PredictChroma8x8dc_128;  // DC goes through predictChromaDc
  k->predictChroma[3] = PredictChroma8x8Plane;
  // Indexed by the sum of the kAvailLeft (1) and kAvailTop (2) bits, so 3 means both sides.
  k->predictChromaDc[0] = PredictChroma8x8dc_128;
  k->predictChromaDc[1] = PredictChroma8x8dc_left;
  k->predictChromaDc[2] = PredictChroma8x8dc_top;
  k->predictChromaDc[3] = PredictChroma8x8dc_full;
  k->compensateLuma = CompensateLuma;
  for (McQuarterFn& f : k->mcQuarter) f = nullptr;
  k->compensateChroma = CompensateChromaBlock;
}

Jv10Kernels g_kernels[2];
std::once_flag g_once;

void Build() {
  FillPlain(&g_kernels[0]);
  Jv10Kernels& fast = g_kernels[1];
  fast = g_kernels[0];
  fast.deblockIntra = deblockMB_Intra_new;
  fast.deblockInter = deblockMB_Inter_new;
  fast.compensateLuma = CompensateLuma_new;
  _set_mc_func(fast.mcQuarter);
}

const Jv10Kernels& Level(int level) {
  std::call_once(g_once, Build);
  return g_kernels[level];
}

}  // namespace

const Jv10Kernels* GetJv10Kernels(int cpuType) {
  if (cpuType < 0 || cpuType > 2) return nullptr;
  return &Level(cpuType == 0 ? 0 : 1);
}

void CompensateLuma_new(uint8_t* dst, int ds, const uint8_t* ref, int rs, int mvx, int mvy, int w,
                        int h) {
  // The shift rounds down and the mask keeps the remainder: mvx = -3 is column -1 plus fraction 1.
  // Both w and h must be 8 or 16.
  const McQuarterFn* mc = Level(1).mcQuarter;
  mc[(mvy & 3) * 4 + (mvx & 3)](dst, ds, ref + (mvy >> 2) * rs + (mvx >> 2), rs, w, h);
}

}  // namespace jv10
