// Six-tap interpolation, motion compensation, border passes and SAD
// kernels against 8.4.2.2.1 / 8.4.2.2.2 written sample by sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base_test_util.h"
#include "common/picture.h"
#include "kernels/interpolate.h"
#include "kernels/kernels.h"

namespace {

using fk_test::clip1;
using fk_test::Plane;

// Block dimensions by size index. Luma tests use 0 to 6 and chroma tests 3 to 9, and adding 3 to a
// luma index halves both sides: 1 is 16x8 and 4 is 8x4. The order must match the kernel tables,
// since the same index selects the kernel and its expected area.
constexpr int kW[10] = {16, 16, 8, 8, 8, 4, 4, 4, 2, 2};
constexpr int kH[10] = {16, 8, 16, 8, 4, 8, 4, 2, 4, 2};

// One luma sample at integer position (x, y) plus quarter fraction (fx, fy),
// Table 8-12 and equations 8-241 to 8-261.
int qpel_ref(const Plane& p, int x, int y, int fx, int fy) {
  // Sample access relative to the position asked for. Reads go from 2 before to 3 after in both
  // directions, so the plane needs that much margin around each tested block.
  auto G = [&](int dx, int dy) { return p.get(x + dx, y + dy); };
  // Unrounded horizontal six-tap sum for the half sample right of (dx, dy). The weights add up to
  // 32, and the result can be negative or above 255 * 32, so it stays an int until b() rounds and
  // clips it.
  auto b1 = [&](int dx, int dy) {
    return G(dx - 2, dy) - 5 * G(dx - 1, dy) + 20 * G(dx, dy) + 20 * G(dx + 1, dy) -
           5 * G(dx + 2, dy) + G(dx + 3, dy);
  };
  auto h1 = [&](int dx, int dy) {
    return G(dx, dy - 2) - 5 * G(dx, dy - 1) + 20 * G(dx, dy) + 20 * G(dx, dy + 1) -
           5 * G(dx, dy + 2) + G(dx, dy + 3);
  };
  auto b = [&](int dx, int dy) { return clip1((b1(dx, dy) + 16) >> 5); };
  auto h = [&](int dx, int dy) { return clip1((h1(dx, dy) + 16) >> 5); };
  // The centre sample filters the unrounded vertical sums horizontally. Using the clipped h()
  // values here would round twice and give other results. The total gain is 32 * 32 = 1024, hence
  // the 512 and the shift by 10: a flat area of 93 gives 95232, then 93.
  const int j1 = h1(-2, 0) - 5 * h1(-1, 0) + 20 * h1(0, 0) + 20 * h1(1, 0) - 5 * h1(2, 0) + h1(3, 0);
  const int j = clip1((j1 + 512) >> 10);
  // Half samples on the far side of the cell: s is the horizontal one a row below, m the vertical
  // one a column to the right. They serve positions whose fraction is 3.
  const int s = b(0, 1), m = h(1, 0);
  auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
  // The fraction pair is packed with fx in the high part, so fx = 3, fy = 1 is case 13, the
  // average of b and m. The qpel kernel table packs it the other way round, with fy high.
  switch (4 * fx + fy) {
    case 0: return G(0, 0);
    case 1: return avg(G(0, 0), h(0, 0));  // d
    case 2: return h(0, 0);
    case 3: return avg(G(0, 1), h(0, 0));  // n
    case 4: return avg(G(0, 0), b(0, 0));  // a
    case 5: return avg(b(0, 0), h(0, 0));  // e
    case 6: return avg(h(0, 0), j);        // i
    case 7: return avg(h(0, 0), s);        // p
    case 8: return b(0, 0);
    case 9: return avg(b(0, 0), j);  // f
    case 10: return j;
    case 11: return avg(j, s);             // q
    case 12: return avg(G(1, 0), b(0, 0));  // c
    case 13: return avg(b(0, 0), m);       // g
    case 14: return avg(j, m);             // k
    default: return avg(m, s);             // r
  }
}

// 8.4.2.2.2 for one chroma sample; mv in eighth samples.
int chroma_ref(const Plane& p, int x, int y, int mvx, int mvy) {
  // The arithmetic shift rounds down and the mask keeps the fraction positive, so both work for
  // negative vectors: -5 gives whole sample -1 and fraction 3, and -8 + 3 = -5. The four weights
  // add up to 64, which the final + 32 and >> 6 divide out.
  const int xi = x + (mvx >> 3), yi = y + (mvy >> 3), xf = mvx & 7, yf = mvy & 7;
  return ((8 - xf) * (8 - yf) * p.get(xi, yi) + xf * (8 - yf) * p.get(xi + 1, yi) +
          (8 - xf) * yf * p.get(xi, yi + 1) + xf * yf * p.get(xi + 1, yi + 1) + 32) >> 6;
}

// Googletest builds a new fixture for each test, so the generator restarts from the same seed and
// the reference plane does not depend on which tests ran before. The 32-sample border is filled
// too, which lets vectors point outside the 64x64 area.
class InterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fk_test::init_kernels();
    ref.randomize(rng);
  }
  std::mt19937 rng{2024};
  Plane ref{64, 64, 32};
};

TEST_F(InterTest, HalfSampleKernelsEverySize) {
  for (int size = 0; size < 7; size++)
    for (int kind = 1; kind <= 3; kind++) {
      // The table is laid out in groups of eight per kind, with the size index inside the group.
      // Kind 1 is horizontal, 2 vertical and 3 the centre, as the fractions derived from it below
      // show.
      ASSERT_NE(xx_interpolate_halfpel[8 * kind + size], nullptr);
      for (int n = 0; n < 5; n++) {
        // Starts of 0 to 39 keep the reads inside the plane: the last column of a 16-wide block at
        // 39 is 54, and the filter reaches 57.
        const int x = static_cast<int>(rng() % 40), y = static_cast<int>(rng() % 40);
        std::vector<uint8_t> dst(24 * 24, 0xEE);
        xx_interpolate_halfpel[8 * kind + size](dst.data(), 24, ref.at(x, y), ref.stride);
        const int fx = kind == 2 ? 0 : 2, fy = kind == 1 ? 0 : 2;
        // Scanning 17 rows and columns takes in one guard row and one guard column past the
        // largest block, so a kernel that writes too far changes an 0xEE byte.
        for (int yy = 0; yy < 17; yy++)
          for (int xx = 0; xx < 17; xx++) {
            const int got = dst[static_cast<size_t>(24 * yy + xx)];
            if (xx < kW[size] && yy < kH[size])
              ASSERT_EQ(got, qpel_ref(ref, x + xx, y + yy, fx, fy)) << size << " kind " << kind;
            else
              ASSERT_EQ(got, 0xEE);
          }
      }
    }
}

// The band builder of the encoder's half-sample planes against the
// formula at widths that end inside and on its internal strips, on random
// and on extreme (0 / 255 stripes) samples; nothing outside the band is
// written.
TEST(HalfSamplePlanes, BandsOfAnyWidthMatchTheFormula) {
  fk_test::init_kernels();
  std::mt19937 rng(77);
  for (const int width : {1, 15, 16, 255, 256, 257, 600}) {
    for (int pattern = 0; pattern < 2; pattern++) {
      Plane src(width, 6, 8);
      if (pattern == 0) {
        src.randomize(rng);
      } else {
        // Stripes two samples wide that shift by one every two rows. They drive the filter past
        // both ends of the range: a pair of 255 between zeros gives 40 * 255 = 10200, which rounds
        // to 319 and must clip to 255, while the inverse gives -64 and must clip to 0.
        for (int y = -8; y < 14; y++)
          for (int x = -8; x < width + 8; x++) *src.at(x, y) = static_cast<uint8_t>(((x + y / 2) & 2) ? 255 : 0);
      }
      const size_t bytes = src.data.size();
      std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(bytes, 0xEE), std::vector<uint8_t>(bytes, 0xEE),
                                        std::vector<uint8_t>(bytes, 0xEE)};
      // The outputs copy the source's layout, border included, so one offset and one stride
      // address sample (0, 0) in all of them.
      const ptrdiff_t origin = src.at(0, 0) - src.data.data();
      xx_interpolate_halfpel_hvc(planes[0].data() + origin, planes[1].data() + origin, planes[2].data() + origin,
                                 src.at(0, 0), src.stride, width, 6);
      // Horizontal (2, 0), vertical (0, 2) and centre (2, 2) half samples.
      const int frac[3][2] = {{2, 0}, {0, 2}, {2, 2}};
      // The loops cover the eight-sample margin on each side as well as the band, which is how
      // stray writes before the first row or past the width show up.
      for (int k = 0; k < 3; k++)
        for (int y = -8; y < 14; y++)
          for (int x = -8; x < width + 8; x++) {
            const int got = planes[k][static_cast<size_t>(origin + static_cast<ptrdiff_t>(y) * src.stride + x)];
            if (x >= 0 && x < width && y >= 0 && y < 6)
              ASSERT_EQ(got, qpel_ref(src, x, y, frac[k][0], frac[k][1]))
                  << "plane " << k << " width " << width << " at " << x << "," << y;
            else
              ASSERT_EQ(got, 0xEE) << "plane " << k << " width " << width << " at " << x << "," << y;
          }
    }
  }
}

TEST_F(InterTest, QuarterSample16x16AllPositions) {
  for (int slot = 0; slot < 16; slot++) {
    // Starts run from -4 to 35, so some blocks begin in the border and the kernels have to work
    // with samples left of and above the plane.
    const int x = static_cast<int>(rng() % 40) - 4, y = static_cast<int>(rng() % 40) - 4;
    uint8_t dst[16 * 16];
    xx_interpolate_qpel_16x16[slot](dst, 16, ref.at(x, y), ref.stride);
    // Each slot is fx + 4 * fy, so slot 6 is fx = 2, fy = 1. Swapping the two would still pass for
    // the four symmetric slots 0, 5, 10 and 15.
    for (int yy = 0; yy < 16; yy++)
      for (int xx = 0; xx < 16; xx++)
        ASSERT_EQ(dst[16 * yy + xx], qpel_ref(ref, x + xx, y + yy, slot & 3, slot >> 2))
            << "slot " << slot;
  }
}

TEST_F(InterTest, StepAndFlatAreas) {
  Plane step(32, 8, 8);
  // The edge lies between columns 0 and 1, and the kernel below starts at column -1. The first
  // half sample sums to -5 * 255 + 255 = -1020 and clips to 0; the second is 16 * 255 = 4080, or
  // 128 after rounding; the third is 36 * 255 = 9180, or 287, and clips to 255.
  for (int y = -8; y < 16; y++)
    for (int x = -8; x < 40; x++) *step.at(x, y) = x <= 0 ? 0 : 255;
  uint8_t dst[16 * 16];
  xx_interpolate_halfpel_h_4x4(dst, 16, step.at(-1, 0), step.stride);
  EXPECT_EQ(dst[0], 0);    // between -1 and 0
  EXPECT_EQ(dst[1], 128);  // between 0 and 1
  EXPECT_EQ(dst[2], 255);  // between 1 and 2
  // A flat area must come back unchanged from all sixteen slots because each filter's weights add
  // up to its divisor. A wrong tap or rounding constant would shift the value.
  Plane flat(32, 32, 8);
  std::fill(flat.data.begin(), flat.data.end(), 93);
  for (int slot = 0; slot < 16; slot++) {
    xx_interpolate_qpel_16x16[slot](dst, 16, flat.at(4, 4), flat.stride);
    for (uint8_t v : dst) ASSERT_EQ(v, 93);
  }
}

TEST_F(InterTest, DecoderLumaEverySizeAndVector) {
  // Scratch space handed to the general luma function. The 16x16 function further down takes no
  // such buffer.
  uint8_t tmp[512];
  for (int size = 0; size < 7; size++)
    for (int n = 0; n < 120; n++) {
      // Blocks at the picture corners with vectors reaching into the border.
      const int bx = (n & 1) ? 64 - kW[size] : 0, by = (n & 2) ? 64 - kH[size] : 0;
      // Quarter-sample vectors from -100 to 99 move a block by -25 to 24 whole samples. With the
      // filter's reach that is at most 27 samples past an edge, inside the 32-sample border. A
      // wider range needs a wider border.
      const int mvx = static_cast<int>(rng() % 200) - 100, mvy = static_cast<int>(rng() % 200) - 100;
      std::vector<uint8_t> dst(16 * 20, 0xEE);
      lumo_mc_luma_temporal(dst.data(), 16, ref.at(bx, by), ref.stride, tmp, mvx, mvy, size);
      for (int y = 0; y < kH[size]; y++)
        for (int x = 0; x < kW[size]; x++)
          ASSERT_EQ(dst[static_cast<size_t>(16 * y + x)],
                    qpel_ref(ref, bx + x + (mvx >> 2), by + y + (mvy >> 2), mvx & 3, mvy & 3))
              << "size " << size << " mv " << mvx << "," << mvy;
      // Below the block only the first column of each row is checked, down to row 19.
      for (int y = kH[size]; y < 20; y++) ASSERT_EQ(dst[static_cast<size_t>(16 * y)], 0xEE);
    }
  // Quarter left: average of the half sample between -1 and 0 and sample 0.
  uint8_t d[16];
  // A vector of -1 splits into whole sample -1 and fraction 3, so the block starts at column 9 and
  // averages the half sample there with the integer sample to its right, column 10.
  lumo_mc_luma_temporal(d, 4, ref.at(10, 10), ref.stride, tmp, -1, 0, XX_SIZE_4x4);
  EXPECT_EQ(d[0], (qpel_ref(ref, 9, 10, 2, 0) + ref.get(10, 10) + 1) >> 1);
  for (int n = 0; n < 64; n++) {
    const int mvx = static_cast<int>(rng() % 200) - 100, mvy = static_cast<int>(rng() % 200) - 100;
    uint8_t a[256], b[256];
    // The dedicated 16x16 function has to agree byte for byte with the general one at that size,
    // whatever the fraction.
    lumo_mc_luma_temporal_16x16(a, 16, ref.at(24, 24), ref.stride, mvx, mvy);
    lumo_mc_luma_temporal(b, 16, ref.at(24, 24), ref.stride, tmp, mvx, mvy, XX_SIZE_16x16);
    ASSERT_EQ(std::memcmp(a, b, 256), 0) << mvx << "," << mvy;
  }
}

TEST_F(InterTest, CopyAndAverageEverySize) {
  // These planes have no border, so the expected values may be read only inside the block.
  Plane a(16, 16, 0), b(16, 16, 0);
  a.randomize(rng);
  b.randomize(rng);
  for (int size = 0; size < 10; size++) {
    // A stride of 32 leaves at least 16 guard columns beside each block, and the seventeenth row
    // is a guard below the tallest one.
    std::vector<uint8_t> d(32 * 17, 0xEE), e(32 * 17, 0xEE);
    xx_mc_copy[size](d.data(), 32, a.at(0, 0), 16);
    xx_mc_avg[size](e.data(), 32, a.at(0, 0), 16, b.at(0, 0), 16);
    for (int y = 0; y < 17; y++)
      for (int x = 0; x < 32; x++) {
        // The scan runs to column 31, but the sources are 16 wide. The conditional expressions
        // below evaluate get() only when this is true, so the planes are not read out of range.
        const bool in = x < kW[size] && y < kH[size];
        ASSERT_EQ(d[static_cast<size_t>(32 * y + x)], in ? a.get(x, y) : 0xEE) << size;
        ASSERT_EQ(e[static_cast<size_t>(32 * y + x)],
                  in ? (a.get(x, y) + b.get(x, y) + 1) >> 1 : 0xEE) << size;
      }
  }
}

TEST_F(InterTest, ChromaEveryFractionAndSize) {
  Plane c(32, 32, 16);
  c.randomize(rng);
  for (int size = 0; size < 7; size++)
    for (int mvy = -20; mvy <= 20; mvy += 3)
      for (int mvx = -20; mvx <= 20; mvx++) {
        // The outer loop counts luma sizes, and the chroma block has half the width and height,
        // hence the shift by 3 in the index.
        const int w = kW[size + 3], h = kH[size + 3];
        uint8_t d[8 * 8 + 64 + 8 * 8];
        lumo_mc_chro(d, 8, c.at(8, 8), c.stride, mvx, mvy, size + 3);
        uint8_t ok[64];
        // The second function must give the same prediction as the first for the same arguments,
        // so both are held to one expected value.
        lumo_mc_chro_ok(ok, 8, c.at(8, 8), c.stride, mvx, mvy, size + 3);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            const int want = chroma_ref(c, 8 + x, 8 + y, mvx, mvy);
            ASSERT_EQ(d[8 * y + x], want) << "size " << size << " mv " << mvx << "," << mvy;
            ASSERT_EQ(ok[8 * y + x], want);
          }
      }
  // Cb at dst, Cr 64 bytes later.
  Plane cr(32, 32, 16);
  cr.randomize(rng);
  // The luma entry is null because this call is expected to work from planes 1 and 2 alone.
  uint8_t* planes[3] = {nullptr, c.at(4, 4), cr.at(4, 4)};
  uint8_t two[128];
  lumo_mc_chro2(two, 8, planes, c.stride, 11, -5, XX_SIZE_8x8);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      ASSERT_EQ(two[8 * y + x], chroma_ref(c, 4 + x, 4 + y, 11, -5));
      ASSERT_EQ(two[64 + 8 * y + x], chroma_ref(cr, 4 + x, 4 + y, 11, -5));
    }
  // The table index is 8 * yf + xf, here yf = 5 and xf = 3. Each of the four weights fills a run
  // of eight: 5 * 3 = 15, 3 * 3 = 9, 5 * 5 = 25 and 3 * 5 = 15, which add up to 64.
  const int16_t* w = lumo_mc_chro_weights[8 * 5 + 3];
  EXPECT_EQ(w[0], 15);
  EXPECT_EQ(w[8], 9);
  EXPECT_EQ(w[16], 25);
  EXPECT_EQ(w[24], 15);
  EXPECT_EQ(w[31], 15);
}

// The chroma operations take the chroma block's own size index: 3 is 8x8
// and 9 is 2x2; an index outside 3..9 writes nothing and calls nothing.
TEST_F(InterTest, ChromaSizeIndexIsTheChromaBlocksOwn) {
  Plane c(32, 32, 16);
  c.randomize(rng);
  // Both chroma entries point at the same block, so the two halves of the output share one
  // expected value.
  uint8_t* planes[3] = {nullptr, c.at(8, 8), c.at(8, 8)};
  for (int index = -2; index <= 16; index++) {
    SCOPED_TRACE(index);
    const bool valid = index >= XX_SIZE_8x8 && index <= XX_SIZE_2x2;
    // An invalid index gets an empty block, which makes every byte expected to stay 0xEE. It also
    // keeps the size arrays from being read with an index such as -2 or 16.
    const int w = valid ? kW[index] : 0, h = valid ? kH[index] : 0;
    std::vector<uint8_t> one(128, 0xEE), ok(128, 0xEE), two(128, 0xEE);
    lumo_mc_chro(one.data(), 8, c.at(8, 8), c.stride, 3, 5, index);
    lumo_mc_chro_ok(ok.data(), 8, c.at(8, 8), c.stride, 3, 5, index);
    lumo_mc_chro2(two.data(), 8, planes, c.stride, 3, 5, index);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 8; x++) {
        const size_t i = static_cast<size_t>(8 * y + x);
        // Row 8 onwards is the second half of the two-plane output, 64 bytes in. Taking y modulo 8
        // folds it onto the first half, while the single-plane outputs must be untouched there.
        const bool in = x < w && (y % 8) < h;
        const int want = in ? chroma_ref(c, 8 + x, 8 + y % 8, 3, 5) : 0xEE;
        if (y < 8) {
          ASSERT_EQ(one[i], want) << x << "," << y;
          ASSERT_EQ(ok[i], want) << x << "," << y;
        } else {
          ASSERT_EQ(one[i], 0xEE);
          ASSERT_EQ(ok[i], 0xEE);
        }
        ASSERT_EQ(two[i], want) << x << "," << y;
      }
  }
}

// Encoder side: half-sample planes of a bordered picture, then MC and the
// SAD probe from them.
class HpelTest : public ::testing::Test {
 protected:
  // Only the picture area gets random samples. The border is left for the interpolation calls to
  // fill, and the slice test relies on it still reading 0 until they reach it.
  void SetUp() override {
    fk_test::init_kernels();
    xx_picture_malloc(&pic, W, H, 32, 32, XX_CSP_I420);
    xx_picture_malloc(&hpel, W, H, 32, 32, XX_CSP_PLANES);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) pic.plane[0][y * pic.stride[0] + x] = static_cast<uint8_t>(rng());
    for (int p = 1; p <= 2; p++)
      for (int y = 0; y < H / 2; y++)
        for (int x = 0; x < W / 2; x++) pic.plane[p][y * pic.stride[p] + x] = static_cast<uint8_t>(rng());
  }
  void TearDown() override {
    xx_picture_free(&pic);
    xx_picture_free(&hpel);
  }
  // The picture as a reference plane with its (expanded) border.
  Plane as_plane() const {
    Plane p(W, H, 32);
    for (int y = -32; y < H + 32; y++)
      std::memcpy(p.at(-32, y), pic.plane[0] + y * pic.stride[0] - 32, W + 64);
    return p;
  }
  static constexpr int W = 48, H = 128;
  std::mt19937 rng{31};
  xx_picture pic{}, hpel{};
};

TEST_F(HpelTest, SliceBandsAndEdgeEqualWholePicturePass) {
  // Reference: whole-picture pass on a copy.
  xx_picture whole, whole_h;
  xx_picture_malloc(&whole, W, H, 32, 32, XX_CSP_I420);
  xx_picture_malloc(&whole_h, W, H, 32, 32, XX_CSP_PLANES);
  // One block of memory holds the bordered luma and both chroma planes, which together take half
  // as much again. Copying it in one go depends on both pictures having the same stride and
  // layout.
  const size_t bytes = static_cast<size_t>(pic.stride[0]) * (H + 64) * 3 / 2;
  std::memcpy(whole.plane[0] - 32 * pic.stride[0] - 32, pic.plane[0] - 32 * pic.stride[0] - 32, bytes);
  lumo_interpolate_hpel(&whole_h, &whole, 1);
  // The half-sample picture takes over the source's luma pointer as its plane 0. Integer samples
  // are shared, not copied, so the source picture has to stay allocated while that plane is in
  // use.
  EXPECT_EQ(whole_h.plane[0], whole.plane[0]);

  // Two slices split at row 64: rows 48..79 are left to the edge pass.
  lumo_interpolate_hpel_slice(&hpel, &pic, 0, 64, 1);
  const int s = pic.stride[0];
  EXPECT_EQ(pic.plane[0][47 * s - 1], pic.plane[0][47 * s]);  // side border done
  EXPECT_EQ(pic.plane[0][-32 * s + 5], pic.plane[0][5]);      // top band done
  EXPECT_EQ(pic.plane[0][48 * s - 1], 0);                     // not yet
  lumo_interpolate_hpel_slice(&hpel, &pic, 64, H, 1);
  EXPECT_EQ(pic.plane[0][79 * s - 1], 0);
  EXPECT_EQ(pic.plane[0][80 * s - 1], pic.plane[0][80 * s]);
  // Runs after both slices and fills in the rows they left out. From here on the result must match
  // the single pass.
  lumo_interpolate_hpel_slice_edge(&hpel, &pic, 64, 1);

  EXPECT_EQ(std::memcmp(whole.plane[0] - 32 * s - 32, pic.plane[0] - 32 * s - 32, bytes), 0);
  // The half-sample planes are compared with a margin of 16, not the full 32 of the border.
  for (int p = 1; p <= 3; p++)
    for (int y = -16; y < H + 16; y++)
      ASSERT_EQ(std::memcmp(whole_h.plane[p] + y * s - 16, hpel.plane[p] + y * s - 16, W + 32), 0)
          << "plane " << p << " row " << y;
  xx_picture_free(&whole);
  xx_picture_free(&whole_h);
}

TEST_F(HpelTest, OneSliceFillsEveryBorder) {
  lumo_interpolate_hpel_slice(&hpel, &pic, 0, H, 0);
  const Plane p = as_plane();
  for (int y = -32; y < H + 32; y++)
    for (int x = -32; x < W + 32; x++) {
      // The expected border value is the nearest picture sample, found by clamping each coordinate
      // on its own. At (-5, 130) that is sample (0, 127).
      const int sx = x < 0 ? 0 : (x >= W ? W - 1 : x), sy = y < 0 ? 0 : (y >= H ? H - 1 : y);
      ASSERT_EQ(p.get(x, y), p.get(sx, sy)) << x << "," << y;
    }
  // Chroma has half the border, 16 samples, so its outermost corners are (-16, -16) and 15 past
  // the last row and column plus one.
  const int cs = pic.stride[1];
  EXPECT_EQ(pic.plane[1][-16 * cs - 16], pic.plane[1][0]);
  EXPECT_EQ(pic.plane[2][(H / 2 + 15) * cs + W / 2 + 15], pic.plane[2][(H / 2 - 1) * cs + W / 2 - 1]);
}

TEST_F(HpelTest, EncoderLumaAndSadProbeMatchQuarterSamples) {
  lumo_interpolate_hpel(&hpel, &pic, 1);
  const Plane p = as_plane();
  const int s = pic.stride[0];
  for (int n = 0; n < 300; n++) {
    const int size = n % 7;
    const int bx = static_cast<int>(rng() % (W - 16)), by = static_cast<int>(rng() % (H - 16));
    // Vectors of -48 to 47 move the block by -12 to 11 whole samples, so it can leave the picture
    // but stays within the margin of 16 that the slice test compares.
    const int mvx = static_cast<int>(rng() % 96) - 48, mvy = static_cast<int>(rng() % 96) - 48;
    uint8_t* planes[4];
    // All four planes are advanced to the same block position. The callee picks planes and applies
    // the vector itself.
    for (int k = 0; k < 4; k++) planes[k] = hpel.plane[k] + by * s + bx;
    uint8_t dst[16 * 16];
    lumo_mc_luma(dst, 16, planes, s, mvx, mvy, size);
    Plane src(16, 16, 0);
    src.randomize(rng);
    int want_sad = 0;
    for (int y = 0; y < kH[size]; y++)
      for (int x = 0; x < kW[size]; x++) {
        const int want = qpel_ref(p, bx + x + (mvx >> 2), by + y + (mvy >> 2), mvx & 3, mvy & 3);
        ASSERT_EQ(dst[16 * y + x], want) << "size " << size << " mv " << mvx << "," << mvy;
        want_sad += std::abs(src.get(x, y) - want);
      }
    EXPECT_EQ(lumo_sad_subpel(src.at(0, 0), 16, planes, s, mvx, mvy, size), want_sad);
    // The result is expected to equal the plain SAD, not a transformed sum, because the satd table
    // holds the same functions as the SAD table after initialisation.
    EXPECT_EQ(lumo_satd_subpel(src.at(0, 0), 16, planes, s, mvx, mvy, size), want_sad);
    // The stride is both input and output: it goes in as that of dst and comes back as the stride
    // of whatever the returned pointer refers to.
    int stride_io = 16;
    const uint8_t* q = lumo_get_subpel(dst, &stride_io, planes, s, mvx, mvy, size);
    // With both components even the sample already exists in one of the four planes, so the call
    // returns a pointer into that plane and no copy is made. Otherwise the result needs averaging,
    // and only its first sample is checked here.
    if ((mvx & 1) == 0 && (mvy & 1) == 0) {
      EXPECT_EQ(stride_io, s);
      EXPECT_NE(q, dst);
    }
    EXPECT_EQ(q[0], qpel_ref(p, bx + (mvx >> 2), by + (mvy >> 2), mvx & 3, mvy & 3));
  }
}

// The horizontal-only probe through the averaged kernel gives the SAD
// against the quarter samples at (x, 0) for every fraction and size.
TEST_F(HpelTest, HorizontalQuarterProbeThroughTheAveragedKernel) {
  lumo_interpolate_hpel(&hpel, &pic, 1);
  const Plane p = as_plane();
  const int s = pic.stride[0];
  for (int n = 0; n < 140; n++) {
    const int size = n % 7;
    const int bx = static_cast<int>(rng() % (W - 16)), by = static_cast<int>(rng() % (H - 16));
    // Dividing by 7 gives each size the same twenty vectors, -10 to 9, so every horizontal
    // fraction occurs with positive and negative whole parts.
    const int mvx = static_cast<int>(n / 7) - 10;
    uint8_t* planes[4];
    for (int k = 0; k < 4; k++) planes[k] = hpel.plane[k] + by * s + bx;
    Plane src(16, 16, 0);
    src.randomize(rng);
    int want = 0;
    for (int y = 0; y < kH[size]; y++)
      for (int x = 0; x < kW[size]; x++)
        want += std::abs(src.get(x, y) - qpel_ref(p, bx + x + (mvx >> 2), by + y, mvx & 3, 0));
    EXPECT_EQ(lumo_satd_qpel_delay(src.at(0, 0), 16, planes, s, mvx, size), want)
        << "size " << size << " x " << mvx;
    EXPECT_EQ(lumo_satd_qpel_delay(src.at(0, 0), 16, planes, s, mvx, size),
              lumo_satd_subpel(src.at(0, 0), 16, planes, s, mvx, 0, size));
  }
  uint8_t* planes[4] = {hpel.plane[0], hpel.plane[1], hpel.plane[2], hpel.plane[3]};
  // Sizes outside 0 to 6 return -1, a value no sum of absolute differences can take, so callers
  // can tell it from a real cost.
  EXPECT_EQ(lumo_satd_qpel_delay(pic.plane[0], s, planes, s, 1, 7), -1);
  EXPECT_EQ(lumo_satd_qpel_delay(pic.plane[0], s, planes, s, 1, -1), -1);
}

// ---- SAD ------------------------------------------------------------------

int sad_ref(const Plane& s, const Plane& r, int rx, int ry, int w, int h) {
  // The source block is taken at (0, 0) and only the reference block moves, by (rx, ry). For 16x16
  // the sum is at most 256 * 255 = 65280.
  int sum = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) sum += std::abs(s.get(x, y) - r.get(rx + x, ry + y));
  return sum;
}

// The differences must be stored 16 to a row whatever the block width, since the index below is
// fixed to that stride.
int satd_ref(const int* d, int w, int h) {
  // Sum over 4x4 blocks of (sum |H D H|) / 2, H the 4x4 Hadamard.
  const int Hm[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  int total = 0;
  for (int by = 0; by < h; by += 4)
    for (int bx = 0; bx < w; bx += 4) {
      int sum = 0;
      for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
          int v = 0;
          for (int a = 0; a < 4; a++)
            for (int b = 0; b < 4; b++) v += Hm[i][a] * d[(by + a) * 16 + bx + b] * Hm[j][b];
          sum += std::abs(v);
        }
      // Halving each 4x4 block loses nothing. All sixteen coefficients are sums of the same
      // differences with varying signs, so they share one parity and their absolute sum is even.
      total += sum >> 1;
    }
  return total;
}

TEST(Sad, EverySizeAndFamily) {
  fk_test::init_kernels();
  std::mt19937 rng(6);
  Plane s(16, 16, 0), a(24, 24, 4), b(24, 24, 4);
  using SatdFn = int (*)(const uint8_t*, int, const uint8_t*, int);
  using SatdBFn = int (*)(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
  // The transform functions are called by name because the satd tables cannot reach them: the
  // checks below require those tables to hold the SAD functions.
  const SatdFn satd_c[7] = {xx_satd_16x16_c, xx_satd_16x8_c, xx_satd_8x16_c, xx_satd_8x8_c,
                            xx_satd_8x4_c,   xx_satd_4x8_c,  xx_satd_4x4_c};
  const SatdBFn satd_b_c[7] = {xx_satd_b16x16_c, xx_satd_b16x8_c, xx_satd_b8x16_c, xx_satd_b8x8_c,
                               xx_satd_b8x4_c,   xx_satd_b4x8_c,  xx_satd_b4x4_c};
  for (int round = 0; round < 20; round++) {
    s.randomize(rng);
    a.randomize(rng);
    b.randomize(rng);
    for (int size = 0; size < 7; size++) {
      const int w = kW[size], h = kH[size];
      EXPECT_EQ(xx_sad[size](s.at(0, 0), s.stride, a.at(2, 3), a.stride), sad_ref(s, a, 2, 3, w, h));
      EXPECT_EQ(xx_satd[size], xx_sad[size]);
      EXPECT_EQ(xx_satd_b[size], xx_sad_b[size]);
      int avg_sad = 0, d[256], davg[256];
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          // The average rounds up before the difference is taken, so 10 and 13 predict 12.
          // Averaging two SADs instead would give a different cost.
          const int av = (a.get(x, y) + b.get(x, y) + 1) >> 1;
          avg_sad += std::abs(s.get(x, y) - av);
          d[16 * y + x] = s.get(x, y) - a.get(x, y);
          davg[16 * y + x] = s.get(x, y) - av;
        }
      EXPECT_EQ(xx_sad_b[size](s.at(0, 0), s.stride, a.at(0, 0), b.at(0, 0), a.stride), avg_sad);
      EXPECT_EQ(satd_c[size](s.at(0, 0), s.stride, a.at(0, 0), a.stride), satd_ref(d, w, h));
      EXPECT_EQ(satd_b_c[size](s.at(0, 0), s.stride, a.at(0, 0), b.at(0, 0), a.stride),
                satd_ref(davg, w, h));
      int r2[2], r4[4];
      // The pair functions measure the given position and the next one: a column to the right for
      // _h, a row down for _v.
      xx_halfpel_sad_x2_h[size](r2, s.at(0, 0), s.stride, a.at(1, 1), a.stride);
      EXPECT_EQ(r2[0], sad_ref(s, a, 1, 1, w, h));
      EXPECT_EQ(r2[1], sad_ref(s, a, 2, 1, w, h));
      xx_halfpel_sad_x2_v[size](r2, s.at(0, 0), s.stride, a.at(1, 1), a.stride);
      EXPECT_EQ(r2[1], sad_ref(s, a, 1, 2, w, h));
      // Results run down before across: entry 1 is one row lower, entry 2 one column to the right
      // and entry 3 both. Reading 1 and 2 the other way round would pick the wrong neighbour.
      xx_halfpel_sad_x4_c[size](r4, s.at(0, 0), s.stride, a.at(1, 1), a.stride);
      EXPECT_EQ(r4[0], sad_ref(s, a, 1, 1, w, h));
      EXPECT_EQ(r4[1], sad_ref(s, a, 1, 2, w, h));
      EXPECT_EQ(r4[2], sad_ref(s, a, 2, 1, w, h));
      EXPECT_EQ(r4[3], sad_ref(s, a, 2, 2, w, h));
    }
    int r[16];
    // One call returns the whole 16x16 SAD and also stores its sixteen 4x4 parts in r.
    EXPECT_EQ(xx_sad4_16x16_c(s.at(0, 0), s.stride, a.at(0, 0), a.stride, r), sad_ref(s, a, 0, 0, 16, 16));
    // Sixteen 4x4 SADs: 8x8 quadrants in raster order, 4x4 raster inside.
    for (int q = 0; q < 4; q++)
      for (int k = 0; k < 4; k++) {
        // For q = 2, k = 3 the block starts at column 4, row 12, and its SAD is r[11]. This is not
        // plain raster order over the macroblock, where that block would be number 13.
        const int ox = 8 * (q & 1) + 4 * (k & 1), oy = 8 * (q >> 1) + 4 * (k >> 1);
        int want = 0;
        for (int y = 0; y < 4; y++)
          for (int x = 0; x < 4; x++) want += std::abs(s.get(ox + x, oy + y) - a.get(ox + x, oy + y));
        EXPECT_EQ(r[4 * q + k], want) << q << "," << k;
      }
  }
  // Known values.
  Plane c(16, 16, 0), c3(16, 16, 0);
  // Samples stop at 200 so that adding 3 cannot wrap in a byte, which makes the SAD exactly 256 *
  // 3 = 768.
  c.randomize(rng, 0, 200);
  for (size_t i = 0; i < c.data.size(); i++) c3.data[i] = static_cast<uint8_t>(c.data[i] + 3);
  EXPECT_EQ(xx_sad_16x16(c.at(0, 0), 16, c.at(0, 0), 16), 0);
  EXPECT_EQ(xx_sad_16x16(c.at(0, 0), 16, c3.at(0, 0), 16), 768);
  uint8_t one[16], zero[16] = {};
  std::memset(one, 1, 16);
  // Sixteen differences of 1 put everything in the first coefficient, 16, and the others cancel to
  // 0. Half of 16 is 8.
  EXPECT_EQ(xx_satd_4x4_c(one, 4, zero, 4), 8);
}

}  // namespace
