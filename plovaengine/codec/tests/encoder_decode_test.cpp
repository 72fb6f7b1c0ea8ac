// The encoder's reconstruction against the decoder's output, bit for bit,
// over coding modes, QPs, sizes, references and content; quality floors;
// skips on static content; and the decoder on damaged encoder output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "enc_internal.h"
#include "encoder_support.h"
#include "jv10_decoder.h"
#include "jv10_encoder.h"

namespace {

using jv10test::Clip;
using jv10test::EncoderHandle;

// Chooses how RunRoundTrip steers references: kPrev adds nothing, kLongTerm puts the long-term
// flag on P pictures at even indices, and kTwoBack switches option 5 on once before the first
// picture.
enum RefMode { kPrev = 0, kLongTerm = 1, kTwoBack = 2 };

// The rows of kCases fill this by position, so the field order and the column order must change
// together.
struct RoundTripCase {
  const char* name;
  const char* clip;
  int w, h, frames;
  int entropy, search, intra;
  int rc;       // 0 fixed QP, else target bits per second
  int qp;       // I and P QP (rate control: the first group's)
  int maxQp;    // rate-control bound
  RefMode ref;
  double minPsnr;  // average luma PSNR floor (0: not checked)
};

// Totals over the coded pictures of one clip; dropped pictures add nothing. Check that coded is
// above zero before dividing by it.
struct Outcome {
  int coded = 0;
  double psnrSum = 0;
  size_t bytes = 0;
};

// Owns one decoder handle, created by the first Decode and released by the destructor. Keep one
// object per stream, since references carry over from picture to picture, and do not copy it,
// since both copies would release the same handle.
class Decoder {
 public:
  ~Decoder() {
    if (h_) DecUnInitV3(h_);
  }
  // Decodes one unit run; returns the bordered picture or null.
  const uint8_t* Decode(const uint8_t* data, int len, unsigned short* w, unsigned short* h) {
    // Initialisation waits for the first unit because DecInitV3 is given its bytes. If it fails,
    // null is returned and lastError_ keeps its former text; while h_ is still null, the next call
    // tries again with its own unit.
    if (!h_) {
      _VDecParamV3Struct p{0, 0, 0};
      // DecInitV3 takes the length by pointer, so it gets a copy and len stays intact for DecodeV3
      // below.
      int l = len;
      if (DecInitV3(&p, &h_, data, &l) != 1) return nullptr;
    }
    unsigned char* pic = nullptr;
    int l = len, field = 0;
    // Zero-filled so that it reads as an empty string if the decoder fails without writing a
    // message.
    char err[256] = {};
    if (DecodeV3(h_, &pic, w, h, data, &l, err, &field) != 1) {
      lastError_ = err;
      return nullptr;
    }
    return pic;
  }
  const std::string& lastError() const { return lastError_; }

 private:
  void* h_ = nullptr;
  std::string lastError_;
};

// Compares the encoder's reconstruction with the decoded bordered picture.
::testing::AssertionResult SamePicture(void* enc, const uint8_t* dec, int w, int h) {
  // The decoded picture has a border of 32 luma samples on each side, so a width of 128 gives a
  // stride of 192. Chroma has half of both: border 16, stride 96.
  const int ds = w + 64;
  // Skips the top and left borders of each plane. For 128x96 the luma starts at 32 * 192 + 32 =
  // 6176. The second plane follows 192 * 160 = 30720 luma bytes and starts at 30720 + 16 * 96 + 16
  // = 32272.
  const uint8_t* planes[3] = {dec + 32 * ds + 32,
                              dec + static_cast<size_t>(ds) * (h + 64) + 16 * (ds / 2) + 16,
                              nullptr};
  // One whole bordered chroma plane further on: for 128x96 that is 96 * (48 + 32) = 7680 bytes,
  // giving offset 39952.
  planes[2] = planes[1] + static_cast<size_t>(ds / 2) * (h / 2 + 32);
  for (int p = 0; p < 3; ++p) {
    int es = 0;
    // The encoder's planes have their own stride, so the two pictures are walked with separate
    // strides and cannot be compared as one block.
    const uint8_t* e = nameJV07Enc::LastReconPlane(enc, p, &es);
    const int pw = p ? w / 2 : w, ph = p ? h / 2 : h, pds = p ? ds / 2 : ds;
    // Covers the visible samples and leaves the borders out. It stops at the first mismatch in
    // raster order, so the reported position is where the two sides begin to part.
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x)
        if (e[y * es + x] != planes[p][y * pds + x])
          return ::testing::AssertionFailure()
                 << "plane " << p << " differs at (" << x << ", " << y << "): encoder "
                 << int(e[y * es + x]) << ", decoder " << int(planes[p][y * pds + x]);
  }
  return ::testing::AssertionSuccess();
}

// Encodes, decodes and compares picture by picture with one encoder and one decoder for the whole
// clip, so a mismatch can also spread through later predictions. Because it returns a value it
// cannot use the ASSERT macros; it uses EXPECT and returns the partial totals where going on would
// be pointless.
Outcome RunRoundTrip(const RoundTripCase& c, const Clip& clip) {
  Outcome o;
  _VEncParamV3Struct p = jv10test::DefaultParams(c.w, c.h);
  p.iEntropyMode = c.entropy;
  p.iSearchFlags = c.search;
  p.iIntraFlags = c.intra;
  p.cIQP = p.cPQP = static_cast<int8_t>(c.qp);
  // A nonzero rate is both the switch and the target: 150000 turns rate control on at 150000 bits
  // per second, and 0 leaves the QPs of the case fixed.
  p.iRateControl = c.rc ? 1 : 0;
  p.iBitRate = c.rc;
  p.iFrameRate = 10;
  p.iMinQP = 12;
  p.iMaxQP = c.maxQp;
  EncoderHandle enc(&p);
  EXPECT_TRUE(enc.ok());
  if (!enc.ok()) return o;
  if (c.ref == kTwoBack) {
    // Set before the first EncodeV3 so that it holds for the whole clip.
    int32_t on = 1;
    EncCallMethodTypeV3(enc.get(), 5, &on, nullptr);
  }
  Decoder dec;
  // Four bytes per pixel plus a fixed reserve: 128x96 gives 49152 + 20000 = 69152 bytes. The same
  // size is passed to EncodeV3 as the output limit.
  std::vector<uint8_t> out(static_cast<size_t>(c.w) * c.h * 4 + 20000);
  for (int i = 0; i < static_cast<int>(clip.frames.size()); ++i) {
    // Pictures 0, 6, 12 and so on are requested without the P flag; the others are P pictures.
    int flags = i % 6 ? kJV10EncFlagP : 0;
    if (c.ref == kLongTerm && i % 2 == 0) flags |= flags ? kJV10EncFlagLongTerm : 0;
    int32_t res[kJV10EncResultSlots] = {};
    // The clip is const, so the encoder gets a writable copy; the PSNR below is measured against
    // that same copy.
    std::vector<uint8_t> pic = clip.frames[static_cast<size_t>(i)];
    const int r = EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, flags,
                           static_cast<int32_t>(out.size()));
    // A dropped picture is not passed to the decoder and does not enter the averages, so
    // rate-controlled cases may code fewer pictures than the clip holds.
    if (r == kJV10EncDropped) continue;
    EXPECT_EQ(r, kJV10EncCoded) << "frame " << i;
    if (r != kJV10EncCoded) return o;
    // Start codes only where units begin: none inside a payload.
    int starts = 0;
    // Counts the byte pattern 0, 1, 0, 1 at every offset. The bound k + 3 keeps the last read
    // inside the unit, past which the buffer may hold bytes of an earlier picture.
    for (int k = 0; k + 3 < res[1]; ++k)
      starts += out[k] == 0 && out[k + 1] == 1 && out[k + 2] == 0 && out[k + 3] == 1;
    // The & binds tighter than the conditional, so this expects one start code for a P picture and
    // two otherwise.
    EXPECT_EQ(starts, flags & kJV10EncFlagP ? 1 : 2) << "frame " << i;
    unsigned short dw = 0, dh = 0;
    const uint8_t* d = dec.Decode(out.data(), res[1], &dw, &dh);
    EXPECT_NE(d, nullptr) << "frame " << i << ": " << dec.lastError();
    if (!d) return o;
    EXPECT_EQ(dw, c.w);
    EXPECT_EQ(dh, c.h);
    EXPECT_TRUE(SamePicture(enc.get(), d, c.w, c.h)) << "frame " << i;
    int es;
    const uint8_t* y = nameJV07Enc::LastReconPlane(enc.get(), 0, &es);
    // Measured on the encoder's reconstruction, which SamePicture has just compared with the
    // decoder's output, so one figure serves for both.
    o.psnrSum += jv10test::Psnr(pic.data(), c.w, y, es, c.w, c.h);
    o.bytes += static_cast<size_t>(res[1]);
    ++o.coded;
  }
  return o;
}

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class EncoderRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(EncoderRoundTrip, ReconstructionEqualsDecoderOutput) {
  const RoundTripCase& c = GetParam();
  const Clip clip = jv10test::MakeClip(c.clip, c.w, c.h, c.frames);
  ASSERT_EQ(static_cast<int>(clip.frames.size()), c.frames);
  const Outcome o = RunRoundTrip(c, clip);
  // Guards the divisions by o.coded below, and fails a case in which every picture was dropped.
  ASSERT_GT(o.coded, 0);
  RecordProperty("psnr", std::to_string(o.psnrSum / o.coded));
  RecordProperty("bytes", std::to_string(o.bytes));
  // The floors were recorded on lavfi clips, so a clip from another source is still checked bit
  // for bit but not for quality.
  if (c.minPsnr > 0 && clip.fromLavfi) {
    EXPECT_GE(o.psnrSum / o.coded, c.minPsnr);
  }
}

// name, clip, size, frames, entropy, search, intra, rate, QP, max QP,
// reference, PSNR floor (the recorded average minus 0.5 dB, on the host's
// lavfi clips).
const RoundTripCase kCases[] = {
    {"testsrc2_cavlc_qp28", "testsrc2", 128, 96, 8, 1, 1, 3, 0, 28, 51, kPrev, 39.1},
    {"testsrc2_runlevel_qp28", "testsrc2", 128, 96, 8, 0, 1, 3, 0, 28, 51, kPrev, 39.1},
    {"testsrc2_runlevel_qp12_320", "testsrc2", 320, 240, 10, 0, 1, 3, 0, 12, 51, kPrev, 57.7},
    {"mandelbrot_cavlc_qp12", "mandelbrot", 160, 128, 4, 1, 1, 3, 0, 12, 51, kPrev, 50.3},
    {"mandelbrot_runlevel_qp12", "mandelbrot", 160, 128, 4, 0, 1, 3, 0, 12, 51, kPrev, 50.8},
    {"noise_runlevel_i4x4_qp20", "noise", 160, 128, 4, 0, 1, 2, 0, 20, 51, kPrev, 39.3},
    {"noise_cavlc_16x16only_qp42", "noise", 160, 128, 4, 1, 0, 1, 0, 42, 51, kPrev, 21.9},
    {"noise_cavlc_qp9", "noise", 128, 96, 3, 1, 1, 3, 0, 9, 51, kPrev, 47.2},
    {"pan_cavlc_rc", "pan", 320, 240, 8, 1, 1, 3, 150000, 28, 45, kPrev, 48.2},
    {"pan_runlevel_rc_highqp", "pan", 160, 128, 8, 0, 1, 3, 8000, 36, 51, kPrev, 28.4},
    {"pan_cavlc_longterm", "pan", 160, 128, 7, 1, 1, 3, 0, 26, 51, kLongTerm, 44.0},
    {"pan_runlevel_twoback", "pan", 160, 128, 7, 0, 1, 3, 0, 30, 51, kTwoBack, 40.3},
    {"mandelbrot_cavlc_640", "mandelbrot", 640, 480, 2, 1, 1, 3, 0, 30, 51, kPrev, 40.6},
};

// The lambda turns the case name into the test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, EncoderRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& tpi) { return std::string(tpi.param.name); });

TEST(EncoderStatic, StaticContentCodesAsSkips) {
  const Clip clip = jv10test::MakeClip("static", 160, 128, 4);
  _VEncParamV3Struct p = jv10test::DefaultParams(160, 128);
  p.iRateControl = 0;
  EncoderHandle enc(&p);
  ASSERT_TRUE(enc.ok());
  Decoder dec;
  std::vector<uint8_t> out(200000);
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> pic = clip.frames[static_cast<size_t>(i)];
    int32_t res[kJV10EncResultSlots] = {};
    ASSERT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, i ? 1 : 0, 200000), 1);
    unsigned short w, h;
    const uint8_t* d = dec.Decode(out.data(), res[1], &w, &h);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(SamePicture(enc.get(), d, 160, 128));
    if (i == 0) continue;
    // One skip run over all but the last macroblock, which is a zero
    // 16x16 macroblock: a handful of bytes.
    EXPECT_LE(res[1], 12) << "frame " << i;
    // Starts at -1 so that a call that writes nothing cannot pass for a count of zero.
    int32_t intra = -1;
    EncCallMethodTypeV3(enc.get(), 4, &intra, nullptr);
    EXPECT_EQ(intra, 0);
  }
}

TEST(EncoderFields, TwoFieldsAssembleToTheReconstruction) {
  const Clip clip = jv10test::MakeClip("testsrc2", 320, 240, 1);
  _VEncParamV3Struct p = jv10test::DefaultParams(320, 240);
  p.iRateControl = 0;
  EncoderHandle enc(&p);
  ASSERT_TRUE(enc.ok());
  std::vector<uint8_t> out(400000);
  std::vector<uint8_t> pic = clip.frames[0];
  int32_t res[kJV10EncResultSlots] = {};
  // A field type of 1 in the flags asks for two fields. The result then holds the unit count in
  // res[0] and the unit lengths in res[1] and res[2], with the second unit directly after the
  // first in out.
  ASSERT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, 1 << kJV10EncFieldShift, 400000), 1);
  ASSERT_EQ(res[0], 2);
  // Offset 4 is the first byte after the four-byte start code; both fields must carry the same
  // value there.
  EXPECT_EQ(out[4], 0xC2);
  EXPECT_EQ(out[static_cast<size_t>(res[1]) + 4], 0xC2);
  Decoder dec;
  unsigned short w, h;
  // The first field must decode, but its picture is not compared: the frame is complete after the
  // second one. Both go through the same decoder, in order.
  ASSERT_NE(dec.Decode(out.data(), res[1], &w, &h), nullptr);
  const uint8_t* d = dec.Decode(out.data() + res[1], res[2], &w, &h);
  ASSERT_NE(d, nullptr) << dec.lastError();
  EXPECT_EQ(h, 240);
  EXPECT_TRUE(SamePicture(enc.get(), d, 320, 240));
  int es;
  const uint8_t* y = nameJV07Enc::LastReconPlane(enc.get(), 0, &es);
  EXPECT_GT(jv10test::Psnr(pic.data(), 320, y, es, 320, 240), 35.0);
  // A P picture after the field pair predicts from the assembled frame.
  std::vector<uint8_t> pic2 = clip.frames[0];
  ASSERT_EQ(EncodeV3(enc.get(), pic2.data(), nullptr, out.data(), res, kJV10EncFlagP, 400000), 1);
  d = dec.Decode(out.data(), res[1], &w, &h);
  ASSERT_NE(d, nullptr) << dec.lastError();
  EXPECT_TRUE(SamePicture(enc.get(), d, 320, 240));
}

// Heavy noise at the lowest QPs writes long runs of zero bits; no picture
// may be lost to a start code inside a payload, and each decodes to the
// reconstruction at the QP asked for.
struct NoiseCase {
  const char* name;
  int w, h, qp, entropy, fieldEvery;  // fieldEvery: every n-th I picture as two fields
};
const NoiseCase kNoise[] = {
    {"qp12_cavlc", 160, 128, 12, 1, 0}, {"qp9_cavlc", 160, 128, 9, 1, 0},
    {"qp11_runlevel", 160, 128, 11, 0, 0}, {"qp12_fields", 160, 128, 12, 1, 2},
    // Larger pictures put start codes under every alignment of the slice
    // data: macroblocks are coded safely, over several attempts.
    {"qp9_runlevel_176x144", 176, 144, 9, 0, 0}, {"qp9_runlevel_320x240", 320, 240, 9, 0, 0},
};
class EncoderNoise : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(EncoderNoise, NoPictureIsLostToAStartCode) {
  const NoiseCase& c = GetParam();
  const Clip clip = jv10test::MakeClip("noise", c.w, c.h, 30);
  _VEncParamV3Struct p = jv10test::DefaultParams(c.w, c.h);
  p.iRateControl = 0;
  p.iEntropyMode = c.entropy;
  p.cIQP = p.cPQP = static_cast<int8_t>(c.qp);
  EncoderHandle enc(&p);
  ASSERT_TRUE(enc.ok());
  Decoder dec;
  std::vector<uint8_t> out(static_cast<size_t>(c.w) * c.h * 8);
  int iPictures = 0;
  for (int i = 0; i < 30; ++i) {
    std::vector<uint8_t> pic = clip.frames[static_cast<size_t>(i)];
    int flags = i % 6 ? kJV10EncFlagP : 0;
    if (!flags && c.fieldEvery && ++iPictures % c.fieldEvery == 0) flags = 1 << kJV10EncFieldShift;
    int32_t res[kJV10EncResultSlots] = {};
    ASSERT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, flags,
                       static_cast<int32_t>(out.size())),
              kJV10EncCoded)
        << "picture " << i;
    size_t off = 0;
    const uint8_t* d = nullptr;
    unsigned short w = 0, h = 0;
    // Walks the units packed back to back in out, with off as the start of the current one. After
    // the loop d is the result of the last unit, which for a field pair is the assembled frame.
    for (int u = 0; u < res[0]; ++u) {
      int starts = 0;
      for (int k = 0; k + 3 < res[1 + u]; ++k)
        starts += out[off + k] == 0 && out[off + k + 1] == 1 && out[off + k + 2] == 0 && out[off + k + 3] == 1;
      EXPECT_EQ(starts, flags & kJV10EncFlagP ? 1 : 2) << "picture " << i << " unit " << u;
      d = dec.Decode(out.data() + off, res[1 + u], &w, &h);
      off += static_cast<size_t>(res[1 + u]);
    }
    ASSERT_NE(d, nullptr) << "picture " << i << " flags " << flags << ": " << dec.lastError();
    ASSERT_TRUE(SamePicture(enc.get(), d, c.w, c.h)) << "picture " << i;
    uint8_t qp = 0;
    EncCallMethodTypeV3(enc.get(), 2, &qp, nullptr);
    // Field pictures are left out of the QP check; for the others the QP read through option 2
    // must be the one asked for, so avoiding start codes may not change it.
    if (!(flags >> kJV10EncFieldShift)) {
      EXPECT_EQ(qp, c.qp) << "picture " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EncoderNoise, ::testing::ValuesIn(kNoise),
                         [](const auto& i) { return std::string(i.param.name); });

// Random records, QP and size changes between pictures, reference
// switches, field pictures and too-small outputs: every picture the
// encoder reports as coded decodes to its reconstruction.
TEST(EncoderParamFuzz, EveryCodedPictureDecodesToTheReconstruction) {
  // The fixed seed lets the run and frame numbers in a failure message be reproduced with the same
  // build. Adding or removing a draw changes everything after it.
  std::mt19937 rng(123);
  for (int run = 0; run < 40; ++run) {
    // Sizes are whole macroblocks, from 16x16 up to 192x160, and are the largest this run will
    // use.
    const int aw = 16 * (1 + static_cast<int>(rng() % 12)), ah = 16 * (1 + static_cast<int>(rng() % 10));
    _VEncParamV3Struct p = jv10test::DefaultParams(aw, ah);
    // Both ends are included: pick(-5, 55) draws from 61 values. It needs hi >= lo.
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    // The ranges go past ordinary QPs on purpose, and iMinQP may come out above iMaxQP; creating
    // the encoder must succeed all the same.
    p.cIQP = static_cast<int8_t>(pick(-5, 55));
    p.cPQP = static_cast<int8_t>(pick(-5, 55));
    p.iIntraPeriod = pick(0, 7);
    p.iRateControl = pick(0, 1);
    p.iBitRate = pick(1000, 300000);
    p.iFrameRate = pick(1, 30);
    p.iSearchFlags = pick(0, 1);
    p.iIntraFlags = pick(0, 3);
    p.iEntropyMode = pick(0, 1);
    p.iMaxQP = pick(0, 60);
    p.iMinQP = pick(0, 60);
    p.iMaxSkipFrames = pick(0, 2);
    EncoderHandle enc(&p);
    ASSERT_TRUE(enc.ok()) << "run " << run;
    void* dec = nullptr;
    std::vector<uint8_t> out(1 << 20);
    const int frames = pick(6, 14);
    for (int i = 0; i < frames; ++i) {
      // The encoder was created from &p and no call hands over the new values, so writing to p is
      // how QP and size changes reach it. The size checks after decoding depend on this, and p
      // must outlive enc.
      if (rng() % 5 == 0) {
        p.cPQP = static_cast<int8_t>(pick(-5, 55));
        p.cIQP = static_cast<int8_t>(pick(-5, 55));
      }
      if (rng() % 9 == 0) {
        // Never larger than aw x ah, the size the decoder is initialised with below.
        p.sWidth = static_cast<int16_t>(16 * pick(1, aw / 16));
        p.sHeight = static_cast<int16_t>(16 * pick(1, ah / 16));
      }
      if (rng() % 7 == 0) {
        int32_t v = pick(0, 1);
        EncCallMethodTypeV3(enc.get(), 5, &v, nullptr);
      }
      const int w = p.sWidth, h = p.sHeight;
      std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 3 / 2);
      // About a quarter of the samples are random; the rest form a ramp that rises by 3 with each
      // picture, giving prediction something to work with.
      for (size_t k = 0; k < pic.size(); ++k)
        pic[k] = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : k * 7 + static_cast<size_t>(i) * 3);
      // The three flags are drawn independently, so unusual mixes such as long-term without P, or
      // P with fields, occur too.
      const int flags = (rng() % 4 ? kJV10EncFlagP : 0) | (rng() % 4 == 0 ? kJV10EncFlagLongTerm : 0) |
                        (rng() % 6 == 0 ? 1 << kJV10EncFieldShift : 0);
      int32_t res[kJV10EncResultSlots] = {};
      // One picture in ten is offered just 50 bytes. The buffer keeps its full size; the limit
      // passed to the encoder is what shrinks.
      const int cap = rng() % 10 == 0 ? 50 : static_cast<int>(out.size());
      // A picture that was not coded is kept from the decoder, and later ones must still match, so
      // a failed or dropped attempt may not disturb the encoder's references.
      if (EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, flags, cap) != kJV10EncCoded) continue;
      if (!dec) {
        // Initialised with the run's largest size, not that of the first coded picture, which may
        // already be smaller.
        _VDecParamV3Struct dp{static_cast<uint16_t>(aw), static_cast<uint16_t>(ah), 0};
        int len = res[1];
        ASSERT_EQ(DecInitV3(&dp, &dec, out.data(), &len), 1);
      }
      const uint8_t* d = nullptr;
      unsigned short dw = 0, dh = 0;
      int off = 0;
      for (int u = 0; u < res[0]; ++u) {
        unsigned char* pp = nullptr;
        int l = res[1 + u], field = 0;
        char err[256] = {};
        ASSERT_EQ(DecodeV3(dec, &pp, &dw, &dh, out.data() + off, &l, err, &field), 1)
            << "run " << run << " frame " << i << ": " << err;
        d = pp;
        off += res[1 + u];
      }
      ASSERT_EQ(dw, w);
      ASSERT_EQ(dh, h);
      ASSERT_TRUE(SamePicture(enc.get(), d, w, h)) << "run " << run << " frame " << i;
    }
    if (dec) DecUnInitV3(dec);
  }
}

// The visible samples of two bordered decoded pictures of w x h (margins
// hold whatever the ring slot held before).
bool SameVisible(const uint8_t* a, const uint8_t* b, int w, int h) {
  const size_t ys = static_cast<size_t>(w) + 64, cs = ys / 2;
  // The same layout as in SamePicture, as byte offsets so that they apply to both pictures.
  const size_t cb = ys * (h + 64) + 16 * cs + 16;
  const size_t cr = cb + cs * (h / 2 + 32);
  for (int y = 0; y < h; ++y)
    if (!std::equal(a + (32 + y) * ys + 32, a + (32 + y) * ys + 32 + w, b + (32 + y) * ys + 32)) return false;
  for (int y = 0; y < h / 2; ++y)
    for (const size_t base : {cb, cr})
      if (!std::equal(a + base + y * cs, a + base + y * cs + w / 2, b + base + y * cs)) return false;
  return true;
}

// Damaged encoder output: flipped bits and truncations never crash the
// decoder (the sanitizer build turns any fault into a failure), some are
// refused, and a failure leaves the instance usable: after each damaged
// stream the same decoder decodes a clean I picture exactly as a fresh one.
TEST(EncoderFuzz, DecoderSurvivesDamagedOutput) {
  const Clip clip = jv10test::MakeClip("pan", 128, 96, 6);
  std::vector<std::vector<uint8_t>> units;
  for (int entropy = 0; entropy < 2; ++entropy) {
    _VEncParamV3Struct p = jv10test::DefaultParams(128, 96);
    p.iRateControl = 0;
    p.iEntropyMode = entropy;
    EncoderHandle enc(&p);
    ASSERT_TRUE(enc.ok());
    std::vector<uint8_t> out(100000);
    for (int i = 0; i < 6; ++i) {
      std::vector<uint8_t> pic = clip.frames[static_cast<size_t>(i)];
      int32_t res[kJV10EncResultSlots] = {};
      ASSERT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, i ? 1 : 0, 100000), 1);
      units.emplace_back(out.begin(), out.begin() + res[1]);
    }
  }
  // The undamaged streams decode whole; their I pictures are the reference.
  const size_t planeBytes = static_cast<size_t>(128 + 64) * (96 + 64) * 3 / 2;
  std::vector<uint8_t> cleanI[2];
  for (int m = 0; m < 2; ++m) {
    Decoder dec;
    for (size_t i = 0; i < 6; ++i) {
      unsigned short w, h;
      const uint8_t* d = dec.Decode(units[6 * m + i].data(), static_cast<int>(units[6 * m + i].size()), &w, &h);
      ASSERT_NE(d, nullptr) << "undamaged mode " << m << " picture " << i << ": " << dec.lastError();
      // Copied because the picture lies in the decoder's memory and dec is destroyed at the end of
      // this pass.
      if (i == 0) cleanI[m].assign(d, d + planeBytes);
    }
  }
  std::mt19937 rng(11);
  int decoded = 0, offered = 0;
  for (int trial = 0; trial < 300; ++trial) {
    Decoder dec;
    const size_t first = trial % 2 ? 6 : 0;  // a stream of one entropy mode
    for (size_t i = first; i < first + 6; ++i) {
      std::vector<uint8_t> u = units[i];
      // One to four flips; two may hit the same bit and cancel, so a unit can come through
      // unchanged.
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) {
        const size_t bit = rng() % (u.size() * 8);
        u[bit / 8] = static_cast<uint8_t>(u[bit / 8] ^ (1u << (bit % 8)));
      }
      // Trials 3, 10, 17 and so on also cut each unit to just over half, 100 bytes to 51. The step
      // of 7 alternates odd and even trials, so both entropy modes are cut, and the added 1 keeps
      // a unit from becoming empty.
      if (trial % 7 == 3) u.resize(u.size() / 2 + 1);
      unsigned short w, h;
      ++offered;
      // Failure is allowed here, and the same instance goes on to the next damaged unit, so errors
      // can pile up before the clean picture.
      if (dec.Decode(u.data(), static_cast<int>(u.size()), &w, &h)) ++decoded;
    }
    unsigned short w = 0, h = 0;
    const uint8_t* d = dec.Decode(units[first].data(), static_cast<int>(units[first].size()), &w, &h);
    ASSERT_NE(d, nullptr) << "trial " << trial << ": " << dec.lastError();
    ASSERT_EQ(w, 128);
    ASSERT_EQ(h, 96);
    ASSERT_TRUE(SameVisible(d, cleanI[first / 6].data(), 128, 96)) << "trial " << trial;
  }
  EXPECT_GT(decoded, 0);
  EXPECT_LT(decoded, offered);  // damage is noticed, not all of it passes
}

}  // namespace
