// Encoder building blocks: bit writer, run-level codes, coefficient cost,
// transform and reconstruction agreement, vector costs, SAD kernels,
// the QP/Qstep mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "enc_internal.h"
#include "jv10_bitreader.h"
#include "jv10_tables.h"
#include "jv10_transform.h"

namespace {

using namespace nameJV07Enc;

TEST(EncoderBitWriter, ExpGolombRoundTrip) {
  std::vector<uint8_t> buf(4096);
  _BitStreamStruct bw;
  bs_init(&bw, buf.data(), buf.size());
  const uint32_t ues[] = {0, 1, 2, 3, 6, 7, 126, 127, 128, 1000, 65535, 1u << 20};
  const int32_t ses[] = {0, 1, -1, 2, -2, 19, -19, 300, -300, 32767, -32768};
  for (uint32_t v : ues) bs_write_ue(&bw, v);
  for (int32_t v : ses) bs_write_se(&bw, v);
  bw.PutBits(0x5, 3);
  bw.Trailing();
  ASSERT_FALSE(bw.overflow());
  EXPECT_EQ(bw.BitPos() % 8, 0u);
  jv10::BitReader br(buf.data(), bw.BytePos());
  for (uint32_t v : ues) {
    uint32_t got = 0;
    ASSERT_TRUE(br.ReadUe(&got));
    EXPECT_EQ(got, v);
    // Length table agrees with what was written.
  }
  for (int32_t v : ses) {
    int32_t got = 0;
    ASSERT_TRUE(br.ReadSe(&got));
    EXPECT_EQ(got, v);
  }
  EXPECT_EQ(br.ReadBits(3), 5u);
  EXPECT_EQ(br.ReadBits(1), 1u);  // the trailing 1
}

TEST(EncoderBitWriter, UeLengthMatchesWrittenBits) {
  std::vector<uint8_t> buf(64);
  for (uint32_t v : {0u, 1u, 2u, 5u, 62u, 63u, 1023u, 99999u}) {
    _BitStreamStruct bw;
    bs_init(&bw, buf.data(), buf.size());
    bs_write_ue(&bw, v);
    EXPECT_EQ(static_cast<int>(bw.BitPos()), UeLength(v)) << v;
  }
}

// Code numbers queued and written together give the bits of writing them
// one by one, also past the queue's capacity.
TEST(EncoderBitWriter, QueuedCodeNumbersMatchDirectWrites) {
  std::vector<uint8_t> a(4096), b(4096);
  _BitStreamStruct direct, queued;
  bs_init(&direct, a.data(), a.size());
  bs_init(&queued, b.data(), b.size());
  CodeNumberQueue q;
  for (int i = 0; i < 300; ++i) {
    const uint32_t ue = static_cast<uint32_t>(i * i * 37 % 70001);
    const int32_t se = (i % 2 ? 1 : -1) * i * 13;
    bs_write_ue(&direct, ue);
    bs_write_se(&direct, se);
    bs_queue_ue(&queued, &q, ue);
    bs_queue_se(&queued, &q, se);
    EXPECT_LE(q.count, CodeNumberQueue::kCapacity);
  }
  EXPECT_LT(queued.BitPos(), direct.BitPos()) << "nothing held back before the flush";
  bs_writeToStream(&queued, &q);
  EXPECT_EQ(q.count, 0);
  ASSERT_EQ(queued.BitPos(), direct.BitPos());
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), direct.BytePos()));
}

TEST(EncoderBitWriter, StopsAtTheEnd) {
  uint8_t buf[5] = {0, 0, 0, 0, 0xAB};  // last byte is a guard
  _BitStreamStruct bw;
  bs_init(&bw, buf, 4);
  bw.PutBits(0xFFFFFFu, 24);
  EXPECT_FALSE(bw.overflow());
  bw.PutBits(0x1FF, 9);  // one bit too many
  EXPECT_TRUE(bw.overflow());
  bs_write_ue(&bw, 12345);
  EXPECT_EQ(buf[4], 0xAB);
  EXPECT_EQ(bw.BitPos(), 24u);
}

// The reader's mapping of one codeword (leading zeros z, information bits
// i) back to (level, run), written from the format's description.
bool DecodePair(int kind, int z, uint32_t i, int* level, int* run) {
  const bool neg = i & 1;
  int lv = 0, rn = 0;
  if (kind == 0) {
    if (z <= 4) {
      lv = jv10::NTAB1_LEVEL[z][i >> 1];
      rn = jv10::NTAB1_RUN[z][i >> 1];
    } else {
      rn = (i >> 1) & 15;
      lv = jv10::LEVRUN1[rn] + static_cast<int>(i >> 5) + (1 << (z - 5));
    }
  } else if (kind == 1) {
    if (z <= 4) {
      lv = jv10::NTAB2_LEVEL[z][i >> 1];
      rn = jv10::NTAB2_RUN[z][i >> 1];
    } else {
      rn = (i >> 1) & 7;
      lv = jv10::LEVRUN2[rn] + static_cast<int>(i >> 4) + (1 << (z - 4)) - 1;
    }
  } else {
    if (z <= 2) {
      lv = jv10::NTAB3_LEVEL[z][i >> 1];
      rn = jv10::NTAB3_RUN[z][i >> 1];
    } else {
      rn = (i >> 1) & 3;
      lv = jv10::LEVRUN3[rn] + static_cast<int>(i >> 3) + (1 << (z - 3));
    }
  }
  if (lv == 0) return false;
  *level = neg ? -lv : lv;
  *run = rn;
  return true;
}

struct RunLevelKind {
  const char* name;
  int kind, maxRun, maxLevel;
};

class EncoderRunLevel : public ::testing::TestWithParam<RunLevelKind> {};

// Every pair the coding can carry, up to the encoder's level cap, comes
// back from the reader's mapping unchanged and within 14 leading zeros.
TEST_P(EncoderRunLevel, EveryPairDecodesBack) {
  const RunLevelKind k = GetParam();
  std::vector<uint8_t> buf(16);
  for (int run = 0; run <= k.maxRun; ++run)
    for (int mag = 1; mag <= k.maxLevel; mag += (mag < 40 ? 1 : 37)) {
      for (int sign : {1, -1}) {
        const int level = mag * sign;
        _BitStreamStruct bw;
        bs_init(&bw, buf.data(), buf.size());
        bs_write_ue(&bw, RunLevelCode(level, run, k.kind));
        jv10::BitReader br(buf.data(), buf.size());
        int z = 0;
        uint32_t info = 0;
        ASSERT_TRUE(br.ReadCodeword(14, &z, &info)) << level << " run " << run;
        int gl = 0, gr = 0;
        ASSERT_TRUE(DecodePair(k.kind, z, info, &gl, &gr)) << level << " run " << run;
        EXPECT_EQ(gl, level) << "run " << run;
        EXPECT_EQ(gr, run) << "level " << level;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EncoderRunLevel,
                         ::testing::Values(RunLevelKind{"single", 0, 15, 1023},
                                           RunLevelKind{"double", 1, 7, 2046},
                                           RunLevelKind{"chromaDc", 2, 3, 4095}),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

struct CostCase {
  const char* name;
  int16_t levels[16];
  int count;
  int cost;
};

TEST(EncoderCoeffCost, Table) {
  const CostCase cases[] = {
      {"empty", {0}, 16, 0},
      {"one_at_0", {1}, 16, 3},
      {"minus_one_at_0", {-1}, 16, 3},
      {"large_negative", {0, -7}, 16, 100},
      {"two", {0, 0, 2}, 16, 100},
      {"one_after_run_3", {0, 0, 0, 1}, 16, 1},
      {"one_after_run_6", {0, 0, 0, 0, 0, 0, 1}, 16, 0},
      {"ones_runs_0_1", {1, 0, -1}, 16, 5},
  };
  for (const CostCase& c : cases) EXPECT_EQ(CoeffCost(c.levels, c.count), c.cost) << c.name;
}

// The forward transform and quantiser against the shared dequantiser and
// inverse transform: at the lowest QP a residual comes back within a
// sample or two.
TEST(EncoderTransform, ForwardMatchesSharedInverse) {
  Encoder e;
  BuildQuantTables(&e);
  e.pictureIsI = true;
  e.entropyMode = 1;
  UpdateMBUnitQP(&e, kMinQp);
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    uint8_t src[16], pred[16], rec[16];
    for (int i = 0; i < 16; ++i) {
      src[i] = static_cast<uint8_t>(rng());
      pred[i] = static_cast<uint8_t>(rng());
    }
    int16_t res[16], levels[16];
    uint8_t count;
    C_CalculateResidualIntraBlockV2(src, 4, pred, 4, res);
    Transform4x4LumaV2(&e, res, 4, false, false, levels, &count, nullptr, 2047);
    std::memcpy(rec, pred, 16);
    ReconLuma4x4(levels, false, kMinQp, 0, false, rec, 4);
    for (int i = 0; i < 16; ++i) EXPECT_LE(std::abs(rec[i] - src[i]), 3) << trial << " " << i;
  }
}

// The plain formula behind the transform path: the core transform as a
// matrix product, each position quantised on its own, levels in scan
// order, the cost by a walk over the runs.
constexpr int kCore[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};

void PlainForward(const int16_t* res, int rs, int32_t out[16]) {
  for (int v = 0; v < 4; ++v)
    for (int u = 0; u < 4; ++u) {
      int32_t acc = 0;
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l) acc += kCore[v][k] * res[k * rs + l] * kCore[u][l];
      out[v * 4 + u] = acc;
    }
}

int PlainQuant(int32_t c, int32_t mf, int f, int qbits, int cap) {
  const int64_t mag = (static_cast<int64_t>(std::abs(c)) * mf + f) >> qbits;
  const int level = static_cast<int>(std::min<int64_t>(mag, cap));
  return c < 0 ? -level : level;
}

int PlainCost(const int16_t* levels, int count) {
  static const int kRunCost[6] = {3, 2, 2, 1, 1, 1};
  int cost = 0, run = 0;
  for (int i = 0; i < count; ++i) {
    if (levels[i] == 0) {
      ++run;
      continue;
    }
    if (std::abs(levels[i]) > 1) return cost + 100;
    cost += run < 6 ? kRunCost[run] : 0;
    run = 0;
  }
  return cost;
}

int ScanToRaster(bool dbl, int pos) {
  return dbl ? jv10::DBL_SCAN_Y[pos] * 4 + jv10::DBL_SCAN_X[pos] : jv10::kZigzagRaster[pos];
}

// Residual blocks from flat to full range, so every level size and the
// all-zero case come up.
void RandomResidual(std::mt19937& rng, int range, int16_t* res, int n) {
  for (int i = 0; i < n; ++i) res[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range + 1)) - range);
}

TEST(EncoderTransform, LumaBlockMatchesPlainFormula) {
  Encoder e;
  BuildQuantTables(&e);
  e.entropyMode = 1;
  std::mt19937 rng(11);
  for (const bool intra : {true, false})
    for (const int qp : {12, 19, 28, 37, 45, 51}) {
      e.pictureIsI = intra;
      UpdateMBUnitQP(&e, qp);
      for (const int cap : {2047, 1023, 3})
        for (const int range : {1, 3, 12, 60, 255})
          for (int trial = 0; trial < 12; ++trial)
            for (int mode = 0; mode < 4; ++mode) {
              const bool skipDc = mode & 1, dbl = mode & 2;
              int16_t res[8 * 4];  // a 4x4 block at stride 8
              RandomResidual(rng, range, res, 32);
              int32_t coef[16];
              PlainForward(res, 8, coef);
              int16_t want[16];
              int wantCount = 0;
              for (int pos = 0; pos < 16; ++pos) {
                const int r = ScanToRaster(dbl, pos);
                want[pos] = static_cast<int16_t>(skipDc && pos == 0 ? 0
                                                                    : PlainQuant(coef[r], e.q.mf[r], e.q.f, e.q.qbits, cap));
                wantCount += want[pos] != 0;
              }
              const int wantCost = dbl ? PlainCost(want, 8) + PlainCost(want + 8, 8)
                                       : skipDc ? PlainCost(want + 1, 15) : PlainCost(want, 16);
              int16_t levels[16];
              uint8_t count = 0xff;
              int32_t dc = 0;
              const int cost = Transform4x4LumaV2(&e, res, 8, skipDc, dbl, levels, &count, &dc, cap);
              const std::string at = "qp " + std::to_string(qp) + " range " + std::to_string(range) + " mode " +
                                     std::to_string(mode) + " cap " + std::to_string(cap);
              ASSERT_EQ(std::memcmp(levels, want, sizeof want), 0) << at;
              ASSERT_EQ(count, wantCount) << at;
              ASSERT_EQ(cost, wantCost) << at;
              ASSERT_EQ(dc, coef[0]) << at;
            }
    }
}

// The skip test passes over blocks whose residual magnitude sum is at most
// the quantiser's zero bound: such a block must quantise to nothing, even
// when its whole sum sits where one coefficient gathers it most.
// The residual of magnitude sum `sum` that puts the most weight on
// coefficient (v, u): spread over the samples where it weighs most, signed
// to add up. False when those samples cannot hold the sum.
bool WorstCaseResidual(int v, int u, int sum, int16_t res[16]) {
  int best = 0;
  for (int k = 0; k < 16; ++k) best = std::max(best, std::abs(kCore[v][k / 4] * kCore[u][k % 4]));
  std::fill(res, res + 16, int16_t{0});
  int left = sum;
  for (int k = 0; k < 16 && left > 0; ++k) {
    const int w = kCore[v][k / 4] * kCore[u][k % 4];
    if (std::abs(w) != best) continue;
    const int m = std::min(left, 255);
    res[k] = static_cast<int16_t>(w > 0 ? m : -m);
    left -= m;
  }
  return left == 0;
}

TEST(EncoderTransform, ZeroBoundBlocksHaveNoLevels) {
  Encoder e;
  BuildQuantTables(&e);
  e.entropyMode = 1;
  std::mt19937 rng(17);
  for (const bool intra : {true, false})
    for (int qp = kMinQp; qp <= kMaxQp; ++qp) {
      e.pictureIsI = intra;
      UpdateMBUnitQP(&e, qp);
      const int bound = e.q.zeroBound;
      ASSERT_GE(bound, 0);
      for (int pos = 0; pos < 16; ++pos) {
        const int v = pos / 4, u = pos % 4;
        int16_t res[16];
        if (!WorstCaseResidual(v, u, bound, res)) continue;  // the bound exceeds what those samples hold
        int16_t levels[16];
        uint8_t count = 0xff;
        Transform4x4LumaV2(&e, res, 4, false, false, levels, &count, nullptr, 2047);
        ASSERT_EQ(count, 0) << "qp " << qp << " intra " << intra << " position " << pos;
      }
      for (int trial = 0; trial < 20; ++trial) {
        int16_t res[16] = {};
        for (int left = bound; left > 0;) {
          const int m = std::min<int>(left, 1 + static_cast<int>(rng() % 8));
          res[rng() % 16] += static_cast<int16_t>(rng() % 2 ? m : -m);
          left -= m;
        }
        int16_t levels[16];
        uint8_t count = 0xff;
        Transform4x4LumaV2(&e, res, 4, false, false, levels, &count, nullptr, 2047);
        ASSERT_EQ(count, 0) << "qp " << qp << " intra " << intra << " trial " << trial;
      }
    }
}

// The shortcut over blocks under the zero bound gives what the kernel
// gives, on blocks on both sides of the bound.
TEST(EncoderTransform, UnlessZeroMatchesTheKernel) {
  EncInitCPUFun(0);
  Encoder e;
  BuildQuantTables(&e);
  e.entropyMode = 1;
  std::mt19937 rng(29);
  int under = 0, over = 0;
  for (const bool intra : {true, false})
    for (const int qp : {0, 12, 24, 30, 39, 51}) {
      e.pictureIsI = intra;
      UpdateMBUnitQP(&e, qp);
      for (const bool dbl : {false, true})
        for (int trial = 0; trial < 200; ++trial) {
          const int range = 1 + static_cast<int>(rng() % (trial % 2 ? 4 : 64));
          int16_t res[4 * 6];
          for (int16_t& r : res) r = static_cast<int16_t>(static_cast<int>(rng() % (2 * range + 1)) - range);
          int16_t want[16], got[16];
          uint8_t wantCount = 0xff, gotCount = 0xee;
          std::memset(got, 0x55, sizeof got);
          const int wantCost = Transform4x4LumaV2(&e, res, 6, false, dbl, want, &wantCount, nullptr, 2047);
          const int gotCost = Transform4x4LumaUnlessZero(&e, res, 6, dbl, got, &gotCount, 2047);
          ASSERT_EQ(std::memcmp(want, got, sizeof want), 0) << "qp " << qp << " trial " << trial;
          ASSERT_EQ(gotCount, wantCount) << "qp " << qp << " trial " << trial;
          ASSERT_EQ(gotCost, wantCost) << "qp " << qp << " trial " << trial;
          int sum = 0;
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) sum += std::abs(res[y * 6 + x]);
          ++(sum <= e.q.zeroBound ? under : over);
        }
    }
  EXPECT_GT(under, 100);
  EXPECT_GT(over, 100);
}

// Chroma blocks whose residual magnitude sum is at most the chroma zero
// bound skip their transform: no AC level may arise from them, placed
// where any AC coefficient gathers the sum most.
TEST(EncoderTransform, ChromaZeroBoundBlocksHaveNoAcLevels) {
  Encoder e;
  BuildQuantTables(&e);
  e.entropyMode = 1;
  std::mt19937 rng(23);
  int tight = 0;
  for (const bool intra : {true, false})
    for (int qp = kMinQp; qp <= kMaxQp; ++qp) {
      e.pictureIsI = intra;
      UpdateMBUnitQP(&e, qp);
      const int bound = e.q.zeroBoundC;
      ASSERT_GE(bound, 0);
      auto acLevels = [&](const int16_t res[16]) {
        int32_t coef[16];
        PlainForward(res, 4, coef);
        int n = 0;
        for (int r = 1; r < 16; ++r) n += PlainQuant(coef[r], e.q.mfC[r], e.q.fC, e.q.qbitsC, 4095) != 0;
        return n;
      };
      for (int pos = 1; pos < 16; ++pos) {
        const int v = pos / 4, u = pos % 4;
        for (const int sum : {bound, bound + 1}) {
          int16_t res[16];
          if (!WorstCaseResidual(v, u, sum, res)) continue;
          if (sum == bound) ASSERT_EQ(acLevels(res), 0) << "qp " << qp << " intra " << intra << " position " << pos;
          else tight += acLevels(res) != 0;  // the bound is not needlessly low
        }
      }
      for (int trial = 0; trial < 20; ++trial) {
        int16_t res[16] = {};
        for (int left = bound; left > 0;) {
          const int m = std::min<int>(left, 1 + static_cast<int>(rng() % 8));
          res[rng() % 16] += static_cast<int16_t>(rng() % 2 ? m : -m);
          left -= m;
        }
        ASSERT_EQ(acLevels(res), 0) << "qp " << qp << " intra " << intra << " trial " << trial;
      }
    }
  EXPECT_GT(tight, 0);
}

// Chroma: AC levels in zigzag order without the DC, the four DCs through
// the 2x2 Hadamard at double rounding offset, and the cost rule that drops
// cheap AC (total cost up to 5) and DC (cost up to 2) blocks.
TEST(EncoderTransform, ChromaMatchesPlainFormula) {
  EncInitCPUFun(0);
  Encoder e;
  BuildQuantTables(&e);
  e.entropyMode = 1;
  std::mt19937 rng(5);
  for (const bool intra : {true, false})
    for (const int qp : {12, 24, 30, 39, 51}) {
      e.pictureIsI = intra;
      UpdateMBUnitQP(&e, qp);
      const int capAc = LevelCap(&e, 0), capDc = LevelCap(&e, 2);
      for (const int range : {1, 2, 6, 30, 255})
        for (int trial = 0; trial < 10; ++trial) {
          uint8_t src[64], pred[64], recon[64];
          for (int i = 0; i < 64; ++i) {
            pred[i] = static_cast<uint8_t>(rng() % 256);
            const int v = pred[i] + static_cast<int>(rng() % (2 * range + 1)) - range;
            src[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
          }
          int16_t wantAc[4][16] = {};
          int wantAcCount[4] = {}, acCost = 0;
          int32_t dc[4];
          for (int b = 0; b < 4; ++b) {
            int16_t res[16];
            for (int y = 0; y < 4; ++y)
              for (int x = 0; x < 4; ++x) {
                const int o = ((b >> 1) * 4 + y) * 8 + (b & 1) * 4 + x;
                res[y * 4 + x] = static_cast<int16_t>(src[o] - pred[o]);
              }
            int32_t coef[16];
            PlainForward(res, 4, coef);
            dc[b] = coef[0];
            for (int pos = 1; pos < 16; ++pos) {
              const int r = jv10::kZigzagRaster[pos];
              wantAc[b][pos] = static_cast<int16_t>(PlainQuant(coef[r], e.q.mfC[r], e.q.fC, e.q.qbitsC, capAc));
              wantAcCount[b] += wantAc[b][pos] != 0;
            }
            acCost += PlainCost(wantAc[b] + 1, 15);
          }
          if (acCost <= 5) {
            std::memset(wantAc, 0, sizeof wantAc);
            std::memset(wantAcCount, 0, sizeof wantAcCount);
          }
          const int32_t had[4] = {dc[0] + dc[1] + dc[2] + dc[3], dc[0] - dc[1] + dc[2] - dc[3],
                                  dc[0] + dc[1] - dc[2] - dc[3], dc[0] - dc[1] - dc[2] + dc[3]};
          int16_t wantDc[4];
          int wantDcCount = 0;
          for (int i = 0; i < 4; ++i) {
            wantDc[i] = static_cast<int16_t>(PlainQuant(had[i], e.q.mfC[0], 2 * e.q.fC, e.q.qbitsC + 1, capDc));
            wantDcCount += wantDc[i] != 0;
          }
          if (wantDcCount == 0 || PlainCost(wantDc, 4) <= 2) {
            std::memset(wantDc, 0, sizeof wantDc);
            wantDcCount = 0;
          }
          std::memset(&e.mb.c, 0x55, sizeof e.mb.c);  // stale levels must all be overwritten
          TransformMBChromaV2(&e, 1, src, pred, recon, 8);
          const std::string at = "qp " + std::to_string(qp) + " range " + std::to_string(range);
          for (int b = 0; b < 4; ++b) {
            ASSERT_EQ(std::memcmp(e.mb.c.chromaAc[1][b] + 1, wantAc[b] + 1, 15 * sizeof(int16_t)), 0)
                << at << " block " << b;
            ASSERT_EQ(e.mb.c.chromaAcCount[1][b], wantAcCount[b]) << at << " block " << b;
          }
          ASSERT_EQ(std::memcmp(e.mb.c.chromaDc[1], wantDc, sizeof wantDc), 0) << at;
          ASSERT_EQ(e.mb.c.chromaDcCount[1], wantDcCount) << at;
        }
    }
}

TEST(EncoderTransform, QuantisationClampsToCap) {
  Encoder e;
  BuildQuantTables(&e);
  e.pictureIsI = true;
  UpdateMBUnitQP(&e, kMinQp);
  uint8_t src[16], pred[16];
  std::memset(src, 255, 16);
  std::memset(pred, 0, 16);
  int16_t res[16], levels[16];
  uint8_t count;
  C_CalculateResidualIntraBlockV2(src, 4, pred, 4, res);
  Transform4x4LumaV2(&e, res, 4, false, false, levels, &count, nullptr, 100);
  EXPECT_EQ(levels[0], 100);
  EXPECT_EQ(count, 1);
}

// Skip test and inter dropping on a macroblock whose residual against its
// prediction is a constant per 4x4 block (luma) or per plane (chroma). At
// QP 28 in a P picture a luma offset of 4 quantises to a single 1 at scan
// position 0 (cost 3), an offset of 8 to a 2 (cost 100); a chroma offset
// of 2 gives a chroma DC level of 1 (cost 3).
struct SkipCase {
  const char* name;
  int lumaBlockOffset[16];  // by luma4x4BlkIdx
  int chromaOffset;
  bool skipped;
  int codedQuadrants;  // luma quadrants left after inter coding (bit mask)
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class EncoderSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(EncoderSkip, CostRules) {
  const SkipCase& c = GetParam();
  EncInitCPUFun(0);
  Encoder e;
  BuildQuantTables(&e);
  e.pictureIsI = false;
  e.entropyMode = 1;
  UpdateMBUnitQP(&e, 28);
  uint8_t refY[256], refU[64], refV[64];
  for (int i = 0; i < 256; ++i) refY[i] = static_cast<uint8_t>(100 + (i % 7));
  for (int i = 0; i < 64; ++i) refU[i] = refV[i] = static_cast<uint8_t>(120 + (i % 5));
  for (int blk = 0; blk < 16; ++blk) {
    const int bx = jv10::kBlk4x4X[blk] * 4, by = jv10::kBlk4x4Y[blk] * 4;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const int i = (by + y) * 16 + bx + x;
        e.srcMbY[i] = static_cast<uint8_t>(refY[i] + c.lumaBlockOffset[blk]);
      }
  }
  for (int i = 0; i < 64; ++i) {
    e.srcMbU[i] = static_cast<uint8_t>(refU[i] + c.chromaOffset);
    e.srcMbV[i] = refV[i];
  }
  EXPECT_EQ(DetectSkip(&e, refY, refU, refV, 16, 8), c.skipped);

  // The same residual coded as an inter macroblock.
  std::memset(&e.mb.c, 0, sizeof e.mb.c);
  std::memcpy(e.predY, refY, sizeof refY);
  uint8_t rec[256];
  TransformMBLumaInter(&e, rec, 16);
  C_CalculateCBPAndCodeNumberV2(&e);
  EXPECT_EQ(e.mb.cbp & 15, c.codedQuadrants);
  if (c.codedQuadrants == 0) {
    EXPECT_EQ(0, std::memcmp(rec, refY, sizeof rec));  // the prediction itself
  }
}

const SkipCase kSkipCases[] = {
    {"identical", {0}, 0, true, 0},  // empty chroma DC blocks cost nothing
    {"one_level_1", {4}, 0, true, 0},
    {"one_level_2", {8}, 0, false, 1},
    {"two_level_1_one_quadrant", {4, 4}, 0, false, 1},
    {"level_1_in_two_quadrants", {4, 0, 0, 0, 4}, 0, false, 0},
    {"level_1_in_three_quadrants", {4, 0, 0, 0, 4, 0, 0, 0, 4}, 0, false, 0},
    {"two_level_1_twice", {4, 4, 0, 0, 4, 4}, 0, false, 3},
    {"chroma_dc_1", {0}, 2, false, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, EncoderSkip, ::testing::ValuesIn(kSkipCases),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

// The adaptive intra threshold from the previous P picture's intra
// macroblocks: the largest n with at least 90 % of them costing above
// 500 n - 1, or 3000 when there were none.
TEST(EncoderIntraThreshold, Table) {
  struct Case {
    const char* name;
    int count;
    int hist[6];
    int threshold;
  };
  const Case cases[] = {
      {"no_intra", 0, {0}, 3000},
      {"all_expensive", 10, {10, 10, 10, 10, 10, 10}, 2500},
      {"ninety_percent_above_499", 10, {10, 9, 8, 0, 0, 0}, 500},
      {"cheap", 10, {10, 8, 1, 0, 0, 0}, 0},
      {"above_1999", 20, {20, 20, 19, 18, 18, 3}, 2000},
  };
  for (const Case& c : cases) {
    Encoder e;
    e.intraMbCount = c.count;
    std::memcpy(e.hist, c.hist, sizeof e.hist);
    UpdateIntraThreshold(&e);
    EXPECT_EQ(e.intraThreshold, c.threshold) << c.name;
    EXPECT_EQ(e.intraMbCount, 0) << c.name;
    for (int k = 0; k < 6; ++k) EXPECT_EQ(e.hist[k], 0) << c.name;
  }
}

TEST(EncoderMvCost, Table) {
  const int cases[][2] = {{0, 1},   {1, 3},   {-1, 3},  {2, 5},   {3, 5},    {4, 7},
                          {63, 13}, {64, 15}, {-64, 15}, {128, 17}, {511, 19}, {512, 20},
                          {1023, 20}, {1024, 22}, {2000, 21}};
  for (const auto& c : cases) EXPECT_EQ(C_MVBitsCost(c[0]), c[1]) << c[0];
  // Below 64 the cost is the length of the code the writer puts out.
  for (int d = -63; d < 64; ++d) EXPECT_EQ(C_MVBitsCost(d), SeLength(d)) << d;
}

// The encoder filters with the decoder's thresholds, not a copy of them.
TEST(EncoderDeblockTables, AreTheDecodersTables) {
  EXPECT_EQ(&ALPHA_TABLE, &jv10::DEC_ALPHA_TABLE);
  EXPECT_EQ(&BETA_TABLE, &jv10::DEC_BETA_TABLE);
  EXPECT_EQ(&CLIP_TBL_INTRA, &jv10::DEC_CLIP_TBL_INTRA);
  EXPECT_EQ(&CLIP_TBL_INTER, &jv10::DEC_CLIP_TBL_INTER);
  EXPECT_EQ(std::size(ALPHA_TABLE), 52u);
  EXPECT_EQ(std::size(CLIP_TBL_INTER), 3u * 52u);
  EXPECT_EQ(ALPHA_TABLE[20], 4);
  EXPECT_EQ(BETA_TABLE[51], 18);
  EXPECT_EQ(CLIP_TBL_INTRA[17], 1);
  EXPECT_EQ(CLIP_TBL_INTER[52 * 2 + 51], 17);
}

TEST(EncoderRateModel, QstepRoundTripsEveryQp) {
  for (int qp = 0; qp <= 51; ++qp) EXPECT_EQ(Qstep2QP(QP2Qstep(qp)), qp);
  EXPECT_DOUBLE_EQ(QP2Qstep(4), 1.0);
  EXPECT_DOUBLE_EQ(QP2Qstep(28), 16.0);
  EXPECT_EQ(Qstep2QP(1e9), 51);
  EXPECT_EQ(Qstep2QP(0.01), 0);
}

TEST(EncoderSad, KernelsMatchPlainSum) {
  EncInitCPUFun(0);
  std::mt19937 rng(3);
  uint8_t a[32 * 20], b[40 * 20];
  for (auto& v : a) v = static_cast<uint8_t>(rng());
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  std::memset(a, 255, 8);  // extreme differences
  std::memset(b, 0, 8);
  struct K {
    int (*fn)(const uint8_t*, int, const uint8_t*, int);
    int n;
  };
  const K ks[] = {{g_stEncFunPtr.pfunPixelSad[kSad4x4], 4},
                  {g_stEncFunPtr.pfunPixelSad[kSad8x8], 8},
                  {g_stEncFunPtr.pfunPixelSad[kSad16x16], 16}};
  for (const K& k : ks) {
    int ref = 0;
    for (int y = 0; y < k.n; ++y)
      for (int x = 0; x < k.n; ++x) ref += std::abs(a[y * 32 + x] - b[y * 40 + x]);
    EXPECT_EQ(k.fn(a, 32, b, 40), ref) << k.n;
  }
}

}  // namespace
