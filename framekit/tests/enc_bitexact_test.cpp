// The encoder's reconstruction equals an independent decoder's output of
// its stream, bit for bit, over sizes, QPs, key intervals and slice counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>

#include "api/lumo_decoder.h"
#include "enc_test_util.h"

namespace {

using fk_enc_test::Frame;

class EncGlobal : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(lumo_encoder_global_init(), 0);
    ASSERT_EQ(lumo_decoder_global_init(), 0);
  }
  void TearDown() override {
    lumo_decoder_global_delete();
    lumo_encoder_global_delete();
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EncGlobal);

struct Case {
  int w, h, qp, keyint, threads, rc_on;
  const char* source;  // lavfi source, or nullptr for the synthetic pan
  int frames;
  int cabac = 0;
  int split = 0;  // 1: the clip must bring macroblocks with more than one vector
};

struct Coded {
  std::vector<uint8_t> stream;
  std::vector<size_t> frame_end;  // offset after each frame's bytes
  std::vector<Frame> recon;
  std::vector<int> types;
  int split_mbs = 0;  // macroblocks whose 8x8 quadrants have different vectors
};

int count_split_mbs(const void* context, int w, int h) {
  int n = 0;
  for (int my = 0; my < (h + 15) / 16; my++)
    for (int mx = 0; mx < (w + 15) / 16; mx++) {
      int x0, y0;
      if (lumo_enc_block_mv(context, 4 * mx, 4 * my, &x0, &y0) != 0) continue;
      bool differ = false;
      for (int q = 1; q < 4; q++) {
        int x, y;
        lumo_enc_block_mv(context, 4 * mx + 2 * (q & 1), 4 * my + 2 * (q >> 1), &x, &y);
        differ |= x != x0 || y != y0;
      }
      n += differ;
    }
  return n;
}

Coded encode(const Case& k, const std::vector<Frame>& clip) {
  Coded r;
  lumo_encoder e{};
  e.width = k.w;
  e.height = k.h;
  e.qp = k.qp;
  e.rc_on = k.rc_on;
  e.bitrate = 300000;
  e.fps = 25;
  e.keyint = k.keyint;
  e.threads = k.threads;
  e.cabac = k.cabac;
  EXPECT_EQ(lumo_encoder_open(&e), 0);
  if (!e.context) return r;
  std::vector<uint8_t> out(static_cast<size_t>(k.w) * k.h * 4 + 100000);
  for (const Frame& f : clip) {
    fk_enc_test::Nv21 in(f);
    const int n = lumo_encoder_encode(&e, out.data(), static_cast<int>(out.size()), &in.pic);
    EXPECT_GT(n, 0);
    if (n <= 0) break;
    r.stream.insert(r.stream.end(), out.begin(), out.begin() + n);
    r.frame_end.push_back(r.stream.size());
    r.recon.push_back(fk_enc_test::recon_frame(e.context, k.w, k.h));
    r.types.push_back(e.last_type);
    if (e.last_type == 0) r.split_mbs += count_split_mbs(e.context, k.w, k.h);
  }
  lumo_encoder_close(&e);
  return r;
}

std::string name(const Case& k) {
  return std::to_string(k.w) + "x" + std::to_string(k.h) + " qp" + std::to_string(k.qp) +
         " keyint" + std::to_string(k.keyint) + " threads" + std::to_string(k.threads) +
         (k.rc_on ? " rc" : "") + (k.cabac ? " cabac" : " cavlc") + " " + (k.source ? k.source : "pan");
}

// QPs above 20 run the loop filter (on across slice edges, offsets rising
// with the QP); 20 and below leave it off.
const Case kCases[] = {
    {16, 16, 26, 5, 1, 0, nullptr, 6},
    {176, 144, 0, 30, 1, 0, "testsrc2", 4},
    {176, 144, 12, 5, 2, 0, "testsrc2", 8},
    {176, 144, 28, 30, 3, 0, nullptr, 10},
    {176, 144, 51, 1, 1, 0, "mandelbrot", 3},
    {170, 138, 35, 5, 2, 0, "testsrc2", 7},
    {352, 288, 20, 30, 4, 0, "mandelbrot", 6},
    {352, 288, 44, 30, 8, 0, nullptr, 6},
    {640, 480, 30, 5, 8, 1, "testsrc2", 6},
    {16, 16, 30, 5, 1, 0, nullptr, 5, 1},
    {176, 144, 0, 30, 1, 0, "testsrc2", 3, 1},
    {176, 144, 24, 5, 2, 0, "testsrc2", 8, 1},
    {176, 144, 51, 1, 1, 0, "mandelbrot", 3, 1},
    {170, 138, 33, 30, 3, 0, nullptr, 8, 1},
    {352, 288, 18, 30, 6, 0, "mandelbrot", 5, 1},
    {640, 480, 36, 5, 8, 1, "testsrc2", 6, 1},
    // Filtered edges between and inside macroblocks of four vectors.
    {352, 288, 24, 30, 1, 0, "mandelbrot", 4, 0, 1},
    {352, 288, 26, 30, 3, 0, "mandelbrot", 4, 1, 1},
};

double psnr(const Frame& a, const Frame& b) {
  double se = 0;
  for (size_t i = 0; i < a.data.size(); i++) {
    const double d = a.data[i] - b.data[i];
    se += d * d;
  }
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.data.size()) / se);
}

TEST(EncBitExact, ReconstructionMatchesFfmpeg) {
#if !HANDSET_HOST_TESTS
  GTEST_SKIP() << "needs ffmpeg on the host";
#else
  for (const Case& k : kCases) {
    SCOPED_TRACE(name(k));
    std::vector<Frame> clip = k.source ? fk_enc_test::lavfi_clip(k.source, k.w, k.h, k.frames)
                                       : fk_enc_test::synthetic_clip(k.w, k.h, k.frames, 3, -2, 6, 7);
    ASSERT_EQ(static_cast<int>(clip.size()), k.frames);
    const Coded r = encode(k, clip);
    ASSERT_EQ(static_cast<int>(r.recon.size()), k.frames);
    if (k.split) {
      EXPECT_GT(r.split_mbs, 0);
    }
    std::vector<uint8_t> yuv;
    std::string log;
    ASSERT_TRUE(fk_enc_test::ffmpeg_decode(r.stream, &yuv, &log)) << log;
    ASSERT_EQ(yuv.size(), r.recon[0].bytes() * r.recon.size());
    const int bad = fk_enc_test::first_mismatch(yuv, r.recon);
    EXPECT_EQ(bad, -1) << "frame " << bad << " type " << r.types[static_cast<size_t>(bad)];
    const std::vector<Frame> own = fk_enc_test::own_decode(r.stream, k.w, k.h);
    ASSERT_EQ(own.size(), r.recon.size());
    for (size_t f = 0; f < own.size(); f++) {
      EXPECT_EQ(own[f].data, r.recon[f].data) << "own decoder, frame " << f;
      if (own[f].data != r.recon[f].data) break;
    }
  }
#endif
}

// Everywhere (also emulated): the reconstruction stays close to the source,
// which catches arithmetic that differs between targets.
TEST(EncBitExact, ReconstructionTracksTheSource) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(name(k));
    const auto clip = fk_enc_test::synthetic_clip(k.w, k.h, k.frames > 4 ? 4 : k.frames, 3, -2, 6, 7);
    const Coded r = encode(k, clip);
    ASSERT_EQ(r.recon.size(), clip.size());
    // The library's own decoder runs everywhere.
    const std::vector<Frame> own = fk_enc_test::own_decode(r.stream, k.w, k.h);
    ASSERT_EQ(own.size(), r.recon.size());
    for (size_t f = 0; f < own.size(); f++) EXPECT_EQ(own[f].data, r.recon[f].data) << "own decoder, frame " << f;
    const double floor_db = k.qp <= 20 ? 38.0 : (k.qp <= 30 ? 30.0 : (k.qp <= 40 ? 24.0 : 17.0));
    for (size_t f = 0; f < clip.size(); f++) EXPECT_GT(psnr(clip[f], r.recon[f]), floor_db) << "frame " << f;
  }
}

// The stream and the reconstruction of every case on the synthetic clip,
// pinned: a speed-up must not change a single output bit. Pinned entries
// are {stream MD5, reconstruction MD5} in the order of kCases.
const fk_enc_test::PinnedMd5 kPinned[] = {
    {"753069b0ba51d4ba999f671911f46e66", "86db5e0283995ddf169683bbdd078476"},  // 16x16 qp26 keyint5 threads1 cavlc pan
    {"9c4bed4195ee88e259b618458d15491c", "c9c6aaf1bd60091460700ebdb232a4dc"},  // 176x144 qp0 keyint30 threads1 cavlc testsrc2
    {"57ee1b402a31c7ac6f1a6efcc67cdfbb", "c3ec9cec7d6f5263d8396e80013610f2"},  // 176x144 qp12 keyint5 threads2 cavlc testsrc2
    {"bc48d959c7a8a4a18986da83c384bfe4", "7626f9c3db1127bb10fd5c3921fb70ee"},  // 176x144 qp28 keyint30 threads3 cavlc pan
    {"eefc2739847cae39d6bf6fce3a06b4b9", "2b7624fb74818f7e0e89ef9bbb9edd5d"},  // 176x144 qp51 keyint1 threads1 cavlc mandelbrot
    {"74b40f56afa62e3e327131a0b91a6130", "ced8b122e460b2a343a465f8ea5dd578"},  // 170x138 qp35 keyint5 threads2 cavlc testsrc2
    {"6d6086de8171f6adfd62706ed96aad4b", "0af18f1b4db047c1ca26b3bdd24fb81d"},  // 352x288 qp20 keyint30 threads4 cavlc mandelbrot
    {"dac25b118f27d774c70f32e42e084d09", "90bb4963ad22cb15acf003c61a62014c"},  // 352x288 qp44 keyint30 threads8 cavlc pan
    {"062bdfa66dedbea33937a61030493fdd", "5c65a44b3ac1779026afccadc5ef204b"},  // 640x480 qp30 keyint5 threads8 rc cavlc testsrc2
    {"414507757503ec01466e2c4c01a1273c", "1a845ca0d804a880de59736a4191478b"},  // 16x16 qp30 keyint5 threads1 cabac pan
    {"e3b664aa6ea824944a940287db93bbe8", "64d52e4e1d91ab742f89cf7094a6d3c3"},  // 176x144 qp0 keyint30 threads1 cabac testsrc2
    {"ee72cb139d626b4b8eebbd7c2cf8ad91", "b97cbef5cf8f05bd0348faa1666cfb16"},  // 176x144 qp24 keyint5 threads2 cabac testsrc2
    {"3b12f9ec093a9e89f47d7e71e6dccf53", "2b7624fb74818f7e0e89ef9bbb9edd5d"},  // 176x144 qp51 keyint1 threads1 cabac mandelbrot
    {"a44d7cfbaf318d8c6a6a1b559b0490a4", "908c2021a761851875ea9301285ab8a8"},  // 170x138 qp33 keyint30 threads3 cabac pan
    {"a89cfcfe6f88907c3ebab2ae6e9156b0", "a73b1fc36d5c5d193db916e6ea6dfbc1"},  // 352x288 qp18 keyint30 threads6 cabac mandelbrot
    {"ab6e2b8d20e79d072f6886a41e1ed08a", "af4dc7daece0742a2a897dd02076406a"},  // 640x480 qp36 keyint5 threads8 rc cabac testsrc2
    {"80bdb7cc277744fb637209e8813dd462", "9fae7b5787fc3a0ddd95748ae682c8d1"},  // 352x288 qp24 keyint30 threads1 cavlc mandelbrot
    {"403941b879e7af668ed1162b38c27758", "8265abe7e880f485e6aae5c6a5c4a5e0"},  // 352x288 qp26 keyint30 threads3 cabac mandelbrot
};
static_assert(std::size(kPinned) == std::size(kCases));

TEST(EncBitExact, OutputDigestsArePinned) {
  for (size_t i = 0; i < std::size(kCases); i++) {
    const Case& k = kCases[i];
    const Coded r = encode(k, fk_enc_test::synthetic_clip(k.w, k.h, k.frames, 3, -2, 6, 7));
    ASSERT_EQ(static_cast<int>(r.recon.size()), k.frames) << name(k);
    EXPECT_EQ(fk_enc_test::pinned_mismatch(kPinned[i], r.stream, r.recon, name(k)), "");
  }
}

}  // namespace
