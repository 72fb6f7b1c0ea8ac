// The codec's kernel table: one set of function pointers per kernel level,
// filled once. Level 0 (CPU type 0) is the plain set; level 1 (CPU types 1
// and 2) has the unrolled quarter-sample kernels and the edge-direction
// deblocking.
#pragma once

#include "jv10_deblock.h"
#include "jv10_intra.h"
#include "jv10_mc.h"

namespace jv10 {

using CompensateChromaFn = void (*)(uint8_t* dst, int dstStride, const uint8_t* ref, int refStride,
                                    int mvx, int mvy, int w, int h);

struct Jv10Kernels {
  DeblockIntraFn deblockIntra;
  DeblockInterFn deblockInter;
  IntraPredFn predict16x16[4];
  IntraPredFn predict4x4[9];
  IntraPredFn predictChroma[4];
  // No neighbours, left only, top only, both.
  IntraPredFn predictChromaDc[4];
  CompensateLumaFn compensateLuma;
  // dy * 4 + dx; filled by _set_mc_func at level 1, null at level 0.
  McQuarterFn mcQuarter[16];
  // The encoder's chroma compensation; the decoder calls
  // CompensateChromaBlock itself.
  CompensateChromaFn compensateChroma;
};

// Kernel set for a CPU type: 0 the plain kernels, 1 and 2 the faster set.
// Returns null for any other value. The tables are built once per process.
const Jv10Kernels* GetJv10Kernels(int cpuType);

// Luma compensation of the level 1 set: the quarter kernel for the
// vector's fraction from the level's sixteen slots, chosen once per block.
void CompensateLuma_new(uint8_t* dst, int dstStride, const uint8_t* ref, int refStride, int mvx,
                        int mvy, int w, int h);

}  // namespace jv10
