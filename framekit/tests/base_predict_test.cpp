// The neighbour rules the decoder and the encoder share: nC, the predicted
// Intra4x4 mode, the vector predictor and the P_Skip zero test, over
// hand-built neighbours.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "common/mb_predict.h"

namespace {

using framekit::MvNb;

TEST(SharedPredictors, CoefficientCountContext) {
  // Two counts average with rounding up, so 1 and 2 give 2, and 3 and 4 give 4. One absent side
  // leaves the other count as it is, and two absent sides give 0.
  constexpr int kNa = framekit::kNzAbsent;
  const struct {
    int a, b, want;
  } kCases[] = {{3, kNa, 3}, {kNa, 3, 3}, {3, 4, 4}, {kNa, kNa, 0}, {0, 0, 0},
                {16, 16, 16}, {16, kNa, 16}, {1, 2, 2}, {0, 1, 1}};
  for (const auto& k : kCases) EXPECT_EQ(framekit::nc_from_counts(k.a, k.b), k.want) << k.a << " " << k.b;
}

TEST(SharedPredictors, Intra4x4Mode) {
  const struct {
    // The smaller mode is expected, with 9 and above counted as 2: 9 and 3 give 2. A side of -1
    // makes the result 2.
    int a, b, want;
  } kCases[] = {{5, 1, 1}, {9, 3, 2}, {3, 11, 2}, {-1, 4, 2}, {4, -1, 2}, {-1, -1, 2},
                {0, 8, 0}, {8, 7, 7}, {10, 10, 2}};
  for (const auto& k : kCases) EXPECT_EQ(framekit::i4x4_mode_from(k.a, k.b), k.want) << k.a << " " << k.b;
}

// Blocks around and inside a macroblock, keyed by position relative to it;
// anything not listed is not available.
struct Blocks {
  std::map<std::pair<int, int>, MvNb> at;
  MvNb operator()(int x, int y) const {
    const auto it = at.find({x, y});
    // A reference of -2 marks a block that is not available and -1 one that is available but
    // intra. The predictor treats the two differently, since a missing C falls back to D and an
    // intra C does not.
    return it == at.end() ? MvNb{-2, 0, 0} : it->second;
  }
};

TEST(SharedPredictors, VectorPredictor) {
  const MvNb inter_a{0, 4, -2}, intra{-1, 0, 0};
  const struct {
    const char* name;
    Blocks blocks;
    // Position and width count 4x4 blocks; shape is 0 for the plain median, 1 for 16x8 and 2 for
    // 8x16. The last two take one neighbour's vector directly if its reference matches, else the
    // median.
    int x4, y4, w4, shape;
    int want_x, want_y;
  } kCases[] = {
      {"top row: only A", {{{{-1, 0}, inter_a}}}, 0, 0, 4, 0, 4, -2},
      {"median of three", {{{{-1, 0}, {0, 1, 9}}, {{0, -1}, {0, 5, 2}}, {{4, -1}, {0, 3, 7}}}}, 0, 0, 4, 0, 3, 7},
      {"one of reference 0", {{{{-1, 0}, intra}, {{0, -1}, {0, 5, 2}}, {{4, -1}, intra}}}, 0, 0, 4, 0, 5, 2},
      {"D for a missing C", {{{{-1, 0}, {0, 1, 1}}, {{0, -1}, {0, 8, 8}}, {{-1, -1}, {0, 3, 3}}}}, 0, 0, 4, 0, 3, 3},
      {"16x8 upper takes B", {{{{-1, 0}, {0, 1, 1}}, {{0, -1}, {0, 6, -6}}, {{4, -1}, {0, 2, 2}}}}, 0, 0, 4, 1, 6, -6},
      {"16x8 lower, intra A: median",
       {{{{-1, 2}, intra}, {{0, 1}, {0, 6, 1}}, {{-1, 1}, {0, 2, 9}}}}, 0, 2, 4, 1, 2, 1},
      {"8x16 right takes C", {{{{1, 0}, {0, 1, 1}}, {{2, -1}, {0, 6, 6}}, {{4, -1}, {0, -3, 5}}}}, 2, 0, 2, 2, -3, 5},
      // C of quadrant 3 would be in the next macroblock, not coded yet: D
      // at (1, 1) stands in.
      {"C not yet decoded", {{{{1, 2}, {0, 1, 1}}, {{2, 1}, {0, 2, 2}}, {{4, 1}, {0, 9, 9}}, {{1, 1}, {0, 7, 7}}}},
       2, 2, 2, 0, 2, 2},
  };
  for (const auto& k : kCases) {
    int16_t mv[2] = {-99, -99};
    framekit::predict_pmv(k.blocks, k.x4, k.y4, k.w4, k.shape, mv);
    EXPECT_EQ(mv[0], k.want_x) << k.name;
    EXPECT_EQ(mv[1], k.want_y) << k.name;
  }
}

TEST(SharedPredictors, SkipVector) {
  const MvNb missing{-2, 0, 0}, intra{-1, 0, 0}, still{0, 0, 0}, moving{0, 4, 4}, other{0, 8, 0};
  const struct {
    const char* name;
    MvNb a, b;
    bool zero;
  } kCases[] = {{"A missing", missing, moving, true}, {"B missing", moving, missing, true},
                {"A still", still, moving, true},     {"B still", moving, still, true},
                {"both moving", moving, other, false}, {"intra A", intra, moving, false}};
  for (const auto& k : kCases) {
    EXPECT_EQ(framekit::pskip_is_zero(k.a, k.b), k.zero) << k.name;
    Blocks blocks;
    blocks.at[{-1, 0}] = k.a;
    blocks.at[{0, -1}] = k.b;
    // With this C the median comes out as (4, 4) in each row, so a skip vector of zero can come
    // only from the zero rule and not from the predictor.
    blocks.at[{4, -1}] = moving;
    int16_t pmv[2], skip[2];
    framekit::predict_p16x16_and_skip(blocks, pmv, skip);
    EXPECT_EQ(skip[0], k.zero ? 0 : pmv[0]) << k.name;
    EXPECT_EQ(skip[1], k.zero ? 0 : pmv[1]) << k.name;
  }
}

}  // namespace
