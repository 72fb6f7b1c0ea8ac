// The JV10 encoder class: I/P cadence, coded size and input checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "enc_internal.h"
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

// A 160x120 call codes 160x128: a caller's I420 picture of 160x128 goes in
// as it is, a 160x120 one gets its last rows repeated; the two are told
// apart by their length (30720 and 28800 bytes).
TEST(Jv10EncTest, BothLayoutsOfA160x120Picture) {
  // Rows 0..119 a ramp, rows 120..127 and their chroma rows a flat colour
  // that the padding of a 120-row picture would never produce.
  std::vector<uint8_t> tall(160 * 128 * 3 / 2);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 160; ++x) tall[static_cast<size_t>(y) * 160 + x] = static_cast<uint8_t>(y < 120 ? x + y : 16);
  uint8_t* cb = tall.data() + 160 * 128;
  uint8_t* cr = cb + 80 * 64;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 80; ++x) {
      cb[y * 80 + x] = static_cast<uint8_t>(y < 60 ? 60 + x : 200);
      cr[y * 80 + x] = static_cast<uint8_t>(y < 60 ? 190 - y : 40);
    }
  // The same picture content as a 120-row I420 picture.
  std::vector<uint8_t> shortPic(160 * 120 * 3 / 2);
  std::copy(tall.begin(), tall.begin() + 160 * 120, shortPic.begin());
  std::copy(cb, cb + 80 * 60, shortPic.begin() + 160 * 120);
  std::copy(cr, cr + 80 * 60, shortPic.begin() + 160 * 120 + 80 * 60);

  struct Case {
    const std::vector<uint8_t>* in;
    int lastRowLuma, lastRowCb, lastRowCr;  // what row 127 / chroma row 63 must hold
  };
  const Case cases[] = {{&tall, 16, 200, 40}, {&shortPic, 119 + 80, 60 + 40, 190 - 59}};
  for (const Case& c : cases) {
    const PlovaCodecInfo info = Info(160, 120, 1);
    CJV10Enc enc(&info);
    ASSERT_EQ(enc.Open(), 1);
    const_cast<_VEncParamV3Struct&>(enc.Params()).iRateControl = 0;
    const_cast<_VEncParamV3Struct&>(enc.Params()).cIQP = 12;
    uint8_t* out = nullptr;
    int len = 0;
    ASSERT_EQ(enc.EncodeFrame(c.in->data(), static_cast<int>(c.in->size()), &out, &len), 1);
    ASSERT_GT(len, 0);
    // At QP 12 the reconstruction is within a few levels of what went in.
    int stride = 0, cs = 0;
    const uint8_t* y = nameJV07Enc::LastReconPlane(enc.Handle(), 0, &stride);
    const uint8_t* u = nameJV07Enc::LastReconPlane(enc.Handle(), 1, &cs);
    const uint8_t* v = nameJV07Enc::LastReconPlane(enc.Handle(), 2, &cs);
    EXPECT_NEAR(y[127 * stride + 80], c.lastRowLuma, 4) << (c.in == &tall ? "160x128" : "160x120");
    EXPECT_NEAR(u[63 * cs + 40], c.lastRowCb, 4) << (c.in == &tall ? "160x128" : "160x120");
    EXPECT_NEAR(v[63 * cs + 40], c.lastRowCr, 4) << (c.in == &tall ? "160x128" : "160x120");
    EXPECT_NEAR(y[60 * stride + 80], 140, 4);
  }
}

// The key flag reports what the encoder coded: when it codes an I picture
// where the class asked for a P (here a restart of its rate control after a
// frame-rate change in the record, as a caller may make), the frame is a key
// frame.
TEST(Jv10EncTest, KeyFlagFollowsTheTypeCoded) {
  const PlovaCodecInfo info = Info(160, 120, 1);
  CJV10Enc enc(&info);
  ASSERT_EQ(enc.Open(), 1);
  uint8_t* out = nullptr;
  int len = 0;
  std::vector<bool> keys;
  for (int t = 0; t < 4; ++t) {
    if (t == 2) const_cast<_VEncParamV3Struct&>(enc.Params()).iFrameRate = 10;
    const std::vector<uint8_t> pic = Picture(160, 128, 1, t);
    ASSERT_EQ(enc.EncodeFrame(pic.data(), static_cast<int>(pic.size()), &out, &len), 1);
    ASSERT_GE(len, 5);
    keys.push_back(enc.LastIsKeyFrame() == 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), keys.back() ? kIStart : kPStart) << "frame " << t;
  }
  EXPECT_EQ(keys, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace plova
