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


// ---- helpers for bigger pictures ------------------------------------------

// (dc + 32) >> 6 that a flat luma DC level adds at a QP.
int DcAdd(int level, int qp) {
  int32_t lv[16] = {level};
  int32_t out[16];
  jv10::InverseLumaDc(lv, qp, out);
  return (out[0] + 32) >> 6;
}

// Flat values of a 2x2-macroblock picture of DC-predicted Intra 16x16
// macroblocks (left to right, top to bottom) from their DC levels.
std::vector<int> FlatValues(const int levels[4], int qp) {
  std::vector<int> v(4);
  v[0] = 128 + DcAdd(levels[0], qp);
  v[1] = v[0] + DcAdd(levels[1], qp);
  v[2] = v[0] + DcAdd(levels[2], qp);
  v[3] = ((16 * v[2] + 16 * v[1] + 16) >> 5) + DcAdd(levels[3], qp);
  return v;
}

TEST(Jv10DecStream, IntraPictureIsDeblockedWithItsQp) {
  const int levels[4] = {4, -4, 3, -2};  // steps of a few levels: within alpha at QP 30
  const std::vector<uint8_t> s = FlatIPicture(levels, true, 4);
  Decoder dec(s);
  ASSERT_TRUE(dec.ok());
  const Decoded d = dec.Decode(s);
  ASSERT_EQ(d.ok, 1) << d.error;
  const std::vector<int> flat = FlatValues(levels, 30);
  ASSERT_NE(flat[0], flat[1]);
  // The undeblocked picture, bordered, then the luma filter over it.
  std::vector<uint8_t> plane(96 * 96, 0);
  uint8_t* o = plane.data() + 32 * 96 + 32;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) o[y * 96 + x] = static_cast<uint8_t>(flat[static_cast<size_t>((y / 16) * 2 + x / 16)]);
  const uint8_t qp[4] = {30, 30, 30, 30};
  jv10::DeblockFrameIntraV2(jv10::deblockMB_Intra, o, 96, 2, 2, qp);
  bool changed = false;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      ASSERT_EQ(d.y[static_cast<size_t>(y) * 32 + x], o[y * 96 + x]) << x << "," << y;
      changed |= o[y * 96 + x] != flat[static_cast<size_t>((y / 16) * 2 + x / 16)];
    }
  EXPECT_TRUE(changed);
  for (uint8_t v : d.cb) ASSERT_EQ(v, 128);  // chroma is never filtered
}

// Counts of the 4x4 blocks of a 32x32 picture, for the writer's nC.
struct NnzGrid {
  int n[8][8] = {};
  int Nc(int gx, int gy) const {
    const bool a = gx > 0, b = gy > 0;
    if (a && b) return (n[gy][gx - 1] + n[gy - 1][gx] + 1) >> 1;
    if (a) return n[gy][gx - 1];
    if (b) return n[gy - 1][gx];
    return 0;
  }
};

// An I picture of 2x2 Intra 16x16 DC macroblocks whose luma blocks all
// carry pseudo-random AC levels: texture for motion compensation.
std::vector<uint8_t> TexturedIPicture(uint32_t seed) {
  std::vector<uint8_t> s;
  PpsFields pf;
  AppendNal(&s, kPpsHdr, WritePps(pf));
  BitWriter w;
  WriteSliceHeader(&w, SliceFields{});
  std::mt19937 rng(seed);
  NnzGrid g;
  for (int m = 0; m < 4; ++m) {
    const int mx = m & 1, my = m >> 1;
    w.Ue(1 + 2);  // Intra 16x16, DC
    w.Ue(2);      // chroma DC
    w.Ue(static_cast<uint32_t>(CodeOf(jv10::kCbpIntraFromCode, 15)));
    w.Se(0);
    int dc[16] = {static_cast<int>(rng() % 9) - 4};
    WriteCavlcBlock(&w, dc, 16, g.Nc(mx * 4, my * 4));
    for (int b = 0; b < 16; ++b) {
      const int gx = mx * 4 + jv10::kBlk4x4X[b], gy = my * 4 + jv10::kBlk4x4Y[b];
      int ac[15] = {};
      for (int k = 0; k < 15; ++k)
        if (rng() % 3 == 0) ac[k] = static_cast<int>(rng() % 13) - 6;
      g.n[gy][gx] = WriteCavlcBlock(&w, ac, 15, g.Nc(gx, gy));
    }
  }
  w.Trailing();
  AppendNal(&s, kIHdr, w);
  return s;
}

struct Bordered {
  explicit Bordered(const std::vector<uint8_t>& pic, int w, int h, int m) : stride(w + 2 * m), buf(static_cast<size_t>(stride) * (h + 2 * m)) {
    origin = buf.data() + m * stride + m;
    for (int y = 0; y < h; ++y) std::memcpy(origin + y * stride, &pic[static_cast<size_t>(y) * w], static_cast<size_t>(w));
    jv10::ExpandPlaneBorder(origin, stride, w, h, m);
  }
  int stride;
  std::vector<uint8_t> buf;
  uint8_t* origin;
};

class InterPicture : public ::testing::TestWithParam<int> {};

// Four 16x16 macroblocks with vectors whose differences follow the median
// prediction: the first row predicts from the left alone, MB2 from the
// median of (none, MB0, MB1), MB3 from (MB2, MB1, MB0 in place of the
// missing above-right).
TEST_P(InterPicture, VectorsPredictAndCompensate) {
  const std::vector<uint8_t> i = TexturedIPicture(17);
  Decoder dec(i, GetParam());
  ASSERT_TRUE(dec.ok());
  const Decoded ref = dec.Decode(i);
  ASSERT_EQ(ref.ok, 1) << ref.error;
  const jv10::Mv mv[4] = {{-37, 22}, {45, -61}, {7, 3}, {-2, -50}};
  const jv10::Mv mvd[4] = {{-37, 22}, {82, -83}, {7, 3}, {-9, -53}};
  BitWriter w;
  SliceFields sf;
  sf.sliceType = 0;
  sf.frameNum = 1;
  WriteSliceHeader(&w, sf);
  for (int m = 0; m < 4; ++m) {
    w.Ue(0);  // no skip
    w.Ue(0);  // 16x16
    w.Se(mvd[m].x);
    w.Se(mvd[m].y);
    w.Ue(static_cast<uint32_t>(CodeOf(jv10::kCbpInterFromCode, 0)));
  }
  w.Trailing();
  std::vector<uint8_t> p;
  AppendNal(&p, kPHdr, w);
  const Decoded d = dec.Decode(p);
  ASSERT_EQ(d.ok, 1) << d.error;
  const Bordered ry(ref.y, 32, 32, 32), rcb(ref.cb, 16, 16, 16), rcr(ref.cr, 16, 16, 16);
  for (int m = 0; m < 4; ++m) {
    const int mx = (m & 1) * 16, my = (m >> 1) * 16;
    uint8_t want[16 * 16];
    jv10::CompensateLuma(want, 16, ry.origin + my * ry.stride + mx, ry.stride, mv[m].x, mv[m].y, 16, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(d.y[static_cast<size_t>(my + y) * 32 + mx + x], want[y * 16 + x]) << "mb " << m << " " << x << "," << y;
    uint8_t wcb[64], wcr[64];
    jv10::CompensateChromaBlock(wcb, 8, rcb.origin + (my / 2) * rcb.stride + mx / 2, rcb.stride, mv[m].x, mv[m].y, 8, 8);
    jv10::CompensateChromaBlock(wcr, 8, rcr.origin + (my / 2) * rcr.stride + mx / 2, rcr.stride, mv[m].x, mv[m].y, 8, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        ASSERT_EQ(d.cb[static_cast<size_t>(my / 2 + y) * 16 + mx / 2 + x], wcb[y * 8 + x]) << "cb mb " << m;
        ASSERT_EQ(d.cr[static_cast<size_t>(my / 2 + y) * 16 + mx / 2 + x], wcr[y * 8 + x]) << "cr mb " << m;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Jv10Dec, InterPicture, ::testing::Values(0, 1),
                         [](const auto& i) { return "CpuType" + std::to_string(i.param); });

// 16x8 and 8x16 partitions take the directional predictions: the top
// half of MB2 from above (B), its bottom half from its top half, the left
// half of MB3 from the left (A), its right half from C (here D, MB1).
TEST(Jv10DecStream, PartitionVectorsUseDirectionalPrediction) {
  const std::vector<uint8_t> i = TexturedIPicture(29);
  Decoder dec(i, 1);
  ASSERT_TRUE(dec.ok());
  const Decoded ref = dec.Decode(i);
  ASSERT_EQ(ref.ok, 1) << ref.error;
  BitWriter w;
  SliceFields sf;
  sf.sliceType = 0;
  sf.frameNum = 1;
  WriteSliceHeader(&w, sf);
  const int cbp0 = CodeOf(jv10::kCbpInterFromCode, 0);
  auto mb = [&](uint32_t type, std::initializer_list<std::pair<int, int>> mvds) {
    w.Ue(0);
    w.Ue(type);
    for (auto [x, y] : mvds) {
      w.Se(x);
      w.Se(y);
    }
    w.Ue(static_cast<uint32_t>(cbp0));
  };
  mb(0, {{4, 8}});                   // MB0 (4, 8)
  mb(0, {{36, -28}});                // MB1 (40, -20), predicted from the left
  mb(1, {{-16, 8}, {18, -22}});      // MB2 (-12, 16) | (6, -6)
  mb(2, {{22, -14}, {-60, 24}});     // MB3 (10, 2) | (-20, 4)
  w.Trailing();
  std::vector<uint8_t> p;
  AppendNal(&p, kPHdr, w);
  const Decoded d = dec.Decode(p);
  ASSERT_EQ(d.ok, 1) << d.error;
  struct Part { int x, y, w, h, mvx, mvy; };
  const Part parts[] = {{0, 0, 16, 16, 4, 8},    {16, 0, 16, 16, 40, -20}, {0, 16, 16, 8, -12, 16},
                        {0, 24, 16, 8, 6, -6},   {16, 16, 8, 16, 10, 2},   {24, 16, 8, 16, -20, 4}};
  const Bordered ry(ref.y, 32, 32, 32);
  for (const Part& pt : parts) {
    uint8_t want[16 * 16];
    jv10::CompensateLuma(want, 16, ry.origin + pt.y * ry.stride + pt.x, ry.stride, pt.mvx, pt.mvy, pt.w, pt.h);
    for (int y = 0; y < pt.h; ++y)
      for (int x = 0; x < pt.w; ++x)
        ASSERT_EQ(d.y[static_cast<size_t>(pt.y + y) * 32 + pt.x + x], want[y * 16 + x])
            << "partition at " << pt.x << "," << pt.y;
  }
}

// Intra 4x4 with run-level residuals at QP 16: the double scan puts the
// third position of its first half at row 0, column 2 (the single scan
// would put it at row 1, column 0).
TEST(Jv10DecStream, Intra4x4DoubleScanPlacesCoefficients) {
  std::vector<uint8_t> s;
  PpsFields pf;
  pf.widthMbs = 1;
  pf.heightMbs = 1;
  pf.entropy = 0;
  AppendNal(&s, kPpsHdr, WritePps(pf));
  BitWriter w;
  WriteSliceHeader(&w, SliceFields{});
  w.Ue(0);                                  // Intra 4x4
  for (int k = 0; k < 8; ++k) w.Ue(0);      // DC everywhere: order 0 in every context met here
  w.Ue(2);                                  // chroma DC
  w.Ue(static_cast<uint32_t>(CodeOf(jv10::kCbpIntraFromCode, 1)));
  w.Se(0);
  // Block 0: (level 1, run 2) in the first half; every half ends with 1.
  WritePair(&w, Map::kDouble, 1, 2);
  w.Bit(1);
  w.Bit(1);
  for (int b = 1; b < 4; ++b) {
    w.Bit(1);
    w.Bit(1);
  }
  w.Trailing();
  AppendNal(&s, kIHdr, w);
  Decoder dec(s);
  ASSERT_TRUE(dec.ok());
  const Decoded d = dec.Decode(s);
  ASSERT_EQ(d.ok, 1) << d.error;
  // 64 at (0, 2) transforms to +1 -1 -1 +1 along every row.
  const uint8_t row[4] = {129, 127, 127, 129};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(d.y[static_cast<size_t>(y) * 16 + x], row[x]) << x << "," << y;
  // Block 1 (DC from the left only): (129 + 129 + 129 + 129 + 2) >> 2 in
  // column 3 of block 0 rows: 129 each.
  EXPECT_EQ(d.y[4], 129);
}

// Pair codes decode in their context: code 1 (orders 0, 1) at the picture
// corner gives DC then horizontal (order 1 after a DC left neighbour with
// nothing above); code 0 for the next pair along the top row gives
// horizontal twice (order 0 after a horizontal left neighbour).
TEST(Jv10DecStream, Intra4x4PairCodesFollowTheirContext) {
  std::vector<uint8_t> s;
  PpsFields pf;
  pf.widthMbs = 1;
  pf.heightMbs = 1;
  AppendNal(&s, kPpsHdr, WritePps(pf));
  BitWriter w;
  WriteSliceHeader(&w, SliceFields{});
  w.Ue(0);  // Intra 4x4
  const uint32_t codes[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t c : codes) w.Ue(c);
  w.Ue(2);
  w.Ue(static_cast<uint32_t>(CodeOf(jv10::kCbpIntraFromCode, 1)));
  w.Se(0);
  int c0[16] = {0, 0, 1};  // scan position 2: row 1, column 0 -> rows +1 +1 -1 -1
  WriteCavlcBlock(&w, c0, 16, 0);
  for (int b = 1; b < 4; ++b) w.Bit(1);  // empty blocks (nC 0 or 1)
  w.Trailing();
  AppendNal(&s, kIHdr, w);
  Decoder dec(s);
  ASSERT_TRUE(dec.ok());
  const Decoded d = dec.Decode(s);
  ASSERT_EQ(d.ok, 1) << d.error;
  const int want[4] = {129, 129, 127, 127};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(d.y[static_cast<size_t>(y) * 16 + x], want[y]) << x << "," << y;
  // Block (0,1), DC from above only: the row above is 127.
  EXPECT_EQ(d.y[4 * 16], 127);
}

// ---- fields ------------------------------------------------------------------

std::vector<uint8_t> FieldPicture(const int levels[4], uint32_t index, uint32_t frameNum) {
  std::vector<uint8_t> s;
  PpsFields pf;
  pf.heightMbs = 4;  // the frame; each field has 2 macroblock rows
  AppendNal(&s, kPpsHdr, WritePps(pf));
  BitWriter w;
  SliceFields sf;
  sf.fieldMode = 1;
  sf.fieldIndex = index;
  sf.frameNum = frameNum;
  WriteSliceHeader(&w, sf);
  for (int m = 0; m < 4; ++m) {
    int dc[16] = {levels[m]};
    WriteI16Dc(&w, false, 2, 2, 0, dc, true);
  }
  w.Trailing();
  AppendNal(&s, kIHdr, w);
  return s;
}

using Rows = std::vector<std::vector<int>>;

Rows FieldRows(const int levels[4]) {
  const std::vector<int> v = FlatValues(levels, 16);
  Rows r(32, std::vector<int>(32));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) r[static_cast<size_t>(y)][static_cast<size_t>(x)] = v[static_cast<size_t>((y / 16) * 2 + x / 16)];
  return r;
}

void ExpectRows(const Decoded& d, const Rows& want) {
  ASSERT_EQ(d.height, static_cast<int>(want.size()));
  for (size_t y = 0; y < want.size(); ++y)
    for (size_t x = 0; x < 32; ++x) ASSERT_EQ(d.y[y * 32 + x], want[y][x]) << "row " << y << " col " << x;
}

int Avg(int a, int b) { return (a + b) >> 1; }

const int kField1[4] = {32, 0, -32, 0};
const int kField2[4] = {-48, 16, 0, 8};

TEST(Jv10DecFields, FirstFieldAloneThenBothFields) {
  const std::vector<uint8_t> f1 = FieldPicture(kField1, 0, 0), f2 = FieldPicture(kField2, 1, 1);
  Decoder dec(f1);
  ASSERT_TRUE(dec.ok());
  const Rows a = FieldRows(kField1), b = FieldRows(kField2);
  const Decoded one = dec.Decode(f1);
  ASSERT_EQ(one.ok, 1) << one.error;
  EXPECT_EQ(one.field, 0);
  EXPECT_EQ(one.width, 32);
  Rows want(64, std::vector<int>(32));
  for (int k = 0; k < 32; ++k)
    for (int x = 0; x < 32; ++x) {
      want[2 * k][x] = a[k][x];
      want[2 * k + 1][x] = Avg(a[k][x], a[k < 31 ? k + 1 : 31][x]);  // the last row repeated
    }
  ExpectRows(one, want);
  const Decoded two = dec.Decode(f2);
  ASSERT_EQ(two.ok, 1) << two.error;
  EXPECT_EQ(two.field, 1);
  for (int k = 0; k < 32; ++k) {
    want[2 * k] = a[k];
    want[2 * k + 1] = b[k];
  }
  ExpectRows(two, want);
}

TEST(Jv10DecFields, SecondFieldWithoutFirstStillFillsTheFrame) {
  const std::vector<uint8_t> f2 = FieldPicture(kField2, 1, 0);
  Decoder dec(f2);
  ASSERT_TRUE(dec.ok());
  const Decoded d = dec.Decode(f2);
  ASSERT_EQ(d.ok, 1) << d.error;
  EXPECT_EQ(d.field, 0);
  const Rows b = FieldRows(kField2);
  Rows want(64, std::vector<int>(32));
  for (int x = 0; x < 32; ++x) {
    want[0][x] = b[0][x];
    for (int k = 0; k < 32; ++k) want[2 * k + 1][x] = b[k][x];
    for (int k = 1; k < 32; ++k) want[2 * k][x] = Avg(b[k - 1][x], b[k][x]);
  }
  ExpectRows(d, want);
}

// A 128-row frame is a 120-row picture coded with 8 rows of padding: a
// field alone repeats its row 59 (the last real one) into row 60.
TEST(Jv10DecFields, FieldOf128RowFrameRepeatsRow59) {
  std::vector<uint8_t> s;
  PpsFields pf;
  pf.widthMbs = 1;
  pf.heightMbs = 8;
  AppendNal(&s, kPpsHdr, WritePps(pf));
  BitWriter w;
  SliceFields sf;
  sf.fieldMode = 1;
  WriteSliceHeader(&w, sf);
  for (int m = 0; m < 3; ++m) {
    int dc[16] = {};
    WriteI16Dc(&w, false, 2, 2, 0, dc, true);
  }
  // Macroblock row 3 of the field: every 4x4 block rows +1 +1 -1 -1.
  w.Ue(3);
  w.Ue(2);
  w.Ue(static_cast<uint32_t>(CodeOf(jv10::kCbpIntraFromCode, 15)));
  w.Se(0);
  int dc[16] = {};
  WriteCavlcBlock(&w, dc, 16, 0);
  int counts[4][4] = {};
  for (int b = 0; b < 16; ++b) {
    const int bx = jv10::kBlk4x4X[b], by = jv10::kBlk4x4Y[b];
    const int nb = by > 0 ? counts[by - 1][bx] : 0;  // the macroblock above has none
    const int nc = bx > 0 ? (counts[by][bx - 1] + nb + 1) >> 1 : nb;
    int ac[15] = {0, 1};  // scan position 2: row 1, column 0
    counts[by][bx] = WriteCavlcBlock(&w, ac, 15, nc);
  }
  w.Trailing();
  AppendNal(&s, kIHdr, w);
  Decoder dec(s);
  ASSERT_TRUE(dec.ok());
  const Decoded d = dec.Decode(s);
  ASSERT_EQ(d.ok, 1) << d.error;
  ASSERT_EQ(d.height, 128);
  EXPECT_EQ(d.field, 0);
  auto row = [&](int r) { return static_cast<int>(d.y[static_cast<size_t>(r) * 16]); };
  EXPECT_EQ(row(114), 129);  // field row 57
  EXPECT_EQ(row(116), 127);  // field row 58
  EXPECT_EQ(row(118), 127);  // field row 59
  EXPECT_EQ(row(119), 127);  // between 59 and its repeat
  EXPECT_EQ(row(120), 127);  // field row 60 became row 59
  EXPECT_EQ(row(121), 128);  // between that and field row 61 (129)
  EXPECT_EQ(row(122), 129);
}

// ---- references ----------------------------------------------------------------

TEST(Jv10DecStream, FrameNumbersWrapAt252) {
  const std::vector<uint8_t> i = FlatIPicture(kLevels, true, -10, 251);
  Decoder dec(i);
  ASSERT_TRUE(dec.ok());
  ASSERT_EQ(dec.Decode(i).ok, 1);
  const Decoded wrong = dec.Decode(SkipPicture(252, 0, 0));  // 251 + 1 is 0, not 252
  EXPECT_EQ(wrong.ok, 0);
  EXPECT_EQ(wrong.error, "Decode Slice Corrupt!\n");
  const Decoded ok = dec.Decode(SkipPicture(0, 0, 0));  // 251 + 1, found two back
  EXPECT_EQ(ok.ok, 1) << ok.error;
}

TEST(Jv10DecStream, DistanceTwoAndLongTermReferences) {
  const int other[4] = {-40, 8, 8, -8};
  const std::vector<uint8_t> i4 = FlatIPicture(kLevels, true, -10, 4);
  const std::vector<uint8_t> i5 = FlatIPicture(other, true, -10, 5);
  Decoder dec(i4);
  ASSERT_TRUE(dec.ok());
  const Decoded a = dec.Decode(i4);
  const Decoded b = dec.Decode(i5);
  ASSERT_EQ(a.ok, 1);
  ASSERT_EQ(b.ok, 1);
  ASSERT_NE(a.y, b.y);
  const Decoded p6 = dec.Decode(SkipPicture(6, 0, 1));
  ASSERT_EQ(p6.ok, 1) << p6.error;
  EXPECT_EQ(p6.y, a.y);
  const Decoded p7 = dec.Decode(SkipPicture(7, 0, 0));  // previous: picture 6
  ASSERT_EQ(p7.ok, 1) << p7.error;
  EXPECT_EQ(p7.y, a.y);
  const Decoded lt = dec.Decode(SkipPicture(9, 1, 0));  // the last I picture (5)
  ASSERT_EQ(lt.ok, 1) << lt.error;
  EXPECT_EQ(lt.y, b.y);
}

TEST(Jv10DecStream, FailedSliceIsNoReference) {
  const std::vector<uint8_t> i = FlatIPicture(kLevels, true, -10, 0);
  Decoder dec(i);
  ASSERT_TRUE(dec.ok());
  ASSERT_EQ(dec.Decode(i).ok, 1);                        // ring slot 1: picture 0
  ASSERT_EQ(dec.Decode(SkipPicture(1, 0, 0)).ok, 1);      // slot 2: picture 1
  ASSERT_EQ(dec.Decode(SkipPicture(2, 0, 0)).ok, 1);      // slot 0: picture 2
  // Picture 3 overwrites slot 1 and breaks in its first macroblock.
  BitWriter w;
  SliceFields sf;
  sf.sliceType = 0;
  sf.frameNum = 3;
  WriteSliceHeader(&w, sf);
  w.Ue(0);
  w.Ue(40);
  w.Trailing();
  std::vector<uint8_t> bad;
  AppendNal(&bad, kPHdr, w);
  const Decoded b = dec.Decode(bad);
  EXPECT_EQ(b.ok, 0);
  EXPECT_EQ(b.error, "read I slice mb type failed!\nread mb type failed!\nReadMBV2() failed!\nDecode Slice Corrupt!\n");
  // Slot 1 no longer holds picture 0: a picture naming 0 finds nothing.
  const Decoded p = dec.Decode(SkipPicture(1, 0, 0));
  EXPECT_EQ(p.ok, 0);
  EXPECT_EQ(p.error, "Decode Slice Corrupt!\n");
}

}  // namespace
}  // namespace jv10test
