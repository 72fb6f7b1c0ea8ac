// Transforms, scans and quantisation against the Recommendation's equations
// (8.5.6, 8.5.10-8.5.12) written out here in matrix form.
#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base_test_util.h"
#include "kernels/global.h"
#include "kernels/kernels.h"

namespace {

using Block = std::array<int16_t, 16>;

class TransformTest : public ::testing::Test {
 protected:
  // The kernels have to be set up before a test calls one. A fresh fixture for each test also
  // restarts rng at the same seed, so a failure repeats.
  void SetUp() override { fk_test::init_kernels(); }
  std::mt19937 rng{1234};
};

// d[i][j]: i row (vertical frequency), j column (horizontal frequency), as
// the Recommendation writes it; the kernel layout puts it at 4j + i.
using Mat = std::array<std::array<int, 4>, 4>;

Mat from_layout(const int16_t* c) {
  Mat d{};
  // The transpose of the storage: c[4] lands at row 0, column 1, the first horizontal frequency.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) d[i][j] = c[4 * j + i];
  return d;
}

// 8.5.12.2, equations 8-338 to 8-354 in order: rows first, then columns.
Mat inverse_core_reference(const Mat& d) {
  Mat f{}, h{};
  for (int i = 0; i < 4; i++) {
    const int e0 = d[i][0] + d[i][2], e1 = d[i][0] - d[i][2];
    // The halving drops the low bit and rounds down, so d = 1 adds 0 and d = -3 adds -2. These
    // losses are what makes the two pass orders give different results.
    const int e2 = (d[i][1] >> 1) - d[i][3], e3 = d[i][1] + (d[i][3] >> 1);
    f[i][0] = e0 + e3;
    f[i][1] = e1 + e2;
    f[i][2] = e1 - e2;
    f[i][3] = e0 - e3;
  }
  for (int j = 0; j < 4; j++) {
    const int g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
    const int g2 = (f[1][j] >> 1) - f[3][j], g3 = f[1][j] + (f[3][j] >> 1);
    h[0][j] = g0 + g3;
    h[1][j] = g1 + g2;
    h[2][j] = g1 - g2;
    h[3][j] = g0 - g3;
  }
  // Rounding happens once, after both passes; a shift in between would lose bits that the standard
  // keeps.
  Mat r{};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) r[i][j] = (h[i][j] + 32) >> 6;
  return r;
}

// The pass order written the other way round (columns of the coefficient
// matrix first). Kept to show that it is not the same transform.
Mat inverse_core_columns_first(const Mat& d) {
  Mat t{};
  for (int j = 0; j < 4; j++) {
    const int e0 = d[0][j] + d[2][j], e1 = d[0][j] - d[2][j];
    const int e2 = (d[1][j] >> 1) - d[3][j], e3 = d[1][j] + (d[3][j] >> 1);
    t[0][j] = e0 + e3;
    t[1][j] = e1 + e2;
    t[2][j] = e1 - e2;
    t[3][j] = e0 - e3;
  }
  Mat r{};
  for (int i = 0; i < 4; i++) {
    const int e0 = t[i][0] + t[i][2], e1 = t[i][0] - t[i][2];
    const int e2 = (t[i][1] >> 1) - t[i][3], e3 = t[i][1] + (t[i][3] >> 1);
    const int v[4] = {e0 + e3, e1 + e2, e1 - e2, e0 - e3};
    for (int j = 0; j < 4; j++) r[i][j] = (v[j] + 32) >> 6;
  }
  return r;
}

Block random_coefficients(std::mt19937& rng, int range) {
  std::uniform_int_distribution<int> d(-range, range);
  std::uniform_int_distribution<int> sparse(0, 3);
  Block c{};
  for (auto& v : c) v = static_cast<int16_t>(sparse(rng) == 0 ? 0 : d(rng));
  return c;
}

TEST_F(TransformTest, InverseCoreMatchesRecommendationOnRandomBlocks) {
  std::uniform_int_distribution<int> px(0, 255);
  bool orders_differ = false;
  for (int n = 0; n < 4000; n++) {
    Block c = random_coefficients(rng, n % 2 ? 300 : 4000);
    if (n % 4 == 3) std::fill(c.begin() + 1, c.end(), int16_t{0});  // DC only, as most chroma blocks
    // Four rows of stride 8, twice the block width, so a kernel that ignored the stride would miss
    // the right rows.
    uint8_t pred[4 * 8], dst[4 * 8];
    for (auto& p : pred) p = static_cast<uint8_t>(px(rng));
    xx_add_idct_4x4(c.data(), dst, 8, pred, 8);
    // The kernel has already run on c, so the reference relies on the kernel leaving the
    // coefficients unchanged.
    const Mat r = inverse_core_reference(from_layout(c.data()));
    if (r != inverse_core_columns_first(from_layout(c.data()))) orders_differ = true;
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++)
        ASSERT_EQ(dst[y * 8 + x], fk_test::clip1(pred[y * 8 + x] + r[y][x])) << "block " << n;
  }
  // The >> 1 taps make the pass order matter: the kernel must follow the
  // Recommendation's rows-first order for conforming output.
  EXPECT_TRUE(orders_differ);
}

TEST_F(TransformTest, InverseCoreKnownBlocks) {
  uint8_t pred[16], dst[16];
  for (int i = 0; i < 16; i++) pred[i] = static_cast<uint8_t>(100 + i);

  Block dc{};
  dc[0] = 64;  // (64 + 32) >> 6 = 1 everywhere
  xx_add_idct_4x4(dc.data(), dst, 4, pred, 4);
  for (int i = 0; i < 16; i++) EXPECT_EQ(dst[i], pred[i] + 1);

  // Horizontal frequency 1 only: varies along x, constant down each column.
  Block h1{};
  // The row pass turns 640 into 640, 320, -320, -640, and after (x + 32) >> 6 the columns are
  // offset by 10, 5, -5 and -10.
  h1[4] = 640;
  xx_add_idct_4x4(h1.data(), dst, 4, pred, 4);
  for (int y = 1; y < 4; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(dst[4 * y + x] - pred[4 * y + x], dst[x] - pred[x]);
  EXPECT_GT(dst[0] - pred[0], dst[3] - pred[3]);

  // In place (destination = prediction) and clipping at both ends.
  uint8_t buf[16];
  for (int i = 0; i < 16; i++) buf[i] = static_cast<uint8_t>(i < 8 ? 250 : 3);
  Block big{};
  big[0] = 640;  // +10
  // A kernel that stored a row before reading the prediction it still needs would spoil its own
  // input here. 250 + 10 clips to 255 and 3 + 10 gives 13.
  xx_add_idct_4x4(big.data(), buf, 4, buf, 4);
  for (int i = 0; i < 16; i++) EXPECT_EQ(buf[i], i < 8 ? 255 : 13);
}

TEST_F(TransformTest, ForwardCoreIsTheMatrixTransform) {
  // Y = Cf X Cf^T with Cf rows (1 1 1 1) (2 1 -1 -2) (1 -1 -1 1) (1 -2 2 -1).
  const int Cf[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
  std::uniform_int_distribution<int> px(0, 255);
  for (int n = 0; n < 500; n++) {
    uint8_t src[16], pred[16];
    for (int i = 0; i < 16; i++) {
      src[i] = static_cast<uint8_t>(px(rng));
      pred[i] = static_cast<uint8_t>(px(rng));
    }
    Block c{};
    xx_sub_dct_4x4(c.data(), src, 4, pred, 4);
    for (int m = 0; m < 4; m++)
      for (int k = 0; k < 4; k++) {
        // The double sum is the matrix product written out: m picks the row of Cf applied down the
        // columns, k the one applied along the rows, and the result sits at 4k + m as in
        // from_layout().
        int y = 0;
        for (int a = 0; a < 4; a++)
          for (int b = 0; b < 4; b++) y += Cf[m][a] * (src[4 * a + b] - pred[4 * a + b]) * Cf[k][b];
        ASSERT_EQ(c[4 * k + m], y) << "vertical " << m << " horizontal " << k;
      }
  }
  // A constant difference d gives 16 d at position 0 only.
  uint8_t src[16], pred[16];
  for (int i = 0; i < 16; i++) {
    src[i] = 57;
    pred[i] = 50;
  }
  Block c{};
  xx_sub_dct_4x4(c.data(), src, 4, pred, 4);
  // The difference is 7, and 16 * 7 = 112; the other rows of Cf sum to zero, so nothing else
  // remains.
  EXPECT_EQ(c[0], 112);
  for (int i = 1; i < 16; i++) EXPECT_EQ(c[i], 0);
}

TEST_F(TransformTest, AreaWrappersUseBlockIndexOrder) {
  fk_test::Plane src(16, 16, 0), pred(16, 16, 0);
  src.randomize(rng);
  pred.randomize(rng);
  std::array<int16_t, 256> all{};
  xx_sub_dct_16x16(all.data(), src.at(0, 0), 16, pred.at(0, 0), 16);
  std::array<uint8_t, 256> rec{}, rec4{};
  xx_add_idct_16x16(all.data(), rec.data(), 16, pred.at(0, 0), 16);
  for (int blk = 0; blk < 16; blk++) {
    // luma4x4BlkIdx: 8x8 quadrant raster, 4x4 raster inside it.
    const int x = 8 * ((blk / 4) % 2) + 4 * (blk % 2);
    // Block 5 lies at x = 12, y = 0; plain raster order would put it at x = 4, y = 4.
    const int y = 8 * (blk / 8) + 4 * ((blk % 4) / 2);
    Block one{};
    xx_sub_dct_4x4(one.data(), src.at(x, y), 16, pred.at(x, y), 16);
    for (int i = 0; i < 16; i++) ASSERT_EQ(all[16 * blk + i], one[i]) << "block " << blk;
    // The single-block kernels build the same picture in rec4. Since the coefficients were just
    // found equal, a difference at the end comes from the inverse wrapper's block placement.
    xx_add_idct_4x4(one.data(), rec4.data() + 16 * y + x, 16, pred.at(x, y), 16);
  }
  EXPECT_EQ(rec, rec4);
}

// The 8x8 and 16x16 forward wrappers against Cf X Cf^T of each 4x4 block,
// on random areas and on the extremes (255 against 0 and back, which give
// the largest coefficients), at a stride other than the area's width.
TEST_F(TransformTest, ForwardAreasAreTheMatrixTransformOnRandomAndExtremeAreas) {
  const int Cf[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
  struct Area {
    const char* name;
    int size;
    xx_sub_dct_fn fn;
  };
  const Area areas[] = {{"8x8", 8, xx_sub_dct_8x8}, {"16x16", 16, xx_sub_dct_16x16}};
  // The border lets the areas start off the origin, and makes the stride 48, unlike either area's
  // width.
  fk_test::Plane src(40, 24, 4), pred(40, 24, 4);
  for (int round = 0; round < 40; round++) {
    if (round == 0) {
      // Equal limits make randomize() a constant fill. A coefficient is bounded by 255 * 6 * 6 =
      // 9180, because the absolute values in a row of Cf sum to at most 6, so int16_t holds it.
      src.randomize(rng, 255, 255);
      pred.randomize(rng, 0, 0);
    } else if (round == 1) {
      src.randomize(rng, 0, 0);
      pred.randomize(rng, 255, 255);
    } else if (round == 2) {
      // Alternating extremes: every frequency at its limit somewhere.
      for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
          *src.at(x, y) = static_cast<uint8_t>(((x ^ y) & 1) ? 255 : 0);
          *pred.at(x, y) = static_cast<uint8_t>(((x + 2 * y) & 2) ? 255 : 0);
        }
    } else {
      src.randomize(rng);
      pred.randomize(rng);
    }
    for (const Area& a : areas) {
      std::array<int16_t, 256> out{};
      // Source and prediction start at different odd columns, so their rows have different
      // alignment, and swapping the two or their origins would change the result.
      a.fn(out.data(), src.at(3, 1), src.stride, pred.at(5, 2), pred.stride);
      for (int blk = 0; blk < a.size * a.size / 16; blk++) {
        const int bx = 8 * ((blk / 4) % 2) + 4 * (blk % 2), by = 8 * (blk / 8) + 4 * ((blk % 4) / 2);
        for (int m = 0; m < 4; m++)
          for (int k = 0; k < 4; k++) {
            int want = 0;
            for (int i = 0; i < 4; i++)
              for (int j = 0; j < 4; j++)
                want += Cf[m][i] * Cf[k][j] * (src.get(3 + bx + j, 1 + by + i) - pred.get(5 + bx + j, 2 + by + i));
            ASSERT_EQ(out[16 * blk + 4 * k + m], want) << a.name << " round " << round << " block " << blk;
          }
      }
    }
  }
}

TEST_F(TransformTest, LumaDcHadamard) {
  // 8.5.10: f = H c H, c laid out like a coefficient block, f in raster
  // order of the 16 blocks.
  const int H[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  // With 2000 as the limit the largest sum of 16 values is 32000, which still fits int16_t.
  std::uniform_int_distribution<int> d(-2000, 2000);
  for (int n = 0; n < 200; n++) {
    Block c{};
    for (auto& v : c) v = static_cast<int16_t>(d(rng));
    Block out = c;
    xx_idct_dc_4x4(out.data());
    // The input is read in coefficient layout but the output is compared in raster order, so the
    // kernel also transposes. It works in place, which is why c is kept apart from out.
    const Mat m = from_layout(c.data());
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) {
        int f = 0;
        for (int a = 0; a < 4; a++)
          for (int b = 0; b < 4; b++) f += H[i][a] * m[a][b] * H[b][j];
        ASSERT_EQ(out[4 * i + j], f);
      }
  }
  Block ones;
  ones.fill(1);
  xx_dct_dc_4x4(ones.data());
  EXPECT_EQ(ones[0], 8);  // (16 + 1) >> 1
  for (int i = 1; i < 16; i++) EXPECT_EQ(ones[i], 0);

  // Forward then inverse: 16 x (the values / 2), i.e. 8 x the input.
  Block x{};
  // Multiples of 4 keep the forward sums even, so its halving loses nothing and the factor of 8 is
  // exact.
  for (int i = 0; i < 16; i++) x[i] = static_cast<int16_t>(4 * (i - 7));
  Block y = x;
  xx_dct_dc_4x4(y.data());
  xx_idct_dc_4x4(y.data());
  for (int i = 0; i < 16; i++) EXPECT_EQ(y[i], 8 * x[i]);
}

TEST_F(TransformTest, ChromaDcHadamard) {
  // 8.5.11.1: f = [1 1; 1 -1] c [1 1; 1 -1] with c = [c0 c1; c2 c3] in
  // parse order, stored by the scan (0, 2, 1, 3).
  std::uniform_int_distribution<int> d(-500, 500);
  for (int n = 0; n < 200; n++) {
    const int c0 = d(rng), c1 = d(rng), c2 = d(rng), c3 = d(rng);
    int16_t v[4];
    v[0] = static_cast<int16_t>(c0);
    // Parse order and storage differ: c1, the second value parsed, goes to v[2] and c2 to v[1].
    // The outputs are in raster order.
    v[2] = static_cast<int16_t>(c1);
    v[1] = static_cast<int16_t>(c2);
    v[3] = static_cast<int16_t>(c3);
    xx_idct_dc_2x2(v);
    EXPECT_EQ(v[0], c0 + c1 + c2 + c3);
    EXPECT_EQ(v[1], c0 - c1 + c2 - c3);
    EXPECT_EQ(v[2], c0 + c1 - c2 - c3);
    EXPECT_EQ(v[3], c0 - c1 - c2 + c3);
  }
  int16_t v[4] = {4, 0, 0, 0};
  xx_dct_dc_2x2(v);
  // A lone 4 spreads to 4 in the four outputs: unlike the 4x4 form, the 2x2 forward transform does
  // not halve.
  for (int16_t x : v) EXPECT_EQ(x, 4);
}

std::string shared_table(const char* name) {
  // The directory comes from the build. A file that cannot be opened gives an empty string, which
  // the callers notice by their row counts or a missing value.
  std::ifstream in(std::string(FK_H264_TABLES) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(TransformTest, ZigzagMatchesTable813) {
  // Column "colmajor" of the shared table is the scan for this layout.
  std::istringstream in(shared_table("zigzag4x4.txt"));
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    int idx, row, col, raster, colmajor;
    ASSERT_TRUE(f >> idx >> row >> col >> raster >> colmajor);
    EXPECT_EQ(lumo_zigzag_4x4[idx], colmajor) << "idx " << idx;
    rows++;
  }
  // Without this count an empty table would pass, since the loop would compare nothing.
  ASSERT_EQ(rows, 16);
  Block c{}, scanned{}, back{};
  // Distinct values tie each scan position to one source position; the inverse scan then has to
  // restore the block exactly.
  for (int i = 0; i < 16; i++) c[i] = static_cast<int16_t>(100 + i);
  xx_zigzag_scan_4x4(scanned.data(), c.data());
  for (int i = 0; i < 16; i++) EXPECT_EQ(scanned[i], 100 + lumo_zigzag_4x4[i]);
  xx_izigzag_scan_4x4(back.data(), scanned.data());
  EXPECT_EQ(back, c);
}

// 8.5.13.2, equations 8-355 onwards: rows, then columns, (x + 32) >> 6.
void idct8_reference_1d(const int* d, int* out) {
  // The odd inputs feed e1, e3, e5 and e7, the even ones the rest, and the two halves meet in the
  // last step as sum and difference: out[0] and out[7] are f0 + f7 and f0 - f7.
  const int e0 = d[0] + d[4], e1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
  const int e2 = d[0] - d[4], e3 = d[1] + d[7] - d[3] - (d[3] >> 1);
  const int e4 = (d[2] >> 1) - d[6], e5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
  const int e6 = d[2] + (d[6] >> 1), e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
  const int f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
  const int f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
  out[0] = f0 + f7;
  out[1] = f2 + f5;
  out[2] = f4 + f3;
  out[3] = f6 + f1;
  out[4] = f6 - f1;
  out[5] = f4 - f3;
  out[6] = f2 - f5;
  out[7] = f0 - f7;
}

TEST_F(TransformTest, Inverse8x8MatchesRecommendation) {
  std::uniform_int_distribution<int> d(-1500, 1500), px(0, 255), sparse(0, 2);
  for (int n = 0; n < 500; n++) {
    std::array<int16_t, 64> c{};
    for (auto& v : c) v = static_cast<int16_t>(sparse(rng) ? 0 : d(rng));
    uint8_t pred[64], dst[64];
    for (auto& p : pred) p = static_cast<uint8_t>(px(rng));
    xx_add_idct8_8x8(c.data(), dst, 8, pred, 8);
    int g[8][8], h[8][8];
    for (int i = 0; i < 8; i++) {
      int row[8];
      // Position 8j + i holds row i, column j, so this gathers a row of frequencies. Columns
      // follow in the second pass because the shifts make the order matter here too.
      for (int j = 0; j < 8; j++) row[j] = c[8 * j + i];
      idct8_reference_1d(row, g[i]);
    }
    for (int j = 0; j < 8; j++) {
      int col[8], out[8];
      for (int i = 0; i < 8; i++) col[i] = g[i][j];
      idct8_reference_1d(col, out);
      for (int i = 0; i < 8; i++) h[i][j] = out[i];
    }
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++)
        ASSERT_EQ(dst[8 * y + x], fk_test::clip1(pred[8 * y + x] + ((h[y][x] + 32) >> 6)));
  }
  // The forward 8x8 of a constant difference d is 64 d at DC only.
  uint8_t src[64], pred[64];
  for (int i = 0; i < 64; i++) {
    src[i] = 90;
    pred[i] = 87;
  }
  std::array<int16_t, 64> c{};
  xx_sub_dct8_8x8(c.data(), src, 8, pred, 8);
  EXPECT_EQ(c[0], 192);
  for (int i = 1; i < 64; i++) EXPECT_EQ(c[i], 0) << i;
}

TEST_F(TransformTest, EightByEightAreaWrappersUseQuadrantOrder) {
  fk_test::Plane src(16, 16, 0), pred(16, 16, 0);
  src.randomize(rng);
  pred.randomize(rng);
  std::array<int16_t, 256> all{};
  xx_sub_dct8_16x16(all.data(), src.at(0, 0), 16, pred.at(0, 0), 16);
  std::array<uint8_t, 256> rec{}, rec8{};
  xx_add_idct8_16x16(all.data(), rec.data(), 16, pred.at(0, 0), 16);
  for (int q = 0; q < 4; q++) {
    const int x = 8 * (q % 2), y = 8 * (q / 2);
    std::array<int16_t, 64> one{};
    xx_sub_dct8_8x8(one.data(), src.at(x, y), 16, pred.at(x, y), 16);
    for (int i = 0; i < 64; i++) ASSERT_EQ(all[64 * q + i], one[i]) << "quadrant " << q;
    xx_add_idct8_8x8(one.data(), rec8.data() + 16 * y + x, 16, pred.at(x, y), 16);
  }
  EXPECT_EQ(rec, rec8);
}

TEST_F(TransformTest, Zigzag8x8WalksTheAntiDiagonals) {
  // Anti-diagonal s = row + column, odd ones walked down, even ones up;
  // positions in the layout n * column + row. The same walk on 4x4 must
  // give Table 8-13's scan, which ties the rule to the Recommendation.
  auto walk = [](int n) {
    std::vector<int> order;
    for (int s = 0; s <= 2 * n - 2; s++)
      for (int k = 0; k < n; k++) {
        // For even s the row falls as k grows. With n = 4 and s = 2, k = 0 is outside the diagonal
        // and the walk gives (2, 0), (1, 1), (0, 2) as row and column, stored as 2, 5, 8.
        const int row = (s % 2) ? k : n - 1 - k, col = s - row;
        if (row <= s && col >= 0 && col < n) order.push_back(n * col + row);
      }
    return order;
  };
  const std::vector<int> four = walk(4), eight = walk(8);
  ASSERT_EQ(four.size(), 16u);
  ASSERT_EQ(eight.size(), 64u);
  for (int i = 0; i < 16; i++) EXPECT_EQ(lumo_zigzag_4x4[i], four[i]) << "4x4 idx " << i;
  for (int i = 0; i < 64; i++) EXPECT_EQ(lumo_zigzag_8x8[i], eight[i]) << "8x8 idx " << i;
  std::array<int16_t, 64> c{}, scanned{}, back{};
  for (int i = 0; i < 64; i++) c[i] = static_cast<int16_t>(-300 + 7 * i);
  xx_zigzag_scan_8x8(scanned.data(), c.data());
  for (int i = 0; i < 64; i++) EXPECT_EQ(scanned[i], c[lumo_zigzag_8x8[i]]);
  xx_izigzag_scan_8x8(back.data(), scanned.data());
  EXPECT_EQ(back, c);
}

// ---- quantisation -------------------------------------------------------

class QuantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fk_test::init_kernels();
    // The tables used below are reached through a counted reference, taken here and given back in
    // TearDown(). A failed assertion keeps the test body from running without them.
    ASSERT_GE(lumo_global_ref(LUMO_SIDE_DECODER), 1);
  }
  void TearDown() override { lumo_global_unref(LUMO_SIDE_DECODER); }
  // Rows of 16 factors follow one another by QP % 6, so row m starts at 16 * m.
  const uint16_t* deq() const { return lumo_dequant_4x4_mul_tab[0]; }
  std::mt19937 rng{99};
};

// normAdjust4x4 from the shared data, by position class.
int norm_adjust(int m, int i, int j) {
  std::istringstream in(shared_table("quant.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    int mm, v0, v1, v2;
    f >> mm >> v0 >> v1 >> v2;
    if (mm != m) continue;
    // Both indices even gives the first value, both odd the second, mixed the third. For m = 0
    // position (0, 0) is 10.
    if (i % 2 == 0 && j % 2 == 0) return v0;
    if (i % 2 == 1 && j % 2 == 1) return v1;
    return v2;
  }
  return -1;
}

TEST_F(QuantTest, TablesMatchTheRecommendation) {
  for (int m = 0; m < 6; m++)
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) {
        const int v = norm_adjust(m, i, j);
        EXPECT_EQ(lumo_dequant_4x4_tab[m][4 * j + i], v);
        EXPECT_EQ(deq()[16 * m + 4 * j + i], 16 * v);
      }
  // These compare pointers: the four lists share one table of multipliers, whereas the rounding
  // offsets differ between lists 0 and 1.
  for (int k = 1; k < 4; k++) {
    EXPECT_EQ(lumo_dequant_4x4_mul_tab[k], lumo_dequant_4x4_mul_tab[0]);
    EXPECT_EQ(lumo_quant_4x4_mul_tab[k], lumo_quant_4x4_mul_tab[0]);
  }
  EXPECT_NE(lumo_quant_4x4_add_tab[0], lumo_quant_4x4_add_tab[1]);
  const uint16_t* M = lumo_quant_4x4_mul_tab[0];
  // At QP 0 the multiplier is doubled, 2 * 13107. QP 6 uses it as it is, and from QP 12 it is
  // divided by a further 2 for each 6, with rounding: (13107 + 4) >> 3 = 1638 at QP 24.
  EXPECT_EQ(M[0], 26214);
  EXPECT_EQ(M[16 * 6], 13107);
  EXPECT_EQ(M[16 * 12], 6554);
  EXPECT_EQ(M[16 * 24], 1638);
  // (1638 / 2 + 21 * 1024) / 1638 = 22323 / 1638, cut to 13.
  EXPECT_EQ(lumo_quant_4x4_add_tab[0][16 * 24], 13);
}

// Scaling straight from 8.5.12.1 (flat weights: LevelScale = 16 normAdjust).
int dequant_reference(int c, int qp, int pos) {
  const int ls = 16 * norm_adjust(qp % 6, pos % 4, pos / 4);
  // Multiplying by a power of two takes the place of a left shift, which is not defined for
  // negative values before C++20. QP 24 is where the right shift of 4 - QP / 6 reaches zero.
  if (qp >= 24) return (c * ls) * (1 << (qp / 6 - 4));
  return (c * ls + (1 << (3 - qp / 6))) >> (4 - qp / 6);
}

TEST_F(QuantTest, DequantisationMatchesRecommendation) {
  for (int qp = 0; qp <= 51; qp++) {
    // Largest level whose scaled value still fits the 16-bit coefficient.
    const int shift = qp / 6 > 4 ? qp / 6 - 4 : 0;
    // 29 is the largest factor, so limit * 16 * 29 * 2^shift stays within 32000: 68 levels without
    // a shift, 4 at QP 51, where 4 * 464 * 16 = 29696.
    const int limit = 32000 / (16 * 29 * (1 << shift));
    std::uniform_int_distribution<int> d(-limit, limit);
    Block c{};
    for (auto& v : c) v = static_cast<int16_t>(d(rng));
    Block one = c;
    xx_dequant_4x4(one.data(), deq(), qp);
    for (int i = 0; i < 16; i++) ASSERT_EQ(one[i], dequant_reference(c[i], qp, i)) << "qp " << qp;

    // Odd blocks get the negated values, so mixing up two neighbouring blocks would show.
    std::array<int16_t, 64> quad{};
    for (int b = 0; b < 4; b++)
      for (int i = 0; i < 16; i++) quad[16 * b + i] = static_cast<int16_t>(b % 2 ? -c[i] : c[i]);
    xx_dequant_4x4x4(quad.data(), deq(), qp);
    for (int b = 0; b < 4; b++)
      for (int i = 0; i < 16; i++) ASSERT_EQ(quad[16 * b + i], dequant_reference(b % 2 ? -c[i] : c[i], qp, i));

    // 8.5.10 (luma DC) and 8.5.11.2 (chroma DC).
    const int ls = 16 * norm_adjust(qp % 6, 0, 0);
    Block dc = c;
    xx_dequant_dc_4x4(dc.data(), deq(), qp);
    for (int i = 0; i < 16; i++) {
      // DC values use the factor of position 0 throughout and two more bits of right shift than
      // the AC rule, so the left shift begins beyond QP 36 rather than 24.
      const int want = qp >= 36 ? (c[i] * ls) * (1 << (qp / 6 - 6))
                                : (c[i] * ls + (1 << (5 - qp / 6))) >> (6 - qp / 6);
      ASSERT_EQ(dc[i], want) << "qp " << qp;
    }
    int16_t cdc[4] = {c[0], c[1], c[2], c[3]};
    xx_dequant_dc_2x2(cdc, deq(), qp);
    // Chroma DC has no rounding term: the left shift by QP / 6 comes first, then a plain >> 5.
    for (int i = 0; i < 4; i++) ASSERT_EQ(cdc[i], ((c[i] * ls) * (1 << (qp / 6))) >> 5);
  }
  Block k{};
  k[0] = 1;
  xx_dequant_4x4(k.data(), deq(), 0);
  EXPECT_EQ(k[0], 10);
  k[0] = 1;
  xx_dequant_4x4(k.data(), deq(), 24);
  EXPECT_EQ(k[0], 160);
  int16_t ch[4] = {3, -3, 1, 0};
  xx_dequant_dc_2x2(ch, deq(), 29);
  // QP 29 has m = 5 and factor 18: 3 * 288 * 16 = 13824, and >> 5 gives 432.
  EXPECT_EQ(ch[0], 432);
  EXPECT_EQ(ch[1], -432);
  EXPECT_EQ(ch[2], 144);
}

TEST_F(QuantTest, QuantisationRuleAndKnownValues) {
  const uint16_t* M = lumo_quant_4x4_mul_tab[0] + 16 * 24;
  const uint16_t* A = lumo_quant_4x4_add_tab[0] + 16 * 24;
  Block c{};
  c[0] = 100;
  // 1638 * (100 + 13) = 185094, and >> 16 leaves 2. The return value sums magnitudes, so -100 also
  // returns 2.
  EXPECT_EQ(xx_quant_4x4(c.data(), M, A), 2);
  EXPECT_EQ(c[0], 2);
  c = Block{};
  c[0] = -100;
  EXPECT_EQ(xx_quant_4x4(c.data(), M, A), 2);
  EXPECT_EQ(c[0], -2);

  // Every table, QP and position: level = sign(c) ((m (|c| + a)) >> 16),
  // with a = (m / 2 + R) / m.
  const int R[4] = {21 * 1024, 11 * 1024, 21 * 1024, 11 * 1024};
  std::uniform_int_distribution<int> d(-3000, 3000);
  for (int k = 0; k < 4; k++)
    for (int qp = 0; qp <= 51; qp++) {
      const uint16_t* m = lumo_quant_4x4_mul_tab[k] + 16 * qp;
      const uint16_t* a = lumo_quant_4x4_add_tab[k] + 16 * qp;
      Block in{};
      for (auto& v : in) v = static_cast<int16_t>(d(rng));
      // The ends of the 16-bit range and zero go through the same rule.
      if (qp % 3 == 0) {
        // The magnitude of -32768 does not fit int16_t, so a kernel that takes it in 16 bits has
        // to treat it as unsigned.
        in[qp % 16] = 32767;
        in[(qp + 5) % 16] = -32768;
        in[(qp + 9) % 16] = 0;
      }
      Block q = in;
      const int sum = xx_quant_4x4(q.data(), m, a);
      int want_sum = 0;
      for (int i = 0; i < 16; i++) {
        const int mf = lumo_quant_4x4_tab[qp % 6][i];
        const int qb = qp / 6;
        const int mm = qb == 0 ? 2 * mf : (qb == 1 ? mf : (mf + (1 << (qb - 2))) >> (qb - 1));
        ASSERT_EQ(m[i], mm);
        ASSERT_EQ(a[i], (mm / 2 + R[k]) / mm);
        const int mag = (mm * (std::abs(in[i]) + a[i])) >> 16;
        // A zero input takes the second branch, and its magnitude is 0: m * a is at most m / 2 +
        // R, which stays under 65536.
        ASSERT_EQ(q[i], in[i] > 0 ? mag : -mag) << "table " << k << " qp " << qp;
        want_sum += mag;
      }
      ASSERT_EQ(sum, want_sum);
      // The DC forms apply the same rule with one multiplier and offset.
      Block dc = in;
      int16_t cdc[4] = {in[0], in[1], in[2], in[3]};
      const int s16 = xx_quant_dc_4x4(dc.data(), m[0], a[0]);
      const int s4 = xx_quant_dc_2x2(cdc, m[0], a[0]);
      int w16 = 0, w4 = 0;
      for (int i = 0; i < 16; i++) {
        const int mag = (m[0] * (std::abs(in[i]) + a[0])) >> 16;
        ASSERT_EQ(dc[i], in[i] > 0 ? mag : -mag);
        w16 += mag;
        if (i < 4) {
          ASSERT_EQ(cdc[i], in[i] > 0 ? mag : -mag);
          w4 += mag;
        }
      }
      EXPECT_EQ(s16, w16);
      EXPECT_EQ(s4, w4);
    }
}

TEST_F(QuantTest, RoundTripThroughTransformsReconstructsAtLowQp) {
  std::uniform_int_distribution<int> px(0, 255);
  for (int qp = 0; qp <= 12; qp++) {
    int worst = 0;
    for (int n = 0; n < 200; n++) {
      uint8_t src[16], pred[16], rec[16];
      for (int i = 0; i < 16; i++) {
        src[i] = static_cast<uint8_t>(px(rng));
        pred[i] = static_cast<uint8_t>(px(rng));
      }
      Block c{};
      xx_sub_dct_4x4(c.data(), src, 4, pred, 4);
      xx_quant_4x4(c.data(), lumo_quant_4x4_mul_tab[0] + 16 * qp,
                   lumo_quant_4x4_add_tab[0] + 16 * qp);
      xx_dequant_4x4(c.data(), deq(), qp);
      xx_add_idct_4x4(c.data(), rec, 4, pred, 4);
      for (int i = 0; i < 16; i++) worst = std::max(worst, std::abs(rec[i] - src[i]));
    }
    // Quantiser step 0.625 at QP 0, doubling every 6.
    EXPECT_LE(worst, qp < 6 ? 2 : 4) << "qp " << qp;
  }
}

// ---- 8x8 quantisation --------------------------------------------------------

// The two tables of quant8x8.txt (normAdjust8x8, then the forward
// multipliers), [table][m][class], with the file's own class rule.
struct Quant8File {
  int v[2][6][6] = {};
  int rows = 0;
};

Quant8File read_quant8() {
  Quant8File q;
  std::istringstream in(shared_table("quant8x8.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    int m;
    f >> m;
    // The first six data rows fill table 0 and the next six table 1. A thirteenth row or an m
    // outside 0 to 5 stops the reading before it could index past v.
    const int t = q.rows / 6;
    if (t > 1 || m < 0 || m > 5) break;
    for (int k = 0; k < 6; k++) f >> q.v[t][m][k];
    q.rows++;
  }
  return q;
}

// An index is a multiple of 4, 2 modulo 4, or odd, and the class depends on the unordered pair.
// What is left for 5 is one odd index with one that is 2 modulo 4, such as (2, 5).
int class8(int i, int j) {
  if (i % 4 == 0 && j % 4 == 0) return 0;
  if (i % 2 == 1 && j % 2 == 1) return 1;
  if (i % 4 == 2 && j % 4 == 2) return 2;
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return 3;
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return 4;
  return 5;
}

class Quant8Test : public ::testing::Test {
 protected:
  void SetUp() override {
    fk_test::init_kernels();
    file = read_quant8();
    // The factors come from the file, so a short read must end the test before level_scale is
    // built from zeros.
    ASSERT_EQ(file.rows, 12);
    // LevelScale8x8 with flat weights, position 8 * hf + vf.
    for (int m = 0; m < 6; m++)
      for (int p = 0; p < 64; p++) level_scale[64 * m + p] = static_cast<uint16_t>(16 * norm(m, p));
  }
  int norm(int m, int p) const { return file.v[0][m][class8(p % 8, p / 8)]; }
  int mf(int m, int p) const { return file.v[1][m][class8(p % 8, p / 8)]; }
  // The multiplier and offset rows of a QP, built as the 4x4 rows are but
  // for the 8x8 shift of 16 + QP / 6.
  void rows(int qp, int rounding, uint16_t* mul, uint16_t* add) const {
    const int q = qp / 6;
    for (int p = 0; p < 64; p++) {
      const int f = mf(qp % 6, p);
      // Folding the extra shift by QP / 6 into the multiplier lets the kernel use >> 16 at every
      // QP. At QP 12 a base of 13107 becomes (13107 + 2) >> 2 = 3277.
      const int m = q == 0 ? f : (f + (1 << (q - 1))) >> q;
      mul[p] = static_cast<uint16_t>(m);
      // The offset is added to |c| before the multiplication, so the rounding term is divided by m
      // here.
      add[p] = static_cast<uint16_t>((m / 2 + rounding) / m);
    }
  }
  Quant8File file;
  uint16_t level_scale[6 * 64] = {};
  std::mt19937 rng{808};
};

TEST_F(Quant8Test, TablesMatchTheSharedData) {
  for (int m = 0; m < 6; m++)
    for (int p = 0; p < 64; p++) {
      EXPECT_EQ(lumo_dequant_8x8_tab[m][p], norm(m, p)) << m << " " << p;
      EXPECT_EQ(lumo_quant_8x8_tab[m][p], mf(m, p)) << m << " " << p;
    }
}

// 8.5.13.1 with flat weights, for every QP and every position class.
TEST_F(Quant8Test, DequantisationMatchesRecommendation) {
  // The call goes through a pointer that must be set; a fatal check ends the test rather than
  // calling null.
  ASSERT_NE(xx_dequant_8x8, nullptr);
  for (int qp = 0; qp <= 51; qp++) {
    const int shift = qp / 6 > 6 ? qp / 6 - 6 : 0;
    // 58 is the largest 8x8 factor: 34 * 928 = 31552 without a shift, and at QP 51 the limit is 8.
    const int limit = 32000 / (16 * 58 * (1 << shift));
    std::uniform_int_distribution<int> d(-limit, limit);
    std::array<int16_t, 64> c{};
    for (auto& v : c) v = static_cast<int16_t>(d(rng));
    c[9] = static_cast<int16_t>(limit);  // the extremes of the range, (odd, odd)
    // Position 18 is (2, 2), the class with the largest factor, so this comes closest to the end
    // of the 16-bit range.
    c[18] = static_cast<int16_t>(-limit);
    std::array<int16_t, 64> out = c;
    xx_dequant_8x8(out.data(), level_scale, qp);
    for (int p = 0; p < 64; p++) {
      const int ls = 16 * norm(qp % 6, p);
      // The 8x8 rule shifts right by 6 - QP / 6, the same as luma DC, but with a factor for each
      // position.
      const int want = qp >= 36 ? (c[p] * ls) * (1 << (qp / 6 - 6))
                                : (c[p] * ls + (1 << (5 - qp / 6))) >> (6 - qp / 6);
      ASSERT_EQ(out[p], want) << "qp " << qp << " position " << p;
    }
  }
  std::array<int16_t, 64> one{};
  one[0] = 1;
  xx_dequant_8x8(one.data(), level_scale, 0);
  EXPECT_EQ(one[0], 5);  // (320 + 32) >> 6
  one[0] = 1;
  xx_dequant_8x8(one.data(), level_scale, 36);
  EXPECT_EQ(one[0], 320);
}

TEST_F(Quant8Test, QuantisationFollowsTheRule) {
  ASSERT_NE(xx_quant_8x8, nullptr);
  std::uniform_int_distribution<int> d(-6000, 6000);
  for (int qp = 0; qp <= 51; qp++) {
    uint16_t mul[64], add[64];
    rows(qp, 21 * 1024, mul, add);
    std::array<int16_t, 64> in{};
    for (auto& v : in) v = static_cast<int16_t>(d(rng));
    std::array<int16_t, 64> q = in;
    const int sum = xx_quant_8x8(q.data(), mul, add);
    int want_sum = 0;
    for (int p = 0; p < 64; p++) {
      const int mag = (mul[p] * (std::abs(in[p]) + add[p])) >> 16;
      ASSERT_EQ(q[p], in[p] > 0 ? mag : -mag) << "qp " << qp << " position " << p;
      want_sum += mag;
    }
    EXPECT_EQ(sum, want_sum);
  }
}

// Quantise, dequantise and transform back: the residual comes back within
// the quantiser's step at low QPs, in every position class.
TEST_F(Quant8Test, RoundTripThroughTheEightByEightTransforms) {
  std::uniform_int_distribution<int> px(0, 255);
  for (int qp = 0; qp <= 18; qp++) {
    uint16_t mul[64], add[64];
    rows(qp, 21 * 1024, mul, add);
    int worst = 0;
    for (int n = 0; n < 200; n++) {
      uint8_t src[64], pred[64], rec[64];
      for (int i = 0; i < 64; i++) {
        src[i] = static_cast<uint8_t>(px(rng));
        // Even rounds flip only the low three bits of the source, giving residuals within 7 of
        // zero; odd rounds take an unrelated prediction and so large residuals.
        pred[i] = static_cast<uint8_t>(n % 2 ? px(rng) : src[i] ^ (i & 7));
      }
      std::array<int16_t, 64> c{};
      xx_sub_dct8_8x8(c.data(), src, 8, pred, 8);
      xx_quant_8x8(c.data(), mul, add);
      // level_scale holds six rows and serves all QPs, since the kernel is given qp itself; mul
      // and add have to be rebuilt for each QP.
      xx_dequant_8x8(c.data(), level_scale, qp);
      xx_add_idct8_8x8(c.data(), rec, 8, pred, 8);
      for (int i = 0; i < 64; i++) worst = std::max(worst, std::abs(rec[i] - src[i]));
    }
    EXPECT_LE(worst, qp < 6 ? 2 : (qp < 12 ? 4 : 8)) << "qp " << qp;
  }
}

}  // namespace
