// JV10 encoder class to decoder class: picture quality, size adaptation and
// the decoder's start on a key frame.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "colour_convert.h"
#include "jv10_codec.h"

namespace plova {
namespace {

// Sends generated I420 pictures through the encoder, keeps the coded bytes with their key flags,
// and feeds them to a decoder. One test compares decoded 32-bit pictures with the same source put
// through the colour conversion alone, so the measured error is what coding adds. The other picks
// frames out of sequence to see when decoding may begin. In both, the decoder gets its size and is
// opened before the first frame.
constexpr int kW = 160;
constexpr int kH = 120;

PlovaCodecInfo Info(int fmt) {
  PlovaCodecInfo i;
  i.nWidth = kW;
  i.nHeight = kH;
  i.nInFmt = static_cast<int16_t>(fmt);
  i.nOutFmt = 4;
  i.nNetKbps = 384;
  i.nInFPS = 15;
  i.nMTUSize = 1000;
  return i;
}

// A smooth moving picture, I420.
std::vector<uint8_t> Frame(int t) {
  std::vector<uint8_t> f(kW * kH * 3 / 2);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // The bright block is 39x39 samples and moves 3 to the right per frame, from x = 21..59 at t
      // = 0 to 42..80 at t = 7. The chroma planes do not depend on t.
      const bool block = x > 20 + t * 3 && x < 60 + t * 3 && y > 30 && y < 70;
      f[static_cast<size_t>(y * kW + x)] = static_cast<uint8_t>(block ? 220 : 40 + (x + y) / 2);
    }
  }
  for (int i = 0; i < kW * kH / 4; ++i) {
    f[static_cast<size_t>(kW * kH + i)] = static_cast<uint8_t>(100 + (i % kW) / 8);
    f[static_cast<size_t>(kW * kH * 5 / 4 + i)] = static_cast<uint8_t>(150 - (i / kW) / 2);
  }
  return f;
}

// The same picture through the output conversion alone.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& f, const YccTables& t) {
  std::vector<uint8_t> out(kW * kH * 4);
  ycc_rgb_convert32(t.get(), f.data(), f.data() + kW * kH, f.data() + kW * kH * 5 / 4, out.data(), kW, kH, 0, kW,
                    kH, 0);
  return out;
}

// Averages the squared error over blue, green and red and leaves out the fourth byte. Identical
// pictures would divide by zero, so they return 99. The 30 dB floor used below allows a mean
// square error of about 65, or 8 levels.
double Psnr(const std::vector<uint8_t>& a, const uint8_t* b) {
  double se = 0;
  for (int i = 0; i < kW * kH; ++i) {
    for (int c = 0; c < 3; ++c) {
      const double d = a[static_cast<size_t>(i * 4 + c)] - b[i * 4 + c];
      se += d * d;
    }
  }
  const double mse = se / (kW * kH * 3.0);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct Coded {
  std::vector<uint8_t> bytes;
  bool key;
};

// The bytes are copied because enc ends with this function. A dropped frame stays as an empty
// entry, so an index in the result is still the time t.
std::vector<Coded> Encode(int frames) {
  const PlovaCodecInfo info = Info(1);
  CJV10Enc enc(&info);
  EXPECT_EQ(enc.Open(), 1);
  std::vector<Coded> out;
  for (int t = 0; t < frames; ++t) {
    const std::vector<uint8_t> f = Frame(t);
    uint8_t* p = nullptr;
    int n = 0;
    EXPECT_EQ(enc.EncodeFrame(f.data(), static_cast<int>(f.size()), &p, &n), 1);
    out.push_back({std::vector<uint8_t>(p, p + n), enc.LastIsKeyFrame() == 1});
  }
  return out;
}

TEST(Jv10CodecTest, RoundTripAbovePsnrFloorAt160x120) {
  YccTables tables;
  ASSERT_TRUE(tables.Build());
  const std::vector<Coded> stream = Encode(8);
  for (int outFmt : {4, 3}) {
    CJV10Dec dec(outFmt);
    dec.SetWidthAndHeight(kW, kH);
    ASSERT_EQ(dec.Open(), 1);
    std::vector<uint8_t> out(kW * kH * 4 + 64, 0xAA);
    const size_t written = static_cast<size_t>(kW * kH * (outFmt == 4 ? 4 : 2));
    for (size_t t = 0; t < stream.size(); ++t) {
      if (stream[t].bytes.empty()) continue;
      // Zero padding behind the frame, as the last packet carries it.
      std::vector<uint8_t> data = stream[t].bytes;
      data.resize(data.size() + 40, 0);
      ASSERT_EQ(dec.DecodeFrame(static_cast<int>(data.size()), data.data(), out.data()), 1) << t;
      if (outFmt == 4) {
        EXPECT_GT(Psnr(Reference(Frame(static_cast<int>(t)), tables), out.data()), 30.0) << "frame " << t;
      }
      // The encoder codes 128 rows for this 120-row picture; writing the 8 extra rows out would
      // overwrite these bytes.
      for (size_t i = written; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << "beyond the 160x120 picture";
    }
    // Empty frames are skipped above, yet this count fails if even one of the eight was dropped.
    EXPECT_EQ(dec.DecodedFrames(), 8);
  }
}

TEST(Jv10CodecTest, DecoderStartsOnKeyFrameAndIsCreatedOnce) {
  const std::vector<Coded> stream = Encode(8);
  // The steps below rely on key frames at 0 and 6, which holds while no frame is dropped.
  ASSERT_TRUE(stream[0].key);
  ASSERT_FALSE(stream[1].key);
  ASSERT_TRUE(stream[6].key);
  CJV10Dec dec(4);
  dec.SetWidthAndHeight(kW, kH);
  ASSERT_EQ(dec.Open(), 1);
  std::vector<uint8_t> out(kW * kH * 4);
  EXPECT_EQ(dec.DecodeFrame(static_cast<int>(stream[1].bytes.size()), stream[1].bytes.data(), out.data()), 0)
      << "a P frame first";
  // A key frame cut short: the parameter set creates the decoder, the slice fails.
  const std::vector<uint8_t> cut(stream[0].bytes.begin(), stream[0].bytes.begin() + 24);
  EXPECT_EQ(dec.DecodeFrame(static_cast<int>(cut.size()), cut.data(), out.data()), 0);
  EXPECT_EQ(dec.DecodeFrame(static_cast<int>(stream[6].bytes.size()), stream[6].bytes.data(), out.data()), 1);
  EXPECT_EQ(dec.DecodeFrame(static_cast<int>(stream[7].bytes.size()), stream[7].bytes.data(), out.data()), 1);
  dec.Close();
  // Frame 6 decoded above, so the 0 here comes from the closed decoder and not from the data.
  EXPECT_EQ(dec.DecodeFrame(static_cast<int>(stream[6].bytes.size()), stream[6].bytes.data(), out.data()), 0);
}

}  // namespace
}  // namespace plova
