// The encoder's kernel table and its sub-sample planes (every slot filled
// once, the blocks read from the planes equal to the shared compensation,
// the planes built once per reference picture) and the parameter set of
// field pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "enc_internal.h"
#include "encoder_support.h"
#include "jv10_bitreader.h"
#include "jv10_mc.h"

namespace {

using namespace nameJV07Enc;

TEST(EncoderKernelTable, FilledOnceWithTheFirstProcessorType) {
  // Run alone (as CTest does) this test's first encoder fills the table.
  const int firstType = g_iIsInitEncFunPtr ? g_iCPUType : 2;
  _VEncParamV3Struct p = jv10test::DefaultParams(32, 32);
  p.iProcessorType = 2;
  jv10test::EncoderHandle first(&p);
  ASSERT_TRUE(first.ok());
  p.iProcessorType = 1;
  jv10test::EncoderHandle second(&p);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(g_iIsInitEncFunPtr, 1);
  EXPECT_EQ(g_iCPUType, firstType);
  // Every slot holds a kernel: the table is plain pointers, so walk it as such.
  static_assert(sizeof(EncFunctionTable) % sizeof(void (*)()) == 0);
  void (*slots[sizeof(EncFunctionTable) / sizeof(void (*)())])();
  std::memcpy(slots, &g_stEncFunPtr, sizeof slots);
  for (size_t i = 0; i < std::size(slots); ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
  EXPECT_EQ(g_stEncFunPtr.pfunInterpolateFrame, &C_interpolateFrameV2);
  EXPECT_EQ(g_stEncFunPtr.pfunGetQuarterPixelBlock16, &C_GetQuarterPixelBlock16V2);
  EXPECT_EQ(g_stEncFunPtr.pfunMotionEstimation, &C_MotionEstimationV2);
  EXPECT_EQ(g_stEncFunPtr.pfunPredict4x4[3], &C_Predict4x4Case3);
  const jv10::IntraPredFn chroma[8] = {
      jv10::PredictChroma8x8Hor,     jv10::PredictChroma8x8Vert,     jv10::PredictChroma8x8dc_128,
      jv10::PredictChroma8x8Plane,   jv10::PredictChroma8x8dc_128,   jv10::PredictChroma8x8dc_left,
      jv10::PredictChroma8x8dc_top,  jv10::PredictChroma8x8dc_full};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g_stEncFunPtr.pfunPredictChroma8x8[i], chroma[i]) << "chroma slot " << i;
}

// DC reaches the variant of the neighbours present; the other modes their
// own slot whatever the neighbours.
TEST(EncoderKernelTable, ChromaModeSlots) {
  struct Case {
    int mode;
    unsigned avail;
    int slot;
  };
  const unsigned both = jv10::kAvailLeft | jv10::kAvailTop;
  const Case cases[] = {{2, 0, 4},          {2, jv10::kAvailLeft, 5}, {2, jv10::kAvailTop, 6},
                        {2, both, 7},       {0, jv10::kAvailLeft, 0}, {1, jv10::kAvailTop, 1},
                        {3, both, 3},       {0, both, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(ChromaPredSlot(c.mode, c.avail), c.slot) << "mode " << c.mode << " avail " << c.avail;
}

// A bordered luma plane like the encoder's pictures.
struct TestPlane {
  TestPlane(int w, int h) : stride(w + 2 * kLumaPad), buf(static_cast<size_t>(stride) * (h + 2 * kLumaPad)) {}
  uint8_t* origin() { return buf.data() + kLumaPad * stride + kLumaPad; }
  int stride;
  std::vector<uint8_t> buf;
};

// Every quarter position, every partition size, vectors reaching 29
// samples into the margins on every side: blocks read from the planes
// equal the decoder's compensation from the reference itself.
TEST(EncoderSubPixelPlanes, BlocksEqualTheSharedCompensation) {
  EncInitCPUFun(0);
  const int W = 48, H = 32;
  TestPlane ref(W, H), ph(W, H), pv(W, H), phv(W, H);
  std::vector<int16_t> sums(ref.buf.size());
  std::mt19937 rng(1234);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ref.origin()[y * ref.stride + x] = static_cast<uint8_t>(rng());
  ref.origin()[0] = 255;  // extremes at a corner
  ref.origin()[1] = 0;
  jv10::ExpandPlaneBorder(ref.origin(), ref.stride, W, H, kLumaPad);
  g_stEncFunPtr.pfunInterpolateFrame(ref.origin(), ref.stride, W, H, ph.origin(), pv.origin(),
                                     phv.origin(), sums.data() + (ref.origin() - ref.buf.data()));
  QuarterPixelPointers q{};
  SetQuarterPixelPointers(ref.origin(), ph.origin(), pv.origin(), phv.origin(), ref.stride, &q);
  const int sizes[4][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}};
  int checked = 0;
  for (const auto& sz : sizes) {
    const int w = sz[0], h = sz[1];
    const QuarterPixelBlockFn fn =
        w == 16 ? g_stEncFunPtr.pfunGetQuarterPixelBlock16 : g_stEncFunPtr.pfunGetQuarterPixelBlock8;
    for (int pos = 0; pos < 16; ++pos) {
      std::vector<std::pair<int, int>> at = {
          {-29, -29}, {W + 29 - w, H + 29 - h}, {-29, H + 29 - h}, {W + 29 - w, -29}, {0, 0}};
      for (int k = 0; k < 4; ++k)
        at.push_back({static_cast<int>(rng() % (W + 58 - w)) - 29,
                      static_cast<int>(rng() % (H + 58 - h)) - 29});
      for (auto [ix, iy] : at) {
        const int mvx = ix * 4 + (pos & 3), mvy = iy * 4 + (pos >> 2);
        uint8_t want[16 * 16], got[16 * 24];
        std::memset(got, 0xA5, sizeof got);
        jv10::CompensateLuma(want, 16, ref.origin(), ref.stride, mvx, mvy, w, h);
        fn(q, 0, 0, mvx, mvy, h, got, 24);
        for (int y = 0; y < h; ++y) {
          ASSERT_EQ(std::memcmp(want + 16 * y, got + 24 * y, static_cast<size_t>(w)), 0)
              << w << "x" << h << " pos " << pos << " at " << ix << "," << iy << " row " << y;
          for (int x = w; x < 24; ++x) ASSERT_EQ(got[24 * y + x], 0xA5) << "wrote past the block";
        }
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 4 * 16 * 9);
}

// Every sample of the three bordered planes, margins included, equals the
// six-tap formula on the picture with coordinates clamped into it, which is
// what the repeated edge samples of the margins stand for.
TEST(EncoderSubPixelPlanes, WholePlanesEqualThePlainFilter) {
  EncInitCPUFun(0);
  for (const auto& [W, H] : {std::pair{48, 32}, std::pair{16, 16}, std::pair{80, 48}}) {
    TestPlane ref(W, H), ph(W, H), pv(W, H), phv(W, H);
    std::vector<int16_t> sums(ref.buf.size());
    std::mt19937 rng(W * 7 + H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ref.origin()[y * ref.stride + x] = static_cast<uint8_t>(rng());
    ref.origin()[0] = 255;
    ref.origin()[W - 1] = 0;
    ref.origin()[(H - 1) * ref.stride] = 0;
    ref.origin()[(H - 1) * ref.stride + W - 1] = 255;
    jv10::ExpandPlaneBorder(ref.origin(), ref.stride, W, H, kLumaPad);
    g_stEncFunPtr.pfunInterpolateFrame(ref.origin(), ref.stride, W, H, ph.origin(), pv.origin(),
                                       phv.origin(), sums.data() + (ref.origin() - ref.buf.data()));
    auto at = [&](int x, int y) {
      x = std::clamp(x, 0, W - 1);
      y = std::clamp(y, 0, H - 1);
      return static_cast<int>(ref.origin()[y * ref.stride + x]);
    };
    auto tap = [](const int* p) { return p[0] - 5 * p[1] + 20 * p[2] + 20 * p[3] - 5 * p[4] + p[5]; };
    auto clip = [](int v) { return std::clamp(v, 0, 255); };
    for (int y = -kLumaPad; y < H + kLumaPad; ++y)
      for (int x = -kLumaPad; x < W + kLumaPad; ++x) {
        int row[6], col[6], sum[6];
        for (int k = 0; k < 6; ++k) {
          row[k] = at(x + k - 2, y);
          col[k] = at(x, y + k - 2);
          int r[6];
          for (int j = 0; j < 6; ++j) r[j] = at(x + j - 2, y + k - 2);
          sum[k] = tap(r);
        }
        const ptrdiff_t o = static_cast<ptrdiff_t>(y) * ref.stride + x;
        ASSERT_EQ(ph.origin()[o], clip((tap(row) + 16) >> 5)) << W << "x" << H << " h at " << x << "," << y;
        ASSERT_EQ(pv.origin()[o], clip((tap(col) + 16) >> 5)) << W << "x" << H << " v at " << x << "," << y;
        ASSERT_EQ(phv.origin()[o], clip((tap(sum) + 512) >> 10)) << W << "x" << H << " hv at " << x << "," << y;
      }
  }
}

int g_interpolations = 0;
void CountingInterpolate(const uint8_t* ref, int s, int w, int h, uint8_t* hp, uint8_t* vp,
                         uint8_t* hvp, int16_t* sums) {
  ++g_interpolations;
  C_interpolateFrameV2(ref, s, w, h, hp, vp, hvp, sums);
}

// Pictures predicted from the same reference share one set of planes; a
// new reference gets new ones.
TEST(EncoderSubPixelPlanes, BuiltOncePerReferencePicture) {
  struct Case {
    const char* name;
    int pFlags;  // flags of the five P pictures after the I picture
    int builds;
  };
  const Case cases[] = {{"previous_picture", kJV10EncFlagP, 5},
                        {"kept_i_picture", kJV10EncFlagP | kJV10EncFlagLongTerm, 1}};
  EncInitCPUFun(0);
  const InterpolateFrameFn saved = g_stEncFunPtr.pfunInterpolateFrame;
  g_stEncFunPtr.pfunInterpolateFrame = CountingInterpolate;
  const jv10test::Clip clip = jv10test::MakeClip("pan", 64, 48, 6);
  for (const Case& c : cases) {
    _VEncParamV3Struct p = jv10test::DefaultParams(64, 48);
    p.iRateControl = 0;
    jv10test::EncoderHandle enc(&p);
    ASSERT_TRUE(enc.ok());
    std::vector<uint8_t> out(1 << 16);
    g_interpolations = 0;
    for (int i = 0; i < 6; ++i) {
      std::vector<uint8_t> pic = clip.frames[static_cast<size_t>(i)];
      int32_t res[kJV10EncResultSlots] = {};
      ASSERT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, i ? c.pFlags : 0,
                         static_cast<int32_t>(out.size())),
                kJV10EncCoded)
          << c.name << " picture " << i;
    }
    EXPECT_EQ(g_interpolations, c.builds) << c.name;
  }
  g_stEncFunPtr.pfunInterpolateFrame = saved;
}

// Each field's parameter set, like a frame's, carries the record's I QP,
// and each field slice's QP delta is taken against it.
TEST(EncoderFieldHeaders, ParameterSetCarriesTheRecordIQp) {
  for (const int iQp : {24, 28, 33}) {
    _VEncParamV3Struct p = jv10test::DefaultParams(64, 64);
    p.iRateControl = 0;
    p.cIQP = static_cast<int8_t>(iQp);
    jv10test::EncoderHandle enc(&p);
    ASSERT_TRUE(enc.ok());
    const jv10test::Clip clip = jv10test::MakeClip("testsrc2", 64, 64, 1);
    std::vector<uint8_t> pic = clip.frames[0], out(1 << 16);
    int32_t res[kJV10EncResultSlots] = {};
    ASSERT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, 1 << kJV10EncFieldShift,
                       static_cast<int32_t>(out.size())),
              kJV10EncCoded);
    ASSERT_EQ(res[0], 2);
    size_t at = 0;
    for (int field = 0; field < 2; ++field) {
      // 00 01 00 01 C2, then the parameter set up to the 16th field.
      ASSERT_EQ(out[at + 4], 0xC2);
      jv10::BitReader br(out.data() + at + 5, static_cast<size_t>(res[1 + field]) - 5);
      uint32_t u = 0;
      int32_t qpMinus26 = 0;
      ASSERT_TRUE(br.ReadUe(&u));  // pps_id
      br.ReadBits(4);
      ASSERT_TRUE(br.ReadUe(&u));
      br.ReadBits(2);
      ASSERT_TRUE(br.ReadUe(&u));
      ASSERT_TRUE(br.ReadUe(&u));
      EXPECT_EQ(u, 64u / 16 - 1) << "height of the frame, not the field";
      br.ReadBits(1 + 2 + 1 + 1 + 1 + 1 + 2);
      ASSERT_TRUE(br.ReadSe(&qpMinus26));
      EXPECT_EQ(qpMinus26, iQp - 26) << "I QP " << iQp << " field " << field;
      at += static_cast<size_t>(res[1 + field]);
    }
  }
}

}  // namespace
