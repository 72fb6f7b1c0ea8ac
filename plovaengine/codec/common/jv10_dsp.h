// The codec's kernel table: one set of function pointers per kernel level,
// filled once. Level 0 is the plain reference set; level 1 (CPU types 1 and
// 2) upgrades the luma compensation to the unrolled quarter kernels.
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
  McQuarterFn mcQuarter[16];  // dy * 4 + dx
  CompensateChromaFn compensateChroma;
};

// Kernel set for a CPU type: 0 the plain kernels, 1 and 2 the faster set.
// Returns null for any other value. The tables are built once per process.
const Jv10Kernels* GetJv10Kernels(int cpuType);

}  // namespace jv10
