// Parameter set, slice header and macroblock writing in both residual
// codings; motion-vector prediction and the Intra 4x4 mode orders.
#include <cstdlib>
#include <cstring>

#include "enc_internal.h"
#include "jv10_tables.h"

namespace nameJV07Enc {
namespace {

struct InverseTables {
  uint8_t cbpIntra[48], cbpInter[48];  // pattern -> code number
  uint8_t pairCode[9][9];              // (o1, o2) -> code
  InverseTables() {
    for (int code = 0; code < 48; ++code) {
      cbpIntra[jv10::kCbpIntraFromCode[code]] = static_cast<uint8_t>(code);
      cbpInter[jv10::kCbpInterFromCode[code]] = static_cast<uint8_t>(code);
    }
    for (int code = 0; code < 81; ++code)
      pairCode[jv10::Luma4x4PredOrderDecTAB[code][0]][jv10::Luma4x4PredOrderDecTAB[code][1]] =
          static_cast<uint8_t>(code);
  }
};
const InverseTables& Inv() {
  static const InverseTables t;
  return t;
}

void PutVlc(BitWriter& bs, const jv10::VlcCode& c) { bs.PutBits(c.code, c.len); }

// H.264 residual_block_cavlc for scan-ordered coefficients c[0..maxCoeff).
void WriteCavlcBlock(BitWriter& bs, const int16_t* c, int maxCoeff, int nC) {
  int lev[16], run[16];  // from the highest frequency down
  int total = 0, zerosBefore = 0;
  int last = -1;
  for (int i = maxCoeff - 1; i >= 0; --i)
    if (c[i]) {
      last = i;
      break;
    }
  for (int i = last; i >= 0; --i) {
    if (c[i] == 0) continue;
    lev[total] = c[i];
    int r = 0;
    for (int j = i - 1; j >= 0 && c[j] == 0; --j) ++r;
    run[total] = r;
    ++total;
  }
  if (total) zerosBefore = last + 1 - total;
  int t1 = 0;
  while (t1 < total && t1 < 3 && std::abs(lev[t1]) == 1) ++t1;
  if (nC < 0)
    PutVlc(bs, jv10::kCoeffTokenChromaDc[total][t1]);
  else
    PutVlc(bs, jv10::kCoeffToken[jv10::CoeffTokenTable(nC > 16 ? 16 : nC)][total][t1]);
  if (total == 0) return;
  for (int i = 0; i < t1; ++i) bs.PutBit(lev[i] < 0);
  int suffixLength = (total > 10 && t1 < 3) ? 1 : 0;
  for (int i = t1; i < total; ++i) {
    const int level = lev[i];
    int levelCode = level > 0 ? 2 * level - 2 : -2 * level - 1;
    if (i == t1 && t1 < 3) levelCode -= 2;
    if (suffixLength == 0) {
      if (levelCode < 14) {
        bs.PutBits(1, levelCode + 1);
      } else if (levelCode < 30) {
        bs.PutBits(1, 15);
        bs.PutBits(static_cast<uint32_t>(levelCode - 14), 4);
      } else {
        bs.PutBits(1, 16);
        bs.PutBits(static_cast<uint32_t>(levelCode - 30), 12);
      }
    } else {
      if (levelCode < (15 << suffixLength)) {
        bs.PutBits(1, (levelCode >> suffixLength) + 1);
        bs.PutBits(static_cast<uint32_t>(levelCode & ((1 << suffixLength) - 1)), suffixLength);
      } else {
        bs.PutBits(1, 16);
        bs.PutBits(static_cast<uint32_t>(levelCode - (15 << suffixLength)), 12);
      }
    }
    if (suffixLength == 0) suffixLength = 1;
    if (std::abs(level) > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }
  if (total < maxCoeff) {
    if (maxCoeff == 4)
      PutVlc(bs, jv10::kTotalZerosChromaDc[total - 1][zerosBefore]);
    else
      PutVlc(bs, jv10::kTotalZeros4x4[total - 1][zerosBefore]);
  }
  int zerosLeft = zerosBefore;
  for (int i = 0; i < total - 1 && zerosLeft > 0; ++i) {
    PutVlc(bs, jv10::kRunBefore[(zerosLeft > 7 ? 7 : zerosLeft) - 1][run[i]]);
    zerosLeft -= run[i];
  }
}

int FloorLog2(int v) {
  int n = 0;
  while ((v >> (n + 1)) > 0) ++n;
  return n;
}

}  // namespace

// One (level, run) pair as the code number the run-level reader maps back.
// kind 0 single scan, 1 double scan, 2 chroma DC.
uint32_t RunLevelCode(int level, int run, int kind) {
  const int m = std::abs(level);
  const uint32_t sign = level < 0 ? 1u : 0u;
  int z = 0;
  uint32_t info = 0;
  if (kind == 0 && m <= jv10::LEVRUN1[run]) {
    for (int zz = 1; zz <= 4 && !z; ++zz)
      for (int col = 0; col < 8; ++col)
        if (jv10::NTAB1_LEVEL[zz][col] == m && jv10::NTAB1_RUN[zz][col] == run) {
          z = zz;
          info = static_cast<uint32_t>(col << 1);
          break;
        }
  } else if (kind == 1 && m <= jv10::LEVRUN2[run]) {
    for (int zz = 1; zz <= 4 && !z; ++zz)
      for (int col = 0; col < 8; ++col)
        if (jv10::NTAB2_LEVEL[zz][col] == m && jv10::NTAB2_RUN[zz][col] == run) {
          z = zz;
          info = static_cast<uint32_t>(col << 1);
          break;
        }
  } else if (kind == 2 && m <= jv10::LEVRUN3[run]) {
    for (int zz = 1; zz <= 2 && !z; ++zz)
      for (int col = 0; col < 2; ++col)
        if (jv10::NTAB3_LEVEL[zz][col] == m && jv10::NTAB3_RUN[zz][col] == run) {
          z = zz;
          info = static_cast<uint32_t>(col << 1);
          break;
        }
  } else if (kind == 0) {
    const int ex = m - jv10::LEVRUN1[run];
    z = 5 + FloorLog2(ex);
    info = static_cast<uint32_t>(((ex - (1 << (z - 5))) << 5) | (run << 1));
  } else if (kind == 1) {
    const int ex = m - jv10::LEVRUN2[run];
    const int k = FloorLog2(ex + 1);
    z = 4 + k;
    info = static_cast<uint32_t>(((ex + 1 - (1 << k)) << 4) | (run << 1));
  } else {
    const int ex = m - jv10::LEVRUN3[run];
    z = 3 + FloorLog2(ex);
    info = static_cast<uint32_t>(((ex - (1 << (z - 3))) << 3) | (run << 1));
  }
  return (1u << z) - 1 + (info | sign);
}

namespace {

void WriteRunLevelBlock(BitWriter& bs, const int16_t* c, int n, int kind) {
  int run = 0;
  for (int i = 0; i < n; ++i) {
    if (c[i] == 0) {
      ++run;
      continue;
    }
    bs.PutUe(RunLevelCode(c[i], run, kind));
    run = 0;
  }
  bs.PutUe(0);
}

inline int BlkIndexAt(int x4, int y4) {  // raster 4x4 position in MB -> luma4x4BlkIdx
  return (y4 / 2) * 8 + (x4 / 2) * 4 + (y4 % 2) * 2 + (x4 % 2);
}

}  // namespace

int CbpCodeNumber(int cbp, bool intra) { return intra ? Inv().cbpIntra[cbp] : Inv().cbpInter[cbp]; }

int Intra4x4Order(int up, int left, int mode) {
  const uint8_t* row = jv10::Luma4x4PredModeTAB[up + 1][left + 1];
  for (int o = 0; o < 9; ++o)
    if (row[o] == mode) return o;
  return -1;
}

void WritePPSInfo(Encoder* e) {
  BitWriter& bs = e->bs;
  bs.PutUe(0);   // pps_id
  bs.PutBits(0, 4);  // profile
  bs.PutUe(4);   // log2 max frame num - 4
  bs.PutBits(0, 1);  // picture-order type
  bs.PutBits(0, 1);  // reserved
  bs.PutUe(static_cast<uint32_t>(e->mbW - 1));
  bs.PutUe(static_cast<uint32_t>(e->mbH - 1));
  bs.PutBits(1, 1);  // interpolation type
  bs.PutBits(static_cast<uint32_t>(e->entropyMode), 2);
  bs.PutBits(0, 1);  // global motion
  bs.PutBits(0, 1);  // crop
  bs.PutBits(0, 1);  // slice groups
  bs.PutBits(0, 1);  // weighted P
  bs.PutBits(0, 2);  // weighted B
  bs.PutSe(e->ppsQp - 26);
  bs.PutSe(0);       // chroma QP offset
  bs.PutBits(1, 1);  // deblocking on
  bs.PutBits(1, 1);  // deblocking type
  bs.PutSe(0);
  bs.PutSe(0);
  bs.PutBits(0, 1);  // 8x8 transform
  bs.PutUe(0);       // scaling matrix
  bs.PutBits(0, 4);  // SVC, MDC, VUI, reserved
  bs.Trailing();
}

void WriteSliceHeader(Encoder* e) {
  BitWriter& bs = e->bs;
  bs.PutUe(0);
  bs.PutUe(e->isP ? 0 : 1);
  bs.PutBits(static_cast<uint32_t>(e->frameNum), 8);
  bs.PutUe(e->sliceReserved);
  if (!e->isP) {
    if (e->fieldMode) {
      bs.PutUe(1);
      bs.PutBits(static_cast<uint32_t>(e->fieldIndex), 1);
    } else {
      bs.PutUe(0);
    }
  } else if (e->longTerm) {
    bs.PutUe(1);
  } else {
    bs.PutUe(0);
    bs.PutUe(static_cast<uint32_t>(e->refDistance - 1));
  }
  bs.PutSe(e->picQp - e->ppsQp);
  bs.PutBits(0, 1);
}

// Predicted vector of the partition at (bx, by) (4x4 units within the
// macroblock), bw x bh 4x4 blocks; reference 0 is the only one.
void PredictMv(const Encoder* e, int mbX, int mbY, int bx, int by, int bw, int bh, Mv* pred,
               bool* median, Mv nbOut[3], bool nbValid[3]) {
  const int w4 = e->mbW * 4;
  const int x = mbX * 4 + bx, y = mbY * 4 + by;
  auto at = [&](int xx, int yy) { return static_cast<size_t>(yy) * static_cast<size_t>(w4) + xx; };
  bool availA = x > 0, availB = y > 0;
  // Above-right: in the row above it is coded; inside this macroblock's
  // rows only when it lies within this macroblock (8x8 partition 2).
  bool availC = y > 0 && x + bw < w4;
  if (availC && y - 1 >= mbY * 4 && x + bw >= (mbX + 1) * 4) availC = false;
  const bool availD = x > 0 && y > 0;
  Mv mvA, mvB, mvC;
  int refA = -1, refB = -1, refC = -1;
  if (availA) {
    mvA = e->mvs[at(x - 1, y)];
    refA = e->refIdx[at(x - 1, y)];
  }
  if (availB) {
    mvB = e->mvs[at(x, y - 1)];
    refB = e->refIdx[at(x, y - 1)];
  }
  bool cIsAvail = availC;
  if (availC) {
    mvC = e->mvs[at(x + bw, y - 1)];
    refC = e->refIdx[at(x + bw, y - 1)];
  } else if (availD) {
    mvC = e->mvs[at(x - 1, y - 1)];
    refC = e->refIdx[at(x - 1, y - 1)];
    cIsAvail = true;
  }
  if (refA < 0) mvA = Mv{};
  if (refB < 0) mvB = Mv{};
  if (refC < 0) mvC = Mv{};
  if (!availB && !cIsAvail && availA) {
    mvB = mvC = mvA;
    refB = refC = refA;
  }
  if (nbOut) {
    nbOut[0] = mvA;
    nbOut[1] = mvB;
    nbOut[2] = mvC;
    nbValid[0] = refA == 0;
    nbValid[1] = refB == 0;
    nbValid[2] = refC == 0;
  }
  *median = false;
  if (bw == 4 && bh == 2) {
    if (by == 0 && refB == 0) {
      *pred = mvB;
      return;
    }
    if (by == 2 && refA == 0) {
      *pred = mvA;
      return;
    }
  } else if (bw == 2 && bh == 4) {
    if (bx == 0 && refA == 0) {
      *pred = mvA;
      return;
    }
    if (bx == 2 && refC == 0) {
      *pred = mvC;
      return;
    }
  }
  const int matches = (refA == 0) + (refB == 0) + (refC == 0);
  if (matches == 1) {
    *pred = refA == 0 ? mvA : refB == 0 ? mvB : mvC;
    return;
  }
  auto med = [](int a, int b, int c) {
    return a > b ? (b > c ? b : (a > c ? c : a)) : (a > c ? a : (b > c ? c : b));
  };
  pred->x = static_cast<int16_t>(med(mvA.x, mvB.x, mvC.x));
  pred->y = static_cast<int16_t>(med(mvA.y, mvB.y, mvC.y));
  *median = true;
}

void OutputMB(Encoder* e, bool lastMb) {
  MbState& mb = e->mb;
  BitWriter& bs = e->bs;
  const int w4 = e->mbW * 4;
  const size_t mbIndex = static_cast<size_t>(mb.mbY) * e->mbW + mb.mbX;
  const bool intra = IsIntra(mb.type);
  if (mb.skip) {
    mb.type = kMb16x16;
    for (Mv& v : mb.mv) v = Mv{};
    std::memset(&mb.c, 0, sizeof mb.c);
    mb.cbp = 0;
  } else {
    CalculateCBP(e);
  }
  // Neighbour context for the macroblocks that follow.
  for (int y4 = 0; y4 < 4; ++y4)
    for (int x4 = 0; x4 < 4; ++x4) {
      const size_t p = static_cast<size_t>(mb.mbY * 4 + y4) * w4 + mb.mbX * 4 + x4;
      const int blk = BlkIndexAt(x4, y4);
      e->mvs[p] = intra ? Mv{} : mb.mv[y4 * 4 + x4];
      e->refIdx[p] = static_cast<int8_t>(intra ? -1 : 0);
      e->i4Mode[p] = static_cast<int8_t>(mb.type == kMbI4x4 ? mb.i4Modes[blk] : 0);
      e->nzCount[p] = mb.c.lumaCount[blk];
    }
  for (int p = 0; p < 2; ++p)
    for (int b = 0; b < 4; ++b) {
      const size_t i = static_cast<size_t>(mb.mbY * 2 + (b >> 1)) * (e->mbW * 2) + mb.mbX * 2 + (b & 1);
      e->nzChroma[p][i] = (mb.cbp >> 4) == 2 ? mb.c.chromaAcCount[p][b] : 0;
    }
  e->mbType[mbIndex] = static_cast<int8_t>(mb.type);

  if (e->isP && !lastMb && mb.type == kMb16x16 && mb.cbp == 0 && mb.mv[0] == Mv{}) {
    ++e->skipRun;
    e->mbQp[mbIndex] = static_cast<uint8_t>(e->prevQp);
    return;
  }
  if (e->isP) {
    bs.PutUe(static_cast<uint32_t>(e->skipRun));
    e->skipRun = 0;
  }
  if (intra) {
    const int base = e->isP ? 5 : 0;
    bs.PutUe(static_cast<uint32_t>(mb.type == kMbI4x4 ? base : base + 1 + mb.i16Mode));
  } else {
    bs.PutUe(static_cast<uint32_t>(mb.type));
    if (mb.type == kMb8x8)
      for (int i = 0; i < 4; ++i) bs.PutUe(0);
    // Partition vectors were already predicted when they were chosen; the
    // differences are recomputed here in partition order.
    struct P {
      int bx, by, bw, bh;
    };
    static const P k16x16[1] = {{0, 0, 4, 4}};
    static const P k16x8[2] = {{0, 0, 4, 2}, {0, 2, 4, 2}};
    static const P k8x16[2] = {{0, 0, 2, 4}, {2, 0, 2, 4}};
    static const P k8x8[4] = {{0, 0, 2, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 2, 2}};
    const P* parts = mb.type == kMb16x16 ? k16x16 : mb.type == kMb16x8 ? k16x8
                   : mb.type == kMb8x16 ? k8x16 : k8x8;
    const int n = mb.type == kMb16x16 ? 1 : mb.type == kMb8x8 ? 4 : 2;
    // Vectors of later partitions are predicted from earlier ones of this
    // macroblock, which are already in the context arrays.
    for (int i = 0; i < n; ++i) {
      Mv pred;
      bool median;
      PredictMv(e, mb.mbX, mb.mbY, parts[i].bx, parts[i].by, parts[i].bw, parts[i].bh, &pred,
                &median, nullptr, nullptr);
      const Mv v = mb.mv[parts[i].by * 4 + parts[i].bx];
      bs.PutSe(v.x - pred.x);
      bs.PutSe(v.y - pred.y);
    }
  }
  if (mb.type == kMbI4x4) {
    static const int kPairX[8] = {0, 0, 2, 2, 0, 0, 2, 2};
    static const int kPairY[8] = {0, 1, 0, 1, 2, 3, 2, 3};
    for (int i = 0; i < 8; ++i) {
      const int x4 = kPairX[i], y4 = kPairY[i];
      const int gx = mb.mbX * 4 + x4, gy = mb.mbY * 4 + y4;
      const int up1 = gy > 0 ? e->i4Mode[static_cast<size_t>(gy - 1) * w4 + gx] : -1;
      const int left1 = gx > 0 ? e->i4Mode[static_cast<size_t>(gy) * w4 + gx - 1] : -1;
      const int m1 = mb.i4Modes[BlkIndexAt(x4, y4)];
      const int up2 = gy > 0 ? e->i4Mode[static_cast<size_t>(gy - 1) * w4 + gx + 1] : -1;
      const int m2 = mb.i4Modes[BlkIndexAt(x4 + 1, y4)];
      const int o1 = Intra4x4Order(up1, left1, m1), o2 = Intra4x4Order(up2, m1, m2);
      bs.PutUe(Inv().pairCode[o1][o2]);
    }
  }
  if (intra) bs.PutUe(static_cast<uint32_t>(mb.chromaMode));
  bs.PutUe(static_cast<uint32_t>(CbpCodeNumber(mb.cbp, intra)));
  if (mb.cbp == 0 && mb.type != kMbI16x16) {
    e->mbQp[mbIndex] = static_cast<uint8_t>(e->prevQp);
    return;
  }
  bs.PutSe(mb.qp - e->prevQp);
  e->prevQp = mb.qp;
  e->mbQp[mbIndex] = static_cast<uint8_t>(mb.qp);

  // Residual (its bits feed the rate model).
  const size_t residualStart = bs.BitPos();
  auto nCLuma = [&](int x4, int y4) {
    const int gx = mb.mbX * 4 + x4, gy = mb.mbY * 4 + y4;
    const bool a = gx > 0, b = gy > 0;
    const int nA = a ? e->nzCount[static_cast<size_t>(gy) * w4 + gx - 1] : 0;
    const int nB = b ? e->nzCount[static_cast<size_t>(gy - 1) * w4 + gx] : 0;
    return a && b ? (nA + nB + 1) >> 1 : a ? nA : b ? nB : 0;
  };
  auto nCChroma = [&](int p, int b) {
    const int w2 = e->mbW * 2;
    const int gx = mb.mbX * 2 + (b & 1), gy = mb.mbY * 2 + (b >> 1);
    const bool a = gx > 0, bb = gy > 0;
    const int nA = a ? e->nzChroma[p][static_cast<size_t>(gy) * w2 + gx - 1] : 0;
    const int nB = bb ? e->nzChroma[p][static_cast<size_t>(gy - 1) * w2 + gx] : 0;
    return a && bb ? (nA + nB + 1) >> 1 : a ? nA : bb ? nB : 0;
  };
  const bool cavlc = e->entropyMode == 1;
  const bool i16 = mb.type == kMbI16x16;
  if (i16) {
    if (cavlc) WriteCavlcBlock(bs, mb.c.lumaDc, 16, nCLuma(0, 0));
    else WriteRunLevelBlock(bs, mb.c.lumaDc, 16, 0);
  }
  for (int blk = 0; blk < 16; ++blk) {
    if (!(mb.cbp & (1 << (blk / 4)))) continue;
    const int16_t* lv = mb.c.luma[blk];
    if (cavlc) {
      const int nC = nCLuma(jv10::kBlk4x4X[blk], jv10::kBlk4x4Y[blk]);
      if (i16) WriteCavlcBlock(bs, lv + 1, 15, nC);
      else WriteCavlcBlock(bs, lv, 16, nC);
    } else if (i16) {
      WriteRunLevelBlock(bs, lv + 1, 15, 0);
    } else if (mb.c.doubleScan) {
      WriteRunLevelBlock(bs, lv, 8, 1);
      WriteRunLevelBlock(bs, lv + 8, 8, 1);
    } else {
      WriteRunLevelBlock(bs, lv, 16, 0);
    }
  }
  if (mb.cbp >> 4) {
    for (int p = 0; p < 2; ++p) {
      if (cavlc) WriteCavlcBlock(bs, mb.c.chromaDc[p], 4, -1);
      else WriteRunLevelBlock(bs, mb.c.chromaDc[p], 4, 2);
    }
  }
  if ((mb.cbp >> 4) == 2) {
    for (int p = 0; p < 2; ++p)
      for (int b = 0; b < 4; ++b) {
        if (cavlc) WriteCavlcBlock(bs, mb.c.chromaAc[p][b] + 1, 15, nCChroma(p, b));
        else WriteRunLevelBlock(bs, mb.c.chromaAc[p][b] + 1, 15, 0);
      }
  }
  e->texBits += static_cast<double>(bs.BitPos() - residualStart);
}

}  // namespace nameJV07Enc
