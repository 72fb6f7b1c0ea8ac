// Streams written by the test writer, decoded through the entry points,
// against pictures worked out from the format's rules by hand.
#include <gtest/gtest.h>

#include <random>

#include "decoder_test_util.h"
#include "jv10_deblock.h"
#include "jv10_mc.h"
#include "jv10_transform.h"

namespace jv10test {
namespace {

constexpr uint8_t kPpsHdr = 0xC2, kIHdr = 0xC4, kPHdr = 0x86;

// Intra 16x16 macroblock with chroma pattern 0 and luma pattern 0: only
// the luma DC block (coefficients in scan order).
void WriteI16Dc(BitWriter* w, bool pSlice, int lumaMode, int chromaMode, int dqp, const int dc[16], bool cavlc) {
  w->Ue(static_cast<uint32_t>((pSlice ? 5 : 0) + 1 + lumaMode));
  w->Ue(static_cast<uint32_t>(chromaMode));
  w->Ue(static_cast<uint32_t>(CodeOf(jv10::kCbpIntraFromCode, 0)));
  w->Se(dqp);
  if (cavlc) WriteCavlcBlock(w, dc, 16, 0);
  else WriteRunLevelBlock(w, Map::kSingle, dc, 0, 16);
}

// An I picture of 2x2 flat macroblocks from their luma DC levels.
std::vector<uint8_t> FlatIPicture(const int levels[4], bool cavlc, int initQpMinus26 = -10, uint32_t frameNum = 0,
                                  bool withPps = true) {
  std::vector<uint8_t> s;
  PpsFields pf;
  pf.entropy = cavlc ? 1 : 0;
  pf.initQpMinus26 = initQpMinus26;
  if (withPps) AppendNal(&s, kPpsHdr, WritePps(pf));
  BitWriter w;
  SliceFields sf;
  sf.frameNum = frameNum;
  WriteSliceHeader(&w, sf);
  for (int m = 0; m < 4; ++m) {
    int dc[16] = {levels[m]};
    WriteI16Dc(&w, false, 2, 2, 0, dc, cavlc);
  }
  w.Trailing();
  AppendNal(&s, kIHdr, w);
  return s;
}

void ExpectFlatMbs(const Decoded& d, const int values[4]) {
  ASSERT_EQ(d.width, 32);
  ASSERT_EQ(d.height, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      ASSERT_EQ(d.y[static_cast<size_t>(y) * 32 + x], values[(y / 16) * 2 + x / 16]) << x << "," << y;
  for (uint8_t v : d.cb) ASSERT_EQ(v, 128);
  for (uint8_t v : d.cr) ASSERT_EQ(v, 128);
}

// QP 16: luma DC level L becomes (L * 256 + 8) >> 4 and adds
// (that + 32) >> 6 to every sample. MB0: 32 -> +8 = 136; MB1 (left only):
// -16 -> -4 = 132; MB2 (top only): 136; MB3 both: (16 * 136 + 16 * 132 +
// 16) >> 5 = 134, 64 -> +16 = 150.
const int kLevels[4] = {32, -16, 0, 64};
const int kFlat[4] = {136, 132, 136, 150};

class EntropyModes : public ::testing::TestWithParam<bool> {};

TEST_P(EntropyModes, IntraDcPictureDecodesInOneCall) {
  const std::vector<uint8_t> s = FlatIPicture(kLevels, GetParam());
  Decoder dec(s);
  ASSERT_TRUE(dec.ok());
  EXPECT_EQ(dec.param().width, 32);
  EXPECT_EQ(dec.param().height, 32);
  const Decoded d = dec.Decode(s);
  ASSERT_EQ(d.ok, 1) << d.error;
  ExpectFlatMbs(d, kFlat);
  // Everything but at most the last partly read byte is consumed; the rest
  // (under 5 bytes) gives no picture and no message.
  EXPECT_GE(d.consumed, static_cast<int>(s.size()) - 1);
  const Decoded rest = dec.Decode(s, static_cast<size_t>(d.consumed));
  EXPECT_EQ(rest.ok, 0);
  EXPECT_EQ(rest.error, "");
}

INSTANTIATE_TEST_SUITE_P(Jv10Dec, EntropyModes, ::testing::Values(true, false),
                         [](const auto& i) { return i.param ? "Cavlc" : "RunLevel"; });

std::vector<uint8_t> SkipPicture(uint32_t frameNum, uint32_t refType, uint32_t distMinus1, uint32_t run = 4) {
  BitWriter w;
  SliceFields sf;
  sf.sliceType = 0;
  sf.frameNum = frameNum;
  sf.refType = refType;
  sf.refDistanceMinus1 = distMinus1;
  WriteSliceHeader(&w, sf);
  w.Ue(run);
  w.Trailing();
  std::vector<uint8_t> s;
  AppendNal(&s, kPHdr, w);
  return s;
}

TEST(Jv10DecStream, AllSkipPictureCopiesItsReference) {
  const std::vector<uint8_t> i = FlatIPicture(kLevels, true);
  Decoder dec(i);
  ASSERT_TRUE(dec.ok());
  const Decoded a = dec.Decode(i);
  ASSERT_EQ(a.ok, 1);
  const Decoded p = dec.Decode(SkipPicture(1, 0, 0));
  ASSERT_EQ(p.ok, 1) << p.error;
  EXPECT_EQ(p.y, a.y);
  EXPECT_EQ(p.cb, a.cb);
}

}  // namespace
}  // namespace jv10test
