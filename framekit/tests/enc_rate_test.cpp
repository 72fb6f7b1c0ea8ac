// Rate control: the controller's rules on their own, and achieved rates of
// whole encodes against their targets.
#include <gtest/gtest.h>

#include <cmath>

#include "enc_test_util.h"
#include "encoder/ratecontrol.h"

namespace {

class EncGlobal : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(lumo_encoder_global_init(), 0); }
  void TearDown() override { lumo_encoder_global_delete(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EncGlobal);

TEST(EncRateControl, OffReturnsTheFixedQp) {
  xx_rc* rc = xx_rc_open(176, 144, 0, 15, 100000, 31);
  ASSERT_NE(rc, nullptr);
  for (int i = 0; i < 20; i++) EXPECT_EQ(xx_rc_process(rc, i % 5 ? 0 : 2, 5000 + 999 * i, 40000 * (i % 3)), 31);
  xx_rc_reconfig(rc, 0, 15, 100000, 40);
  EXPECT_EQ(xx_rc_process(rc, 0, 1000, 1000), 40);
  EXPECT_EQ(xx_rc_get(rc), 40);
  xx_rc_close(rc);
}

TEST(EncRateControl, TargetAndBudgetUseIntegerArithmetic) {
  xx_rc* rc = xx_rc_open(176, 144, 1, 15, 100001, 30);
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(rc->target, 98000);  // 100001 * 98 / 100, remainder dropped
  EXPECT_DOUBLE_EQ(rc->wanted_bits, 98000.0 / 15);
  EXPECT_NEAR(rc->cplxr_sum, 8.366600265340756 * std::sqrt(99.0), 1e-9);
  EXPECT_NEAR(rc->last_qscale, 0.85 * std::pow(2.0, 18.0 / 6), 1e-12);
  xx_rc_close(rc);
  // No overflow near the top of the range.
  rc = xx_rc_open(1280, 720, 1, 30, 2000000000, 30);
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(rc->target, 1960000000);
  xx_rc_close(rc);
}

TEST(EncRateControl, PFramesMoveOneStepWithinBoundsIFramesKeep) {
  // Start outside 24..45: used until the first P frame.
  for (int start : {10, 30, 51}) {
    xx_rc* rc = xx_rc_open(352, 288, 1, 25, 300000, start);
    ASSERT_NE(rc, nullptr);
    int qp = start;
    // Far too many bits, then far too few.
    for (int i = 0; i < 200; i++) {
      const int type = i % 30 == 0 ? 2 : 0;
      const int bits = i < 60 ? 200000 : 100;
      const int next = xx_rc_process(rc, type, 40000, bits);
      if (type == 2) {
        EXPECT_EQ(next, qp);
      } else {
        if (qp >= 24 && qp <= 45) {
          EXPECT_LE(std::abs(next - qp), 1) << "frame " << i;
        }
        EXPECT_GE(next, 24);
        EXPECT_LE(next, 45);
        if (i > 60) {
          EXPECT_LE(next, qp) << "frame " << i;
        }
      }
      if (i == 59) {
        EXPECT_EQ(next, 45);
      }
      qp = next;
    }
    EXPECT_LT(qp, 45);
    xx_rc_close(rc);
  }
}

TEST(EncRateControl, WindowKeptOrEmptiedOnReconfigure) {
  xx_rc* rc = xx_rc_open(176, 144, 1, 15, 100000, 30);
  ASSERT_NE(rc, nullptr);
  for (int i = 0; i < 5; i++) xx_rc_process(rc, 0, 3000, 7000);
  EXPECT_EQ(rc->win_frames, 5);
  EXPECT_EQ(rc->win_bits_p, 35000);
  xx_rc_reconfig(rc, 1, 15, 100001, 30);  // same 98 %
  EXPECT_EQ(rc->win_frames, 5);
  xx_rc_reconfig(rc, 1, 15, 100200, 30);  // 98 % differs
  EXPECT_EQ(rc->win_frames, 0);
  EXPECT_EQ(rc->win_bits_p, 0);
  xx_rc_close(rc);
}

TEST(EncRateControl, WindowHalvesAfterHalfAnHour) {
  xx_rc* rc = xx_rc_open(176, 144, 1, 15, 100000, 30);
  ASSERT_NE(rc, nullptr);
  rc->win_frames = 1800 * 15;
  rc->win_bits_p = 1000001;
  xx_rc_process(rc, 0, 3000, 6000);
  EXPECT_EQ(rc->win_frames, (1800 * 15 + 1) / 2);
  EXPECT_EQ(rc->win_bits_p, 1000001 / 2 + 6000);
  xx_rc_close(rc);
}

// Whole encodes hit their targets: two rates at two frame rates.
TEST(EncRateControl, AchievedRateLandsNearTheTarget) {
#if HANDSET_HOST_TESTS
  const int frames = 300;
#else
  const int frames = 90;  // emulated: fewer frames, same kinds of case
#endif
  const int w = 176, h = 144;
  const auto clip = fk_enc_test::synthetic_clip(w, h, 60, 2, 1, 10, 21);
  struct Row {
    int bitrate, fps;
  } rows[] = {{256000, 15}, {512000, 15}, {256000, 30}, {512000, 30}};
  for (const Row& r : rows) {
    lumo_encoder e{};
    e.width = w;
    e.height = h;
    e.rc_on = 1;
    e.bitrate = r.bitrate;
    e.qp = 32;
    e.fps = r.fps;
    e.keyint = 30;
    e.threads = 1;
    ASSERT_EQ(lumo_encoder_open(&e), 0);
    std::vector<uint8_t> out(1 << 18);
    int64_t bytes = 0;
    for (int f = 0; f < frames; f++) {
      // Play the clip forwards and backwards so motion never stops.
      const int k = (f / 60) % 2 ? 59 - f % 60 : f % 60;
      fk_enc_test::Nv21 in(clip[static_cast<size_t>(k)]);
      const int n = lumo_encoder_encode(&e, out.data(), static_cast<int>(out.size()), &in.pic);
      ASSERT_GT(n, 0);
      bytes += n;
    }
    lumo_encoder_close(&e);
    const double rate = 8.0 * static_cast<double>(bytes) * r.fps / frames;
    const double target = r.bitrate * 0.98;
    // Stated tolerance: within 25 % of 98 % of the bit rate.
    EXPECT_NEAR(rate / target, 1.0, 0.25) << r.bitrate << " b/s at " << r.fps << " fps: got " << rate;
  }
}

}  // namespace
