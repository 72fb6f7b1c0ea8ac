// Colour conversion: the exact values and formulas of the converters, odd
// sizes and flips with guard bytes, and libyuv where its formulas agree.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "base_test_util.h"
#include "csp/csp.h"
#include "kernels/global.h"

#ifdef FK_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

using fk_test::clip1;

struct Rgb {
  int r, g, b;
};

// Per format: bytes per pixel, how a pixel is read, and the name of each
// converter pair.
struct Format {
  const char* name;
  int bytes;
  // Gives 8-bit colours. The 16-bit formats put their field in the high bits and leave the low
  // ones zero, so red 0x7C00 in RGB555 reads as 0xF8.
  std::function<Rgb(const uint8_t*)> read;
  // These point at the library's converter variables, not at the functions. csp_name calls
  // formats() while the tests are being named, before a SetUp has run, and the function is looked
  // up when the test calls it.
  lumo_csp_fn* to_yuv;
  lumo_csp_fn* to_yuv_i;
  lumo_csp_fn* from_yuv;
  lumo_csp_fn* from_yuv_i;
  int r_bits, g_bits;  // 16-bit formats: field widths (0 for byte formats)
};

// Puts the word together byte by byte, low byte first, so the result does not depend on the host's
// byte order or on alignment.
int le16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// The position in this list is the first test parameter. A new entry is tested only if the range
// in INSTANTIATE_TEST_SUITE_P grows with it.
std::vector<Format> formats() {
  return {
      {"RGB555", 2, [](const uint8_t* p) { const int w = le16(p); return Rgb{(w >> 7) & 0xF8, (w >> 2) & 0xF8, (w << 3) & 0xF8}; },
       &RGB555ToYUV420, &RGB555IToYUV420, &YUV420ToRGB555, &YUV420ToRGB555I, 5, 5},
      {"RGB565", 2, [](const uint8_t* p) { const int w = le16(p); return Rgb{(w >> 8) & 0xF8, (w >> 3) & 0xFC, (w << 3) & 0xF8}; },
       &RGB565ToYUV420, &RGB565IToYUV420, &YUV420ToRGB565, &YUV420ToRGB565I, 5, 6},
      {"BGR", 3, [](const uint8_t* p) { return Rgb{p[2], p[1], p[0]}; }, &BGRToYUV420, &BGRIToYUV420,
       &YUV420ToBGR, &YUV420ToBGRI, 0, 0},
      {"BGRA", 4, [](const uint8_t* p) { return Rgb{p[2], p[1], p[0]}; }, &BGRAToYUV420, &BGRAIToYUV420,
       &YUV420ToBGRA, &YUV420ToBGRAI, 0, 0},
      {"ABGR", 4, [](const uint8_t* p) { return Rgb{p[3], p[2], p[1]}; }, &ABGRToYUV420, &ABGRIToYUV420,
       &YUV420ToABGR, &YUV420ToABGRI, 0, 0},
      {"RGBA", 4, [](const uint8_t* p) { return Rgb{p[0], p[1], p[2]}; }, &RGBAToYUV420, &RGBAIToYUV420,
       &YUV420ToRGBA, &YUV420ToRGBAI, 0, 0},
      {"ARGB", 4, [](const uint8_t* p) { return Rgb{p[1], p[2], p[3]}; }, &ARGBToYUV420, &ARGBIToYUV420,
       &YUV420ToARGB, &YUV420ToARGBI, 0, 0},
  };
}

// Buffers with guard bytes after every row and after each plane.
struct Image {
  // The order of these members matters: the constructor sizes data from stride, which has to be
  // initialised first.
  int w, h, bytes, stride;
  std::vector<uint8_t> data;
  // Each row gets 8 guard bytes and the end 16 more. A 5 x 7 image of 3 bytes per pixel has a
  // stride of 23 and 7 * 23 + 16 = 177 bytes.
  Image(int width, int height, int bpp)
      : w(width), h(height), bytes(bpp), stride(bpp * width + 8),
        data(static_cast<size_t>(stride) * static_cast<size_t>(height) + 16, 0xEE) {}
  uint8_t* row(int y) { return data.data() + static_cast<size_t>(y) * stride; }
  // Checks the tail of each row and then the bytes after the last row. The filling is 0xEE, so
  // test data must be written through row() and stay within bytes * w.
  bool guards_intact() const {
    for (int y = 0; y < h; y++)
      for (int i = bytes * w; i < stride; i++)
        if (data[static_cast<size_t>(y * stride + i)] != 0xEE) return false;
    for (size_t i = static_cast<size_t>(stride) * h; i < data.size(); i++)
      if (data[i] != 0xEE) return false;
    return true;
  }
};

struct Yuv {
  Image y, u, v;
  // Chroma sizes round up, so 5 x 7 luma has 3 x 4 chroma and the last odd column and row keep a
  // sample of their own.
  Yuv(int w, int h) : y(w, h, 1), u((w + 1) / 2, (h + 1) / 2, 1), v((w + 1) / 2, (h + 1) / 2, 1) {}
  // Fills the w pixels of a row and leaves the guards as they are, so guards_intact still works on
  // a randomized image.
  void randomize(std::mt19937& rng) {
    for (Image* p : {&y, &u, &v})
      for (int r = 0; r < p->h; r++)
        for (int x = 0; x < p->w; x++) p->row(r)[x] = static_cast<uint8_t>(rng());
  }
  bool guards_intact() const { return y.guards_intact() && u.guards_intact() && v.guards_intact(); }
};

// Rows of the picture sharing chroma row cr (pairs, or 0/2 and 1/3 of each
// group of four), clamped to the picture.
void shared_rows(bool interlaced, int cr, int h, int* a, int* b) {
  *a = interlaced ? 4 * (cr / 2) + cr % 2 : 2 * cr;
  *b = *a + (interlaced ? 2 : 1);
  *a = std::min(*a, h - 1);
  *b = std::min(*b, h - 1);
}

// The parameters are the index into formats(), interlaced, flip and size, where size 1 stands for
// the odd dimensions.
class CspTest : public ::testing::TestWithParam<std::tuple<int, int, int, int>> {
 protected:
  void SetUp() override { ASSERT_GE(lumo_global_ref(LUMO_SIDE_DECODER), 1); }
  void TearDown() override { lumo_global_unref(LUMO_SIDE_DECODER); }
};

TEST_P(CspTest, RgbFormatsBothDirections) {
  const auto [fi, interlaced, flip, size] = GetParam();
  const Format f = formats()[static_cast<size_t>(fi)];
  // The odd case is 5 x 7, but 5 x 8 when interlaced, so that the rows still split into whole
  // groups of four.
  const int w = size == 0 ? 16 : 5, h = size == 0 ? 8 : (interlaced ? 8 : 7);
  // The seed is built from the parameters, so a failing combination sees the same bytes when it is
  // run alone.
  std::mt19937 rng(static_cast<unsigned>(fi * 100 + interlaced * 10 + flip + size * 1000));

  // Packed to YUV: Y per pixel, chroma from the 2x2 group (rows clamped to
  // the height). An odd width is converted as the next even one: the source
  // and the Y plane hold that column.
  const int even_w = w + (w & 1);
  Image packed(even_w, h, f.bytes);
  for (int y = 0; y < h; y++)
    for (int i = 0; i < f.bytes * even_w; i++) packed.row(y)[i] = static_cast<uint8_t>(rng());
  Yuv out(even_w, h);
  (interlaced ? *f.to_yuv_i : *f.to_yuv)(packed.row(0), packed.stride, out.y.row(0), out.u.row(0),
                                         out.v.row(0), out.y.stride, out.u.stride, w, h, flip);
  // Flip changes the row order of the packed side alone. The YUV planes are top-down in both
  // directions, so the checks below index them directly.
  auto pixel = [&](int x, int y) {
    return f.read(packed.row(flip ? h - 1 - y : y) + f.bytes * x);
  };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < even_w; x++) {
      const Rgb c = pixel(x, y);
      // The weights add up to 220, so white gives (220 * 255 >> 8) + 16 = 235 and black 16. The
      // result stays within these bounds and needs no clipping.
      ASSERT_EQ(out.y.row(y)[x], ((66 * c.r + 129 * c.g + 25 * c.b) >> 8) + 16) << x << "," << y;
    }
  for (int cr = 0; cr < (h + 1) / 2; cr++)
    for (int cc = 0; cc < (w + 1) / 2; cc++) {
      int ra, rb;
      // With 7 rows the last chroma row would pair rows 6 and 7. Both are clamped to 6, which then
      // counts twice, so the sums still cover four pixels.
      shared_rows(interlaced, cr, h, &ra, &rb);
      int sr = 0, sg = 0, sb = 0;
      for (int y : {ra, rb})
        for (int x : {2 * cc, 2 * cc + 1}) {
          const Rgb c = pixel(x, y);
          sr += c.r;
          sg += c.g;
          sb += c.b;
        }
      // The sums hold four pixels, so the shift is 8 + 2 = 10 and there is no separate averaging
      // step that would round. Four pure blue pixels give sb = 1020 and (114240 >> 10) + 128 =
      // 239.
      ASSERT_EQ(out.u.row(cr)[cc], static_cast<uint8_t>(((112 * sb - 38 * sr - 74 * sg) >> 10) + 128));
      ASSERT_EQ(out.v.row(cr)[cc], static_cast<uint8_t>(((112 * sr - 94 * sg - 18 * sb) >> 10) + 128));
    }
  EXPECT_TRUE(out.guards_intact());

  // YUV to packed, with the 16-bit formats' error diffusion per row; only
  // the picture's own pixels are written (the guards follow them).
  Yuv in(w, h);
  in.randomize(rng);
  Image back(w, h, f.bytes);
  (interlaced ? *f.from_yuv_i : *f.from_yuv)(back.row(0), back.stride, in.y.row(0), in.u.row(0),
                                             in.v.row(0), in.y.stride, in.u.stride, w, h, flip);
  for (int y = 0; y < h; y++) {
    // The reverse of shared_rows: interlaced rows 4 and 6 both use chroma row 2, rows 5 and 7 use
    // row 3.
    int cr = interlaced ? 2 * (y / 4) + y % 2 : y / 2;
    // Keeps the index inside the plane for interlaced heights that are not a multiple of 4. With 6
    // rows, row 5 would ask for chroma row 3 of 3.
    cr = std::min(cr, (h + 1) / 2 - 1);
    // The carried error starts at zero in each row, so rows can be checked independently of each
    // other.
    int run[3] = {0, 0, 0};
    const uint8_t* prow = back.row(flip ? h - 1 - y : y);
    for (int x = 0; x < w; x++) {
      const int Y = in.y.row(y)[x], U = in.u.row(cr)[x / 2], V = in.v.row(cr)[x / 2];
      // The factors are scaled by 8192. Y = 235 gives 9535 * 219 >> 13 = 254, so white ends one
      // below 255 because the shift rounds down.
      const int yv = 9535 * (Y - 16);
      const int rgb[3] = {(yv + 13074 * (V - 128)) >> 13,
                          (yv - 3203 * (U - 128) - 6660 * (V - 128)) >> 13,
                          (yv + 16531 * (U - 128)) >> 13};
      const uint8_t* px = prow + f.bytes * x;
      if (f.r_bits) {
        int field[3];
        for (int c = 0; c < 3; c++) {
          // The low three bits of the previous pixel's sum are added to this one. The carry is
          // taken from the sum before clipping, and is 0 to 7 even when that sum is negative.
          run[c] = rgb[c] + (run[c] & 7);
          // A 5-bit field drops three bits and the 6-bit green drops two, though the carry above
          // is three bits wide for green as well.
          field[c] = clip1(run[c]) >> (c == 1 ? 8 - f.g_bits : 3);
        }
        const int word = f.g_bits == 6 ? (field[0] << 11) | (field[1] << 5) | field[2]
                                       : (field[0] << 10) | (field[1] << 5) | field[2];
        ASSERT_EQ(le16(px), word) << x << "," << y;
      } else {
        const Rgb got = f.read(px);
        ASSERT_EQ(got.r, clip1(rgb[0])) << x << "," << y;
        ASSERT_EQ(got.g, clip1(rgb[1]));
        ASSERT_EQ(got.b, clip1(rgb[2]));
        if (f.bytes == 4) {
          // The alpha byte sits at a different place in each format, so it is found as what
          // remains of the byte sum once the colours are taken off.
          int sum = 0;
          for (int i = 0; i < 4; i++) sum += px[i];
          // The one byte that is not a colour is the alpha byte: always 0.
          EXPECT_EQ(sum - got.r - got.g - got.b, 0);
        }
      }
    }
  }
  EXPECT_TRUE(back.guards_intact());
}

// Builds names such as BGRI_flip_odd. Each parameter leaves its mark, as the test framework needs
// names that are unique and made of letters, digits and underscores.
std::string csp_name(const ::testing::TestParamInfo<std::tuple<int, int, int, int>>& p) {
  const auto [fi, interlaced, flip, size] = p.param;
  return std::string(formats()[static_cast<size_t>(fi)].name) + (interlaced ? "I" : "") +
         (flip ? "_flip" : "") + (size ? "_odd" : "");
}

INSTANTIATE_TEST_SUITE_P(AllFormats, CspTest,
                         ::testing::Combine(::testing::Range(0, 7), ::testing::Values(0, 1),
                                            ::testing::Values(0, 1), ::testing::Values(0, 1)),
                         csp_name);

// Packed 4:2:2 both ways, progressive and interlaced: Y copied, chroma the
// rounded average of the two rows sharing it, and written back to both.
TEST(Csp422, YuyvAndUyvyBothFormsAgainstTheRule) {
  // There is no fixture to take a library reference here, so the test does its own set-up before
  // it reads the converter pointers.
  lumo_processor_init();
  struct Form {
    lumo_csp_fn* to;
    lumo_csp_fn* from;
    // Byte offsets within the four-byte group that two pixels share. YUYV and UYVY differ in
    // nothing else, so one set of checks serves both.
    int y0, u, y1, v;
    bool interlaced;
  };
  const Form forms[] = {{&YUYVToYUV420, &YUV420ToYUYV, 0, 1, 2, 3, false},
                        {&YUYVIToYUV420, &YUV420ToYUYVI, 0, 1, 2, 3, true},
                        {&UYVYToYUV420, &YUV420ToUYVY, 1, 0, 3, 2, false},
                        {&UYVYIToYUV420, &YUV420ToUYVYI, 1, 0, 3, 2, true}};
  std::mt19937 rng(21);
  for (const Form& f : forms)
    for (int flip : {0, 1}) {
      const int w = 10, h = 8;
      Image packed(w, h, 2);
      for (int y = 0; y < h; y++)
        for (int i = 0; i < 2 * w; i++) packed.row(y)[i] = static_cast<uint8_t>(rng());
      Yuv out(w, h);
      (*f.to)(packed.row(0), packed.stride, out.y.row(0), out.u.row(0), out.v.row(0), out.y.stride,
              out.u.stride, w, h, flip);
      auto prow = [&](int y) { return packed.row(flip ? h - 1 - y : y); };
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
          ASSERT_EQ(out.y.row(y)[x], prow(y)[4 * (x / 2) + (x % 2 ? f.y1 : f.y0)]);
      for (int cr = 0; cr < h / 2; cr++) {
        int ra, rb;
        shared_rows(f.interlaced, cr, h, &ra, &rb);
        for (int cc = 0; cc < w / 2; cc++) {
          // The average rounds up: 10 and 13 give (10 + 13 + 1) >> 1 = 12. Interlaced chroma row 3
          // averages rows 5 and 7, which belong to the same field.
          ASSERT_EQ(out.u.row(cr)[cc], (prow(ra)[4 * cc + f.u] + prow(rb)[4 * cc + f.u] + 1) >> 1);
          ASSERT_EQ(out.v.row(cr)[cc], (prow(ra)[4 * cc + f.v] + prow(rb)[4 * cc + f.v] + 1) >> 1);
        }
      }
      Image back(w, h, 2);
      (*f.from)(back.row(0), back.stride, out.y.row(0), out.u.row(0), out.v.row(0), out.y.stride,
                out.u.stride, w, h, flip);
      for (int y = 0; y < h; y++) {
        const int cr = f.interlaced ? 2 * (y / 4) + y % 2 : y / 2;
        const uint8_t* r = back.row(flip ? h - 1 - y : y);
        for (int cc = 0; cc < w / 2; cc++) {
          // The result is compared with the planes and not with the first packed image, because
          // averaging has already replaced the chroma of the two rows.
          ASSERT_EQ(r[4 * cc + f.y0], out.y.row(y)[2 * cc]);
          ASSERT_EQ(r[4 * cc + f.y1], out.y.row(y)[2 * cc + 1]);
          ASSERT_EQ(r[4 * cc + f.u], out.u.row(cr)[cc]);
          ASSERT_EQ(r[4 * cc + f.v], out.v.row(cr)[cc]);
        }
      }
      EXPECT_TRUE(back.guards_intact());
      EXPECT_TRUE(out.guards_intact());
    }
}

class CspValues : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(lumo_global_ref(LUMO_SIDE_DECODER), 1); }
  void TearDown() override { lumo_global_unref(LUMO_SIDE_DECODER); }
};

TEST_F(CspValues, BlackWhiteAndGrey) {
  uint8_t bgr[2][6];
  std::memset(bgr[0], 0, 6);
  std::memset(bgr[1], 255, 6);
  uint8_t y[4], u, v;
  // For grey the chroma weights cancel, 112 - 38 - 74 = 0 and 112 - 94 - 18 = 0, so U and V are
  // 128 even for this group of two black and two white pixels.
  BGRToYUV420(bgr[0], 6, y, &u, &v, 2, 1, 2, 2, 0);
  EXPECT_EQ(y[0], 16);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);
  std::memset(bgr, 255, sizeof bgr);
  BGRToYUV420(bgr[0], 6, y, &u, &v, 2, 1, 2, 2, 0);
  EXPECT_EQ(y[3], 235);
  EXPECT_EQ(u, 128);
  EXPECT_EQ(v, 128);

  uint8_t Y[2] = {16, 235}, U = 128, V = 128, out[8];
  YUV420ToBGRA(out, 8, Y, &U, &V, 2, 1, 2, 1, 0);
  EXPECT_EQ(out[0] | out[1] | out[2], 0);
  // White comes back as 254 because the fixed-point result is rounded down; see the formula in
  // RgbFormatsBothDirections.
  EXPECT_EQ(out[4], 254);
  EXPECT_EQ(out[5], 254);
  EXPECT_EQ(out[6], 254);
  EXPECT_EQ(out[7], 0);

  // Error diffusion: a constant grey row gets some pixels one step up.
  uint8_t grey[16], gu[8], gv[8], row[32];
  std::memset(grey, 100, 16);
  std::memset(gu, 128, 8);
  std::memset(gv, 128, 8);
  YUV420ToRGB565(row, 32, grey, gu, gv, 16, 8, 16, 1, 0);
  std::set<int> blues;
  for (int x = 0; x < 16; x++) blues.insert(le16(row + 2 * x) & 31);
  // Y = 100 gives 97. Adding each sum's low three bits to the next pixel yields 97, 98 and so on
  // up to 104, then starts again. Shifted right by 3 that is 12 seven times and 13 once, which
  // makes two values.
  EXPECT_EQ(blues.size(), 2u);

  // The full-range 32-bit conversion: neutral grey stays grey.
  uint8_t g = 128, gc = 128, px[4];
  uint8_t* const src[3] = {&g, &gc, &gc};
  const int ss[3] = {1, 1, 1};
  uint8_t* const dst[3] = {px, nullptr, nullptr};
  const int ds[3] = {4, 0, 0};
  // A 1 x 1 picture still has one chroma sample per plane. With both at 128 the colour terms
  // vanish and Y passes through unchanged, whereas YUV420ToBGRA first takes 16 off.
  xx_i420_to_bgra(dst, ds, src, ss, 1, 1, 0);
  EXPECT_EQ(px[0], 128);
  EXPECT_EQ(px[1], 128);
  EXPECT_EQ(px[2], 128);
  EXPECT_EQ(px[3], 0);
  // These names exist but have no converter behind them, even while the fixture holds its
  // reference, so a caller has to check for null before the call.
  EXPECT_EQ(YUVToYUV420, nullptr);
  EXPECT_EQ(YUV420ToYUV, nullptr);
  EXPECT_EQ(YUYVToBGRA, nullptr);
}

TEST_F(CspValues, FullRangeConversionFormula) {
  std::mt19937 rng(9);
  Yuv in(6, 4);
  in.randomize(rng);
  Image out(6, 4, 4);
  uint8_t* const src[3] = {in.y.row(0), in.u.row(0), in.v.row(0)};
  const int ss[3] = {in.y.stride, in.u.stride, in.v.stride};
  uint8_t* const dst[3] = {out.row(0), nullptr, nullptr};
  const int ds[3] = {out.stride, 0, 0};
  xx_i420_to_bgra(dst, ds, src, ss, 6, 4, 1);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 6; x++) {
      // Chroma is centred at zero first, and luma is used over its full range. The factors are
      // scaled by 256: with Y = 100 and v = 50, red is 100 + (17950 >> 8) = 170.
      const int Y = in.y.row(y)[x], u = in.u.row(y / 2)[x / 2] - 128, v = in.v.row(y / 2)[x / 2] - 128;
      const uint8_t* p = out.row(3 - y) + 4 * x;  // flipped
      EXPECT_EQ(p[2], clip1(Y + ((359 * v) >> 8)));
      EXPECT_EQ(p[1], clip1(Y - ((88 * u + 183 * v) >> 8)));
      EXPECT_EQ(p[0], clip1(Y + ((454 * u) >> 8)));
    }
  EXPECT_TRUE(out.guards_intact());
}

TEST_F(CspValues, RepackersAndOddSizes) {
  std::mt19937 rng(10);
  for (int w : {6, 5})
    for (int h : {4, 3}) {
      Yuv src(w, h);
      src.randomize(rng);
      // I420 -> YUYV -> I420: Y and chroma survive (chroma from the upper row).
      Image yuyv(2 * ((w + 1) / 2), h, 2);
      uint8_t* const s3[3] = {src.y.row(0), src.u.row(0), src.v.row(0)};
      const int ss3[3] = {src.y.stride, src.u.stride, src.v.stride};
      uint8_t* const d1[3] = {yuyv.row(0), nullptr, nullptr};
      const int ds1[3] = {yuyv.stride, 0, 0};
      xx_i420_to_yuyv(d1, ds1, s3, ss3, w, h, 0);
      Yuv back(w, h);
      uint8_t* const b3[3] = {back.y.row(0), back.u.row(0), back.v.row(0)};
      const int bs3[3] = {back.y.stride, back.u.stride, back.v.stride};
      // The first conversion writes a chroma row into both rows of a pair, and this one reads the
      // upper row back. No averaging takes place, so the chroma has to match exactly, also for an
      // odd last row.
      xx_yuyv_to_i420(b3, bs3, d1, ds1, w, h, 0);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) ASSERT_EQ(back.y.row(y)[x], src.y.row(y)[x]);
      for (int y = 0; y < (h + 1) / 2; y++)
        for (int x = 0; x < (w + 1) / 2; x++) {
          ASSERT_EQ(back.u.row(y)[x], src.u.row(y)[x]);
          ASSERT_EQ(back.v.row(y)[x], src.v.row(y)[x]);
        }
      EXPECT_TRUE(back.guards_intact());
      EXPECT_TRUE(yuyv.guards_intact());

      // I420 copy with flip reads the source bottom-up.
      Yuv copy(w, h);
      uint8_t* const c3[3] = {copy.y.row(0), copy.u.row(0), copy.v.row(0)};
      const int cs3[3] = {copy.y.stride, copy.u.stride, copy.v.stride};
      xx_i420_to_i420(c3, cs3, s3, ss3, w, h, 1);
      EXPECT_EQ(copy.y.row(0)[w - 1], src.y.row(h - 1)[w - 1]);
      // Chroma is flipped by its own rounded-up height: with 3 rows the source row is (3 + 1) / 2
      // - 1 = 1.
      EXPECT_EQ(copy.u.row(0)[0], src.u.row((h + 1) / 2 - 1)[0]);
      EXPECT_TRUE(copy.guards_intact());

      // NV21: one packed block, V first.
      std::vector<uint8_t> nv21(static_cast<size_t>(w * h + w * (h / 2)));
      for (auto& b : nv21) b = static_cast<uint8_t>(rng());
      Yuv dst(w, h);
      uint8_t* const n3[3] = {nv21.data(), nullptr, nullptr};
      // The strides of the packed block are given as 0, so the layout follows from w and h: chroma
      // starts at w * h, and pair 1 has V at + 2 and U at + 3.
      const int ns3[3] = {0, 0, 0};
      uint8_t* const t3[3] = {dst.y.row(0), dst.u.row(0), dst.v.row(0)};
      const int ts3[3] = {dst.y.stride, dst.u.stride, dst.v.stride};
      xx_nv21_to_i420(t3, ts3, n3, ns3, w, h, 0);
      EXPECT_EQ(dst.y.row(h - 1)[w - 1], nv21[static_cast<size_t>((h - 1) * w + w - 1)]);
      EXPECT_EQ(dst.v.row(0)[1], nv21[static_cast<size_t>(w * h + 2)]);
      EXPECT_EQ(dst.u.row(0)[1], nv21[static_cast<size_t>(w * h + 3)]);
      EXPECT_TRUE(dst.guards_intact());
    }
}

#ifdef FK_HAVE_LIBYUV
// Where the formulas agree: the YUV re-packings (rounded averages of the two
// rows) and NV21.
TEST_F(CspValues, AgreesWithLibyuv) {
  std::mt19937 rng(11);
  const int w = 36, h = 20;
  std::vector<uint8_t> packed(static_cast<size_t>(2 * w * h));
  for (auto& b : packed) b = static_cast<uint8_t>(rng());
  for (int uyvy = 0; uyvy < 2; uyvy++) {
    Yuv ours(w, h), theirs(w, h);
    (uyvy ? UYVYToYUV420 : YUYVToYUV420)(packed.data(), 2 * w, ours.y.row(0), ours.u.row(0),
                                          ours.v.row(0), ours.y.stride, ours.u.stride, w, h, 0);
    (uyvy ? libyuv::UYVYToI420 : libyuv::YUY2ToI420)(packed.data(), 2 * w, theirs.y.row(0), theirs.y.stride,
                                                   theirs.u.row(0), theirs.u.stride, theirs.v.row(0),
                                                   theirs.v.stride, w, h);
    // The comparison takes in the guard bytes. Both images were filled with the same value, so a
    // stray write by either side shows up as a difference.
    EXPECT_EQ(ours.y.data, theirs.y.data);
    EXPECT_EQ(ours.u.data, theirs.u.data);
    EXPECT_EQ(ours.v.data, theirs.v.data);

    // Both libraries pack the same planes, so a mismatch here points at the packing and not at the
    // step before it.
    std::vector<uint8_t> a(packed.size()), b(packed.size());
    (uyvy ? YUV420ToUYVY : YUV420ToYUYV)(a.data(), 2 * w, ours.y.row(0), ours.u.row(0), ours.v.row(0),
                                          ours.y.stride, ours.u.stride, w, h, 0);
    (uyvy ? libyuv::I420ToUYVY : libyuv::I420ToYUY2)(ours.y.row(0), ours.y.stride, ours.u.row(0),
                                                    ours.u.stride, ours.v.row(0), ours.v.stride,
                                                    b.data(), 2 * w, w, h);
    EXPECT_EQ(a, b);
  }
  std::vector<uint8_t> nv21(static_cast<size_t>(w * h * 3 / 2));
  for (auto& x : nv21) x = static_cast<uint8_t>(rng());
  Yuv ours(w, h), theirs(w, h);
  uint8_t* const n3[3] = {nv21.data(), nullptr, nullptr};
  const int ns3[3] = {0, 0, 0};
  uint8_t* const t3[3] = {ours.y.row(0), ours.u.row(0), ours.v.row(0)};
  const int ts3[3] = {ours.y.stride, ours.u.stride, ours.v.stride};
  xx_nv21_to_i420(t3, ts3, n3, ns3, w, h, 0);
  // libyuv is told the strides and the start of chroma, 36 * 20 = 720 bytes in, while the
  // converter above works them out from the picture size.
  libyuv::NV21ToI420(nv21.data(), w, nv21.data() + w * h, w, theirs.y.row(0), theirs.y.stride,
                     theirs.u.row(0), theirs.u.stride, theirs.v.row(0), theirs.v.stride, w, h);
  EXPECT_EQ(ours.y.data, theirs.y.data);
  EXPECT_EQ(ours.u.data, theirs.u.data);
  EXPECT_EQ(ours.v.data, theirs.v.data);
}
#endif

}  // namespace
