// Intra prediction kernels against 8.3.1.2, 8.3.3 and 8.3.4 written out
// sample by sample, for every slot, on random neighbourhoods.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "base_test_util.h"
#include "kernels/kernels.h"

namespace {

using fk_test::clip1;
using fk_test::Plane;

// p(x, y) with x, y = -1 for the neighbours, as the Recommendation writes.
struct Neighbours {
  // Holds a reference, so the plane must outlive this object, and any later write to the plane
  // changes what it returns. Tests that predict in place therefore read neighbours from an
  // untouched copy.
  const Plane& pl;
  int bx, by;
  int operator()(int x, int y) const { return pl.get(bx + x, by + y); }
};

// 8.3.1.2.x, one sample of a 4x4 prediction.
int ref4x4(int mode, const Neighbours& p, int x, int y) {
  // Modes 0 to 8 are the regular ones. 9 and 10 are DC from the left or top edge alone, and 11,
  // the default, is the constant used with neither.
  switch (mode) {
    case 0: return p(x, -1);
    case 1: return p(-1, y);
    case 2: {
      int s = 4;
      for (int i = 0; i < 4; i++) s += p(i, -1) + p(-1, i);
      return s >> 3;
    }
    case 3:
      // The last sample would need a ninth top neighbour, p(8, -1). Only eight exist, so the
      // eighth is counted three times.
      if (x == 3 && y == 3) return (p(6, -1) + 3 * p(7, -1) + 2) >> 2;
      return (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
    case 4:
      // The three cases follow the down-right diagonal along the top edge, along the left edge and
      // through the corner. Next to the main diagonal the filter still takes in the corner: (0, 1)
      // uses p(-1, -1), p(-1, 0) and p(-1, 1).
      if (x > y) return (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
      if (x < y) return (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
      return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    case 5: {
      // The sign and parity of z choose the filter: even averages two top samples, odd smooths
      // three, -1 bends round the corner, and -2 or -3 falls on the left edge. At (0, 3), z is -3
      // and the inputs are left rows 2, 1 and 0.
      const int z = 2 * x - y;
      if (z >= 0 && (z & 1) == 0) return (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
      if (z >= 0) return (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 2) >> 2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      return (p(-1, y - 1) + 2 * p(-1, y - 2) + p(-1, y - 3) + 2) >> 2;
    }
    case 6: {
      // The same scheme as mode 5 with x and y exchanged, so the left edge takes the part of the
      // top.
      const int z = 2 * y - x;
      if (z >= 0 && (z & 1) == 0) return (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
      if (z >= 0) return (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 2) >> 2;
      if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
      return (p(x - 1, -1) + 2 * p(x - 2, -1) + p(x - 3, -1) + 2) >> 2;
    }
    case 7:
      // Rows 2 and 3 repeat rows 0 and 1 moved one sample along the top edge. The furthest read is
      // p(6, -1), at (3, 3).
      if (y == 0 || y == 2) return (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
      return (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) + 2) >> 2;
    case 8: {
      // The direction runs down past the four left samples. Beyond the last one it is simply
      // repeated, and z = 5 is the blend into that run.
      const int z = x + 2 * y;
      if (z > 5) return p(-1, 3);
      if (z == 5) return (p(-1, 2) + 3 * p(-1, 3) + 2) >> 2;
      if ((z & 1) == 0) return (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
      return (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >> 2;
    }
    case 9: return (p(-1, 0) + p(-1, 1) + p(-1, 2) + p(-1, 3) + 2) >> 2;
    case 10: return (p(0, -1) + p(1, -1) + p(2, -1) + p(3, -1) + 2) >> 2;
    default: return 128;
  }
}

// 8.3.3: slot = mode + 4 x availability case.
int ref16x16(int slot, const Neighbours& p, int x, int y) {
  // Both sums are formed for every slot although only the DC cases use them, so both edges must be
  // readable even when the slot ignores them.
  int top = 0, left = 0;
  for (int i = 0; i < 16; i++) {
    top += p(i, -1);
    left += p(-1, i);
  }
  switch (slot) {
    case 0: return p(x, -1);
    case 1: return p(-1, y);
    case 2: return (top + left + 16) >> 5;
    case 3: {
      int H = 0, V = 0;
      // At i = 7 the second term of each difference is p(-1, -1), so both gradients depend on the
      // corner sample as well as on the two edges.
      for (int i = 0; i <= 7; i++) {
        H += (i + 1) * (p(8 + i, -1) - p(6 - i, -1));
        V += (i + 1) * (p(-1, 8 + i) - p(-1, 6 - i));
      }
      const int a = 16 * (p(-1, 15) + p(15, -1)), b = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6;
      return clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
    }
    // DC is mode 2, so 6, 10 and 14 are its forms for left only, top only and neither edge. Slot
    // 14 falls to the constant below.
    case 6: return (left + 8) >> 4;
    case 10: return (top + 8) >> 4;
    default: return 128;
  }
}

// 8.3.4 for 4:2:0 (xCF = yCF = 0); slot = mode + 4 x availability case.
int ref_chroma(int slot, const Neighbours& p, int x, int y) {
  const int bx = x / 4 * 4, by = y / 4 * 4;
  auto top4 = [&](int ox) { return p(ox, -1) + p(ox + 1, -1) + p(ox + 2, -1) + p(ox + 3, -1); };
  auto left4 = [&](int oy) { return p(-1, oy) + p(-1, oy + 1) + p(-1, oy + 2) + p(-1, oy + 3); };
  // Here DC is mode 0, which puts its reduced forms at 4 for left only, 8 for top only and 12 for
  // neither.
  const bool has_top = slot == 0 || slot == 8, has_left = slot == 0 || slot == 4;
  switch (slot) {
    case 0:
    case 4:
    case 8:
    case 12: {
      // 8.3.4.1-3: which sums each 4x4 chroma block uses.
      const bool corner = (bx == 0 && by == 0) || (bx > 0 && by > 0);
      if (corner) {
        // The two blocks on the diagonal average both edges when they can. The other two use one
        // edge even if both exist, each preferring the one it touches.
        if (has_top && has_left) return (top4(bx) + left4(by) + 4) >> 3;
        if (has_left) return (left4(by) + 2) >> 2;
        if (has_top) return (top4(bx) + 2) >> 2;
        return 128;
      }
      if (bx > 0) {  // top-right block
        if (has_top) return (top4(bx) + 2) >> 2;
        if (has_left) return (left4(by) + 2) >> 2;
        return 128;
      }
      if (has_left) return (left4(by) + 2) >> 2;  // bottom-left block
      if (has_top) return (top4(bx) + 2) >> 2;
      return 128;
    }
    // Horizontal is 1 and vertical is 2 for chroma, while both luma sets have vertical at 0 and
    // horizontal at 1.
    case 1: return p(-1, y);
    case 2: return p(x, -1);
    default: {
      int H = 0, V = 0;
      for (int i = 0; i <= 3; i++) {
        H += (i + 1) * (p(4 + i, -1) - p(2 - i, -1));
        V += (i + 1) * (p(-1, 4 + i) - p(-1, 2 - i));
      }
      const int a = 16 * (p(-1, 7) + p(7, -1)), b = (34 * H + 32) >> 6, c = (34 * V + 32) >> 6;
      return clip1((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
    }
  }
}

struct Family {
  const char* name;
  int size;
  // Listed explicitly because not every number is tested: 16x16 and chroma leave gaps between the
  // DC forms, and the test demands a non-null kernel for each listed slot.
  std::vector<int> slots;
  xx_predict_fn* table;
  // Null for the 4x4 set, which skips the SAD check in the shared test. The 4x4 SAD kernels are
  // checked by FourByFourInPlaceAndSadForms.
  xx_predict_sad_fn* sad_table;
  std::function<int(int, const Neighbours&, int, int)> ref;
};

class IntraTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { fk_test::init_kernels(); }
};

// The order fixes the meaning of the test parameter 0, 1 or 2 and has to match the names in
// family_name.
std::vector<Family> families() {
  return {{"4x4", 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, xx_predict_4x4, nullptr, ref4x4},
          {"16x16", 16, {0, 1, 2, 3, 6, 10, 14}, xx_predict_16x16, xx_predict_sad_16x16, ref16x16},
          {"chroma", 8, {0, 1, 2, 3, 4, 8, 12}, xx_predict_chro, xx_predict_sad_chro, ref_chroma}};
}

TEST_P(IntraTest, EverySlotMatchesTheRecommendation) {
  const Family f = families()[static_cast<size_t>(GetParam())];
  std::mt19937 rng(77 + GetParam());
  for (int round = 0; round < 60; round++) {
    Plane pl(32, 32, 8);
    // Flat, extreme and random neighbourhoods.
    if (round == 0)
      std::fill(pl.data.begin(), pl.data.end(), 0);
    else if (round == 1)
      std::fill(pl.data.begin(), pl.data.end(), 255);
    else
      pl.randomize(rng, round % 3 == 0 ? 100 : 0, round % 3 == 0 ? 140 : 255);
    // Placing the block at (8, 8) leaves room on all sides for the corner and for top neighbours
    // to the right of the block.
    const Neighbours p{pl, 8, 8};
    for (int slot : f.slots) {
      ASSERT_NE(f.table[slot], nullptr) << f.name << " slot " << slot;
      std::vector<uint8_t> dst(16 * 16 + 32, 0xEE);
      f.table[slot](dst.data(), 16, pl.at(8, 8), pl.stride);
      for (int y = 0; y < f.size; y++)
        for (int x = 0; x < 16; x++) {
          // For blocks narrower than the 16-byte stride, the rest of each row must keep its fill
          // value.
          if (x >= f.size) {
            ASSERT_EQ(dst[static_cast<size_t>(16 * y + x)], 0xEE) << "wrote outside the block";
            continue;
          }
          ASSERT_EQ(dst[static_cast<size_t>(16 * y + x)], f.ref(slot, p, x, y))
              << f.name << " slot " << slot << " at " << x << "," << y << " round " << round;
        }
      // The SAD form returns the SAD of this prediction and stores nothing.
      if (f.sad_table) {
        Plane src(16, 16, 0);
        src.randomize(rng);
        // A snapshot of the whole plane, used to show that the SAD form leaves both the neighbours
        // and the block area as they were.
        const std::vector<uint8_t> before = pl.data;
        int want = 0;
        for (int y = 0; y < f.size; y++)
          for (int x = 0; x < f.size; x++)
            want += std::abs(src.get(x, y) - dst[static_cast<size_t>(16 * y + x)]);
        EXPECT_EQ(f.sad_table[slot](src.at(0, 0), 16, pl.at(8, 8), pl.stride), want);
        EXPECT_EQ(pl.data, before);
      }
    }
  }
}

std::string family_name(const ::testing::TestParamInfo<int>& param) {
  static const char* const names[] = {"Luma4x4", "Luma16x16", "Chroma"};
  return names[param.param];
}

INSTANTIATE_TEST_SUITE_P(Families, IntraTest, ::testing::Values(0, 1, 2), family_name);

TEST(Intra, FourByFourInPlaceAndSadForms) {
  fk_test::init_kernels();
  std::mt19937 rng(4);
  // Random neighbourhoods, then the extremes: source and edge at opposite
  // ends of the sample range.
  for (int round = 0; round < 30; round++) {
    // The first two rounds use equal bounds to fill the planes with constants. Predicting 255
    // against a source of 0 gives the largest 4x4 SAD, 16 * 255 = 4080.
    Plane pl(16, 16, 8), src(4, 4, 0);
    if (round == 0) {
      pl.randomize(rng, 255, 255);
      src.randomize(rng, 0, 0);
    } else if (round == 1) {
      pl.randomize(rng, 0, 0);
      src.randomize(rng, 255, 255);
    } else {
      pl.randomize(rng);
      src.randomize(rng);
    }
    int sads[9];
    // The nine-mode call writes to the block it is given, so it works on a copy and pl stays
    // usable as the reference.
    Plane buf = pl;
    xx_predict_sads_4x4x9[0](src.at(0, 0), 4, buf.at(4, 4), buf.stride, sads);
    {
      // The nine-mode form leaves the last mode's prediction in the block
      // and touches nothing else.
      Plane hu = pl;
      xx_predict_4x4[XX_PRED4_HU](hu.at(4, 4), hu.stride, hu.at(4, 4), hu.stride);
      EXPECT_EQ(buf.data, hu.data) << "round " << round;
    }
    for (int m = 0; m < 12; m++) {
      Plane out = pl;  // the prediction written over its own neighbourhood
      xx_predict_4x4[m](out.at(4, 4), out.stride, out.at(4, 4), out.stride);
      const Neighbours p{pl, 4, 4};
      int want = 0;
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
          ASSERT_EQ(out.get(4 + x, 4 + y), ref4x4(m, p, x, y)) << "mode " << m;
          want += std::abs(src.get(x, y) - ref4x4(m, p, x, y));
        }
      // A separate copy per call keeps anything written to the block by one mode away from the
      // next.
      Plane b2 = pl;
      EXPECT_EQ(xx_predict_sad_4x4[m](src.at(0, 0), 4, b2.at(4, 4), b2.stride), want) << m;
      // The combined call fills only nine results. Modes 9 to 11 have no entry in sads.
      if (m < 9) {
        EXPECT_EQ(sads[m], want) << m;
      }
    }
  }
}

TEST(Intra, KnownValues) {
  fk_test::init_kernels();
  uint8_t dst[16 * 16];
  Plane flat(32, 32, 8);
  std::fill(flat.data.begin(), flat.data.end(), 100);
  // On a flat edge both gradients are 0, so each sample is (16 * 200 + 16) >> 5 = 100.
  xx_predict_16x16[XX_PRED16_PLANE](dst, 16, flat.at(8, 8), flat.stride);
  for (uint8_t v : dst) ASSERT_EQ(v, 100);

  Plane c(16, 16, 8);
  std::fill(c.data.begin(), c.data.end(), 30);
  for (int x = 0; x < 8; x++) *c.at(x, -1) = static_cast<uint8_t>(x < 4 ? 10 : 50);
  // With a top edge of 10 then 50 and a left edge of 30, the blocks give (40 + 120 + 4) >> 3 = 20,
  // top only 50, left only 30, and (200 + 120 + 4) >> 3 = 40. Each block's edge choice thus shows
  // in its value.
  xx_predict_chro[XX_PREDC_DC](dst, 8, c.at(0, 0), c.stride);
  EXPECT_EQ(dst[0], 20);
  EXPECT_EQ(dst[4], 50);
  EXPECT_EQ(dst[4 * 8], 30);
  EXPECT_EQ(dst[4 * 8 + 4], 40);

  Plane l(8, 8, 8);
  // The left samples 1 to 4 sum to 10, and (10 + 2) >> 2 = 3.
  for (int y = 0; y < 4; y++) *l.at(-1, y) = static_cast<uint8_t>(y + 1);
  xx_predict_4x4[XX_PRED4_DC_LEFT](dst, 4, l.at(0, 0), l.stride);
  EXPECT_EQ(dst[0], 3);

  Plane t(16, 8, 8);
  // All eight top samples are set because this mode reads the four above and to the right of the
  // block too.
  for (int x = 0; x < 8; x++) *t.at(x, -1) = 200;
  xx_predict_4x4[XX_PRED4_DDL](dst, 4, t.at(0, 0), t.stride);
  for (int i = 0; i < 16; i++) EXPECT_EQ(dst[i], 200);

  // The DC value is passed in directly, so these core functions need no neighbours.
  xx_predict_16x16_dc_core[0](dst, 16, 77);
  for (uint8_t v : dst) ASSERT_EQ(v, 77);
  Plane s(16, 16, 0);
  std::fill(s.data.begin(), s.data.end(), 80);
  EXPECT_EQ(xx_predict_sad_16x16_dc_core[0](s.at(0, 0), 16, 77), 3 * 256);
}

TEST(Intra, LoadLeftTopLine) {
  std::mt19937 rng(12);
  for (int top_right : {0, 1}) {
    Plane rec(48, 32, 8), area(16, 16, 8);
    rec.randomize(rng);
    // The call fills only the edge around the work area: the corner, sixteen left samples and
    // twenty top samples. The extra four serve the rightmost 4x4 block, whose p(7, -1) lies at
    // column 12 + 7 = 19.
    lumo_load_left_top_line(area.at(0, 0), area.stride, rec.at(16, 16), rec.stride, top_right);
    for (int x = 0; x < 16; x++) EXPECT_EQ(area.get(x, -1), rec.get(16 + x, 15));
    // Without a top-right neighbour the last top sample, column 31 of rec, is repeated across the
    // four extra places.
    for (int x = 16; x < 20; x++)
      EXPECT_EQ(area.get(x, -1), top_right ? rec.get(16 + x, 15) : rec.get(31, 15));
    EXPECT_EQ(area.get(-1, -1), rec.get(15, 15));
    for (int y = 0; y < 16; y++) EXPECT_EQ(area.get(-1, y), rec.get(15, 16 + y));
  }
}

}  // namespace
