// The encoder's exported helpers that its own MB loop does not call: the
// second rate controller and its 2x2 solver, the early P_Skip test with the
// decimation score, and the corner-vector MB store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "enc_test_util.h"
#include "deblock/deblock.h"
#include "encoder/cavlc_tables.h"
#include "encoder/enc_internal.h"
#include "encoder/me_search.h"
#include "encoder/ratecontrol1.h"
#include "kernels/kernels.h"

namespace {

using framekit::blk_x;
using framekit::blk_y;
using framekit::enc::MbState;
using framekit::enc::Mv;
using framekit::enc::Slice;
using Ctx = lumo_enc_context;

class EncGlobal : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(lumo_encoder_global_init(), 0); }
  void TearDown() override { lumo_encoder_global_delete(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EncGlobal);

// ---- cal_dualistic_formula -------------------------------------------------

struct System {
  const char* name;
  double a, b, v, u, w, s;
  bool solvable;
  double x, y;
};

TEST(EncDualistic, SolvesOrRefusesEachSystem) {
  const System kCases[] = {
      // 1*2 + 1*(-3) + 1 = 0, 2*2 - 1*(-3) - 7 = 0
      {"integers", 1, 1, 1, 2, -1, -7, true, 2, -3},
      // 3*0.1 + 0.5*10 - 5.3 = 0, -0.1 + 2*10 - 19.9 = 0
      {"fractions", 3, 0.5, -5.3, -1, 2, -19.9, true, 0.1, 10},
      {"negative coefficients", -1, 2, 4, 3, -1, -7, true, 2, -1},
      {"small but above the limits", 2e-5, 1, -1, 1, 1, -2, true, 1.00002, 0.99998},
      {"a below the limit", 5e-6, 1, 1, 1, 1, 1, false, 0, 0},
      {"u below the limit", 1, 1, 1, -5e-6, 1, 1, false, 0, 0},
      {"b below the limit", 1, 0, 1, 1, 1, 1, false, 0, 0},
      {"w below the limit", 1, 1, 1, 1, 9e-6, 1, false, 0, 0},
      {"parallel lines", 1, 2, 3, 2, 4, 5, false, 0, 0},
      {"nearly parallel", 1, 1, 1, 1, 1.000005, 2, false, 0, 0},
  };
  for (const System& k : kCases) {
    SCOPED_TRACE(k.name);
    double x = 77, y = 88;
    const double r = cal_dualistic_formula(k.a, k.b, k.v, k.u, k.w, k.s, &x, &y);
    if (k.solvable) {
      EXPECT_NEAR(x, k.x, 1e-9);
      EXPECT_NEAR(y, k.y, 1e-9);
      EXPECT_EQ(r, x);
      EXPECT_NEAR(k.a * x + k.b * y + k.v, 0, 1e-9);
      EXPECT_NEAR(k.u * x + k.w * y + k.s, 0, 1e-9);
    } else {
      EXPECT_EQ(r, 1.0);
      EXPECT_EQ(x, 77);  // left as they were
      EXPECT_EQ(y, 88);
    }
  }
}

// ---- quantiser steps ---------------------------------------------------------

TEST(EncRc1Steps, StepOfQpAndBack) {
  const struct {
    double qp, step;
  } kSteps[] = {{0, 0.625}, {1, 0.6875}, {4, 1.0}, {5, 1.125}, {6, 1.25}, {26, 13},
                {30, 20}, {51, 224}, {-3, 0.625}, {60, 224},
                {26.3, 13 * 1.0118 * 1.0118 * 1.0118}, {26.95, 13 * std::pow(1.0118, 9)}};
  for (const auto& k : kSteps) EXPECT_NEAR(xx_rc1_qstep(k.qp), k.step, 1e-9) << k.qp;
  // Every exact step maps back to its QP.
  for (int q = 0; q <= 51; q++) EXPECT_EQ(xx_rc1_qp_of_step(xx_rc1_qstep(q)), q) << q;
  const struct {
    double step;
    int qp;
  } kBack[] = {{13 * 1.05, 26}, {13 * 1.07, 27}, {0.625 * 1.059, 0}, {0.625 * 1.061, 1},
               {1.2, 6},  // past 1.125 by more than 6 %: the next octave's first step
               {0.3, 0}, {0, 0}, {-4, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
               {1e9, 51}, {std::numeric_limits<double>::infinity(), 51}};
  for (const auto& k : kBack) EXPECT_EQ(xx_rc1_qp_of_step(k.step), k.qp) << k.step;
}

// ---- xx_rc1 --------------------------------------------------------------------

constexpr int kFps = 10;
constexpr int kRate = 450000;  // 45000 bits per frame
constexpr double kFrameBits = 45000;

struct Rc1 {
  xx_rc1* rc;
  Rc1() : rc(xx_rc1_open(352, 288, 1, kFps, kRate, 30)) {}
  ~Rc1() { xx_rc1_close(rc); }
  // Reports a frame whose size follows bits = header + C * (x1 / step + x2).
  void frame(int type, int qp, double x1, double x2, int cplx = 1000000, int header = 0) {
    const double bits = header + cplx * (x1 / xx_rc1_qstep(qp) + x2);
    ASSERT_EQ(xx_rc1_set(rc, type, qp, cplx, static_cast<int>(std::lround(bits)), header), 0);
  }
  // Complexity at which `bits_left` bits per frame need exactly step(qp).
  static int cplx_for(double bits_left, int qp, double x1, double x2) {
    return static_cast<int>(std::lround(bits_left / (x1 / xx_rc1_qstep(qp) + x2)));
  }
};

TEST(EncRc1, OpenRefusesBadParameters) {
  const struct {
    int w, h, rc_on, fps, rate, qp;
    bool ok;
  } kCases[] = {{352, 288, 1, 15, 100000, 30, true},  {352, 288, 0, 0, 0, 30, true},
                {352, 288, 1, 0, 100000, 30, false},  {352, 288, 1, 15, 0, 30, false},
                {352, 288, 1, 15, 100000, 52, false}, {352, 288, 0, 15, 100000, -1, false},
                {8, 288, 1, 15, 100000, 30, false}};
  for (const auto& k : kCases) {
    xx_rc1* rc = xx_rc1_open(k.w, k.h, k.rc_on, k.fps, k.rate, k.qp);
    EXPECT_EQ(rc != nullptr, k.ok) << k.w << " " << k.fps << " " << k.rate << " " << k.qp;
    xx_rc1_close(rc);
  }
}

TEST(EncRc1, OffAnswersTheFixedQp) {
  xx_rc1* rc = xx_rc1_open(176, 144, 0, 0, 0, 7);
  ASSERT_NE(rc, nullptr);
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(xx_rc1_process(rc, i % 4 ? 0 : 2, 1000 * i, 500), 7);
    xx_rc1_set(rc, i % 4 ? 0 : 2, 7, 1000 * i + 1, 30000 * (i % 3), 100);
  }
  ASSERT_EQ(xx_rc1_reconfig(rc, 0, 0, 0, 44), 0);
  EXPECT_EQ(xx_rc1_process(rc, 0, 1000, 0), 44);
  xx_rc1_close(rc);
}

TEST(EncRc1, BeforeAnyFrameTheStartQpIsUsed) {
  Rc1 r;
  ASSERT_NE(r.rc, nullptr);
  EXPECT_EQ(xx_rc1_process(r.rc, 2, 123456, 0), XX_RC1_QP_START);
  EXPECT_EQ(xx_rc1_process(r.rc, 0, 123456, 100), XX_RC1_QP_START);
}

TEST(EncRc1, PFramesFollowTheFittedModelWithinTwoSteps) {
  Rc1 r;
  ASSERT_NE(r.rc, nullptr);
  const double x1 = 0.5, x2 = 0.02;
  for (int qp : {28, 29, 31, 32, 33, 34, 30, 30}) r.frame(0, qp, x1, x2, 1000000, 400);
  EXPECT_NEAR(r.rc->p_model.x1, x1, 0.005);
  EXPECT_NEAR(r.rc->p_model.x2, x2, 0.0005);
  const int header = 400;
  const double left = r.rc->p_target - header;
  const struct {
    int wanted, answer;
  } kCases[] = {{31, 31}, {32, 32}, {29, 29}, {28, 28}, {36, 32}, {45, 32}, {24, 28}, {12, 28}};
  for (const auto& k : kCases)
    EXPECT_EQ(xx_rc1_process(r.rc, 0, Rc1::cplx_for(left, k.wanted, x1, x2), header), k.answer)
        << "wanted " << k.wanted;
  // No bits left after the headers: two steps up, whatever the model says.
  const int above = static_cast<int>(std::ceil(r.rc->p_target));
  const int below = static_cast<int>(std::floor(r.rc->p_target)) - 1;
  EXPECT_EQ(xx_rc1_process(r.rc, 0, 1, above + 1000), 32);
  EXPECT_EQ(xx_rc1_process(r.rc, 0, 1, above), 32);
  EXPECT_EQ(xx_rc1_process(r.rc, 0, 1, below), 28);  // a bit left for one unit of complexity
}

TEST(EncRc1, IFramesFollowTheirOwnModelWithoutTheStepLimit) {
  Rc1 r;
  ASSERT_NE(r.rc, nullptr);
  const double x1 = 2.0, x2 = 0.05;
  for (int qp : {20, 24, 28, 32}) r.frame(2, qp, x1, x2);
  // P frames at another model do not disturb the I model.
  for (int qp : {30, 31, 32}) r.frame(0, qp, 0.1, 0.001);
  EXPECT_NEAR(r.rc->i_model.x1, x1, 0.01);
  EXPECT_NEAR(r.rc->i_model.x2, x2, 0.001);
  ASSERT_EQ(r.rc->last_qp, 32);
  const double t = r.rc->i_target;
  for (int wanted : {40, 14, 26, 33})
    EXPECT_EQ(xx_rc1_process(r.rc, 2, Rc1::cplx_for(t, wanted, x1, x2), 0), wanted);
  // Beyond 10..51 either way.
  EXPECT_EQ(xx_rc1_process(r.rc, 2, static_cast<int>(2 * t / x2), 0), 51);
  EXPECT_EQ(xx_rc1_process(r.rc, 2, 1, 0), 10);
  // Header bits do not enter the I answer.
  EXPECT_EQ(xx_rc1_process(r.rc, 2, Rc1::cplx_for(t, 40, x1, x2), 10 * static_cast<int>(t)), 40);
}

TEST(EncRc1, AnswersStayInsideTenToFiftyOne) {
  {
    Rc1 r;
    for (int i = 0; i < 8; i++) r.frame(0, 11, 0.5, 0.0);
    EXPECT_EQ(xx_rc1_process(r.rc, 0, 1, 0), 10);  // wants QP 0, 11 - 2 = 9
  }
  {
    Rc1 r;
    for (int i = 0; i < 8; i++) r.frame(0, 50, 0.5, 0.0);
    EXPECT_EQ(xx_rc1_process(r.rc, 0, 1000, 10 * kRate), 51);     // 50 + 2
    EXPECT_EQ(xx_rc1_process(r.rc, 0, 2000000000, 0), 51);       // wants more than 51
  }
}

TEST(EncRc1, ModelWindowsHoldFourIAndEightPFrames) {
  Rc1 r;
  // Eight P frames of model A, then eight of model B: only B is left.
  for (int i = 0; i < 8; i++) r.frame(0, 26 + i, 3.0, 0.001);
  for (int i = 0; i < 7; i++) r.frame(0, 26 + i, 0.3, 0.03);
  EXPECT_GT(std::fabs(r.rc->p_model.x1 - 0.3), 0.01);  // one A frame still in
  r.frame(0, 33, 0.3, 0.03);
  EXPECT_NEAR(r.rc->p_model.x1, 0.3, 0.003);
  EXPECT_NEAR(r.rc->p_model.x2, 0.03, 0.0003);
  EXPECT_EQ(r.rc->p_model.n, 8);
  for (int i = 0; i < 4; i++) r.frame(2, 20 + 3 * i, 3.0, 0.1);
  for (int i = 0; i < 3; i++) r.frame(2, 20 + 3 * i, 1.0, 0.02);
  EXPECT_GT(std::fabs(r.rc->i_model.x1 - 1.0), 0.01);
  r.frame(2, 29, 1.0, 0.02);
  EXPECT_NEAR(r.rc->i_model.x1, 1.0, 0.01);
  EXPECT_NEAR(r.rc->i_model.x2, 0.02, 0.0005);
  EXPECT_EQ(r.rc->i_model.n, 4);
}

TEST(EncRc1, SingularOrRisingDataFallsBackToTheFirstOrderModel) {
  {
    Rc1 r;  // one QP only: the 2x2 system is singular
    const int bits[] = {40000, 50000, 45000};
    for (int b : bits) ASSERT_EQ(xx_rc1_set(r.rc, 0, 30, 1000000, b, 0), 0);
    EXPECT_EQ(r.rc->p_model.x2, 0);
    EXPECT_NEAR(r.rc->p_model.x1, 0.045 * 20, 1e-9);  // mean bits / C, times step(30) = 20
    // Exactly the budget at step 20 again.
    const int c = static_cast<int>(std::lround((r.rc->p_target - 0) / (0.9 / 20)));
    EXPECT_EQ(xx_rc1_process(r.rc, 0, c, 0), 30);
  }
  {
    Rc1 r;  // more bits at larger steps: no usable fit
    ASSERT_EQ(xx_rc1_set(r.rc, 0, 24, 1000000, 30000, 0), 0);
    ASSERT_EQ(xx_rc1_set(r.rc, 0, 36, 1000000, 60000, 0), 0);
    EXPECT_EQ(r.rc->p_model.x2, 0);
    EXPECT_NEAR(r.rc->p_model.x1, (0.03 * 10 + 0.06 * 40) / 2, 1e-9);
  }
  {
    Rc1 r;  // no complexity: counted as one unit, never a division by zero
    ASSERT_EQ(xx_rc1_set(r.rc, 0, 30, 0, 100, 0), 0);
    EXPECT_TRUE(std::isfinite(r.rc->p_model.x1));
    EXPECT_EQ(xx_rc1_process(r.rc, 0, 0, 0), 28);
  }
}

TEST(EncRc1, TargetsTrackTheOvershootWithinTheirRanges) {
  Rc1 r;
  EXPECT_DOUBLE_EQ(r.rc->frame_bits, kFrameBits);
  EXPECT_DOUBLE_EQ(r.rc->p_target, kFrameBits);
  EXPECT_DOUBLE_EQ(r.rc->i_target, 2 * kFrameBits);
  // One frame of twice the budget: 45000 over, paid back over 10 frames.
  ASSERT_EQ(xx_rc1_set(r.rc, 0, 30, 100000, 90000, 0), 0);
  EXPECT_DOUBLE_EQ(r.rc->p_target, kFrameBits - 4500);
  EXPECT_DOUBLE_EQ(r.rc->i_target, 2 * kFrameBits - 4500);
  // Far too many bits: both targets at their floors.
  for (int i = 0; i < 100; i++) ASSERT_EQ(xx_rc1_set(r.rc, 2, 30, 100000, 10 * kRate, 0), 0);
  EXPECT_DOUBLE_EQ(r.rc->p_target, 0.3 * kFrameBits);
  EXPECT_DOUBLE_EQ(r.rc->i_target, 1.25 * kFrameBits);
  // At most one second of overshoot is remembered: ten empty frames settle it.
  for (int i = 0; i < 10; i++) ASSERT_EQ(xx_rc1_set(r.rc, 0, 30, 100000, 0, 0), 0);
  EXPECT_NEAR(r.rc->p_target, kFrameBits, 1e-6);
  // Far too few: both at their ceilings.
  for (int i = 0; i < 100; i++) ASSERT_EQ(xx_rc1_set(r.rc, 0, 30, 100000, 0, 0), 0);
  EXPECT_DOUBLE_EQ(r.rc->p_target, 1.2 * kFrameBits);
  EXPECT_DOUBLE_EQ(r.rc->i_target, 2 * kFrameBits);
}

TEST(EncRc1, ReconfigureRestartsTheTargetsOnlyWhenTheRateChanges) {
  Rc1 r;
  for (int qp : {28, 30, 32}) r.frame(0, qp, 0.5, 0.02);
  const double p = r.rc->p_target, x1 = r.rc->p_model.x1;
  ASSERT_NE(p, kFrameBits);
  ASSERT_EQ(xx_rc1_reconfig(r.rc, 1, kFps, kRate, 22), 0);
  EXPECT_EQ(r.rc->p_target, p);
  EXPECT_EQ(r.rc->fixed_qp, 22);
  ASSERT_EQ(xx_rc1_reconfig(r.rc, 1, kFps, 2 * kRate, 22), 0);
  EXPECT_DOUBLE_EQ(r.rc->p_target, 2 * kFrameBits);
  EXPECT_DOUBLE_EQ(r.rc->excess, 0);
  EXPECT_EQ(r.rc->p_model.x1, x1);  // the content model stays
  EXPECT_EQ(r.rc->last_qp, 32);
  // Invalid: refused, nothing changes.
  EXPECT_EQ(xx_rc1_reconfig(r.rc, 1, 0, kRate, 22), -1);
  EXPECT_EQ(xx_rc1_reconfig(r.rc, 1, kFps, kRate, 60), -1);
  EXPECT_EQ(r.rc->fps, kFps);
  EXPECT_EQ(r.rc->fixed_qp, 22);
  EXPECT_DOUBLE_EQ(r.rc->p_target, 2 * kFrameBits);
  EXPECT_EQ(xx_rc1_reconfig(nullptr, 1, kFps, kRate, 22), -1);
  EXPECT_EQ(xx_rc1_set(nullptr, 0, 30, 1, 1, 0), -1);
  EXPECT_EQ(xx_rc1_process(nullptr, 0, 1, 0), -1);
}

// ---- decimation score ----------------------------------------------------------

// The run-level form against a plain walk from the top: every level with
// the zeros below it, on random sparse blocks of the lengths the writers
// and the decimation use (and the longest), with levels at both ends,
// extreme values and empty blocks.
TEST(EncRunLevel, MatchesAPlainWalkAtEveryLength) {
  std::mt19937 rng(41);
  for (const int n : {4, 15, 16, 17, 64}) {
    for (int round = 0; round < 400; round++) {
      int16_t coef[64] = {};
      const int density = static_cast<int>(rng() % 5);  // 0: empty, 4: mostly full
      for (int i = 0; i < n; i++)
        if (static_cast<int>(rng() % 4) < density) {
          const int v = static_cast<int>(rng() % 7) - 3;
          coef[i] = static_cast<int16_t>(round % 50 == 1 ? (v < 0 ? -32768 : 32767) : v);
        }
      if (round % 7 == 3) coef[0] = 1, coef[n - 1] = -1;
      int level[64], run[64], last = 99;
      const int total = lumo_run_level(coef, level, run, &last, n);
      int want = 0, want_last = -1;
      for (int i = n - 1; i >= 0; i--) {
        if (coef[i] == 0) continue;
        if (want_last < 0) want_last = i;
        int zeros = 0;
        for (int j = i - 1; j >= 0 && coef[j] == 0; j--) zeros++;
        ASSERT_LT(want, total) << "n " << n << " round " << round;
        ASSERT_EQ(level[want], coef[i]) << "n " << n << " round " << round << " level " << want;
        ASSERT_EQ(run[want], zeros) << "n " << n << " round " << round << " level " << want;
        want++;
      }
      ASSERT_EQ(total, want) << "n " << n << " round " << round;
      ASSERT_EQ(last, want_last) << "n " << n << " round " << round;
    }
  }
}

TEST(EncDecimateScore, RunsAndMagnitudes) {
  uint8_t identity[16];
  for (int i = 0; i < 16; i++) identity[i] = static_cast<uint8_t>(i);
  const struct {
    const char* name;
    int16_t levels[16];
    int score;
    int full;  // without the early answer of 9: every level counted
  } kCases[] = {
      {"empty", {}, 0, 0},
      {"one level, run 0", {1}, 3, 3},
      {"run 1", {0, -1}, 2, 2},
      {"run 3", {0, 0, 0, 1}, 1, 1},
      {"run 5", {0, 0, 0, 0, 0, 1}, 1, 1},
      {"run 6 costs nothing", {0, 0, 0, 0, 0, 0, 1}, 0, 0},
      {"two levels", {1, 0, 0, 1}, 3 + 2, 3 + 2},
      {"two at run 0", {1, -1}, 6, 6},
      {"last position", {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3, 3},
      {"magnitude 2", {0, 0, 2}, 9, 2 + 9},
      {"large level behind ones", {-7, 1, 1}, 9, (3 + 54) + 3 + 3},
  };
  for (const auto& k : kCases) {
    EXPECT_EQ(lumo_decimate_score(k.levels, identity, 16), k.score) << k.name;
    // The run-level form adds the same score to its accumulator and gives
    // the levels highest frequency first.
    int level[16], run[16], last, acc = 5;
    const int n = lumo_run_level_score(k.levels, level, run, &last, &acc, 16);
    EXPECT_EQ(acc, 5 + k.full) << k.name;
    int want_n = 0, want_last = -1;
    for (int i = 0; i < 16; i++)
      if (k.levels[i]) want_n++, want_last = i;
    EXPECT_EQ(n, want_n) << k.name;
    EXPECT_EQ(last, want_last) << k.name;
    // Every level with the zeros below it, counted the plain way.
    int at = 0;
    for (int i = 15; i >= 0 && at < n; i--) {
      if (!k.levels[i]) continue;
      int zeros = 0;
      for (int j = i - 1; j >= 0 && !k.levels[j]; j--) zeros++;
      EXPECT_EQ(level[at], k.levels[i]) << k.name << ", level " << at;
      EXPECT_EQ(run[at], zeros) << k.name << ", run " << at;
      at++;
    }
  }
  // Read through the scan: zigzag positions 0 and 1 with level 1 each, and
  // the DC left out when only the 15 AC coefficients are scored.
  int16_t blk[16] = {};
  blk[lumo_zigzag_4x4[0]] = 1;
  blk[lumo_zigzag_4x4[1]] = -1;
  EXPECT_EQ(lumo_decimate_score(blk, lumo_zigzag_4x4, 16), 6);
  EXPECT_EQ(lumo_decimate_score(blk, lumo_zigzag_4x4 + 1, 15), 3);
  blk[lumo_zigzag_4x4[0]] = 40;
  EXPECT_EQ(lumo_decimate_score(blk, lumo_zigzag_4x4 + 1, 15), 3);
}

// ---- encoder fixtures -----------------------------------------------------------

constexpr int kQp = 26;

// An open encoder whose reference is the reconstruction of one textured I
// frame, so that the current picture can be crafted against it.
struct EncFixture {
  lumo_encoder e{};
  lumo_enc_context* c = nullptr;
  std::vector<fk_enc_test::Frame> clip;
  std::vector<uint8_t> out;

  EncFixture(int w, int h, int threads) {
    e.width = w;
    e.height = h;
    e.qp = kQp;
    e.fps = 15;
    e.bitrate = 200000;
    e.keyint = 30;
    e.threads = threads;
    if (lumo_encoder_open(&e) != 0) return;
    c = static_cast<lumo_enc_context*>(e.context);
    clip = fk_enc_test::synthetic_clip(w, h, 3, 2, 1, 0, 7);
    out.resize(static_cast<size_t>(4 * w * h) + 65536);
  }
  ~EncFixture() { lumo_encoder_close(&e); }
  int encode(int i) {
    fk_enc_test::Nv21 in(clip[static_cast<size_t>(i)]);
    return lumo_encoder_encode(&e, out.data(), static_cast<int>(out.size()), &in.pic);
  }
  // The current picture := the reference, sample for sample.
  void enc_from_ref() {
    for (int p = 0; p < 3; p++) {
      const int w = p ? c->width16 / 2 : c->width16, h = p ? c->height16 / 2 : c->height16;
      for (int y = 0; y < h; y++)
        std::memcpy(c->fenc.plane[p] + y * c->fenc.stride[p], c->fref.plane[p] + y * c->fref.stride[p],
                    static_cast<size_t>(w));
    }
  }
  uint8_t& enc(int p, int x, int y) { return c->fenc.plane[p][y * c->fenc.stride[p] + x]; }
  uint8_t ref(int p, int x, int y) const { return c->fref.plane[p][y * c->fref.stride[p] + x]; }
  // Slice 0's MB state for the MB at (mbx, mby) with a skip vector.
  Slice* place(int mbx, int mby, Mv skip, int qp = kQp) {
    Slice* s = &c->slice[0];
    MbState& m = s->mb;
    m.mbx = mbx;
    m.mby = mby;
    m.px = 16 * mbx;
    m.py = 16 * mby;
    m.addr = mby * c->mb_width + mbx;
    m.qp = qp;
    m.cqp = lumo_chroma_qp_tab[qp];
    m.mv_min_x = m.mv_min_y = -64;
    m.mv_max_x = m.mv_max_y = 64;
    m.skip_mv = skip;
    return s;
  }
};

// 4x4 residuals whose inter luma levels (QP 26) are known: kind 0 a flat
// offset leaving a single DC level 1 (run 0: decimation score 3); kind 1
// adds the (1, 1) basis pattern for a second level 1 at scan position 4
// (run 3: score 3 + 1 = 4); kind 2 a flat offset that the inter rounding
// quantises to nothing but the intra rounding would not.
struct Residual {
  int kind;
  int r[16];
};

bool find_residual(int kind, Residual* out) {
  const uint16_t* mul = lumo_quant_4x4_mul_tab[0] + 16 * kQp;
  const uint16_t* add = lumo_quant_4x4_add_tab[1] + 16 * kQp;
  static constexpr int kBasis[4] = {2, 1, -1, -2};
  for (int d = 1; d < 30; d++)
    for (int k = 0; k <= 16; k++) {
      // kind 1: k scales the basis pattern; kind 2: only the first k
      // samples carry the offset.
      if ((kind == 0 && k > 0) || ((kind == 1 || kind == 2) && k == 0)) continue;
      uint8_t src[16], pred[16];
      std::memset(pred, 100, sizeof pred);
      for (int i = 0; i < 16; i++) {
        out->r[i] = kind == 2 ? (i < k ? d : 0) : d + k * kBasis[i / 4] * kBasis[i % 4];
        src[i] = static_cast<uint8_t>(100 + out->r[i]);
      }
      int16_t coef[16], intra[16];
      xx_sub_dct_4x4(coef, src, 4, pred, 4);
      std::memcpy(intra, coef, sizeof coef);
      xx_quant_4x4(coef, mul, add);
      int nonzero = 0;
      for (int i = 0; i < 16; i++) nonzero += coef[i] != 0;
      bool ok;
      if (kind == 2) {
        ok = nonzero == 0 && xx_quant_4x4(intra, mul, lumo_quant_4x4_add_tab[0] + 16 * kQp) != 0;
      } else {
        ok = coef[0] == 1 && (kind == 0 ? nonzero == 1 : nonzero == 2 && coef[5] == 1);
      }
      if (ok) {
        out->kind = kind;
        return true;
      }
    }
  return false;
}

struct PskipCase {
  const char* name;
  // (luma 4x4 block in decoding order, residual kind)
  std::vector<std::pair<int, int>> blocks;
  bool textured_quadrant3;
  int u_offset;
  bool v_checker;
  int accept;
};

TEST(EncProbPskip, AcceptsOnlyResidualThatDecimationWouldDrop) {
  EncFixture f(48, 48, 1);
  ASSERT_NE(f.c, nullptr);
  ASSERT_GT(f.encode(0), 0);
  Residual res[3];
  for (int kind = 0; kind < 3; kind++) ASSERT_TRUE(find_residual(kind, &res[kind])) << kind;
  const PskipCase kCases[] = {
      {"identical", {}, false, 0, false, 1},
      {"one lone level: quadrant 1 scores 3, MB 3", {{5, 0}}, false, 0, false, 1},
      {"lone levels in two quadrants: MB 6", {{0, 0}, {12, 0}}, false, 0, false, 0},
      {"two lone levels in one quadrant: 6", {{8, 0}, {9, 0}}, false, 0, false, 0},
      {"a quadrant scoring 4, MB 4", {{13, 1}}, false, 0, false, 0},
      {"below the inter rounding everywhere", {{0, 2}, {5, 2}, {10, 2}, {15, 2}}, false, 0, false, 1},
      {"textured quadrant", {}, true, 0, false, 0},
      {"chroma DC", {}, false, 30, false, 0},
      {"chroma AC", {}, false, 0, true, 0},
  };
  for (const PskipCase& k : kCases) {
    SCOPED_TRACE(k.name);
    f.enc_from_ref();
    Slice* s = f.place(1, 1, Mv{0, 0});
    const int px = 16, py = 16;
    for (const auto& [b, kind] : k.blocks)
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
          uint8_t& v = f.enc(0, px + 4 * blk_x(b) + x, py + 4 * blk_y(b) + y);
          const int nv = v + res[kind].r[4 * y + x];
          ASSERT_TRUE(nv >= 0 && nv <= 255);
          v = static_cast<uint8_t>(nv);
        }
    if (k.textured_quadrant3)
      for (int y = 8; y < 16; y++)
        for (int x = 8; x < 16; x++) {
          uint8_t& v = f.enc(0, px + x, py + y);
          v = static_cast<uint8_t>((x + y) % 2 ? v + 20 : v - 20);
        }
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        f.enc(1, px / 2 + x, py / 2 + y) += static_cast<uint8_t>(k.u_offset);
        if (k.v_checker) {
          uint8_t& v = f.enc(2, px / 2 + x, py / 2 + y);
          v = static_cast<uint8_t>((x + y) % 2 ? v + 20 : v - 20);
        }
      }
    const bool luma_only = k.u_offset == 0 && !k.v_checker;
    EXPECT_EQ(lumo_prob_pskip(f.c, s), k.accept);
    EXPECT_EQ(lumo_prob_pskip_chro(f.c, s), luma_only ? 1 : 0);
  }
}

// Against the encoder's own inter coding of the same MB at the same vector:
// chroma passes exactly when the coded chroma pattern would be 0, and a
// luma pass always ends in a P_Skip MB.
TEST(EncProbPskip, AgreesWithTheInterCodingOfTheMb) {
  EncFixture f(48, 48, 1);
  ASSERT_NE(f.c, nullptr);
  ASSERT_GT(f.encode(0), 0);
  std::mt19937 rng(11);
  int chroma_pass = 0, chroma_fail = 0, pass = 0, luma_fail = 0;
  for (int trial = 0; trial < 400; trial++) {
    SCOPED_TRACE(trial);
    // Half the trials at a QP whose chroma QP differs from it (40 -> 36).
    const int qp = trial % 2 ? 40 : kQp;
    const int amp = (1 + trial % 5) * (qp == kQp ? 1 : 2);
    const int lamp = 3 * (trial % 7) * (qp == kQp ? 1 : 3);
    std::uniform_int_distribution<int> noise(-lamp, lamp);
    std::uniform_int_distribution<int> cnoise(-4 * amp, 4 * amp);
    std::uniform_int_distribution<int> sparse(0, 5);
    f.enc_from_ref();
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++)
        if (sparse(rng) < 2) f.enc(0, 16 + x, 16 + y) = static_cast<uint8_t>(f.enc(0, 16 + x, 16 + y) + noise(rng));
    for (int p = 1; p < 3; p++)
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
          if (sparse(rng) < 2) f.enc(p, 8 + x, 8 + y) = static_cast<uint8_t>(f.enc(p, 8 + x, 8 + y) + cnoise(rng));
    Slice* s = f.place(1, 1, Mv{0, 0}, qp);
    const int chroma = lumo_prob_pskip_chro(f.c, s);
    const int whole = lumo_prob_pskip(f.c, s);
    MbState& m = s->mb;
    m.type = LUMO_MB_P16x16;
    m.mv = m.skip_mv;
    framekit::enc::lumo_encode_mb(f.c, s);
    EXPECT_EQ(chroma, m.cbp_chroma == 0 ? 1 : 0);
    if (whole) {
      EXPECT_EQ(m.type, LUMO_MB_PSKIP);
    }
    chroma_pass += chroma;
    chroma_fail += 1 - chroma;
    pass += whole;
    luma_fail += chroma && !whole;
  }
  // Both outcomes were exercised.
  EXPECT_GT(chroma_pass, 20);
  EXPECT_GT(chroma_fail, 20);
  EXPECT_GT(pass, 20);
  EXPECT_GT(luma_fail, 20);
}

// Inter luma decimation: a quadrant scoring 3 or less is dropped, and the
// MB keeps its luma only when the four quadrant scores together pass 5.
TEST(EncDecimation, QuadrantScoresAndTheMacroblockTotal) {
  EncFixture f(48, 48, 1);
  ASSERT_NE(f.c, nullptr);
  ASSERT_GT(f.encode(0), 0);
  Residual res[2];
  for (int kind = 0; kind < 2; kind++) ASSERT_TRUE(find_residual(kind, &res[kind])) << kind;
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> blocks;  // (block in decoding order, residual kind)
    int cbp_luma;
  } kCases[] = {
      {"nothing", {}, 0},
      {"lone levels in two quadrants: 3 and 3", {{0, 0}, {12, 0}}, 0},
      {"two lone levels in one quadrant: 6", {{8, 0}, {9, 0}}, 1 << 2},
      {"one quadrant scoring 4: MB 4", {{13, 1}}, 0},
      {"quadrants scoring 3 and 4: MB 7 keeps the 4", {{0, 0}, {4, 1}}, 1 << 1},
      {"quadrants scoring 3, 3 and 4: MB 10", {{0, 0}, {4, 0}, {12, 1}}, 1 << 3},
      {"quadrants scoring 4 and 4", {{1, 1}, {6, 1}}, (1 << 0) | (1 << 1)},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    f.enc_from_ref();
    Slice* s = f.place(1, 1, Mv{0, 0});
    for (const auto& [b, kind] : k.blocks)
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
          uint8_t& v = f.enc(0, 16 + 4 * blk_x(b) + x, 16 + 4 * blk_y(b) + y);
          const int nv = v + res[kind].r[4 * y + x];
          ASSERT_TRUE(nv >= 0 && nv <= 255);
          v = static_cast<uint8_t>(nv);
        }
    MbState& m = s->mb;
    m.type = LUMO_MB_P16x16;
    m.mv = Mv{0, 0};
    framekit::enc::lumo_encode_mb(f.c, s);
    EXPECT_EQ(m.cbp_luma, k.cbp_luma);
    int coded_quadrants = 0;
    for (int q = 0; q < 4; q++)
      if ((m.bitmap >> (4 * q)) & 0xFu) coded_quadrants |= 1 << q;
    EXPECT_EQ(coded_quadrants, k.cbp_luma) << "blocks with levels outside the kept quadrants";
    if (k.cbp_luma == 0) {
      EXPECT_EQ(m.type, LUMO_MB_PSKIP);
    }
  }
}

// mb_skip_flag codes one bin in context 11, 12 or 13: one more for each of
// the left and top neighbours that is in the slice and not P_Skip.
TEST(EncCabacWriter, SkipFlagContextFromTheNeighbours) {
  EncFixture f(48, 48, 1);
  ASSERT_NE(f.c, nullptr);
  const struct {
    const char* name;
    bool left, top;      // in the slice
    int left_type, top_type;
    int ctx;
  } kCases[] = {
      {"no neighbours", false, false, LUMO_MB_P16x16, LUMO_MB_P16x16, 11},
      {"left inter", true, false, LUMO_MB_P16x16, LUMO_MB_P16x16, 12},
      {"top intra", false, true, LUMO_MB_I4x4, LUMO_MB_I4x4, 12},
      {"both coded", true, true, LUMO_MB_P8x8, LUMO_MB_I16x16, 13},
      {"left P_Skip, top inter", true, true, LUMO_MB_PSKIP, LUMO_MB_P16x16, 12},
      {"both P_Skip", true, true, LUMO_MB_PSKIP, LUMO_MB_PSKIP, 11},
  };
  for (const auto& k : kCases)
    for (int skip = 0; skip < 2; skip++) {
      SCOPED_TRACE(std::string(k.name) + (skip ? " skip" : " coded"));
      Slice* s = f.place(1, 1, Mv{0, 0});
      s->index = 0;
      MbState& m = s->mb;
      m.left = m.top = true;  // the picture has them; the slice decides
      const int mbw = f.c->mb_width;
      f.c->mb_slice[m.addr - 1] = static_cast<int16_t>(k.left ? 0 : 1);
      f.c->mb_slice[m.addr - mbw] = static_cast<int16_t>(k.top ? 0 : 1);
      f.c->mb_type[m.addr - 1] = static_cast<int8_t>(k.left_type);
      f.c->mb_type[m.addr - mbw] = static_cast<int8_t>(k.top_type);
      uint8_t buf[64] = {};
      lumo_bitstream bs;
      lumo_bs_init_write(&bs, buf);
      lumo_write_bit(&bs, 1);
      ASSERT_EQ(lumo_cabac_encode_init(&s->cabac, &bs), 0);
      for (int i = 0; i < LUMO_CABAC_CONTEXTS; i++) s->cabac.state[i] = 64;
      framekit::enc::write_mb_skip_cabac(f.c, s, skip);
      for (int ctx = 11; ctx <= 13; ctx++)
        EXPECT_EQ(s->cabac.state[ctx], ctx == k.ctx ? lumo_cabac_next_state[skip][64] : 64) << ctx;
    }
}

// ---- motion-vector candidates ---------------------------------------------------

TEST(EncMvCandidates, ListUniqueKeepsFirstOccurrencesInOrder) {
  const struct {
    const char* name;
    std::vector<Mv> in, out;
  } kCases[] = {
      {"empty", {}, {}},
      {"one", {{3, -1}}, {{3, -1}}},
      {"zero twice", {{0, 0}, {0, 0}}, {{0, 0}}},
      {"repeats apart", {{0, 0}, {4, 4}, {0, 0}, {4, 4}, {4, -4}}, {{0, 0}, {4, 4}, {4, -4}}},
      {"x equal, y not", {{1, 2}, {1, 3}, {2, 2}}, {{1, 2}, {1, 3}, {2, 2}}},
  };
  for (const auto& k : kCases) {
    std::vector<Mv> v = k.in;
    const int n = lumo_mv_list_unique(v.data(), static_cast<int>(v.size()));
    ASSERT_EQ(n, static_cast<int>(k.out.size())) << k.name;
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(v[static_cast<size_t>(i)].x, k.out[static_cast<size_t>(i)].x) << k.name;
      EXPECT_EQ(v[static_cast<size_t>(i)].y, k.out[static_cast<size_t>(i)].y) << k.name;
    }
  }
}

// The MB at (1, 1) with inter neighbours left (A), above (B) and above
// right (C), and the previous frame's vectors still in the vector array.
struct CandidateScene {
  EncFixture f{48, 48, 1};
  Slice* s = nullptr;
  static constexpr Mv kA{4, 0}, kB{8, -4}, kC{12, 8}, kHere{-4, 4}, kBelowRight{20, -12};
  CandidateScene(bool zero_everywhere, int first_row = 0, int end_row = 3) {
    if (!f.c) return;
    s = f.place(1, 1, Mv{0, 0});
    s->index = 0;
    s->first_row = first_row;
    s->end_row = end_row;
    Ctx* c = f.c;
    const int bw = 4 * c->mb_width;
    auto fill = [&](int mbx, int mby, Mv v) {
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) c->mv[(4 * mby + y) * bw + 4 * mbx + x] = v;
    };
    for (int m = 0; m < c->mb_width * c->mb_height; m++) {
      c->mb_type[m] = LUMO_MB_P16x16;
      c->mb_slice[m] = static_cast<int16_t>(m / c->mb_width >= first_row ? 0 : 1);
      fill(m % c->mb_width, m / c->mb_width, Mv{0, 0});
    }
    if (!zero_everywhere) {
      fill(0, 1, kA);
      fill(1, 0, kB);
      fill(2, 0, kC);
      fill(1, 1, kHere);
      fill(2, 2, kBelowRight);
    }
    MbState& m = s->mb;
    for (Mv& v : m.blk_mv) v = Mv{0, 0};
  }
};

bool same(Mv a, Mv b) { return a.x == b.x && a.y == b.y; }

TEST(EncMvCandidates, BuildersListZeroPredictorPreviousFrameAndNeighbours) {
  CandidateScene sc(false);
  ASSERT_NE(sc.s, nullptr);
  Mv pmv, skip, list[framekit::enc::kMaxCandidates];
  const int n = lumo_predict_mvs_p16x16(sc.s, &pmv, &skip, list);
  // Three inter neighbours: the median (8, 0); A and B move, so P_Skip
  // takes the predictor.
  EXPECT_TRUE(same(pmv, Mv{8, 0}));
  EXPECT_TRUE(same(skip, pmv));
  Mv p2, s2;
  lumo_predict_mv_p16x16_and_skip(sc.s, &p2, &s2);
  EXPECT_TRUE(same(p2, pmv) && same(s2, skip));
  const Mv want[] = {{0, 0}, {8, 0}, CandidateScene::kHere, CandidateScene::kBelowRight,
                     CandidateScene::kA, CandidateScene::kB, CandidateScene::kC};
  ASSERT_EQ(n, 7);
  for (int i = 0; i < n; i++) EXPECT_TRUE(same(list[i], want[i])) << i;
  // The shape builders and the general one agree, partition by partition.
  struct Shape {
    const char* name;
    int (*build)(const Slice*, Mv*, int, Mv*);
    int part, w4, shape, block;
  } shapes[] = {
      {"16x8 upper", lumo_predict_mvs_p16x8, 0, 4, XX_SIZE_16x8, 0},
      {"16x8 lower", lumo_predict_mvs_p16x8, 1, 4, XX_SIZE_16x8, 8},
      {"8x16 left", lumo_predict_mvs_p8x16, 0, 2, XX_SIZE_8x16, 0},
      {"8x16 right", lumo_predict_mvs_p8x16, 1, 2, XX_SIZE_8x16, 4},
      {"8x8 quadrant 3", lumo_predict_mvs_p8x8, 3, 2, XX_SIZE_8x8, 12},
  };
  for (const Shape& k : shapes) {
    SCOPED_TRACE(k.name);
    Mv a, b, la[framekit::enc::kMaxCandidates], lb[framekit::enc::kMaxCandidates];
    const int na = k.build(sc.s, &a, k.part, la);
    const int nb = lumo_predict_pmvs(sc.s, &b, k.w4, k.shape, k.block, lb);
    ASSERT_EQ(na, nb);
    EXPECT_TRUE(same(a, b));
    for (int i = 0; i < na; i++) EXPECT_TRUE(same(la[i], lb[i])) << i;
    EXPECT_TRUE(same(la[0], Mv{0, 0}));
    EXPECT_EQ(lumo_mv_list_unique(la, na), na);  // no repeats
  }
  // 16x8 upper takes B (directional), then B is not listed again.
  Mv up, lu[framekit::enc::kMaxCandidates];
  const int nu = lumo_predict_mvs_p16x8(sc.s, &up, 0, lu);
  EXPECT_TRUE(same(up, CandidateScene::kB));
  const Mv want_up[] = {{0, 0}, CandidateScene::kB, CandidateScene::kHere, CandidateScene::kBelowRight,
                        CandidateScene::kA, CandidateScene::kC};
  ASSERT_EQ(nu, 6);
  for (int i = 0; i < nu; i++) EXPECT_TRUE(same(lu[i], want_up[i])) << i;
  EXPECT_EQ(lumo_predict_pmvs(sc.s, &up, 2, 7, 0, lu), -1);
  EXPECT_EQ(lumo_predict_pmvs(sc.s, &up, 2, XX_SIZE_8x8, 16, lu), -1);
}

TEST(EncMvCandidates, AllZeroGivesOneCandidate) {
  CandidateScene sc(true);
  ASSERT_NE(sc.s, nullptr);
  Mv pmv, skip, list[framekit::enc::kMaxCandidates];
  EXPECT_EQ(lumo_predict_mvs_p16x16(sc.s, &pmv, &skip, list), 1);
  EXPECT_EQ(lumo_predict_mvs_p8x8(sc.s, &pmv, 2, list), 1);
  EXPECT_TRUE(same(list[0], Mv{0, 0}));
}

// In the slice's last MB row only the 16x16 list takes the vector one MB
// down and right.
TEST(EncMvCandidates, BelowRightVectorInTheSlicesLastRow) {
  CandidateScene sc(false, 0, 2);
  ASSERT_NE(sc.s, nullptr);
  Mv pmv, skip, list[framekit::enc::kMaxCandidates];
  auto has = [&](int n, Mv v) {
    for (int i = 0; i < n; i++)
      if (same(list[i], v)) return true;
    return false;
  };
  int n = lumo_predict_mvs_p16x16(sc.s, &pmv, &skip, list);
  EXPECT_TRUE(has(n, CandidateScene::kBelowRight));
  n = lumo_predict_mvs_p8x8(sc.s, &pmv, 0, list);
  EXPECT_FALSE(has(n, CandidateScene::kBelowRight));
  EXPECT_TRUE(has(n, CandidateScene::kHere));
}

TEST(EncProbPskip, PredictsAtTheSkipVector) {
  EncFixture f(48, 48, 1);
  ASSERT_NE(f.c, nullptr);
  ASSERT_GT(f.encode(0), 0);
  // Strong chroma texture in the reference, so a chroma prediction at the
  // wrong vector cannot pass.
  for (int p = 1; p < 3; p++)
    for (int y = 0; y < 24; y++)
      for (int x = 0; x < 24; x++)
        f.c->fref.plane[p][y * f.c->fref.stride[p] + x] = static_cast<uint8_t>(90 + (x * 37 + y * 11 + 20 * p) % 70);
  f.enc_from_ref();
  // The MB's content moved 4 luma (2 chroma) samples to the left.
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) f.enc(0, 16 + x, 16 + y) = f.ref(0, 20 + x, 16 + y);
  for (int p = 1; p < 3; p++)
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) f.enc(p, 8 + x, 8 + y) = f.ref(p, 10 + x, 8 + y);
  EXPECT_EQ(lumo_prob_pskip(f.c, f.place(1, 1, Mv{16, 0})), 1);
  EXPECT_EQ(lumo_prob_pskip(f.c, f.place(1, 1, Mv{0, 0})), 0);
  EXPECT_EQ(lumo_prob_pskip_chro(f.c, f.place(1, 1, Mv{16, 0})), 1);
  EXPECT_EQ(lumo_prob_pskip_chro(f.c, f.place(1, 1, Mv{0, 0})), 0);
  // A vector outside the MB's window is never a skip candidate.
  Slice* s = f.place(1, 1, Mv{16, 0});
  s->mb.mv_max_x = 12;
  EXPECT_EQ(lumo_prob_pskip(f.c, s), 0);
  EXPECT_EQ(lumo_prob_pskip_chro(f.c, s), 0);

  // The exported probe only predicts (at quarter-pel precision too) and
  // answers 0.
  s = f.place(1, 1, Mv{16, 0});
  std::memset(s->mb.pred, 0, sizeof s->mb.pred);
  EXPECT_EQ(lumo_prob_pskip_(f.c, s), 0);
  int mismatches = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) mismatches += s->mb.pred[16 * y + x] != f.ref(0, 20 + x, 16 + y);
  EXPECT_EQ(mismatches, 0);
  s = f.place(1, 1, Mv{2, 0});  // half-pel: the rounded six-tap sample
  EXPECT_EQ(lumo_prob_pskip_(f.c, s), 0);
  const int st = f.c->fref.stride[0];
  const uint8_t* r = f.c->fref.plane[0] + 16 * st + 16;
  const int tap = r[-2] - 5 * r[-1] + 20 * r[0] + 20 * r[1] - 5 * r[2] + r[3];
  const int half = tap + 16 < 0 ? 0 : (tap + 16) / 32;
  EXPECT_EQ(s->mb.pred[0], half > 255 ? 255 : half);
}

// ---- lumo_mb_save1 ------------------------------------------------------------------

TEST(EncMbSave1, CornerVectorsCostSlotAndRunningSums) {
  EncFixture f(48, 96, 2);
  ASSERT_NE(f.c, nullptr);
  ASSERT_EQ(f.c->slices, 2);
  ASSERT_GT(f.encode(0), 0);
  // An I frame leaves the sums alone; every P slice restarts them.
  for (int i = 0; i < 2; i++) {
    f.c->slice[i].save1_cost_sum = 7;
    f.c->slice[i].save1_bits_sum = 7;
  }
  f.e.force_idr = 1;
  ASSERT_GT(f.encode(1), 0);
  ASSERT_EQ(f.e.last_type, 2);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(f.c->slice[i].save1_cost_sum, 7);
    EXPECT_EQ(f.c->slice[i].save1_bits_sum, 7);
  }
  f.e.force_idr = 0;
  ASSERT_GT(f.encode(2), 0);
  ASSERT_EQ(f.e.last_type, 0);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(f.c->slice[i].save1_cost_sum, 0);
    EXPECT_EQ(f.c->slice[i].save1_bits_sum, 32);
  }

  const struct {
    Mv mv, pmv;
    int cost;
    uint16_t slot;
    int bits;
  } kCases[] = {
      {{5, -6}, {1, 2}, 1000, 1000, 7 + 9 + 3},  // +4: code 7, -8: code 16
      {{0, 0}, {0, 0}, 768, 768, 1 + 1},          // 768 is not above 768
      {{-1, 1}, {0, 0}, 769, 769, 3 + 3 + 3},
      {{100, -128}, {-100, 127}, 70000, 0xffff, 17 + 17 + 3},  // +200: 399, -255: 510
  };
  Slice* s = &f.c->slice[1];
  const int bw = 4 * f.c->mb_width;
  int64_t cost_sum = 0;
  int bits_sum = 32;
  for (size_t i = 0; i < std::size(kCases); i++) {
    const auto& k = kCases[i];
    const int mbx = static_cast<int>(i % 3), mby = 3 + static_cast<int>(i / 3);
    MbState& m = s->mb;
    m.mbx = mbx;
    m.mby = mby;
    m.addr = mby * f.c->mb_width + mbx;
    m.mv = k.mv;
    m.pmv = k.pmv;
    m.cost = k.cost;
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) f.c->mv[(4 * mby + y) * bw + 4 * mbx + x] = Mv{99, 99};
    f.c->mb_slice[m.addr] = -1;
    lumo_mb_save1(f.c, s);
    cost_sum += k.cost;
    bits_sum += k.bits;
    SCOPED_TRACE(i);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) {
        const Mv v = f.c->mv[(4 * mby + y) * bw + 4 * mbx + x];
        const bool corner = (x == 0 || x == 3) && (y == 0 || y == 3);
        const Mv want = corner ? k.mv : Mv{99, 99};
        EXPECT_EQ(v.x, want.x) << x << "," << y;
        EXPECT_EQ(v.y, want.y) << x << "," << y;
      }
    EXPECT_EQ(f.c->mb_slice[m.addr], 1);
    EXPECT_EQ(f.c->mb_cost[m.addr], k.slot);
    EXPECT_EQ(s->save1_cost_sum, cost_sum);
    EXPECT_EQ(s->save1_bits_sum, bits_sum);
  }
  // The other slice's sums are its own.
  EXPECT_EQ(f.c->slice[0].save1_cost_sum, 0);
  EXPECT_EQ(f.c->slice[0].save1_bits_sum, 32);
}

}  // namespace
