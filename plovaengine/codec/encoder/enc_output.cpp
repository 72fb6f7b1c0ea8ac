// Parameter set, slice header and macroblock writing in both residual
// codings; motion-vector prediction and the Intra 4x4 mode orders.
#include <cstdlib>
#include <cstring>

#include "enc_internal.h"
#include "jv10_tables.h"

namespace nameJV07Enc {
namespace {

// Turns the encoder's decisions into bits: a parameter set, a slice header, then one macroblock
// per OutputMB call. The Set functions fill a structure that the matching Write function sends,
// and SetSliceHeader needs the QP saved by SetPPSInfo. OutputMB stores the macroblock's vectors,
// modes and coefficient counts in picture-wide arrays before writing, because its own later parts
// and the following macroblocks predict from them. skipRun and prevQp carry over between calls, so
// macroblocks must come in raster order. Tables laid out for reading are inverted once, which
// makes each code number a lookup.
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
  // Built on the first call and shared afterwards; the language guarantees a single initialisation
  // even with several threads.
  static const InverseTables t;
  return t;
}

void PutVlc(_BitStreamStruct& bs, const jv10::VlcCode& c) { bs.PutBits(c.code, c.len); }

// H.264 residual_block_cavlc for scan-ordered coefficients c[0..maxCoeff).
void WriteCavlcBlock(_BitStreamStruct& bs, const int16_t* c, int maxCoeff, int nC) {
  int lev[16], run[16];  // from the highest frequency down
  int total = 0, zerosBefore = 0;
  int last = -1;
  for (int i = maxCoeff - 1; i >= 0; --i)
    if (c[i]) {
      last = i;
      break;
    }
  // Coefficients 3, 0, 1, -1 give levels -1, 1, 3 with runs 0, 1, 0: each run counts the zeros
  // just below its level.
  for (int i = last; i >= 0; --i) {
    if (c[i] == 0) continue;
    lev[total] = c[i];
    int r = 0;
    for (int j = i - 1; j >= 0 && c[j] == 0; --j) ++r;
    run[total] = r;
    ++total;
  }
  // Zeros below the highest nonzero coefficient: in the example above, last = 3 and total = 3
  // leave 1.
  if (total) zerosBefore = last + 1 - total;
  // At most three leading levels of magnitude 1 are sent as bare signs. A fourth is coded as an
  // ordinary level.
  int t1 = 0;
  while (t1 < total && t1 < 3 && std::abs(lev[t1]) == 1) ++t1;
  // A negative nC selects the chroma DC table; other values are the neighbour count, clamped to
  // 16.
  if (nC < 0)
    PutVlc(bs, jv10::kCoeffTokenChromaDc[total][t1]);
  else
    PutVlc(bs, jv10::kCoeffToken[jv10::CoeffTokenTable(nC > 16 ? 16 : nC)][total][t1]);
  if (total == 0) return;
  for (int i = 0; i < t1; ++i) bs.PutBit(lev[i] < 0);
  int suffixLength = (total > 10 && t1 < 3) ? 1 : 0;
  for (int i = t1; i < total; ++i) {
    const int level = lev[i];
    // Interleaves the signs: 1, -1, 2, -2 become 0, 1, 2, 3.
    int levelCode = level > 0 ? 2 * level - 2 : -2 * level - 1;
    // With fewer than three trailing ones, the first remaining level cannot be 1 or -1, so the
    // codes move down by two and level 2 becomes 0.
    if (i == t1 && t1 < 3) levelCode -= 2;
    if (suffixLength == 0) {
      if (levelCode < 14) {
        bs.PutBits(1, levelCode + 1);
      } else if (levelCode < 30) {
        // Codes 14 to 29 share one prefix and carry a 4-bit offset: 20 is sent as offset 6.
        bs.PutBits(1, 15);
        bs.PutBits(static_cast<uint32_t>(levelCode - 14), 4);
      } else {
        // The 12-bit field holds offsets up to 4095, so levelCode must not exceed 4125 here. The
        // level cap applied at the transform has to keep to this.
        bs.PutBits(1, 16);
        bs.PutBits(static_cast<uint32_t>(levelCode - 30), 12);
      }
    } else {
      // With suffixLength 2, levelCode 9 has prefix 2 (two zeros and a one) and suffix 1 in two
      // bits.
      if (levelCode < (15 << suffixLength)) {
        bs.PutBits(1, (levelCode >> suffixLength) + 1);
        bs.PutBits(static_cast<uint32_t>(levelCode & ((1 << suffixLength) - 1)), suffixLength);
      } else {
        bs.PutBits(1, 16);
        bs.PutBits(static_cast<uint32_t>(levelCode - (15 << suffixLength)), 12);
      }
    }
    // The suffix length adapts to the levels sent so far, and a reader repeats the same steps, so
    // their order matters. A first level of 4 moves it from 0 to 1 and, as 4 > 3, on to 2.
    if (suffixLength == 0) suffixLength = 1;
    if (std::abs(level) > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }
  // A full block has no room for zeros, so the count is left out.
  if (total < maxCoeff) {
    if (maxCoeff == 4)
      PutVlc(bs, jv10::kTotalZerosChromaDc[total - 1][zerosBefore]);
    else
      PutVlc(bs, jv10::kTotalZeros4x4[total - 1][zerosBefore]);
  }
  int zerosLeft = zerosBefore;
  // The run of the last level is whatever zeros remain, so it is not sent, and nothing more is
  // sent once no zeros are left.
  for (int i = 0; i < total - 1 && zerosLeft > 0; ++i) {
    PutVlc(bs, jv10::kRunBefore[(zerosLeft > 7 ? 7 : zerosLeft) - 1][run[i]]);
    zerosLeft -= run[i];
  }
}

// Meant for v of at least 1: 5 gives 2.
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
  // Small levels have short codes in the tables; LEVRUN1 holds the largest tabled level for each
  // run. Anything above it takes the computed form further down.
  if (kind == 0 && m <= jv10::LEVRUN1[run]) {
    for (int zz = 1; zz <= 4 && !z; ++zz)
      for (int col = 0; col < 8; ++col)
        if (jv10::NTAB1_LEVEL[zz][col] == m && jv10::NTAB1_RUN[zz][col] == run) {
          // The row is the prefix length and the column, shifted left, leaves bit 0 free for the
          // sign. A match in row 2, column 1 gives 3 + 2 = 5, or 6 for a negative level.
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
    // ex is the excess over the table limit, at least 1. For ex = 3 and run 2, z = 6 and info = (1
    // << 5) | 4 = 36, so the code is 63 + 36 = 99. A run of up to 15 fits the four bits above the
    // sign.
    const int ex = m - jv10::LEVRUN1[run];
    z = 5 + FloorLog2(ex);
    info = static_cast<uint32_t>(((ex - (1 << (z - 5))) << 5) | (run << 1));
  } else if (kind == 1) {
    // The halves hold 8 coefficients, so a run of up to 7 needs only three bits. For ex = 2 and
    // run 1, k = 1, z = 5 and info = 16 + 2 = 18, giving code 31 + 18 = 49.
    const int ex = m - jv10::LEVRUN2[run];
    const int k = FloorLog2(ex + 1);
    z = 4 + k;
    info = static_cast<uint32_t>(((ex + 1 - (1 << k)) << 4) | (run << 1));
  } else {
    // Runs here reach 3 at most and take two bits. For ex = 1 and run 3, z = 3 and info = 6,
    // giving code 13.
    const int ex = m - jv10::LEVRUN3[run];
    z = 3 + FloorLog2(ex);
    info = static_cast<uint32_t>(((ex - (1 << (z - 3))) << 3) | (run << 1));
  }
  return (1u << z) - 1 + (info | sign);
}

namespace {

// Coefficients 0, 0, 5, 0, -1 are sent as (5, run 2) and (-1, run 1), followed by the end code.
void WriteRunLevelBlock(_BitStreamStruct& bs, const int16_t* c, int n, int kind) {
  int run = 0;
  for (int i = 0; i < n; ++i) {
    if (c[i] == 0) {
      ++run;
      continue;
    }
    bs_write_ue(&bs, RunLevelCode(c[i], run, kind));
    run = 0;
  }
  // Code 0 ends the block and is written even after a full or an empty one. Pairs have z of at
  // least 1, so their codes never collide with it.
  bs_write_ue(&bs, 0);
}

inline int BlkIndexAt(int x4, int y4) {  // raster 4x4 position in MB -> luma4x4BlkIdx
  return (y4 / 2) * 8 + (x4 / 2) * 4 + (y4 % 2) * 2 + (x4 % 2);
}

}  // namespace

// cbp indexes a 48-entry table unchecked and must lie in 0 to 47. Intra and inter use separate
// tables, so the same pattern can have two code numbers.
int CbpCodeNumber(int cbp, bool intra) { return intra ? Inv().cbpIntra[cbp] : Inv().cbpInter[cbp]; }

namespace {
// Luma4x4PredModeTAB turned round: the order of each mode in each context
// (-1 where the mode is not listed), so the mode search looks it up.
struct ModeOrders {
  // Indexed by up + 1 and left + 1, so that -1, a neighbour outside the picture, lands in slot 0.
  int8_t at[10][10][9];
  ModeOrders() {
    std::memset(at, -1, sizeof at);
    for (int u = 0; u < 10; ++u)
      for (int l = 0; l < 10; ++l)
        for (int o = 8; o >= 0; --o) {
          // Orders are visited from 8 down to 0, so if a mode were listed twice the lower order
          // would be kept.
          const int m = jv10::Luma4x4PredModeTAB[u][l][o];
          if (m >= 0 && m < 9) at[u][l][m] = static_cast<int8_t>(o);
        }
  }
};
const ModeOrders kModeOrders;
}  // namespace

// Modes outside 0 to 8 give -1, but up and left are not checked and must lie in -1 to 8.
int Intra4x4Order(int up, int left, int mode) {
  if (mode < 0 || mode >= 9) return -1;
  return kModeOrders.at[up + 1][left + 1][mode];
}

// Returns the whole row for one context, so a mode search resolves its context once. The row
// belongs to the static table and must not be freed.
const int8_t* Intra4x4Orders(int up, int left) { return kModeOrders.at[up + 1][left + 1]; }

void SetPPSInfo(Encoder* e, int id) {
  PpsInfo& p = e->pps;
  p = PpsInfo{};
  p.ppsId = static_cast<uint32_t>(id);
  // Declares a frame number of 4 + 4 = 8 bits. WriteSliceHeader writes exactly 8, so the two must
  // change together.
  p.iLog2MaxFrameNumMinus4 = 4;
  p.iPicWidthInMBsMinus1 = static_cast<uint32_t>(e->mbW - 1);
  p.iPicHeightInMBsMinus1 = static_cast<uint32_t>(e->mbH - 1);
  p.iInterpolationType = 1;
  p.iEntropyMode = static_cast<uint32_t>(e->entropyMode);
  // Kept apart from iQp, which may change later: slice headers send their QP relative to the value
  // sent here.
  e->ppsQp = e->iQp;
  p.iPicInitQPMinus26 = e->ppsQp - 26;
  p.bEnableDeblock = 1;
  p.iDeblockType = 1;
}

// The order, widths and code kinds below are the syntax itself, so any change has to be matched in
// the reader.
void WritePPSInfo(Encoder* e) {
  _BitStreamStruct& bs = e->bs;
  const PpsInfo& p = e->pps;
  bs_write_ue(&bs, p.ppsId);
  bs.PutBits(p.iProfileID, 4);
  bs_write_ue(&bs, p.iLog2MaxFrameNumMinus4);
  bs.PutBits(p.iPocType, 1);
  bs.PutBits(p.bReservedBit1, 1);
  bs_write_ue(&bs, p.iPicWidthInMBsMinus1);
  bs_write_ue(&bs, p.iPicHeightInMBsMinus1);
  bs.PutBits(p.iInterpolationType, 1);
  bs.PutBits(p.iEntropyMode, 2);
  bs.PutBits(p.bGlobalMotionFlag, 1);
  bs.PutBits(p.bFrameCropFlag, 1);
  bs.PutBits(p.iSliceGroupDest, 1);
  bs.PutBits(p.bWeightedPredP, 1);
  bs.PutBits(p.iWieghtedPredB, 2);
  bs_write_se(&bs, p.iPicInitQPMinus26);
  bs_write_se(&bs, p.iChromaQPIndexOffset);
  bs.PutBits(p.bEnableDeblock, 1);
  bs.PutBits(p.iDeblockType, 1);
  bs_write_se(&bs, p.iDeblockAlphaOffsetDiv2);
  bs_write_se(&bs, p.iDeblockBetaOffsetDiv2);
  bs.PutBits(p.bTransform8x8ModeFlag, 1);
  bs_write_ue(&bs, p.iScalingMatrixIndex);
  bs.PutBits(p.bSVCPresentFlag, 1);
  bs.PutBits(p.bMDCPresentFlag, 1);
  bs.PutBits(p.bVUIPresentFlag, 1);
  bs.PutBits(p.bReservedFlag, 1);
  bs.Trailing();
}

void SetSliceHeader(Encoder* e) {
  SliceHeaderInfo& h = e->sh;
  h = SliceHeaderInfo{};
  h.ppsId = e->pps.ppsId;
  h.iSliceType = e->isP ? 0 : 1;
  h.iFrameNum = static_cast<uint32_t>(e->frameNum);
  h.iSliceReservedCode = e->sliceReserved;
  if (!e->isP) {
    h.iFieldMode = e->fieldMode ? 1 : 0;
    h.iFieldIndex = static_cast<uint32_t>(e->fieldIndex);
  } else {
    h.iRefType = e->longTerm ? 1 : 0;
    // refDistance must be at least 1; a 0 would wrap to a huge unsigned value.
    h.iRefDistanceMinus1 = static_cast<uint32_t>(e->refDistance - 1);
  }
  // A picture QP of 32 against a parameter set QP of 28 sends 4.
  h.iSliceQPDelta = e->picQp - e->ppsQp;
}

void WriteSliceHeader(Encoder* e) {
  _BitStreamStruct& bs = e->bs;
  const SliceHeaderInfo& h = e->sh;
  bs_write_ue(&bs, h.ppsId);
  bs_write_ue(&bs, h.iSliceType);
  bs.PutBits(h.iFrameNum, 8);
  bs_write_ue(&bs, h.iSliceReservedCode);
  // Branches on the stored slice type, not on e->isP, so the fields written agree with the type
  // just sent.
  if (h.iSliceType == 1) {
    bs_write_ue(&bs, h.iFieldMode);
    if (h.iFieldMode == 1) bs.PutBits(h.iFieldIndex, 1);
  } else {
    bs_write_ue(&bs, h.iRefType);
    // The distance is left out for a long-term reference.
    if (h.iRefType == 0) bs_write_ue(&bs, h.iRefDistanceMinus1);
  }
  bs_write_se(&bs, h.iSliceQPDelta);
  bs.PutBits(h.iReservedFlag, 1);
}

// Vector differences of the partitions against their predictions, in
// partition order (horizontal, vertical); returns the partition count.
// Later partitions predict from earlier ones of this macroblock, which are
// already in the context arrays.
int C_CalculateMVDV2(Encoder* e, int32_t mvd[8]) {
  const MbState& mb = e->mb;
  // At most four partitions fit, as mvd has room for four pairs.
  const int n = jv10::PartitionCountTAB[mb.type];
  for (int i = 0; i < n; ++i) {
    const jv10::PartRect& g = jv10::MBPartSizeTAB[mb.type][i];
    const jv10::Mv pred = GeneralPredictMotionVectorV2(e, mb.type, i).pred;
    const Mv v = mb.mv[g.y4 * 4 + g.x4];
    // A vector (5, -2) predicted as (3, 1) is sent as 2, -3.
    mvd[2 * i] = v.x - pred.x;
    mvd[2 * i + 1] = v.y - pred.y;
  }
  return n;
}

// The eight Intra 4x4 pair codes: for each pair the order of the first
// mode in its context and of the second in the context of the first.
void C_CalculateProbOrderAndCodeNumbersV2(Encoder* e, uint32_t codes[8]) {
  const MbState& mb = e->mb;
  const int w4 = e->mbW * 4;
  // Each pair is two horizontal neighbours. The pairs go quadrant by quadrant, upper before lower:
  // entries 2 and 3 cover the top-right 8x8.
  static const int kPairX[8] = {0, 0, 2, 2, 0, 0, 2, 2};
  static const int kPairY[8] = {0, 1, 0, 1, 2, 3, 2, 3};
  for (int i = 0; i < 8; ++i) {
    const int x4 = kPairX[i], y4 = kPairY[i];
    const int gx = mb.mbX * 4 + x4, gy = mb.mbY * 4 + y4;
    // Pairs inside the macroblock find their neighbours here too, which works only because
    // OutputMB has already stored this macroblock's modes.
    const int up1 = gy > 0 ? e->i4Mode[static_cast<size_t>(gy - 1) * w4 + gx] : -1;
    const int left1 = gx > 0 ? e->i4Mode[static_cast<size_t>(gy) * w4 + gx - 1] : -1;
    const int m1 = mb.i4Modes[BlkIndexAt(x4, y4)];
    const int up2 = gy > 0 ? e->i4Mode[static_cast<size_t>(gy - 1) * w4 + gx + 1] : -1;
    const int m2 = mb.i4Modes[BlkIndexAt(x4 + 1, y4)];
    // The second block's left neighbour is the first block, so m1 is its context. Both orders
    // index pairCode unchecked and must not be -1; the search guarantees this by passing over
    // unlisted modes.
    const int o1 = Intra4x4Order(up1, left1, m1), o2 = Intra4x4Order(up2, m1, m2);
    codes[i] = Inv().pairCode[o1][o2];
  }
}

void OutputMB(Encoder* e, bool lastMb) {
  MbState& mb = e->mb;
  _BitStreamStruct& bs = e->bs;
  const int w4 = e->mbW * 4;
  const size_t mbIndex = static_cast<size_t>(mb.mbY) * e->mbW + mb.mbX;
  const bool intra = IsIntra(mb.type);
  if (mb.skip) {
    // Brings a skip to the form of an inter macroblock with zero vectors and no coefficients. The
    // cleared counts also become context for its neighbours.
    mb.type = kMb16x16;
    for (Mv& v : mb.mv) v = Mv{};
    std::memset(&mb.c, 0, sizeof mb.c);
    mb.cbp = 0;
    mb.cbpCode = CbpCodeNumber(0, false);
  } else {
    // Must come before the context is stored, because the chroma counts below depend on cbp.
    g_stEncFunPtr.pfunCalculateCBP(e);
  }
  // Neighbour context for the macroblocks that follow.
  for (int y4 = 0; y4 < 4; ++y4)
    for (int x4 = 0; x4 < 4; ++x4) {
      const size_t p = static_cast<size_t>(mb.mbY * 4 + y4) * w4 + mb.mbX * 4 + x4;
      const int blk = BlkIndexAt(x4, y4);
      e->mvs[p] = intra ? Mv{} : mb.mv[y4 * 4 + x4];
      // Reference index -1 marks an intra macroblock for vector prediction; inter ones use 0.
      e->refIdx[p] = static_cast<int8_t>(intra ? -1 : 0);
      e->i4Mode[p] = static_cast<int8_t>(mb.type == kMbI4x4 ? mb.i4Modes[blk] : 0);
      e->nzCount[p] = mb.c.lumaCount[blk];
    }
  for (int p = 0; p < 2; ++p)
    for (int b = 0; b < 4; ++b) {
      const size_t i = static_cast<size_t>(mb.mbY * 2 + (b >> 1)) * (e->mbW * 2) + mb.mbX * 2 + (b & 1);
      // AC blocks are written only when the chroma part of cbp is 2. Otherwise the neighbours must
      // see a count of 0, whatever the transform found.
      e->nzChroma[p][i] = (mb.cbp >> 4) == 2 ? mb.c.chromaAcCount[p][b] : 0;
    }
  e->mbType[mbIndex] = static_cast<int8_t>(mb.type);

  // Goes by the result and not by mb.skip, so a 16x16 macroblock that ended with a zero vector and
  // no residual is skipped too. The last macroblock is always written, since a pending run is sent
  // only in front of a coded one.
  if (e->isP && !lastMb && mb.type == kMb16x16 && mb.cbp == 0 && mb.mv[0] == Mv{}) {
    ++e->skipRun;
    e->mbQp[mbIndex] = static_cast<uint8_t>(e->prevQp);
    return;
  }
  // Header elements go through the code-number queue; the residual is
  // written bit by bit after it.
  CodeNumberQueue& q = e->codeQueue;
  if (e->isP) {
    // Sent before each coded macroblock of a P picture, even when it is 0: three skips and then a
    // coded macroblock send 3.
    bs_queue_ue(&bs, &q, static_cast<uint32_t>(e->skipRun));
    e->skipRun = 0;
  }
  if (intra) {
    const int base = e->isP ? 5 : 0;
    bs_queue_ue(&bs, &q, static_cast<uint32_t>(mb.type == kMbI4x4 ? base : base + 1 + mb.i16Mode));
  } else {
    bs_queue_ue(&bs, &q, static_cast<uint32_t>(mb.type));
    if (mb.type == kMb8x8)
      for (int i = 0; i < 4; ++i) bs_queue_ue(&bs, &q, 0);
    int32_t mvd[8];
    const int n = g_stEncFunPtr.pfunCalculateMVD(e, mvd);
    for (int i = 0; i < 2 * n; ++i) bs_queue_se(&bs, &q, mvd[i]);
  }
  if (mb.type == kMbI4x4) {
    uint32_t codes[8];
    g_stEncFunPtr.pfunCalculateProbOrder(e, codes);
    for (const uint32_t c : codes) bs_queue_ue(&bs, &q, c);
  }
  if (intra) bs_queue_ue(&bs, &q, static_cast<uint32_t>(mb.chromaMode));
  bs_queue_ue(&bs, &q, static_cast<uint32_t>(mb.cbpCode));
  // Without a residual no QP change is sent, so the macroblock is recorded with the previous QP.
  // Intra 16x16 goes on regardless, as its DC block is always written.
  if (mb.cbp == 0 && mb.type != kMbI16x16) {
    bs_writeToStream(&bs, &q);
    e->mbQp[mbIndex] = static_cast<uint8_t>(e->prevQp);
    return;
  }
  // QP is sent as a difference from the last one written: 30 after 28 sends 2.
  bs_queue_se(&bs, &q, mb.qp - e->prevQp);
  e->prevQp = mb.qp;
  e->mbQp[mbIndex] = static_cast<uint8_t>(mb.qp);
  // The queue must be emptied before the residual, which goes straight to the stream; otherwise
  // header and residual bits would change places.
  bs_writeToStream(&bs, &q);

  // Residual (its bits feed the rate model).
  const size_t residualStart = bs.BitPos();
  // Predicts a block's coefficient count from its left and upper neighbours: 3 and 4 average,
  // rounded up, to 4. A single neighbour is used alone, and none gives 0.
  auto nCLuma = [&](int x4, int y4) {
    const int gx = mb.mbX * 4 + x4, gy = mb.mbY * 4 + y4;
    const bool a = gx > 0, b = gy > 0;
    const int nA = a ? e->nzCount[static_cast<size_t>(gy) * w4 + gx - 1] : 0;
    const int nB = b ? e->nzCount[static_cast<size_t>(gy - 1) * w4 + gx] : 0;
    return a && b ? (nA + nB + 1) >> 1 : a ? nA : b ? nB : 0;
  };
  // The same rule on the 2x2 grid of AC blocks, with separate counts for each plane.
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
    // Each low bit of cbp covers four blocks in coding order: block 5 is tested with bit 1.
    if (!(mb.cbp & (1 << (blk / 4)))) continue;
    const int16_t* lv = mb.c.luma[blk];
    if (cavlc) {
      const int nC = nCLuma(jv10::kBlk4x4X[blk], jv10::kBlk4x4Y[blk]);
      // The DC coefficient has gone out in its own block, so 15 coefficients starting at index 1
      // remain.
      if (i16) WriteCavlcBlock(bs, lv + 1, 15, nC);
      else WriteCavlcBlock(bs, lv, 16, nC);
    } else if (i16) {
      WriteRunLevelBlock(bs, lv + 1, 15, 0);
    } else if (mb.c.doubleScan) {
      // Each half is a block of its own with its own end code, and the run restarts at 0 for the
      // second.
      WriteRunLevelBlock(bs, lv, 8, 1);
      WriteRunLevelBlock(bs, lv + 8, 8, 1);
    } else {
      WriteRunLevelBlock(bs, lv, 16, 0);
    }
  }
  // The upper part of cbp is 0 for no chroma, 1 for DC only and 2 for DC and AC: 47 = 2 * 16 + 15
  // means everything is coded.
  if (mb.cbp >> 4) {
    for (int p = 0; p < 2; ++p) {
      if (cavlc) WriteCavlcBlock(bs, mb.c.chromaDc[p], 4, -1);
      else WriteRunLevelBlock(bs, mb.c.chromaDc[p], 4, 2);
    }
  }
  // AC follows only after the DC of both planes has been written.
  if ((mb.cbp >> 4) == 2) {
    for (int p = 0; p < 2; ++p)
      for (int b = 0; b < 4; ++b) {
        if (cavlc) WriteCavlcBlock(bs, mb.c.chromaAc[p][b] + 1, 15, nCChroma(p, b));
        else WriteRunLevelBlock(bs, mb.c.chromaAc[p][b] + 1, 15, 0);
      }
  }
  // Adds residual bits only; macroblocks that returned earlier contribute nothing.
  e->texBits += static_cast<double>(bs.BitPos() - residualStart);
}

}  // namespace nameJV07Enc
