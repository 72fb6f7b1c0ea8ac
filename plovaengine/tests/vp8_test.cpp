// VP8 classes: a round trip through libvpx.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vp8_codec.h"

namespace plova {
namespace {

// The first channel holds bars 16 pixels wide that move 4 pixels per step, so after four steps the
// pixel at x = 0 changes from 40 to 220. The other two channels are smooth vertical and horizontal
// ramps.
std::vector<uint8_t> MovingBars(int w, int h, int t) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[static_cast<size_t>((y * w + x) * 3)];
      p[0] = static_cast<uint8_t>(((x + t * 4) / 16) % 2 ? 220 : 40);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = static_cast<uint8_t>(x * 255 / w);
    }
  }
  return rgb;
}

// Compares bytes at the same position within a pixel, so both pictures need the same channel
// order; the fourth byte of the 32-bit picture is ignored. Identical pictures give 99, which
// avoids dividing by zero.
double Psnr32(const std::vector<uint8_t>& rgb, const std::vector<uint8_t>& bgr0, int pixels) {
  double se = 0;
  for (int i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      const double d = rgb[static_cast<size_t>(i * 3 + c)] - bgr0[static_cast<size_t>(i * 4 + c)];
      se += d * d;
    }
  }
  const double mse = se / (pixels * 3.0);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(Vp8Test, RoundTripWithKeyFlagsFromLibvpx) {
  const int w = 160, h = 120;
  PlovaCodecInfo info;
  info.nWidth = w;
  info.nHeight = h;
  info.nInFmt = 3;
  info.nOutFmt = 4;
  info.nNetKbps = 400;
  vp8Enc enc(&info);
  vp8Dec dec(4);
  dec.SetWidthAndHeight(w, h);
  ASSERT_EQ(enc.Open(), 1);
  ASSERT_EQ(dec.Open(), 1);
  // The 64 bytes behind the picture are guards: the loop after decoding checks that they still
  // hold 0xAA.
  std::vector<uint8_t> out(static_cast<size_t>(w * h * 4) + 64, 0xAA);
  std::vector<int> keys;
  double worst = 99;
  for (int t = 0; t < 20; ++t) {
    const std::vector<uint8_t> rgb = MovingBars(w, h, t);
    uint8_t* coded = nullptr;
    int codedLength = 0;
    ASSERT_EQ(enc.EncodeFrame(rgb.data(), static_cast<int>(rgb.size()), &coded, &codedLength), 1) << t;
    ASSERT_GT(codedLength, 0);
    if (enc.LastIsKeyFrame()) keys.push_back(t);
    // A key frame starts with a clear bit 0 of its first byte in the VP8 bitstream.
    EXPECT_EQ((coded[0] & 1) == 0, enc.LastIsKeyFrame() == 1) << t;
    ASSERT_EQ(dec.DecodeFrame(codedLength, coded, out.data()), 1) << t;
    worst = std::min(worst, Psnr32(rgb, out, w * h));
  }
  EXPECT_EQ(keys, (std::vector<int>{0, 15}));
  // 25 dB is a mean squared error of about 206, or roughly 14 levels per channel, and the worst of
  // the 20 frames must beat it.
  EXPECT_GT(worst, 25.0);
  for (size_t i = static_cast<size_t>(w * h * 4); i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA);

  uint8_t* coded = nullptr;
  int codedLength = 0;
  const std::vector<uint8_t> small(100, 0);
  EXPECT_EQ(enc.EncodeFrame(small.data(), 100, &coded, &codedLength), 0) << "frame shorter than a picture";
  EXPECT_EQ(dec.DecodeFrame(3, small.data(), out.data()), 0) << "not a VP8 frame";
  enc.Close();
  // The picture has the full size here, so the refusal comes from the closed encoder and not from
  // the length check.
  EXPECT_EQ(enc.EncodeFrame(MovingBars(w, h, 0).data(), w * h * 3, &coded, &codedLength), 0);
}

TEST(Vp8Test, OpenRefusesBadSettings) {
  PlovaCodecInfo info;
  info.nWidth = 160;
  info.nHeight = 120;
  info.nInFmt = 0;
  vp8Enc enc(&info);
  EXPECT_EQ(enc.Open(), 0);
  vp8Dec dec(0);
  EXPECT_EQ(dec.Open(), 0);
}

}  // namespace
}  // namespace plova
