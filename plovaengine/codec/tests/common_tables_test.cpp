/*
 * Checks the codec's constant tables for the properties decoding relies on, and pins single
 * entries that would expose a shifted table. Maps, scans and order pairs go through sets, where a
 * duplicate shrinks the count. The variable-length codes are first gathered from differently
 * shaped tables into named CodeSet lists, so that one loop can test prefixes and code space for
 * them. The tests share no mutable state and need no order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "jv10_tables.h"

namespace jv10 {
namespace {

TEST(Jv10Tables, CbpMapsArePermutationsWithKnownEnds) {
  std::set<int> intra(kCbpIntraFromCode, kCbpIntraFromCode + 48);
  std::set<int> inter(kCbpInterFromCode, kCbpInterFromCode + 48);
  EXPECT_EQ(intra.size(), 48u);
  EXPECT_EQ(inter.size(), 48u);
  EXPECT_EQ(*intra.rbegin(), 47);
  EXPECT_EQ(*inter.rbegin(), 47);
  EXPECT_EQ(kCbpIntraFromCode[47], 41);
  EXPECT_EQ(kCbpInterFromCode[47], 41);
  EXPECT_EQ(kCbpIntraFromCode[0], 47);
  EXPECT_EQ(kCbpInterFromCode[0], 0);
}

// A VLC table must be prefix-free; the complete ones also fill the code
// space exactly (Kraft sum 1).
struct CodeSet {
  std::string name;
  std::vector<VlcCode> codes;
  bool complete;
  // Added to the Kraft sum before it is compared with 1. An unused codeword of n bits leaves 1 /
  // 2^n: 1.0 / 512 is one codeword of 9 bits, 2.0 / 64 is two of 6 bits.
  double missing = 0;  // code space left unused (the all-zero codewords)
};

std::vector<CodeSet> AllCodeSets() {
  std::vector<CodeSet> sets;
  for (int t = 0; t < 4; ++t) {
    const double missing[4] = {0, 1.0 / 8192, 1.0 / 1024, 2.0 / 64};
    CodeSet s{"coeff_token" + std::to_string(t), {}, t != 0, missing[t]};
    // A zero length marks a pair of tc and t1 that has no code. Such holes are left out here,
    // because the length assertion in the prefix test would fail on them.
    for (int tc = 0; tc <= 16; ++tc)
      for (int t1 = 0; t1 < 4; ++t1)
        if (kCoeffToken[t][tc][t1].len) s.codes.push_back(kCoeffToken[t][tc][t1]);
    sets.push_back(s);
  }
  CodeSet dc{"coeff_token_chroma_dc", {}, true};
  for (int tc = 0; tc <= 4; ++tc)
    for (int t1 = 0; t1 < 4; ++t1)
      if (kCoeffTokenChromaDc[tc][t1].len) dc.codes.push_back(kCoeffTokenChromaDc[tc][t1]);
  sets.push_back(dc);
  for (int tc = 1; tc <= 15; ++tc) {
    CodeSet s{"total_zeros" + std::to_string(tc), {}, true, tc == 1 ? 1.0 / 512 : 0};
    // With tc coefficients in 16 positions at most 16 - tc zeros remain, so this row has 17 - tc
    // codes: 16 for tc 1, two for tc 15.
    for (int z = 0; z <= 16 - tc; ++z) s.codes.push_back(kTotalZeros4x4[tc - 1][z]);
    sets.push_back(s);
  }
  for (int tc = 1; tc <= 3; ++tc) {
    CodeSet s{"total_zeros_dc" + std::to_string(tc), {}, true};
    for (int z = 0; z <= 4 - tc; ++z) s.codes.push_back(kTotalZerosChromaDc[tc - 1][z]);
    sets.push_back(s);
  }
  for (int zl = 1; zl <= 7; ++zl) {
    // Zeros left above 6 have runs 0..14; the code space is not full.
    CodeSet s{"run_before" + std::to_string(zl), {}, zl < 7};
    for (int r = 0; r <= (zl < 7 ? zl : 14); ++r) s.codes.push_back(kRunBefore[zl - 1][r]);
    sets.push_back(s);
  }
  return sets;
}

TEST(Jv10Tables, VlcTablesArePrefixFree) {
  for (const CodeSet& s : AllCodeSets()) {
    double kraft = 0;
    for (size_t i = 0; i < s.codes.size(); ++i) {
      const VlcCode a = s.codes[i];
      ASSERT_GT(a.len, 0) << s.name;
      ASSERT_LT(a.code, 1u << a.len) << s.name;
      kraft += 1.0 / (1u << a.len);
      for (size_t j = 0; j < s.codes.size(); ++j) {
        if (i == j) continue;
        const VlcCode b = s.codes[j];
        // A shorter b is skipped because the pair comes up again with the roles swapped. Equal
        // lengths stay in: the shift is then 0 and the comparison finds duplicates. For a = 01 and
        // b = 0110, 0110 >> 2 is 01, which fails.
        if (b.len < a.len) continue;
        EXPECT_NE(b.code >> (b.len - a.len), a.code) << s.name << " code " << i << " prefixes " << j;
      }
    }
    if (s.complete) EXPECT_DOUBLE_EQ(kraft + s.missing, 1.0) << s.name;
    else EXPECT_LE(kraft, 1.0) << s.name;
  }
}

TEST(Jv10Tables, PairOrderTableCoversEveryOrderPairOnce) {
  std::set<int> seen;
  // Packs two orders of 0 to 8 into one number: row 40 holds (8, 0) and gives 72, row 80 holds (8,
  // 8) and gives 80.
  for (int c = 0; c < 81; ++c) seen.insert(Luma4x4PredOrderDecTAB[c][0] * 9 + Luma4x4PredOrderDecTAB[c][1]);
  EXPECT_EQ(seen.size(), 81u);
  EXPECT_EQ(Luma4x4PredOrderDecTAB[40][0], 8);
  EXPECT_EQ(Luma4x4PredOrderDecTAB[40][1], 0);
  EXPECT_EQ(Luma4x4PredOrderDecTAB[80][0], 8);
  EXPECT_EQ(Luma4x4PredOrderDecTAB[80][1], 8);
}

TEST(Jv10Tables, ModeTableRowsArePermutationsWhereBothNeighboursExist) {
  // Index 0 stands for a neighbour outside the picture. Its rows are padded with 9 and are no
  // permutations, so both loops start at 1.
  for (int up = 1; up < 10; ++up)
    for (int left = 1; left < 10; ++left) {
      std::set<int> modes(Luma4x4PredModeTAB[up][left], Luma4x4PredModeTAB[up][left] + 9);
      EXPECT_EQ(modes.size(), 9u) << up << "," << left;
      EXPECT_EQ(*modes.rbegin(), 8) << up << "," << left;
    }
  // Picture corner: only DC.
  EXPECT_EQ(Luma4x4PredModeTAB[0][0][0], 0);
  EXPECT_EQ(Luma4x4PredModeTAB[0][0][1], 9);
  // Left outside, top DC: vertical then DC... per cell "019999999".
  EXPECT_EQ(Luma4x4PredModeTAB[1][0][0], 0);
  EXPECT_EQ(Luma4x4PredModeTAB[1][0][1], 1);
  EXPECT_EQ(Luma4x4PredModeTAB[9][9][8], 5);
}

TEST(Jv10Tables, DeblockTablesAtTheirFirstEntries) {
  EXPECT_EQ(DEC_ALPHA_TABLE[19], 0);
  EXPECT_EQ(DEC_ALPHA_TABLE[20], 4);
  EXPECT_EQ(DEC_ALPHA_TABLE[51], 255);
  EXPECT_EQ(DEC_ALPHA_TABLE[45], 245);
  EXPECT_EQ(DEC_BETA_TABLE[19], 0);
  EXPECT_EQ(DEC_BETA_TABLE[20], 3);
  EXPECT_EQ(DEC_BETA_TABLE[51], 18);
  EXPECT_EQ(DEC_CLIP_TBL_INTRA[16], 0);
  EXPECT_EQ(DEC_CLIP_TBL_INTRA[17], 1);
  EXPECT_EQ(DEC_CLIP_TBL_INTRA[51], 25);
  // Offsets 52 and 104 start the second and third run of 52 QPs, so 52 + 23 is QP 23 in the second
  // run.
  EXPECT_EQ(DEC_CLIP_TBL_INTER[52 + 22], 0);
  EXPECT_EQ(DEC_CLIP_TBL_INTER[52 + 23], 1);
  EXPECT_EQ(DEC_CLIP_TBL_INTER[52 + 51], 13);
  EXPECT_EQ(DEC_CLIP_TBL_INTER[104 + 20], 0);
  EXPECT_EQ(DEC_CLIP_TBL_INTER[104 + 21], 1);
  EXPECT_EQ(DEC_CLIP_TBL_INTER[104 + 51], 17);
  // Monotone in QP.
  for (int q = 1; q < 52; ++q) {
    EXPECT_GE(DEC_ALPHA_TABLE[q], DEC_ALPHA_TABLE[q - 1]);
    EXPECT_GE(DEC_BETA_TABLE[q], DEC_BETA_TABLE[q - 1]);
    EXPECT_GE(DEC_CLIP_TBL_INTRA[q], DEC_CLIP_TBL_INTRA[q - 1]);
    EXPECT_GE(DEC_CLIP_TBL_INTER[52 + q], DEC_CLIP_TBL_INTER[52 + q - 1]);
    EXPECT_GE(DEC_CLIP_TBL_INTER[104 + q], DEC_CLIP_TBL_INTER[104 + q - 1]);
  }
}

TEST(Jv10Tables, ScansVisitEveryPositionOnce) {
  std::set<int> single, dbl;
  for (int i = 0; i < 16; ++i) {
    single.insert(SNGL_SCAN_Y[i] * 4 + SNGL_SCAN_X[i]);
    dbl.insert(DBL_SCAN_Y[i] * 4 + DBL_SCAN_X[i]);
    // The raster index is row * 4 + column, so row 1, column 2 is 6.
    EXPECT_EQ(kZigzagRaster[i], SNGL_SCAN_Y[i] * 4 + SNGL_SCAN_X[i]);
  }
  EXPECT_EQ(single.size(), 16u);
  EXPECT_EQ(dbl.size(), 16u);
}

TEST(Jv10Tables, FrameNumModulusIs252) { EXPECT_EQ(kFrameNumModulus, 252); }

}  // namespace
}  // namespace jv10
