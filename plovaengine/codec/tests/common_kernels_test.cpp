/*
 * Checks the sample kernels for motion compensation, intra prediction, inverse transforms and
 * deblocking, and the table that hands them out by level. Hand-worked samples fix the arithmetic
 * of the plain functions, and the 4x4 predictors are also compared with formulas written out here.
 * Random planes then compare the _new forms with the plain ones, so a mistake common to both can
 * show only in the worked cases. The random generators have fixed seeds, so a failing case can be
 * run again with the same samples.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "jv10_deblock.h"
#include "jv10_dsp.h"
#include "jv10_intra.h"
#include "jv10_mc.h"
#include "jv10_tables.h"
#include "jv10_transform.h"

namespace jv10 {
namespace {

// A bordered plane like the codec's pictures: 32-sample margins.
struct Plane {
  // A 32x32 plane with the default margin gets stride 96 and 96 * 96 samples, all zero at first.
  // Tests that never fill the margins therefore have zeros around the picture.
  Plane(int w, int h, int margin = 32)
      : width(w), height(h), m(margin), stride(w + 2 * margin), buf(static_cast<size_t>(stride) * (h + 2 * margin)) {}
  // Computed from buf on each call, so a copied Plane points into its own samples and not into
  // those of the plane it came from.
  uint8_t* origin() { return buf.data() + m * stride + m; }
  // Coordinates from -m up to the size plus m - 1 are valid, which lets tests reach the margins;
  // nothing checks the range.
  uint8_t& at(int x, int y) { return origin()[y * stride + x]; }
  // stride must stay declared before buf: members are initialised in declaration order, and the
  // size of buf is computed from stride.
  int width, height, m, stride;
  std::vector<uint8_t> buf;
};

Plane RandomPlane(int w, int h, uint32_t seed) {
  Plane p(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(x, y) = static_cast<uint8_t>(rng());
  // This must come after the picture is filled, because the margins repeat its edge samples. The
  // 32 has to match the default margin of Plane.
  ExpandPlaneBorder(p.origin(), p.stride, w, h, 32);
  return p;
}

// ---- motion compensation ---------------------------------------------------

TEST(Jv10Mc, QuarterAveragesTruncate) {
  Plane p(32, 32);
  std::memset(p.buf.data(), 100, p.buf.size());
  p.at(9, 8) = 102;  // the half sample between (8,8) and (9,8) becomes 101
  uint8_t out[16 * 16];
  CompensateLuma(out, 16, p.origin() + 8 * p.stride + 8, p.stride, 2, 0, 8, 8);
  EXPECT_EQ(out[0], 101);
  CompensateLuma(out, 16, p.origin() + 8 * p.stride + 8, p.stride, 1, 0, 8, 8);
  // Averaging with upward rounding would give (100 + 101 + 1) >> 1 = 101, so this pair of values
  // tells the two roundings apart.
  EXPECT_EQ(out[0], 100);  // (100 + 101) >> 1
}

TEST(Jv10Mc, ThreeThreeIsFourSampleAverage) {
  Plane p(32, 32);
  std::memset(p.buf.data(), 0, p.buf.size());
  p.at(4, 4) = 10;
  p.at(5, 4) = 20;
  p.at(4, 5) = 30;
  p.at(5, 5) = 41;
  uint8_t out[16 * 16];
  CompensateLuma(out, 16, p.origin() + 4 * p.stride + 4, p.stride, 3, 3, 8, 8);
  // The sum is 103 with the rounding term, and 103 >> 2 is 25. The four inputs are the integer
  // samples around the position.
  EXPECT_EQ(out[0], 25);  // (10 + 20 + 30 + 41 + 2) >> 2
  CompensateLuma_new(out, 16, p.origin() + 4 * p.stride + 4, p.stride, 3, 3, 8, 8);
  EXPECT_EQ(out[0], 25);
}

TEST(Jv10Mc, ZeroVectorCopies) {
  Plane p = RandomPlane(32, 32, 7);
  uint8_t out[16 * 16];
  CompensateLuma_new(out, 16, p.origin() + 16 * p.stride, p.stride, 0, 0, 16, 16);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(std::memcmp(out + 16 * y, &p.at(0, 16 + y), 16), 0);
}

// Every position, every size, vectors reaching the margins: the unrolled
// kernels agree with the plain reference.
TEST(Jv10Mc, AllKernelFormsAgreeWithReference) {
  const int W = 48, H = 32;
  Plane ref = RandomPlane(W, H, 1234);
  const int sizes[4][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}};
  std::mt19937 rng(99);
  int checked = 0;
  for (const auto& sz : sizes) {
    // A block at -29 leaves three margin samples before it, and one ending at W + 29 leaves three
    // after it. That is all the room a kernel has to read beyond its block, so larger offsets
    // would need a wider margin.
    const int w = sz[0], h = sz[1];
    for (int pos = 0; pos < 16; ++pos) {
      // Integer positions: the four extreme corners and a few random ones.
      std::vector<std::pair<int, int>> at = {{-29, -29}, {W + 29 - w, H + 29 - h}, {-29, H + 29 - h}, {W + 29 - w, -29}};
      // For w = 16 the draw is 0 to 89, giving x from -29 to 60; the last position, 61, is covered
      // by the corners above. The braces fix the order of the two draws, so a seed gives the same
      // positions everywhere.
      for (int k = 0; k < 4; ++k)
        at.push_back({static_cast<int>(rng() % (W + 58 - w)) - 29, static_cast<int>(rng() % (H + 58 - h)) - 29});
      for (auto [ix, iy] : at) {
        // The low two bits of pos are the horizontal quarter and the high two the vertical one.
        // For ix = iy = -29 and pos 6 the vector is (-114, -115): the fraction is added to the
        // whole part even when that is negative.
        const int mvx = ix * 4 + (pos & 3), mvy = iy * 4 + (pos >> 2);
        uint8_t a[16 * 16], b[16 * 16];
        CompensateLuma(a, 16, ref.origin(), ref.stride, mvx, mvy, w, h);
        CompensateLuma_new(b, 16, ref.origin(), ref.stride, mvx, mvy, w, h);
        // Only the first w columns are compared; with 8-wide blocks the rest of each 16-sample row
        // is never initialised.
        for (int y = 0; y < h; ++y) {
          ASSERT_EQ(std::memcmp(a + 16 * y, b + 16 * y, static_cast<size_t>(w)), 0)
              << "unrolled " << w << "x" << h << " pos " << pos << " at " << ix << "," << iy;
        }
        ++checked;
      }
    }
  }
  // Four sizes, 16 positions and 8 places make 512 blocks; the count catches a loop that was cut
  // short.
  EXPECT_EQ(checked, 4 * 16 * 8);
}

// The plain set serves any block size: a 32 x 24 block equals its 16 x 16
// and 16 x 8 parts, for every position.
TEST(Jv10Mc, PlainCompensationServesAnySize) {
  Plane ref = RandomPlane(64, 48, 77);
  for (int pos = 0; pos < 16; ++pos) {
    // The vector moves the block 5 samples right and 3 up, plus the quarter position, which keeps
    // the displaced block inside the 64x48 picture.
    const int mvx = 20 + (pos & 3), mvy = -12 + (pos >> 2);
    uint8_t big[32 * 24], part[16 * 16];
    CompensateLuma(big, 32, ref.origin() + 8 * ref.stride + 8, ref.stride, mvx, mvy, 32, 24);
    for (int ty = 0; ty < 24; ty += 16)
      for (int tx = 0; tx < 32; tx += 16) {
        // The tiles start at rows 0 and 16 of the block, so the second row of tiles has only 8
        // lines left of the 24.
        const int h = ty == 0 ? 16 : 8;
        CompensateLuma(part, 16, ref.origin() + (8 + ty) * ref.stride + 8 + tx, ref.stride, mvx, mvy, 16, h);
        for (int y = 0; y < h; ++y)
          ASSERT_EQ(std::memcmp(big + (ty + y) * 32 + tx, part + y * 16, 16), 0) << "pos " << pos;
      }
  }
}

TEST(Jv10Mc, FarMarginVectorsSeeOnlyEdgeSamples) {
  Plane ref = RandomPlane(32, 32, 5);
  uint8_t out[16 * 16];
  // 29 samples into the left margin at a half position: every tap is a
  // replicated edge sample, so each row equals the picture's first column.
  CompensateLuma_new(out, 16, ref.origin(), ref.stride, -29 * 4 + 2, 8 * 4, 8, 8);
  // The displaced block covers columns -29 to -22 and rows 8 to 15. Rows differ from one another,
  // so reading from a wrong row would show up here.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out[16 * y + x], ref.at(0, 8 + y));
}

TEST(Jv10Mc, ChromaBilinear) {
  Plane p(16, 16, 16);
  std::memset(p.buf.data(), 0, p.buf.size());
  p.at(2, 2) = 64;
  p.at(3, 2) = 128;
  p.at(2, 3) = 0;
  p.at(3, 3) = 255;
  uint8_t out[8 * 8];
  // fx = 2, fy = 4: ((6*4)*64 + (2*4)*128 + (6*4)*0 + (2*4)*255 + 32) >> 6
  CompensateChromaBlock(out, 8, p.origin() + 2 * p.stride + 2, p.stride, 2, 4, 4, 4);
  // The weights 24, 8, 24 and 8 add up to 64, hence the shift by 6. Here 4632 >> 6 gives 72.
  EXPECT_EQ(out[0], (24 * 64 + 8 * 128 + 8 * 255 + 32) >> 6);
  // Vectors count eighths of a sample, so 2 * 8 is two whole samples with no fraction. The block
  // starts at (2, 2) and its first sample comes back unweighted.
  CompensateChromaBlock(out, 8, p.origin(), p.stride, 2 * 8, 2 * 8, 4, 4);
  EXPECT_EQ(out[0], 64);
}

// ---- intra prediction ------------------------------------------------------

TEST(Jv10Intra, ChromaPlaneFollowsItsRunningShift) {
  Plane p(16, 16, 16);
  std::memset(p.buf.data(), 0, p.buf.size());
  uint8_t* o = &p.at(8, 8);
  // At i = -1 both statements write the same corner sample with the same value, 8, so their order
  // does not matter.
  for (int i = -1; i < 8; ++i) {
    o[i - p.stride] = static_cast<uint8_t>(16 + 8 * i);   // top row, corner = 8
    o[i * p.stride - 1] = static_cast<uint8_t>(16 + 8 * i);  // left column
  }
  uint8_t out[8 * 8];
  PredictChroma8x8Plane(out, 8, o, p.stride, kAvailLeft | kAvailTop);
  // The expected values match a row sum that is shifted down in place before b is added again.
  // Here b = c = 255, and row 0 starts at 790 >> 5 = 24, continues with (24 + 255) >> 5 = 8 and
  // then stays at 8. Row 6 starts at 72, so its second sample is (72 + 255) >> 5 = 10.
  const uint8_t firsts[8] = {24, 32, 40, 48, 56, 64, 72, 80};
  const uint8_t seconds[8] = {8, 8, 9, 9, 9, 9, 10, 10};
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(out[8 * y], firsts[y]) << y;
    EXPECT_EQ(out[8 * y + 1], seconds[y]) << y;
    for (int x = 2; x < 8; ++x) EXPECT_EQ(out[8 * y + x], 8) << y << "," << x;
  }
  // A flat neighbourhood (b = c = 0) still decays along each row.
  std::memset(p.buf.data(), 100, p.buf.size());
  PredictChroma8x8Plane(out, 8, o, p.stride, kAvailLeft | kAvailTop);
  // The first sample is (3200 + 16) >> 5 = 100; with nothing added between shifts, 100 >> 5 = 3
  // and 3 >> 5 = 0 follow.
  const uint8_t flat[8] = {100, 3, 0, 0, 0, 0, 0, 0};
  for (int y = 0; y < 8; ++y) EXPECT_EQ(std::memcmp(out + 8 * y, flat, 8), 0) << y;
}

struct DcCase {
  unsigned avail;
  uint8_t expect4x4;
};

TEST(Jv10Intra, DcByAvailability) {
  Plane p(16, 16);
  std::memset(p.buf.data(), 0, p.buf.size());
  uint8_t* o = &p.at(4, 4);
  for (int i = 0; i < 8; ++i) o[i - p.stride] = 40;   // top (and above-right)
  for (int j = 0; j < 4; ++j) o[j * p.stride - 1] = 10;  // left
  // With both sides present the eight samples are averaged together: (160 + 40 + 4) >> 3 = 25.
  // With neither, the result is the fixed mid level 128.
  const DcCase cases[] = {{0, 128}, {kAvailLeft, 10}, {kAvailTop, 40}, {kAvailLeft | kAvailTop, 25}};
  for (const DcCase& c : cases) {
    uint8_t out[16];
    PredictLuma4x4dc(out, 4, o, p.stride, c.avail);
    for (uint8_t v : out) EXPECT_EQ(v, c.expect4x4) << c.avail;
  }
}

TEST(Jv10Intra, TopRightCopiesLastTopSampleWhenNotFromPicture) {
  Plane p(16, 16);
  std::memset(p.buf.data(), 0, p.buf.size());
  uint8_t* o = &p.at(4, 4);
  const uint8_t top[8] = {10, 20, 30, 40, 200, 200, 200, 200};
  std::memcpy(o - p.stride, top, 8);
  uint8_t with[16], without[16];
  PredictLuma4x4NE(with, 4, o, p.stride, kAvailTop | kAvailLeft | kAvailTopRight);
  PredictLuma4x4NE(without, 4, o, p.stride, kAvailTop | kAvailLeft);
  // Bottom-right sample: (t6 + 3 t7 + 2) >> 2.
  EXPECT_EQ(with[15], 200);
  EXPECT_EQ(without[15], 40);
  // The 40 is twice the second top sample, 20, not the fourth one. This corner reads only the
  // first three top samples, so availability above right cannot change it; the result is 82 >> 2 =
  // 20.
  EXPECT_EQ(without[0], (10 + 40 + 30 + 2) >> 2);
  // Which blocks read their above-right samples from the picture.
  const bool fromPic[16] = {true, true, true, false, true, true, true, false,
                            true, true, true, false, true, false, true, false};
  for (int b = 0; b < 16; ++b) EXPECT_EQ(Luma4x4TopRightFromPicture(b, false), fromPic[b]) << b;
  // Setting the second argument turns the answer for block 5 to false, while block 4 keeps its
  // own.
  EXPECT_FALSE(Luma4x4TopRightFromPicture(5, true));
  EXPECT_TRUE(Luma4x4TopRightFromPicture(4, true));
}

// The nine 4x4 predictors against their formulas over the samples read
// straight from the picture (the above-right four repeat the last above
// sample when they are not available), on random pictures, every block
// position and every availability a mode allows.
TEST(Jv10Intra, Luma4x4PredictorsEqualThePlainFormulas) {
  // The position in this array is the mode number, and needs and the switch below use the same
  // numbering. A reordering must be made in all three places.
  const IntraPredFn fns[9] = {PredictLuma4x4dc, PredictLuma4x4Vert, PredictLuma4x4Hor,
                              PredictLuma4x4SE, PredictLuma4x4NE,   PredictLuma4x4SSE,
                              PredictLuma4x4NNE, PredictLuma4x4ENE, PredictLuma4x4ESE};
  // Bit 0: left, bit 1: top needed.
  const int needs[9] = {0, 2, 1, 3, 2, 2, 3, 1, 3};
  int checked = 0;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    Plane p = RandomPlane(16, 16, seed);
    // Rows start at 4 and columns are 4 and 8, so the corner, the left samples and all eight
    // samples above, up to column 15, lie inside the picture. That makes six blocks per plane.
    for (int by = 4; by < 16; by += 4)
      for (int bx = 4; bx < 12; bx += 4)
        for (unsigned avail = 0; avail < 8; ++avail) {
          // Above-right samples without the row above is not a combination the test tries, which
          // leaves six of the eight values of avail.
          if ((avail & kAvailTopRight) && !(avail & kAvailTop)) continue;
          const bool left = avail & kAvailLeft, top = avail & kAvailTop;
          auto T = [&](int x) {  // p[x, -1], x = -1 the corner
            if (x >= 4 && !(avail & kAvailTopRight)) x = 3;
            return static_cast<int>(p.at(bx + x, by - 1));
          };
          // L(-1) is the same sample as T(-1), the corner, so the formulas below may reach it from
          // either side.
          auto L = [&](int y) { return static_cast<int>(p.at(bx - 1, by + y)); };  // p[-1, y]
          for (int m = 0; m < 9; ++m) {
            if (((needs[m] & 1) && !left) || ((needs[m] & 2) && !top)) continue;
            // Rows are five samples apart for a block four wide; the fifth column keeps the 0xA5
            // fill and reveals a predictor that writes too far.
            uint8_t got[4 * 5];
            std::memset(got, 0xA5, sizeof got);
            fns[m](got, 5, &p.at(bx, by), p.stride, avail);
            for (int y = 0; y < 4; ++y)
              for (int x = 0; x < 4; ++x) {
                int want = 0;
                switch (m) {
                  case 0: {
                    int st = 0, sl = 0;
                    for (int i = 0; i < 4; ++i) {
                      st += top ? T(i) : 0;
                      sl += left ? L(i) : 0;
                    }
                    want = left && top ? (st + sl + 4) >> 3 : left ? (sl + 2) >> 2 : top ? (st + 2) >> 2 : 128;
                    break;
                  }
                  case 1: want = T(x); break;
                  case 2: want = L(y); break;
                  // The direction runs down and to the right from the corner, so samples with
                  // equal x - y match. Above the diagonal only the top row is used, below it only
                  // the left column; (3, 1) takes T(0), T(1) and T(2).
                  case 3:
                    if (x > y) want = (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
                    else if (x < y) want = (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
                    else want = (T(0) + 2 * T(-1) + L(0) + 2) >> 2;
                    break;
                  case 4:
                    // The general formula would ask for T(8) at (3, 3), beyond the eight samples
                    // above, so T(7) takes its weight as well.
                    want = x == 3 && y == 3 ? (T(6) + 3 * T(7) + 2) >> 2
                                            : (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
                    break;
                  case 5: {
                    const int i = x + y / 2;
                    want = y % 2 == 0 ? (T(i) + T(i + 1) + 1) >> 1 : (T(i) + 2 * T(i + 1) + T(i + 2) + 2) >> 2;
                    break;
                  }
                  case 6: {
                    // z picks the rule: even values from 0 average two samples, odd positive ones
                    // filter three, and -1 filters around the corner. Lower values occur only in
                    // column 0 and use the left samples: at (0, 2), z is -2 and L(1), L(0) and
                    // L(-1) are taken.
                    const int z = 2 * x - y, i = x - y / 2;
                    if (z >= 0 && z % 2 == 0) want = (T(i - 1) + T(i) + 1) >> 1;
                    else if (z > 0) want = (T(i - 2) + 2 * T(i - 1) + T(i) + 2) >> 2;
                    else if (z == -1) want = (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
                    else want = (L(y - 1) + 2 * L(y - 2) + L(y - 3) + 2) >> 2;
                    break;
                  }
                  case 7: {
                    // Past the last left sample there is nothing to interpolate, so z above 5
                    // repeats L(3), and z = 5 counts L(3) three times.
                    const int z = x + 2 * y, j = y + x / 2;
                    if (z > 5) want = L(3);
                    else if (z == 5) want = (L(2) + 3 * L(3) + 2) >> 2;
                    else if (z % 2 == 0) want = (L(j) + L(j + 1) + 1) >> 1;
                    else want = (L(j) + 2 * L(j + 1) + L(j + 2) + 2) >> 2;
                    break;
                  }
                  default: {
                    // This is mode 6 with x and y exchanged, and with them the top and left
                    // samples.
                    const int z = 2 * y - x, j = y - x / 2;
                    if (z >= 0 && z % 2 == 0) want = (L(j - 1) + L(j) + 1) >> 1;
                    else if (z > 0) want = (L(j - 2) + 2 * L(j - 1) + L(j) + 2) >> 2;
                    else if (z == -1) want = (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
                    else want = (T(x - 1) + 2 * T(x - 2) + T(x - 3) + 2) >> 2;
                  }
                }
                ASSERT_EQ(got[y * 5 + x], want) << "mode " << m << " avail " << avail << " at " << x << "," << y;
              }
            for (int y = 0; y < 4; ++y) ASSERT_EQ(got[y * 5 + 4], 0xA5) << "wrote past the block";
            ++checked;
          }
        }
  }
  // Per block: DC in all six availabilities, three modes in the four with
  // the top, two in the three with the left, three in the two with both.
  EXPECT_EQ(checked, 4 * 6 * (6 + 3 * 4 + 2 * 3 + 3 * 2));
}

TEST(Jv10Intra, ModeAvailabilityRules) {
  const unsigned none = 0, left = kAvailLeft, top = kAvailTop, both = kAvailLeft | kAvailTop;
  for (int m = 0; m < 9; ++m) {
    EXPECT_EQ(ValidLuma4x4PredMode(m, none), m == 0) << m;
    // The rule is narrower than what the predictors read: modes 4 and 5 use only samples above and
    // mode 7 only samples on the left, yet all three are accepted only with both neighbours.
    EXPECT_EQ(ValidLuma4x4PredMode(m, top), m == 0 || m == 1) << m;
    EXPECT_EQ(ValidLuma4x4PredMode(m, left), m == 0 || m == 2) << m;
    EXPECT_TRUE(ValidLuma4x4PredMode(m, both)) << m;
  }
  EXPECT_FALSE(ValidLuma4x4PredMode(9, both));
  // Mode 0 needs the left side, mode 1 the top, mode 2 nothing and mode 3 both. The numbering
  // differs from the 4x4 modes, where 0 is the one without needs; 16x16 luma and chroma share
  // these rules.
  const bool v16[4][4] = {// none, left, top, both for modes 0..3
                          {false, true, false, true},
                          {false, false, true, true},
                          {true, true, true, true},
                          {false, false, false, true}};
  const unsigned av[4] = {none, left, top, both};
  for (int m = 0; m < 4; ++m)
    for (int a = 0; a < 4; ++a) {
      EXPECT_EQ(ValidLuma16x16PredMode(m, av[a]), v16[m][a]) << m << "," << a;
      EXPECT_EQ(ValidChroma8x8PredMode(m, av[a]), v16[m][a]) << m << "," << a;
    }
}

TEST(Jv10Intra, Luma16x16PlaneOnARamp) {
  Plane p(32, 32);
  uint8_t* o = &p.at(16, 16);
  for (int i = -1; i < 16; ++i) {
    o[i - p.stride] = static_cast<uint8_t>(100 + 2 * i);
    o[i * p.stride - 1] = static_cast<uint8_t>(100 + 2 * i);
  }
  uint8_t out[256];
  // Unlike the chroma plane, samples follow directly from their position. They run from 3280 >> 5
  // = 102 at the top left to 5200 >> 5 = 162 at the bottom right, so clipping plays no part.
  PredictLuma16x16Plane(out, 16, o, p.stride, kAvailLeft | kAvailTop);
  // H = V = 4 * sum (i+1)^2 = 816; b = c = (5 * 816 + 32) >> 6 = 64;
  // a = 16 * (130 + 130) = 4160.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(out[16 * y + x], (4160 + 64 * (x - 7) + 64 * (y - 7) + 16) >> 5);
}

// ---- transforms ------------------------------------------------------------

TEST(Jv10Transform, SingleCoefficientPatterns) {
  uint8_t blk[16];
  std::memset(blk, 100, sizeof blk);
  int32_t c[16] = {};
  // Along the row the coefficient contributes 64, 32, -32 and -64. Adding 32 and shifting by 6
  // gives 1, 1, 0 and -1, the same in all four rows.
  c[1] = 64;  // row 0, column 1
  AddInverse4x4(blk, 4, c);
  const uint8_t row[4] = {101, 101, 100, 99};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(blk[4 * y + x], row[x]);
  // A DC-only block equals the shortcut.
  uint8_t a[16], b[16];
  std::memset(a, 250, 16);
  std::memset(b, 250, 16);
  int32_t d[16] = {};
  // The residual is (576 + 32) >> 6 = 9, and 250 + 9 passes 255, so both paths must clip. The
  // second call reads d[0] again; had the first one cleared it, b would stay at 250.
  d[0] = 64 * 9;
  AddInverse4x4(a, 4, d);
  AddDc4x4(b, 4, d[0]);
  EXPECT_EQ(std::memcmp(a, b, 16), 0);
  EXPECT_EQ(a[0], 255);  // clipped
}

TEST(Jv10Transform, DequantAndDcScaling) {
  int32_t c[16];
  for (int i = 0; i < 16; ++i) c[i] = 1;
  // The scale depends on position: 16 where row and column are both even, 20 where one is odd, 25
  // where both are. Index 5 is row 1, column 1, so it becomes 400.
  Dequant4x4(c, 28, 0);  // QP 28: m = 4, shift 4
  EXPECT_EQ(c[0], 16 << 4);
  EXPECT_EQ(c[1], 20 << 4);
  EXPECT_EQ(c[5], 25 << 4);
  int32_t ac[16] = {-3, -3};
  Dequant4x4(ac, 51, 1);  // first position kept
  EXPECT_EQ(ac[0], -3);
  EXPECT_EQ(ac[1], -3 * 18 * 256);  // m = 3, one odd index

  int32_t dc[16] = {1};
  int32_t out[16];
  // A lone first coefficient spreads evenly over all 16 outputs. At QP 28 the result is 258 >> 2 =
  // 64; from QP/6 = 6, checked next, no right shift remains and the output is 256.
  InverseLumaDc(dc, 28, out);  // (16 * 16 + 2) >> 2
  for (int v : out) EXPECT_EQ(v, 64);
  InverseLumaDc(dc, 40, out);  // QP/6 = 6: f x (normAdjust(4,0) << 4)
  for (int v : out) EXPECT_EQ(v, 16 << 4);

  int32_t cdc[4] = {1, 0, 0, 0};
  // The four values are replaced in place. There is no rounding term before the shift by one, and
  // a single first coefficient again reaches all outputs equally.
  InverseChromaDc(cdc, 28);  // (16 << 4) >> 1 each
  for (int v : cdc) EXPECT_EQ(v, 128);
  int32_t cdc2[4] = {0, 2, 0, 0};
  InverseChromaDc(cdc2, 0);  // b = 20: (20, -20, 20, -20) >> 1
  EXPECT_EQ(cdc2[0], 10);
  EXPECT_EQ(cdc2[1], -10);
  EXPECT_EQ(cdc2[2], 10);
  EXPECT_EQ(cdc2[3], -10);
}

// ---- deblocking ------------------------------------------------------------

// Two macroblocks side by side, every row the same.
struct Pair {
  // The current macroblock starts at x = 16, so columns 14 and 15 are the neighbour's two samples
  // nearest the edge.
  Plane p{32, 16};
  void Row(const std::vector<int>& cols) {  // 32 values: left MB then current
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) p.at(x, y) = static_cast<uint8_t>(cols[static_cast<size_t>(x)]);
  }
  std::vector<int> Got(int y = 0) {
    std::vector<int> v;
    for (int x = 0; x < 32; ++x) v.push_back(p.at(x, y));
    return v;
  }
};

// The step at x = 16 lies on the macroblock edge and the one at x = 20 on the first inner edge;
// from there on the row is flat.
std::vector<int> Cols(int left, int a, int b) {
  std::vector<int> v(32, left);
  for (int x = 16; x < 20; ++x) v[static_cast<size_t>(x)] = a;
  for (int x = 20; x < 32; ++x) v[static_cast<size_t>(x)] = b;
  return v;
}

TEST(Jv10Deblock, IntraEdgeOrderInnerBeforeMacroblockEdge) {
  Pair pr;
  pr.Row(Cols(60, 64, 70));
  // A QP of -1 stands for an edge to leave out, here the top one. All rows are equal, so the
  // horizontal inner edges see no step either. At the left edge the strong filter gives (60 + 120
  // + 64 + 2) >> 2 = 61 and (64 + 128 + 60 + 2) >> 2 = 63.
  deblockMB_Intra(&pr.p.at(16, 0), pr.p.stride, 30, 30, -1);
  std::vector<int> want = Cols(60, 64, 70);
  // x = 4 inner edge (normal, t0 2): 64 64 66 66 | 68 69; then the strong
  // left edge: 60 61 61 | 63 63.
  const int tail[13] = {61, 61, 63, 63, 66, 66, 68, 69, 70, 70, 70, 70, 70};
  for (int i = 0; i < 13; ++i) want[static_cast<size_t>(14 + i)] = tail[i];
  for (int y = 0; y < 16; ++y) EXPECT_EQ(pr.Got(y), want) << y;
}

TEST(Jv10Deblock, BelowQp20NothingChanges) {
  for (int qp : {0, 10, 19}) {
    Pair pr;
    pr.Row(Cols(60, 64, 70));
    const std::vector<int> before = pr.Got();
    // The same columns do change at QP 30 in the test before, so only the QP keeps them as they
    // are.
    deblockMB_Intra(&pr.p.at(16, 0), pr.p.stride, qp, qp, -1);
    EXPECT_EQ(pr.Got(), before) << qp;
  }
}

TEST(Jv10Deblock, MacroblockEdgeUsesMeanQp) {
  // |p0 - q0| = 22: over alpha at QP 30 (20), under it at QP 31 (24).
  for (int leftQp : {30, 31}) {
    Pair pr;
    pr.Row(Cols(60, 82, 82));
    deblockMB_Intra(&pr.p.at(16, 0), pr.p.stride, 31, leftQp, -1);
    const bool changed = pr.Got()[15] != 60;
    // QPs 31 and 30 must average to 61 >> 1 = 30. Rounding up would give 31, and the edge would be
    // filtered in both cases. Column 15 can change only through the left edge, since the current
    // macroblock is flat.
    EXPECT_EQ(changed, leftQp == 31) << leftQp;
  }
}

TEST(Jv10Deblock, InterStrengthsAndFilters) {
  MbEdgeInfo inter{};
  MbEdgeInfo intra{};
  intra.intra = true;
  MbStrength bs{};
  CalculateBSV2(inter, &inter, &inter, &bs);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(bs.top[i], 0);
    EXPECT_EQ(bs.left[i], 0);
  }
  CalculateBSV2(inter, &inter, &intra, &bs);
  // The last neighbour argument is the left one. Strengths lie in a 4x4 raster, so the
  // macroblock's left edge is entries 0, 4, 8 and 12, and its top edge entries 0 to 3.
  for (int r = 0; r < 4; ++r) EXPECT_EQ(bs.left[r * 4], 4);
  EXPECT_EQ(bs.top[0], 0);
  MbEdgeInfo moving{};
  moving.mv[5] = {4, 0};  // differs by 4 from its neighbours
  moving.nnz[10] = 1;
  CalculateBSV2(moving, nullptr, nullptr, &bs);
  // An edge is stored with the block to its right or below it. Block 5 therefore shows in its own
  // top and left entries and also in left[6] and top[9], where it is the neighbour.
  EXPECT_EQ(bs.top[5], 1);
  EXPECT_EQ(bs.left[5], 1);
  EXPECT_EQ(bs.left[6], 1);
  EXPECT_EQ(bs.top[9], 1);
  // A non-zero count on either side of an edge gives 2: block 10 raises its own edges and those of
  // block 14 below and block 11 to the right.
  EXPECT_EQ(bs.top[10], 2);
  EXPECT_EQ(bs.top[14], 2);
  EXPECT_EQ(bs.left[11], 2);
  EXPECT_EQ(bs.top[1], 0);   // first row of the picture
  EXPECT_EQ(bs.left[4], 0);  // first column
  moving.mv[5] = {3, -3};
  CalculateBSV2(moving, nullptr, nullptr, &bs);
  // Differences of 3 stay under the limit where 4 did not. bs still held a 1 here from the call
  // before, so this also shows that zeros are written and not left out.
  EXPECT_EQ(bs.top[5], 0);

  // All-zero strengths leave an inter macroblock alone, even at its edges.
  Pair pr;
  pr.Row(Cols(60, 64, 70));
  const std::vector<int> before = pr.Got();
  MbStrength zero{};
  deblockMB_Inter(&pr.p.at(16, 0), pr.p.stride, 30, 30, 30, zero);
  EXPECT_EQ(pr.Got(), before);
  // A left neighbour that is intra: strength 4, the strong filter.
  MbStrength strong{};
  // Inner strengths stay zero, so only columns next to the left edge move. They take the same
  // values as in the intra case: 61 61 | 63 63.
  for (int r = 0; r < 4; ++r) strong.left[r * 4] = 4;
  deblockMB_Inter(&pr.p.at(16, 0), pr.p.stride, 30, 30, -1, strong);
  const std::vector<int> got = pr.Got();
  EXPECT_EQ(got[14], 61);
  EXPECT_EQ(got[15], 61);
  EXPECT_EQ(got[16], 63);
  EXPECT_EQ(got[17], 63);
}

// A 3x3-macroblock luma area of steps and noise that the filters act on:
// each 4x4 block a level near its neighbours', plus small noise.
Plane DeblockInput(uint32_t seed) {
  // The last loop below works in place from left to right, so an already mixed sample feeds the
  // next one: 180 beside 100 becomes (180 + 300) / 4 = 120. Only rows are smoothed; steps between
  // blocks above one another remain.
  Plane p(48, 48);
  std::mt19937 rng(seed);
  for (int by = 0; by < 12; ++by)
    for (int bx = 0; bx < 12; ++bx) {
      const int level = 40 + static_cast<int>(rng() % 176);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          // Ordinary blocks stay between 37 and 218, while every fifth diagonal of blocks holds
          // only 0 and 255. The conditional has an unsigned type because rng() does, which is
          // harmless as the level part cannot be negative.
          const int v = (bx + by) % 5 == 0 ? (rng() & 1) * 255 : level + static_cast<int>(rng() % 7) - 3;
          p.at(bx * 4 + x, by * 4 + y) = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
  // Neighbouring blocks close together so that most edges pass the tests.
  for (int y = 0; y < 48; ++y)
    for (int x = 1; x < 48; ++x)
      if (rng() % 4 != 0) p.at(x, y) = static_cast<uint8_t>((p.at(x, y) + p.at(x - 1, y) * 3) / 4);
  return p;
}

MbStrength RandomStrengths(std::mt19937& rng, bool leftStrong, bool topStrong) {
  MbStrength bs{};
  for (int i = 0; i < 16; ++i) {
    bs.top[i] = static_cast<uint8_t>(rng() % 3);
    bs.left[i] = static_cast<uint8_t>(rng() % 3);
  }
  // This runs after the general fill because it overwrites the macroblock edges. Strength 4 is set
  // on all four parts of an edge or on none, and inner edges keep 0 to 2.
  for (int k = 0; k < 4; ++k) {
    if (leftStrong) bs.left[k * 4] = 4;
    else if (rng() % 4 == 0) bs.left[k * 4] = 3;
    if (topStrong) bs.top[k] = 4;
    else if (rng() % 4 == 0) bs.top[k] = 3;
  }
  return bs;
}

// The edge-direction filters of the faster level give the plain filters'
// samples for every QP, both macroblock routines, with and without the
// macroblock edges, over the whole area including the neighbours' sides.
TEST(Jv10Deblock, EdgeDirectionFiltersEqualThePlainOnes) {
  std::mt19937 rng(2024);
  int changed = 0;
  for (int qp = 12; qp <= 51; ++qp) {
    for (int variant = 0; variant < 8; ++variant) {
      const Plane in = DeblockInput(static_cast<uint32_t>(qp * 8 + variant));
      Plane a = in, b = in;
      // The bits of variant choose the case: 1 leaves out the left edge, 2 the top edge, and 4
      // takes the inter routine. Neighbour QPs are otherwise drawn from 12 to 51.
      const int qpLeft = variant & 1 ? -1 : 12 + static_cast<int>(rng() % 40);
      const int qpTop = variant & 2 ? -1 : 12 + static_cast<int>(rng() % 40);
      uint8_t* ma = &a.at(16, 16);
      uint8_t* mb = &b.at(16, 16);
      if (variant & 4) {
        // The two flags may be drawn in either order, but both routines get the same bs, so the
        // comparison does not depend on it.
        const MbStrength bs = RandomStrengths(rng, rng() % 2 == 0, rng() % 2 == 0);
        deblockMB_Inter(ma, a.stride, qp, qpLeft, qpTop, bs);
        deblockMB_Inter_new(mb, b.stride, qp, qpLeft, qpTop, bs);
      } else {
        deblockMB_Intra(ma, a.stride, qp, qpLeft, qpTop);
        deblockMB_Intra_new(mb, b.stride, qp, qpLeft, qpTop);
      }
      ASSERT_EQ(a.buf, b.buf) << "qp " << qp << " variant " << variant;
      changed += a.buf != in.buf;
    }
  }
  // The input is one the filters work on, not one they leave alone.
  EXPECT_GT(changed, 8 * 30);
}

TEST(Jv10Deblock, EdgeFilterFlagSelectsStrongOrNormal) {
  // Across the edge: p2 p1 p0 | q0 q1 q2 = 56 58 60 | 66 68 70 at QP 30
  // (alpha 20, beta 8: both sides smooth).
  auto across = [](int i) { return i <= 13 ? 56 : i == 14 ? 58 : i == 15 ? 60 : i == 16 ? 66 : i == 17 ? 68 : 70; };
  for (bool strong : {false, true}) {
    // One plane is the transpose of the other, so the same four expected values serve both edge
    // directions.
    Plane v(32, 32), h(32, 32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        v.at(x, y) = static_cast<uint8_t>(across(x));
        h.at(x, y) = static_cast<uint8_t>(across(y));
      }
    FilterVEdge(&v.at(16, 8), v.stride, 16, 30, 2, strong);
    FilterHEdge(&h.at(8, 16), h.stride, 16, 30, 2, strong);
    // Normal, t0 2: delta 1, p1 + 1, q1 - 1. Strong: p0 = (58 + 120 + 66 + 2) >> 2,
    // p1 = (116 + 60 + 66 + 2) >> 2, q0 = (68 + 132 + 60 + 2) >> 2,
    // q1 = (136 + 60 + 66 + 2) >> 2.
    const int normal[4] = {59, 61, 65, 67};
    const int heavy[4] = {61, 61, 65, 66};
    const int* want = strong ? heavy : normal;
    for (int line = 8; line < 24; ++line)
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(v.at(14 + k, line), want[k]) << strong << " row " << line;
        EXPECT_EQ(h.at(line, 14 + k), want[k]) << strong << " column " << line;
      }
    // Lines outside the edge and p2/q2 stay.
    EXPECT_EQ(v.at(15, 7), 60);
    EXPECT_EQ(v.at(15, 24), 60);
    EXPECT_EQ(h.at(7, 15), 60);
    EXPECT_EQ(h.at(24, 15), 60);
    EXPECT_EQ(v.at(13, 8), 56);
    EXPECT_EQ(h.at(8, 18), 70);
  }
}

TEST(Jv10Kernels, TableLevels) {
  EXPECT_EQ(GetJv10Kernels(3), nullptr);
  EXPECT_EQ(GetJv10Kernels(-1), nullptr);
  const Jv10Kernels* k0 = GetJv10Kernels(0);
  const Jv10Kernels* k1 = GetJv10Kernels(1);
  ASSERT_NE(k0, nullptr);
  ASSERT_NE(k1, nullptr);
  // Levels 1 and 2 share one table, not merely equal contents; values outside 0 to 2 give null.
  EXPECT_EQ(GetJv10Kernels(2), k1);
  EXPECT_EQ(k0->compensateLuma, &CompensateLuma);
  EXPECT_EQ(k1->compensateLuma, &CompensateLuma_new);
  EXPECT_EQ(k0->deblockIntra, &deblockMB_Intra);
  EXPECT_EQ(k0->deblockInter, &deblockMB_Inter);
  EXPECT_EQ(k1->deblockIntra, &deblockMB_Intra_new);
  EXPECT_EQ(k1->deblockInter, &deblockMB_Inter_new);
  McQuarterFn set[16];
  _set_mc_func(set);
  for (int i = 0; i < 16; ++i) {
    // Level 0 has no per-position functions, so code using that table must go through
    // compensateLuma and not call these entries.
    EXPECT_EQ(k0->mcQuarter[i], nullptr) << i;
    EXPECT_EQ(k1->mcQuarter[i], set[i]) << i;
  }
  EXPECT_EQ(set[0], &_mcwxh_dydx00_8to8);
  // The index is 4 * dy + dx, so entry 6 is dy 1, dx 2 and entry 9 is dy 2, dx 1. Swapping the two
  // would still pass for entries 0 and 15.
  EXPECT_EQ(set[6], &_mcwxh_dydx12_8to8);
  EXPECT_EQ(set[9], &_mcwxh_dydx21_8to8);
  EXPECT_EQ(set[15], &_mcwxh_dydx33_8to8);
  EXPECT_EQ(k0->predict4x4[4], &PredictLuma4x4NE);
  EXPECT_EQ(k0->predictChroma[3], &PredictChroma8x8Plane);
}

}  // namespace
}  // namespace jv10
