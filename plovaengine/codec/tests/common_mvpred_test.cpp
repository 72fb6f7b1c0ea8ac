// The shared vector prediction rule over neighbour configurations: median,
// the directional 16x8/8x16 picks, a single matching neighbour, C replaced
// by D, and the left neighbour alone above the picture.
#include <gtest/gtest.h>

#include <string>

#include "jv10_mvpred.h"

namespace jv10 {
namespace {

constexpr MvNeighbour kOut{};                    // outside the picture
// It counts as available yet carries no reference, so it enters a median as a zero vector.
constexpr MvNeighbour kIntra{true, -1, {0, 0}};  // intra: no vector
constexpr MvNeighbour Ref(int x, int y) {
  return {true, 0, {static_cast<int16_t>(x), static_cast<int16_t>(y)}};
}

struct PredCase {
  const char* name;
  MvNeighbour a, b, c, d;
  int partCode, part;
  Mv want;
  // Tells which path gave the vector. In 8x16_right_from_c the medians of -7, 20, 3 and of 2, 21,
  // 3 are also (3, 3), so the vector alone could not tell the directional pick from the median.
  bool median;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const PredCase& c, std::ostream* os) { *os << c.name; }

class SharedMvPrediction : public ::testing::TestWithParam<PredCase> {};

TEST_P(SharedMvPrediction, Rule) {
  const PredCase& c = GetParam();
  const MvPrediction p = PredictPartitionMv(c.a, c.b, c.c, c.d, c.partCode, c.part);
  EXPECT_EQ(p.pred.x, c.want.x);
  EXPECT_EQ(p.pred.y, c.want.y);
  EXPECT_EQ(p.median, c.median);
}

// The median is taken per component, so the result can mix neighbours: in c_missing_takes_d x is
// the middle of 1, 5, 7 and y the middle of 9, -3, 0, giving (5, 0). With B, C and D outside, A is
// taken as it stands, since a median of -4, 0, 0 would give 0.
const PredCase kCases[] = {
    {"median_of_three", Ref(1, 9), Ref(5, -3), Ref(3, 4), Ref(99, 99), 0, 0, {3, 4}, true},
    {"c_missing_takes_d", Ref(1, 9), Ref(5, -3), kOut, Ref(7, 0), 0, 0, {5, 0}, true},
    {"single_match_wins", kIntra, Ref(8, -8), kIntra, kOut, 0, 0, {8, -8}, false},
    {"intra_neighbours_count_zero", Ref(6, 6), Ref(2, 2), kIntra, kOut, 0, 0, {2, 2}, true},
    {"above_picture_left_alone", Ref(-4, 12), kOut, kOut, kOut, 0, 0, {-4, 12}, true},
    {"nothing_available", kOut, kOut, kOut, kOut, 0, 0, {0, 0}, true},
    {"16x8_top_from_b", Ref(1, 1), Ref(20, 21), Ref(3, 3), kOut, 1, 0, {20, 21}, false},
    {"16x8_bottom_from_a", Ref(-7, 2), Ref(20, 21), Ref(3, 3), kOut, 1, 1, {-7, 2}, false},
    {"16x8_top_b_intra_falls_to_median", Ref(1, 1), kIntra, Ref(3, 5), kOut, 1, 0, {1, 1}, true},
    {"8x16_left_from_a", Ref(-7, 2), Ref(20, 21), Ref(3, 3), kOut, 2, 0, {-7, 2}, false},
    {"8x16_right_from_c", Ref(-7, 2), Ref(20, 21), Ref(3, 3), kOut, 2, 1, {3, 3}, false},
    {"8x16_right_from_d_when_c_missing", Ref(-7, 2), Ref(20, 21), kOut, Ref(11, 12), 2, 1, {11, 12}, false},
    {"8x8_uses_median", Ref(1, 9), Ref(5, -3), Ref(3, 4), kOut, 3, 2, {3, 4}, true},
};
INSTANTIATE_TEST_SUITE_P(Table, SharedMvPrediction, ::testing::ValuesIn(kCases),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

}  // namespace
}  // namespace jv10
