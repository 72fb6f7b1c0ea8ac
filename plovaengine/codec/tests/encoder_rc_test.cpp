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
  nameJV07Enc::rc_init_seq(e);
  EXPECT_DOUBLE_EQ(e->rc.bufferSize, 30720.0);
  EXPECT_DOUBLE_EQ(e->rc.bufferFullness, 3840.0);
  EXPECT_DOUBLE_EQ(e->rc.bitRate / e->rc.frameRate, 6000.0);
  // A picture of 20000 bits from 3840 + 1000: above 0.6 x 30720 the next
  // picture is dropped, and only one with the default maximum.
  nameJV07Enc::rc_init_GOP(e);
  e->rc.bufferFullness += 1000;
  e->isP = false;
  nameJV07Enc::RcEndPicture(e, 20000, 15000);
  EXPECT_DOUBLE_EQ(e->rc.bufferFullness, 3840.0 + 1000 + 14000);
  EXPECT_DOUBLE_EQ(e->rc.initialDelayOffset, 0.8 * 30720);
  EXPECT_EQ(nameJV07Enc::skipTheseFrames(e), 1);
  EXPECT_EQ(nameJV07Enc::skipTheseFrames(e), 0);  // the drop drained the buffer
}

// Dropping takes pictures' budgets off until the fullness is at most 0.6 x
// the buffer, and drops as many of them as the maximum allows.
struct SkipCase {
  double fullness;  // before, in pictures of 6000 bits above 0.6 x 30720
  int maxDrop;
  int dropped;
  double after;     // likewise
};
const SkipCase kSkips[] = {
    {0.0, 1, 0, 0.0}, {0.5, 1, 1, -0.5}, {3.5, 1, 1, -0.5}, {3.5, 2, 2, -0.5},
    {3.5, 9, 4, -0.5}, {3.5, 0, 0, 3.5},
};
class EncoderRateSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(EncoderRateSkip, SubtractsToTheSkipLevelAndDropsAtMostTheMaximum) {
  const SkipCase& c = GetParam();
  _VEncParamV3Struct p = jv10test::DefaultParams(128, 96);
  p.iMaxSkipFrames = c.maxDrop;
  EncoderHandle enc(&p);
  ASSERT_TRUE(enc.ok());
  auto* e = static_cast<nameJV07Enc::Encoder*>(enc.get());
  nameJV07Enc::rc_init_seq(e);
  nameJV07Enc::rc_init_GOP(e);
  const double level = 0.6 * 30720;
  e->rc.bufferFullness = level + c.fullness * 6000;
  EXPECT_EQ(nameJV07Enc::skipTheseFrames(e), c.dropped);
  EXPECT_NEAR(e->rc.bufferFullness, level + c.after * 6000, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncoderRateSkip, ::testing::ValuesIn(kSkips));

// A P picture's target bits stay within the virtual buffer: at most the
// share 0.9 of what would fill it to the initial delay offset, and never so
// few that it would run empty.
TEST(EncoderRateTarget, TargetKeepsTheBufferWithinItsBounds) {
  _VEncParamV3Struct p = jv10test::DefaultParams(128, 96);
  EncoderHandle enc(&p);
  ASSERT_TRUE(enc.ok());
  auto* e = static_cast<nameJV07Enc::Encoder*>(enc.get());
  nameJV07Enc::rc_init_seq(e);
  nameJV07Enc::rc_init_GOP(e);
  e->isP = true;
  const double perPic = 6000, offset = 0.8 * 30720;
  // Nearly full: the target is cut to the upper bound.
  e->rc.bufferFullness = offset - 1000;
  e->rc.remainingBits = 1e6;
  nameJV07Enc::rc_init_pict(e);
  EXPECT_NEAR(e->rc.picTargetBits, 0.9 * (1000 + perPic), 1e-6);
  // Empty: at least one picture's budget so the buffer does not run dry.
  e->rc.bufferFullness = 0;
  e->rc.remainingBits = 0;
  nameJV07Enc::rc_init_pict(e);
  EXPECT_GE(e->rc.picTargetBits, perPic);
}

// Each P picture starts from the model saved after the last whole picture,
// not from the refits its predecessor made after its basic units.
TEST(EncoderRateModel, PictureStartsFromTheSavedModel) {
  const jv10test::Clip clip = jv10test::MakeClip("pan", 128, 96, 4);
  _VEncParamV3Struct p = jv10test::DefaultParams(128, 96);
  p.iBitRate = 200000;
  p.iFrameRate = 10;
  p.iMaxSkipFrames = 0;
  EncoderHandle enc(&p);
  ASSERT_TRUE(enc.ok());
  auto* e = static_cast<nameJV07Enc::Encoder*>(enc.get());
  std::vector<uint8_t> out(100000);
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> pic = clip.frames[static_cast<size_t>(i)];
    int32_t res[kJV10EncResultSlots] = {};
    ASSERT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, i ? 1 : 0, 100000), 1);
  }
  // After a P picture the saved copies equal the model.
  EXPECT_DOUBLE_EQ(e->rc.pX1, e->rc.x1);
  EXPECT_DOUBLE_EQ(e->rc.pC1, e->rc.c1);
  const double x1 = e->rc.pX1, x2 = e->rc.pX2, c1 = e->rc.pC1, c2 = e->rc.pC2;
  e->rc.x1 = 1e9;
  e->rc.x2 = 5;
  e->rc.c1 = 7;
  e->rc.c2 = 3;
  e->isP = true;
  nameJV07Enc::rc_init_pict(e);
  EXPECT_DOUBLE_EQ(e->rc.x1, x1);
  EXPECT_DOUBLE_EQ(e->rc.x2, x2);
  EXPECT_DOUBLE_EQ(e->rc.c1, c1);
  EXPECT_DOUBLE_EQ(e->rc.c2, c2);
}

}  // namespace
