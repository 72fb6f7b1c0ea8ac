// The JV10 encoder class: I/P cadence, coded size and input checks.
#include <gtest/gtest.h>

#include <vector>

#include "jv10_enc.h"

namespace plova {
namespace {

PlovaCodecInfo Info(int w, int h, int fmt) {
  PlovaCodecInfo i;
  i.nWidth = static_cast<int16_t>(w);
  i.nHeight = static_cast<int16_t>(h);
  i.nInFmt = static_cast<int16_t>(fmt);
  i.nOutFmt = 4;
  i.nNetKbps = 384;
  i.nInFPS = 15;
  i.nMTUSize = 1000;
  return i;
}

std::vector<uint8_t> Picture(int w, int h, int fmt, int t) {
  std::vector<uint8_t> p(static_cast<size_t>(FrameBytes(fmt, w, h)));
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(t) * 3) ^ (i >> 9));
  return p;
}

const std::vector<uint8_t> kIStart = {0x00, 0x01, 0x00, 0x01, 0xC2};
const std::vector<uint8_t> kPStart = {0x00, 0x01, 0x00, 0x01, 0x86};

TEST(Jv10EncTest, IntraEverySixthFrameAt120RowsCodedAs128) {
  for (int fmt : {1, 3, 4}) {
    const PlovaCodecInfo info = Info(160, 120, fmt);
    CJV10Enc enc(&info);
    EXPECT_EQ(enc.Params().sHeight, 128);
    EXPECT_EQ(enc.Params().sAllocHeight, 128);
    EXPECT_EQ(enc.Params().iBitRate, 384000);
    ASSERT_EQ(enc.Open(), 1);
    // Key frames fall on every sixth coded frame; a dropped one does not count.
    std::vector<int> keys;
    int coded = 0;
    for (int t = 0; t < 16; ++t) {
      const std::vector<uint8_t> pic = Picture(160, 120, fmt, t);
      uint8_t* out = nullptr;
      int len = 0;
      ASSERT_EQ(enc.EncodeFrame(pic.data(), static_cast<int>(pic.size()), &out, &len), 1);
      if (len == 0) continue;  // dropped by the rate controller
      ASSERT_GE(len, 5);
      const std::vector<uint8_t> start(out, out + 5);
      EXPECT_EQ(start, enc.LastIsKeyFrame() ? kIStart : kPStart) << "frame " << t;
      if (enc.LastIsKeyFrame()) keys.push_back(coded);
      ++coded;
    }
    ASSERT_GE(coded, 7) << "format " << fmt;
    std::vector<int> expected;
    for (int k = 0; k < coded; k += 6) expected.push_back(k);
    EXPECT_EQ(keys, expected) << "format " << fmt;
    EXPECT_GT(enc.TotalBytes(), 0);
  }
}

TEST(Jv10EncTest, RefusesShortFramesAndClosedUse) {
  const PlovaCodecInfo info = Info(160, 120, 1);
  CJV10Enc enc(&info);
  const std::vector<uint8_t> pic = Picture(160, 120, 1, 0);
  uint8_t* out = nullptr;
  int len = 0;
  EXPECT_EQ(enc.EncodeFrame(pic.data(), static_cast<int>(pic.size()), &out, &len), 0) << "not open";
  ASSERT_EQ(enc.Open(), 1);
  EXPECT_EQ(enc.EncodeFrame(pic.data(), static_cast<int>(pic.size()) - 1, &out, &len), 0);
  EXPECT_EQ(enc.EncodeFrame(pic.data(), static_cast<int>(pic.size()), &out, &len), 1);
  EXPECT_GT(len, 0);
  enc.Close();
  EXPECT_EQ(enc.EncodeFrame(pic.data(), static_cast<int>(pic.size()), &out, &len), 0);
}

}  // namespace
}  // namespace plova
