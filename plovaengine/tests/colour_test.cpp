// Colour conversion against the integer formulas on chosen pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour_convert.h"

namespace plova {
namespace {

// Checks YCbCr to RGB conversion into 32-bit and 565 pixels, and RGB to I420 conversion, against
// values worked out from the integer formulas. The fixture builds the lookup tables before a test
// body runs, and a failed build stops that test, so the bodies use the tables without checking
// them. Pictures of 2x2 pixels in one colour test the arithmetic; larger ones test cropping and
// padding. Guard bytes of 0xAA behind the larger outputs reveal a write past the picture.
class YccTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tables_.Build()); }
  // One 2x2 block of luma y with chroma (cb, cr), converted to 32-bit and 565.
  std::vector<uint8_t> Convert32(uint8_t y, uint8_t cb, uint8_t cr) {
    // In 4:2:0 a 2x2 picture has four luma samples but one sample per chroma plane. The pixels
    // share one colour, so the first stands for the block.
    const std::vector<uint8_t> ly(4, y), lcb(1, cb), lcr(1, cr);
    std::vector<uint8_t> out(16, 0xAA);
    EXPECT_EQ(ycc_rgb_convert32(tables_.get(), ly.data(), lcb.data(), lcr.data(), out.data(), 2, 2, 0, 2, 2, 0), 2);
    return {out[0], out[1], out[2], out[3]};
  }
  unsigned Convert565(uint8_t y, uint8_t cb, uint8_t cr) {
    const std::vector<uint8_t> ly(4, y), lcb(1, cb), lcr(1, cr);
    std::vector<uint8_t> out(8, 0xAA);
    EXPECT_EQ(ycc_rgb_convert(tables_.get(), ly.data(), lcb.data(), lcr.data(), out.data(), 2, 2, 0, 2, 2, 0), 2);
    // The low byte comes first in memory: 0xC9E4 is stored as E4, C9.
    return out[0] | (out[1] << 8);
  }
  YccTables tables_;
};

TEST_F(YccTest, TablesMatchCentredForm) {
  const YccRgbTables* t = tables_.get();
  for (int i = 0; i < 256; ++i) {
    const int x = i - 128;
    // Adding 32768, one half in 16.16 fixed point, makes the shift round: for i = 255, 91881 * 127
    // + 32768 = 11701655, and >> 16 gives 178.
    EXPECT_EQ(t->crToR[i], (91881 * x + 32768) >> 16) << i;
    EXPECT_EQ(t->cbToB[i], (116130 * x + 32768) >> 16) << i;
    // Green is the sum of two entries, so both stay unshifted and the rounding half sits in cbToG
    // alone; in both tables it would count twice.
    EXPECT_EQ(t->crToG[i], -46802 * x) << i;
    EXPECT_EQ(t->cbToG[i], -22554 * x + 32768) << i;
  }
}

struct YccCase {
  const char* name;
  uint8_t y, cb, cr;
  uint8_t b, g, r;  // expected 32-bit pixel, in memory B, G, R, 0
  unsigned rgb565;
};

// Traced for mid_colour, where cb - 128 = -38 and cr - 128 = 72: blue is 100 - 67 = 33, green 100
// - 38 = 62, red 100 + 101 = 201. In 565 these become 4, 15 and 25, packed as 0xC9E4. In
// red_clamps, red would reach 255 + 178 = 433 without the limit.
const YccCase kYcc[] = {
    {"grey", 128, 128, 128, 128, 128, 128, 0x8410},
    {"black", 0, 128, 128, 0, 0, 0, 0x0000},
    {"white", 255, 128, 128, 255, 255, 255, 0xFFFF},
    {"red_clamps", 255, 128, 255, 255, 164, 255, 0xFD3F},
    {"blue_low_clamps_at_0", 0, 255, 128, 225, 0, 0, 0x001C},
    {"mid_colour", 100, 90, 200, 33, 62, 201, 0xC9E4},
};

class YccPixelTest : public YccTest, public ::testing::WithParamInterface<YccCase> {};

TEST_P(YccPixelTest, MatchesFormula) {
  const YccCase& c = GetParam();
  EXPECT_EQ(Convert32(c.y, c.cb, c.cr), (std::vector<uint8_t>{c.b, c.g, c.r, 0}));
  EXPECT_EQ(Convert565(c.y, c.cb, c.cr), c.rgb565);
}

INSTANTIATE_TEST_SUITE_P(Cases, YccPixelTest, ::testing::ValuesIn(kYcc),
                         [](const auto& i) { return std::string(i.param.name); });

// The written area is the smaller of source and target in both directions: 160x128 into 160x120
// gives 120 rows, 192x96 gives 96 rows of 160 pixels.
struct GeometryCase {
  const char* name;
  int stride, height, targetWidth, targetHeight;
  int rows, width;  // written
};

const GeometryCase kGeometry[] = {
    {"taller_source_cut", 160, 128, 160, 120, 120, 160},
    {"narrow_source_reads_border", 192, 96, 160, 120, 96, 160},
    {"odd_rows", 4, 3, 4, 3, 3, 4},
    {"target_narrower", 224, 120, 160, 120, 120, 160},
};

class GeometryTest : public YccTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(GeometryTest, WritesOnlyTheVisibleArea) {
  const GeometryCase& c = GetParam();
  std::vector<uint8_t> y(static_cast<size_t>(c.stride * c.height), 60);
  // An odd height still needs chroma for its last row: 3 luma rows take (3 + 1) / 2 = 2. The value
  // 128 is neutral, so the blue byte equals the luma.
  std::vector<uint8_t> chroma(static_cast<size_t>(c.stride / 2 * ((c.height + 1) / 2)), 128);
  // The first sample of a row carries the row number, which shows that the source advances by its
  // stride while the output is packed at the visible width.
  for (int row = 0; row < c.height; ++row) y[static_cast<size_t>(row * c.stride)] = static_cast<uint8_t>(row);
  const size_t written = static_cast<size_t>(c.rows * c.width * 4);
  std::vector<uint8_t> out(written + 64, 0xAA);
  EXPECT_EQ(ycc_rgb_convert32(tables_.get(), y.data(), chroma.data(), chroma.data(), out.data(), c.stride, c.height,
                              0, c.targetWidth, c.targetHeight, 0),
            c.rows);
  for (int row = 0; row < c.rows; ++row) {
    EXPECT_EQ(out[static_cast<size_t>(row * c.width * 4)], row) << "row " << row << " starts at its source row";
  }
  EXPECT_NE(out[written - 4], 0xAA);
  for (size_t i = written; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << "overrun at " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, GeometryTest, ::testing::ValuesIn(kGeometry),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(YccTest, RefusesUnsupportedArguments) {
  uint8_t p[8] = {};
  // Eight bytes are too few for a 2x2 picture of 32-bit pixels (16 bytes), so the refusal has to
  // come before anything is written.
  EXPECT_EQ(ycc_rgb_convert32(tables_.get(), p, p, p, p, 2, 2, 1, 2, 2, 0), -1);
  EXPECT_EQ(ycc_rgb_convert(tables_.get(), p, p, p, p, 2, 2, 0, 2, 2, 1), -1);
  EXPECT_EQ(ycc_rgb_convert(nullptr, p, p, p, p, 2, 2, 0, 2, 2, 0), -1);
  YccRgbTables none{};
  free_ycc_rgb_table(&none);
  free_ycc_rgb_table(nullptr);
}

// Here black is luma 16 and white 235, whereas the tables above map 0 and 255 to them, so the two
// conversions are not inverses of each other.
struct RgbCase {
  const char* name;
  uint8_t b, g, r;
  uint8_t y, cb, cr;
};

const RgbCase kRgb[] = {
    {"black", 0, 0, 0, 16, 128, 128},
    {"white", 255, 255, 255, 235, 128, 128},
    {"red", 0, 0, 255, 82, 90, 240},
    {"green", 0, 255, 0, 144, 54, 34},
    {"blue", 255, 0, 0, 41, 240, 110},
};

class RgbToYuvTest : public ::testing::TestWithParam<RgbCase> {};

TEST_P(RgbToYuvTest, MatchesFormula) {
  const RgbCase& c = GetParam();
  for (int bpp : {3, 4}) {
    std::vector<uint8_t> in(static_cast<size_t>(4 * bpp));
    for (int i = 0; i < 4; ++i) {
      in[static_cast<size_t>(i * bpp)] = c.b;
      in[static_cast<size_t>(i * bpp + 1)] = c.g;
      in[static_cast<size_t>(i * bpp + 2)] = c.r;
      // The fourth byte gets an odd value to show that it does not affect the result, which must
      // equal the 3-byte one.
      if (bpp == 4) in[static_cast<size_t>(i * bpp + 3)] = 0x77;
    }
    std::vector<uint8_t> out(6, 0);
    ASSERT_EQ(rgb2yuv(2, 2, in.data(), out.data(), bpp, 0), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{c.y, c.y, c.y, c.y, c.cb, c.cr})) << "bpp " << bpp;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RgbToYuvTest, ::testing::ValuesIn(kRgb),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RgbToYuvPadding, RepeatsLastRowsIntoPadding) {
  const int w = 160, h = 120, pad = 8;
  std::vector<uint8_t> in(static_cast<size_t>(w * h * 3));
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>((i * 13) ^ (i >> 7));
  std::vector<uint8_t> out(static_cast<size_t>(w * (h + pad) * 3 / 2) + 16, 0xAA);
  ASSERT_EQ(rgb2yuv(w, h, in.data(), out.data(), 3, pad), 1);
  auto yrow = [&](int r) { return std::vector<uint8_t>(out.begin() + r * w, out.begin() + (r + 1) * w); };
  const size_t cbAt = static_cast<size_t>(w * (h + pad));
  const size_t cw = w / 2;
  // Both chroma planes include padding rows, so cr starts at 20480 + 80 * 128 / 2 = 25600.
  const size_t crAt = cbAt + cw * (h + pad) / 2;
  auto crow = [&](size_t at, int r) {
    return std::vector<uint8_t>(out.begin() + static_cast<long>(at + cw * static_cast<size_t>(r)),
                                out.begin() + static_cast<long>(at + cw * static_cast<size_t>(r + 1)));
  };
  for (int r = h; r < h + pad; ++r) EXPECT_EQ(yrow(r), yrow(h - 1)) << r;
  for (int r = h / 2; r < (h + pad) / 2; ++r) {
    EXPECT_EQ(crow(cbAt, r), crow(cbAt, h / 2 - 1)) << r;
    EXPECT_EQ(crow(crAt, r), crow(crAt, h / 2 - 1)) << r;
  }
  // If the last two source rows gave equal luma, repeating the wrong one would go unnoticed above.
  EXPECT_NE(yrow(h - 1), yrow(h - 2));
  for (size_t i = out.size() - 16; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA);
}

}  // namespace
}  // namespace plova
