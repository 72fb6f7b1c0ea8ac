// Rate control over a few hundred pictures: the achieved rate, the QP
// bounds, frame dropping, and the buffer arithmetic at the defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "enc_internal.h"
#include "encoder_support.h"
#include "jv10_encoder.h"

namespace {

using jv10test::EncoderHandle;

struct RateCase {
  const char* name;
  int w, h, frames;
  int bitRate;
  int minQp, maxQp;
  int intraPeriod;
  double tolerance;  // relative
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class EncoderRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(EncoderRate, AchievedRateStaysNearTheTarget) {
  const RateCase rc = GetParam();
  constexpr int kFps = 10;
  const int kFrames = rc.frames;
  const jv10test::Clip clip = jv10test::MakeClip("pan", rc.w, rc.h, 60);
  _VEncParamV3Struct p = jv10test::DefaultParams(rc.w, rc.h);
  p.iBitRate = rc.bitRate;
  p.iFrameRate = kFps;
  p.iIntraPeriod = rc.intraPeriod;
  p.iMinQP = rc.minQp;
  p.iMaxQP = rc.maxQp;
  p.iMaxSkipFrames = 2;
  EncoderHandle enc(&p);
  ASSERT_TRUE(enc.ok());
  auto* e = static_cast<nameJV07Enc::Encoder*>(enc.get());
  std::vector<uint8_t> out(100000);
  double bits = 0;
  int dropped = 0, coded = 0, run = 0, longestRun = 0;
  for (int i = 0; i < kFrames; ++i) {
    // The clip loops forward and back so the motion never stops.
    const int k = i % 118;
    std::vector<uint8_t> pic = clip.frames[static_cast<size_t>(k < 60 ? k : 118 - k)];
    int32_t res[kJV10EncResultSlots] = {};
    const int r = EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, i % rc.intraPeriod ? 1 : 0, 100000);
    if (r == kJV10EncDropped) {
      ++dropped;
      longestRun = std::max(longestRun, ++run);
      continue;
    }
    ASSERT_EQ(r, kJV10EncCoded);
    run = 0;
    ++coded;
    bits += res[1] * 8.0;
    for (int m = 0; m < e->mbW * e->mbH; ++m) {
      ASSERT_GE(e->mbQp[static_cast<size_t>(m)], rc.minQp) << "frame " << i;
      ASSERT_LE(e->mbQp[static_cast<size_t>(m)], rc.maxQp) << "frame " << i;
    }
  }
  const double rate = bits / (static_cast<double>(kFrames) / kFps);
  RecordProperty("rate", std::to_string(rate));
  RecordProperty("dropped", std::to_string(dropped));
  EXPECT_NEAR(rate / rc.bitRate, 1.0, rc.tolerance) << rate;
  EXPECT_LE(longestRun, 2);
}

const RateCase kRates[] = {
    {"rate_40k", 160, 128, 300, 40000, 12, 51, 30, 0.10},
    {"rate_120k", 160, 128, 300, 120000, 12, 51, 30, 0.10},
    {"rate_150k_key6_320", 320, 240, 150, 150000, 12, 51, 6, 0.10},
};
INSTANTIATE_TEST_SUITE_P(Targets, EncoderRate, ::testing::ValuesIn(kRates),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

// A target far below what the bounded QPs can reach: the QPs stay at the
// bound and the buffer makes the encoder drop pictures.
TEST(EncoderRateBounds, StarvedTargetDropsAndKeepsQpBounds) {
  // Pure noise, the same on every host: far more than the target carries.
  jv10test::Clip clip{160, 128, {}, false};
  std::mt19937 rng(5);
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> f(160 * 128 * 3 / 2);
    for (auto& v : f) v = static_cast<uint8_t>(rng());
    clip.frames.push_back(std::move(f));
  }
  _VEncParamV3Struct p = jv10test::DefaultParams(160, 128);
  p.iBitRate = 20000;
  p.iFrameRate = 10;
  p.iMinQP = 22;
  p.iMaxQP = 32;
  EncoderHandle enc(&p);
  ASSERT_TRUE(enc.ok());
  auto* e = static_cast<nameJV07Enc::Encoder*>(enc.get());
  std::vector<uint8_t> out(100000);
  int dropped = 0;
  bool lastDropped = false;
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> pic = clip.frames[static_cast<size_t>(i)];
    int32_t res[kJV10EncResultSlots] = {};
    const int r = EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, i % 6 ? 1 : 0, 100000);
    if (r == kJV10EncDropped) {
      ++dropped;
      EXPECT_FALSE(lastDropped) << "never two in a row with the default maximum of 1";
      lastDropped = true;
      continue;
    }
    ASSERT_EQ(r, 1);
    lastDropped = false;
    uint8_t qp = 0;
    EncCallMethodTypeV3(enc.get(), 2, &qp, nullptr);
    EXPECT_GE(qp, 22);
    EXPECT_LE(qp, 32);
    for (int m = 0; m < e->mbW * e->mbH; ++m) EXPECT_LE(e->mbQp[static_cast<size_t>(m)], 32);
  }
  EXPECT_GE(dropped, 3);
}

TEST(EncoderRateBuffer, DefaultsGiveTheDocumentedBuffer) {
  _VEncParamV3Struct p = jv10test::DefaultParams(128, 96);
  EncoderHandle enc(&p);
  ASSERT_TRUE(enc.ok());
  auto* e = static_cast<nameJV07Enc::Encoder*>(enc.get());
  nameJV07Enc::RcInitSeq(e);
  EXPECT_DOUBLE_EQ(e->rc.bufferSize, 30720.0);
  EXPECT_DOUBLE_EQ(e->rc.bufferFullness, 3840.0);
  EXPECT_DOUBLE_EQ(e->rc.bitRate / e->rc.frameRate, 6000.0);
  // A picture of 20000 bits from 3840 + 1000: above 0.6 x 30720 the next
  // picture is dropped, and only one with the default maximum.
  nameJV07Enc::RcInitGop(e);
  e->rc.bufferFullness += 1000;
  e->isP = false;
  nameJV07Enc::RcUpdatePict(e, 20000, 15000);
  EXPECT_DOUBLE_EQ(e->rc.bufferFullness, 3840.0 + 1000 + 14000);
  EXPECT_EQ(nameJV07Enc::RcFramesToSkip(e), 1);
  EXPECT_EQ(nameJV07Enc::RcFramesToSkip(e), 0);  // the drop drained the buffer
}

}  // namespace
