// Forward transform, quantisation, coefficient cost, skip test, coded
// block pattern, and the matching reconstruction.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "enc_internal.h"
#include "jv10_tables.h"
#include "jv10_transform.h"

namespace nameJV07Enc {
namespace {

// Multipliers by QP % 6 for (both even, both odd, other) positions.
constexpr int32_t quant_coef_orig[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490},
                                           {10082, 4194, 6554}, {9362, 3647, 5825},
                                           {8192, 3355, 5243},  {7282, 2893, 4559}};
// Weight of each position added to QP % 6 (all zero: plain tables).
constexpr int siWeight[16] = {0};

constexpr int COEFF_COST[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Scan position -> raster index of the double scan.
struct DoubleScanRaster {
  uint8_t at[16];
  DoubleScanRaster() {
    for (int pos = 0; pos < 16; ++pos)
      at[pos] = static_cast<uint8_t>(jv10::DBL_SCAN_Y[pos] * 4 + jv10::DBL_SCAN_X[pos]);
  }
};
const DoubleScanRaster kDoubleScanRaster;

inline const uint8_t* ScanOrder(bool dbl) { return dbl ? kDoubleScanRaster.at : jv10::kZigzagRaster; }

// Scan position -> raster index.
inline int ScanRaster(bool dbl, int pos) { return ScanOrder(dbl)[pos]; }

// Magnitudes stay below 2^16 and multipliers below 2^14, so 32 bits hold
// the product.
inline int Quant(int32_t c, int32_t mf, int f, int qbits, int cap) {
  const uint32_t mag = (static_cast<uint32_t>(std::abs(c)) * static_cast<uint32_t>(mf) +
                        static_cast<uint32_t>(f)) >> qbits;
  const int level = mag > static_cast<uint32_t>(cap) ? cap : static_cast<int>(mag);
  return c < 0 ? -level : level;
}

// Quant over a whole block in raster order, from local copies, so the
// compiler vectorises it; returns whether any level is non-zero.
inline bool QuantBlock(const int32_t coef[16], const int32_t* mfIn, int f, int qbits, int cap, int32_t out[16]) {
  int32_t mf[16];
  std::memcpy(mf, mfIn, sizeof mf);
  int32_t any = 0;
  for (int i = 0; i < 16; ++i) {
    out[i] = Quant(coef[i], mf[i], f, qbits, cap);
    any |= out[i];
  }
  return any != 0;
}

// Bit i set for each non-zero level among the first count, and the index
// of the first level above one in magnitude (count when none).
struct LevelMasks {
  uint32_t nonZero = 0;
  int firstLarge = 0;
};

inline LevelMasks MaskLevels(const int16_t* levels, int count) {
  LevelMasks m;
  uint32_t large = 0;
  for (int i = 0; i < count; ++i) {
    m.nonZero |= static_cast<uint32_t>(levels[i] != 0) << i;
    large |= static_cast<uint32_t>(levels[i] > 1 || levels[i] < -1) << i;
  }
  m.firstLarge = large ? std::countr_zero(large) : count;
  return m;
}

// The masks of levels [from, from + count) of a block, from the masks of
// all its 16 (bit i for level i).
inline LevelMasks SubMasks(uint32_t nonZero, uint32_t large, int from, int count) {
  const uint32_t keep = (uint32_t{1} << count) - 1;
  const uint32_t lg = (large >> from) & keep;
  return {(nonZero >> from) & keep, lg ? std::countr_zero(lg) : count};
}

// CoeffCost over the masks: the ones before the first large level cost by
// the zeros in front of each; a large level adds 100.
inline int CostOfMasks(const LevelMasks& m, int count) {
  int cost = 0, last = -1;
  uint32_t ones = m.nonZero & ((uint32_t{1} << m.firstLarge) - 1);
  while (ones) {
    const int i = std::countr_zero(ones);
    const int run = i - last - 1;
    cost += COEFF_COST[run < 16 ? run : 15];
    last = i;
    ones &= ones - 1;
  }
  return m.firstLarge < count ? cost + 100 : cost;
}

void Copy4x4(const uint8_t* src, int ss, uint8_t* dst, int ds) {
  for (int y = 0; y < 4; ++y) std::memcpy(dst + y * ds, src + y * ss, 4);
}

void ForwardHadamard4x4(const int32_t in[16], int32_t out[16]) {
  int32_t t[16];
  for (int i = 0; i < 4; ++i) {
    const int32_t* r = in + i * 4;
    const int32_t s01 = r[0] + r[1], d01 = r[0] - r[1];
    const int32_t s23 = r[2] + r[3], d23 = r[2] - r[3];
    t[i * 4 + 0] = s01 + s23;
    t[i * 4 + 1] = s01 - s23;
    t[i * 4 + 2] = d01 - d23;
    t[i * 4 + 3] = d01 + d23;
  }
  for (int j = 0; j < 4; ++j) {
    const int32_t s01 = t[j] + t[4 + j], d01 = t[j] - t[4 + j];
    const int32_t s23 = t[8 + j] + t[12 + j], d23 = t[8 + j] - t[12 + j];
    out[0 + j] = (s01 + s23 + 1) >> 1;
    out[4 + j] = (s01 - s23 + 1) >> 1;
    out[8 + j] = (d01 - d23 + 1) >> 1;
    out[12 + j] = (d01 + d23 + 1) >> 1;
  }
}

// Sum of magnitudes of a 4x4 residual block.
int ResidualSum4x4(const int16_t* res, int rs) {
  int sum = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) sum += std::abs(res[y * rs + x]);
  return sum;
}

// The largest residual magnitude sum of a 4x4 block for which every luma
// level is surely zero at the current quantiser: coefficient (v, u) is at
// most a[v] a[u] times that sum (a = 1, 2, 1, 2, the largest factor in
// each row of the core transform), and none of them may reach a level.
int ZeroBlockBound(const int32_t* mf, int qbits, int f) {
  static constexpr int kRowMax[4] = {1, 2, 1, 2};
  const int room = (1 << qbits) - 1 - f;  // |c| * mf may not exceed it
  int bound = INT32_MAX;
  for (int pos = 0; pos < 16; ++pos) {
    const int step = kRowMax[pos / 4] * kRowMax[pos % 4] * mf[pos];
    bound = std::min(bound, room / step);
  }
  return bound;
}

}  // namespace

int LevelCap(const Encoder* e, int kind) {
  if (e->mb.safe) return 0;  // no residual at all
  if (e->entropyMode == 1) return 2047;  // 12-bit escape suffix
  switch (kind) {
    case 1: return 2046;   // double scan escape
    case 2: return 4095;   // chroma DC escape
    default: return 1023;  // single scan escape
  }
}

void BuildQuantTables(Encoder* e) {
  for (int r = 0; r < 6; ++r)
    for (int pos = 0; pos < 16; ++pos) {
      const int row = pos / 4, col = pos % 4;
      const int cls = (row % 2 == 0 && col % 2 == 0) ? 0 : (row % 2 == 1 && col % 2 == 1) ? 1 : 2;
      e->quantCoef[r][pos] = quant_coef_orig[(r + siWeight[pos]) % 6][cls];
    }
}

void UpdateMBUnitQP(Encoder* e, int qp) {
  qp = Clip3(kMinPictureQp, kMaxQp, qp);
  QuantCtx& q = e->q;
  const jv10::QpParams d = jv10::DeriveQp(qp);
  q.qp = qp;
  q.qpc = d.qpc;
  q.qbits = d.qpDiv6 + 15;
  q.qbitsC = d.qpcDiv6 + 15;
  const int div = e->pictureIsI ? 3 : 6;
  q.f = (1 << q.qbits) / div;
  q.fC = (1 << q.qbitsC) / div;
  q.fDc = (1 << (q.qbits + 1)) / 3;
  q.mf = e->quantCoef[d.qpMod6];
  q.mfC = e->quantCoef[d.qpcMod6];
  q.zeroBound = ZeroBlockBound(q.mf, q.qbits, q.f);
  q.zeroBoundC = ZeroBlockBound(q.mfC, q.qbitsC, q.fC);
  e->mb.qp = qp;
}

void C_CalculateResidualInterLumaV2(const uint8_t* src, const uint8_t* pred, int ps,
                                    int16_t out[256]) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      out[y * 16 + x] = static_cast<int16_t>(src[y * 16 + x] - pred[y * ps + x]);
}

void C_CalculateResidualIntraBlockV2(const uint8_t* src, int ss, const uint8_t* pred, int ps,
                                     int16_t out[16]) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      out[y * 4 + x] = static_cast<int16_t>(src[y * ss + x] - pred[y * ps + x]);
}

void C_LoadOriginalBlockV2(const uint8_t* src, int ss, uint8_t dst[256]) {
  for (int y = 0; y < 16; ++y) std::memcpy(dst + y * 16, src + static_cast<ptrdiff_t>(y) * ss, 16);
}

// The two passes are exact integer sums, so their order does not matter:
// the vertical pass runs first, whole rows at a time, which vectorises.
void ForwardTransform4x4(const int16_t* in, int inStride, int32_t out[16]) {
  int32_t r[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = in[i * inStride + j];
  int32_t t[4][4];
  for (int j = 0; j < 4; ++j) {
    const int32_t s0 = r[0][j] + r[3][j], s3 = r[0][j] - r[3][j];
    const int32_t s1 = r[1][j] + r[2][j], s2 = r[1][j] - r[2][j];
    t[0][j] = s0 + s1;
    t[2][j] = s0 - s1;
    t[1][j] = 2 * s3 + s2;
    t[3][j] = s3 - 2 * s2;
  }
  for (int i = 0; i < 4; ++i) {
    const int32_t s0 = t[i][0] + t[i][3], s3 = t[i][0] - t[i][3];
    const int32_t s1 = t[i][1] + t[i][2], s2 = t[i][1] - t[i][2];
    out[i * 4 + 0] = s0 + s1;
    out[i * 4 + 2] = s0 - s1;
    out[i * 4 + 1] = 2 * s3 + s2;
    out[i * 4 + 3] = s3 - 2 * s2;
  }
}

// Cost of scan-ordered levels: a level of magnitude 1 costs by the zeros in
// front of it, anything larger makes the block worth sending.
int CoeffCost(const int16_t* levels, int count) {
  if (count <= 0) return 0;
  return CostOfMasks(MaskLevels(levels, count), count);
}

int Transform4x4LumaV2(Encoder* e, const int16_t* res, int rs, bool skipDc, bool dbl,
                       int16_t* levels, uint8_t* count, int32_t* dcCoef, int cap) {
  int32_t coef[16];
  ForwardTransform4x4(res, rs, coef);
  if (dcCoef) *dcCoef = coef[0];
  const QuantCtx& q = e->q;
  int32_t quant[16];
  if (skipDc) coef[0] = 0;  // scan position 0 is raster 0 in both scans
  if (!QuantBlock(coef, q.mf, q.f, q.qbits, cap, quant)) {
    std::memset(levels, 0, 16 * sizeof *levels);
    *count = 0;
    return 0;
  }
  const uint8_t* scan = ScanOrder(dbl);
  int16_t out[16];
  uint32_t nonZero = 0, large = 0;
  for (int pos = 0; pos < 16; ++pos) {
    const int32_t lv = quant[scan[pos]];
    out[pos] = static_cast<int16_t>(lv);
    nonZero |= static_cast<uint32_t>(lv != 0) << pos;
    large |= static_cast<uint32_t>(static_cast<uint32_t>(lv + 1) > 2u) << pos;
  }
  std::memcpy(levels, out, sizeof out);
  *count = static_cast<uint8_t>(std::popcount(nonZero));
  // CoeffCost of the scanned levels, from the masks already formed.
  if (dbl)
    return CostOfMasks(SubMasks(nonZero, large, 0, 8), 8) +
           CostOfMasks(SubMasks(nonZero, large, 8, 8), 8);
  return skipDc ? CostOfMasks(SubMasks(nonZero, large, 1, 15), 15)
                : CostOfMasks(SubMasks(nonZero, large, 0, 16), 16);
}

int Transform4x4LumaUnlessZero(Encoder* e, const int16_t* res, int rs, bool dbl, int16_t* levels,
                               uint8_t* count, int cap) {
  if (ResidualSum4x4(res, rs) <= e->q.zeroBound) {
    std::memset(levels, 0, 16 * sizeof *levels);
    *count = 0;
    return 0;
  }
  return g_stEncFunPtr.pfunTransform4x4Luma(e, res, rs, false, dbl, levels, count, nullptr, cap);
}

// dst holds the prediction; adds the dequantised, inverse-transformed levels.
void ReconLuma4x4(const int16_t* levels, bool dbl, int qp, int32_t dc, bool hasDc, uint8_t* dst,
                  int ds) {
  int32_t coef[16] = {};
  bool any = false;
  for (int pos = hasDc ? 1 : 0; pos < 16; ++pos) {
    if (levels[pos] == 0) continue;
    coef[ScanRaster(dbl, pos)] = levels[pos];
    any = true;
  }
  if (!any && !(hasDc && dc != 0)) return;
  jv10::Dequant4x4(coef, qp, hasDc ? 1 : 0);
  if (hasDc) coef[0] = dc;
  jv10::AddInverse4x4(dst, ds, coef);
}

void TransformMBLumaI16(Encoder* e, uint8_t* recon, int rs) {
  MbState& mb = e->mb;
  const EncFunctionTable& k = g_stEncFunPtr;
  const int cap = LevelCap(e, 0);
  int16_t res[256];
  k.pfunCalculateResidualInterLuma(e->srcMbY, e->predY, 16, res);
  int32_t dcIn[16];
  for (int blk = 0; blk < 16; ++blk) {
    const int bx = jv10::kBlk4x4X[blk] * 4, by = jv10::kBlk4x4Y[blk] * 4;
    k.pfunTransform4x4Luma(e, res + by * 16 + bx, 16, true, false, mb.c.luma[blk],
                           &mb.c.lumaCount[blk], &dcIn[(by / 4) * 4 + bx / 4], cap);
  }
  int32_t had[16];
  ForwardHadamard4x4(dcIn, had);
  int32_t dcLevels[16];
  int n = 0;
  for (int pos = 0; pos < 16; ++pos) {
    const int r = jv10::kZigzagRaster[pos];
    const int lv = Quant(had[r], e->q.mf[0], e->q.fDc, e->q.qbits + 1, cap);
    mb.c.lumaDc[pos] = static_cast<int16_t>(lv);
    dcLevels[r] = lv;
    n += lv != 0;
  }
  mb.c.lumaDcCount = n;
  int32_t dcs[16] = {};
  if (n) jv10::InverseLumaDc(dcLevels, e->q.qp, dcs);
  for (int blk = 0; blk < 16; ++blk) {
    const int bx = jv10::kBlk4x4X[blk] * 4, by = jv10::kBlk4x4Y[blk] * 4;
    uint8_t* d = recon + by * rs + bx;
    Copy4x4(e->predY + by * 16 + bx, 16, d, rs);
    ReconLuma4x4(mb.c.luma[blk], false, e->q.qp, dcs[(by / 4) * 4 + bx / 4], true, d, rs);
  }
}

void TransformMBLumaInter(Encoder* e, uint8_t* recon, int rs) {
  MbState& mb = e->mb;
  const EncFunctionTable& fn = g_stEncFunPtr;
  const int cap = LevelCap(e, 0);
  int16_t res[256];
  fn.pfunCalculateResidualInterLuma(e->srcMbY, e->predY, 16, res);
  int total = 0;
  for (int quad = 0; quad < 4; ++quad) {
    int qcost = 0;
    for (int k = 0; k < 4; ++k) {
      const int blk = quad * 4 + k;
      const int bx = jv10::kBlk4x4X[blk] * 4, by = jv10::kBlk4x4Y[blk] * 4;
      qcost += Transform4x4LumaUnlessZero(e, res + by * 16 + bx, 16, false, mb.c.luma[blk],
                                          &mb.c.lumaCount[blk], cap);
    }
    if (qcost <= 3) {
      for (int k = 0; k < 4; ++k) {
        std::memset(mb.c.luma[quad * 4 + k], 0, sizeof mb.c.luma[0]);
        mb.c.lumaCount[quad * 4 + k] = 0;
      }
    }
    total += qcost;
  }
  if (total <= 5) {
    std::memset(mb.c.luma, 0, sizeof mb.c.luma);
    std::memset(mb.c.lumaCount, 0, sizeof mb.c.lumaCount);
  }
  for (int blk = 0; blk < 16; ++blk) {
    const int bx = jv10::kBlk4x4X[blk] * 4, by = jv10::kBlk4x4Y[blk] * 4;
    uint8_t* d = recon + by * rs + bx;
    Copy4x4(e->predY + by * 16 + bx, 16, d, rs);
    if (mb.c.lumaCount[blk]) ReconLuma4x4(mb.c.luma[blk], false, e->q.qp, 0, false, d, rs);
  }
}

namespace {

// Quantises one chroma plane's residual; returns (AC cost sum, DC cost).
struct ChromaCodes {
  int acCost = 0, dcCost = 0;
};

ChromaCodes QuantChroma(Encoder* e, const uint8_t* src, const uint8_t* pred, int16_t dcOut[4],
                        int& dcCount, int16_t acOut[4][16], uint8_t acCount[4]) {
  const QuantCtx& q = e->q;
  const int capAc = LevelCap(e, 0), capDc = LevelCap(e, 2);
  ChromaCodes cc;
  int32_t dc[4];
  for (int b = 0; b < 4; ++b) {
    const int bx = (b & 1) * 4, by = (b >> 1) * 4;
    int16_t res[16];
    int32_t coef[16];
    g_stEncFunPtr.pfunCalculateResidualIntraBlock(src + by * 8 + bx, 8, pred + by * 8 + bx, 8, res);
    if (ResidualSum4x4(res, 4) <= q.zeroBoundC) {
      // No AC level can arise; the DC coefficient is the residual's sum.
      int32_t sum = 0;
      for (int i = 0; i < 16; ++i) sum += res[i];
      dc[b] = sum;
      std::memset(acOut[b], 0, sizeof acOut[b]);
      acCount[b] = 0;
      continue;
    }
    ForwardTransform4x4(res, 4, coef);
    dc[b] = coef[0];
    coef[0] = 0;  // the DC goes to its own block
    int32_t quant[16];
    if (!QuantBlock(coef, q.mfC, q.fC, q.qbitsC, capAc, quant)) {
      std::memset(acOut[b], 0, sizeof acOut[b]);
      acCount[b] = 0;
      continue;
    }
    int16_t out[16];
    uint32_t nonZero = 0, large = 0;
    for (int pos = 0; pos < 16; ++pos) {
      const int32_t lv = quant[jv10::kZigzagRaster[pos]];
      out[pos] = static_cast<int16_t>(lv);
      nonZero |= static_cast<uint32_t>(lv != 0) << pos;
      large |= static_cast<uint32_t>(static_cast<uint32_t>(lv + 1) > 2u) << pos;
    }
    std::memcpy(acOut[b], out, sizeof out);
    acCount[b] = static_cast<uint8_t>(std::popcount(nonZero));
    cc.acCost += CostOfMasks(SubMasks(nonZero, large, 1, 15), 15);  // CoeffCost(out + 1, 15)
  }
  const int32_t had[4] = {(dc[0] + dc[1]) + (dc[2] + dc[3]), (dc[0] - dc[1]) + (dc[2] - dc[3]),
                          (dc[0] + dc[1]) - (dc[2] + dc[3]), (dc[0] - dc[1]) - (dc[2] - dc[3])};
  dcCount = 0;
  for (int i = 0; i < 4; ++i) {
    const int lv = Quant(had[i], q.mfC[0], 2 * q.fC, q.qbitsC + 1, capDc);
    dcOut[i] = static_cast<int16_t>(lv);
    dcCount += lv != 0;
  }
  // An empty DC block costs nothing: it must not stop a skip or be kept.
  cc.dcCost = dcCount ? CoeffCost(dcOut, 4) : 0;
  return cc;
}

}  // namespace

void TransformMBChromaV2(Encoder* e, int plane, const uint8_t* src, const uint8_t* pred,
                         uint8_t* recon, int rs) {
  MbCoeffs& c = e->mb.c;
  const ChromaCodes cc = QuantChroma(e, src, pred, c.chromaDc[plane], c.chromaDcCount[plane],
                                     c.chromaAc[plane], c.chromaAcCount[plane]);
  if (cc.acCost <= 5) {
    std::memset(c.chromaAc[plane], 0, sizeof c.chromaAc[plane]);
    std::memset(c.chromaAcCount[plane], 0, sizeof c.chromaAcCount[plane]);
  }
  if (cc.dcCost <= 2) {
    std::memset(c.chromaDc[plane], 0, sizeof c.chromaDc[plane]);
    c.chromaDcCount[plane] = 0;
  }
  int32_t dcs[4] = {c.chromaDc[plane][0], c.chromaDc[plane][1], c.chromaDc[plane][2],
                    c.chromaDc[plane][3]};
  if (c.chromaDcCount[plane]) jv10::InverseChromaDc(dcs, e->q.qpc);
  for (int b = 0; b < 4; ++b) {
    const int bx = (b & 1) * 4, by = (b >> 1) * 4;
    uint8_t* d = recon + by * rs + bx;
    Copy4x4(pred + by * 8 + bx, 8, d, rs);
    int32_t coef[16] = {};
    bool any = false;
    for (int pos = 1; pos < 16; ++pos)
      if (c.chromaAc[plane][b][pos]) {
        coef[jv10::kZigzagRaster[pos]] = c.chromaAc[plane][b][pos];
        any = true;
      }
    if (!any && dcs[b] == 0) continue;
    jv10::Dequant4x4(coef, e->q.qpc, 1);
    coef[0] = dcs[b];
    jv10::AddInverse4x4(d, rs, coef);
  }
}

bool DetectSkip(Encoder* e, const uint8_t* refY, const uint8_t* refU, const uint8_t* refV, int rsY,
                int rsC) {
  const EncFunctionTable& k = g_stEncFunPtr;
  int16_t lv[16];
  uint8_t cnt;
  int cost = 0;
  const int cap = LevelCap(e, 0);
  int16_t res[256];
  k.pfunCalculateResidualInterLuma(e->srcMbY, refY, rsY, res);
  for (int blk = 0; blk < 16; ++blk) {
    const int bx = jv10::kBlk4x4X[blk] * 4, by = jv10::kBlk4x4Y[blk] * 4;
    // A block that cannot hold a level costs nothing: its transform is not
    // needed for the decision.
    if (ResidualSum4x4(res + by * 16 + bx, 16) <= e->q.zeroBound) continue;
    cost += k.pfunTransform4x4Luma(e, res + by * 16 + bx, 16, false, false, lv, &cnt, nullptr, cap);
    if (cost > 3) return false;
  }
  const uint8_t* srcs[2] = {e->srcMbU, e->srcMbV};
  const uint8_t* refs[2] = {refU, refV};
  for (int p = 0; p < 2; ++p) {
    uint8_t pred[64];
    for (int y = 0; y < 8; ++y) std::memcpy(pred + y * 8, refs[p] + y * rsC, 8);
    int16_t dc[4], ac[4][16];
    uint8_t acc[4];
    int dcc;
    const ChromaCodes cc = QuantChroma(e, srcs[p], pred, dc, dcc, ac, acc);
    if (cc.acCost > 5 || cc.dcCost > 2) return false;
  }
  return true;
}

void C_CalculateCBPAndCodeNumberV2(Encoder* e) {
  MbState& mb = e->mb;
  int cbp = 0;
  for (int quad = 0; quad < 4; ++quad)
    for (int k = 0; k < 4; ++k)
      if (mb.c.lumaCount[quad * 4 + k]) cbp |= 1 << quad;
  bool ac = false, dc = false;
  for (int p = 0; p < 2; ++p) {
    dc = dc || mb.c.chromaDcCount[p] != 0;
    for (int b = 0; b < 4; ++b) ac = ac || mb.c.chromaAcCount[p][b] != 0;
  }
  cbp += 16 * (ac ? 2 : dc ? 1 : 0);
  mb.cbp = cbp;
  mb.cbpCode = CbpCodeNumber(cbp, IsIntra(mb.type));
}

}  // namespace nameJV07Enc
