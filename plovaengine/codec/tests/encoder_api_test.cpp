// The encoder's entry points: unit layout, header fields, control calls,
// and the refusals that keep the caller's buffers safe.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder_support.h"
#include "jv10_bitreader.h"
#include "jv10_encoder.h"

namespace {

using jv10test::DefaultParams;
using jv10test::EncoderHandle;

// `bytes` stays empty unless `ret` is 1, so tests check `ret` before indexing into it.
struct Coded {
  int ret = 0;
  int32_t results[kJV10EncResultSlots] = {};
  std::vector<uint8_t> bytes;
};

// Encodes one picture into a buffer with 16 extra bytes of 0xEE behind the stated capacity, so a
// write past the end fails whichever test made the call.
Coded Encode(void* h, std::vector<uint8_t>& pic, int flags, int capacity = 1 << 20) {
  Coded c;
  std::vector<uint8_t> out(static_cast<size_t>(capacity) + 16, 0xEE);
  c.ret = EncodeV3(h, pic.data(), nullptr, out.data(), c.results, flags, capacity);
  // Nothing beyond the capacity is ever touched.
  for (size_t i = static_cast<size_t>(capacity); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
  if (c.ret == 1) {
    size_t total = 0;
    // results[0] says how many sizes follow from results[1] on; their sum is the length of the
    // output.
    for (int i = 1; i <= c.results[0]; ++i) total += static_cast<size_t>(c.results[i]);
    c.bytes.assign(out.begin(), out.begin() + static_cast<long>(total));
  }
  return c;
}

// Offsets of the header bytes that follow each start code.
std::vector<size_t> UnitHeaders(const std::vector<uint8_t>& b) {
  std::vector<size_t> at;
  long pos = 0;
  while ((pos = jv10::FindStartCode(b.data(), b.size(), static_cast<size_t>(pos))) >= 0) {
    at.push_back(static_cast<size_t>(pos));
    // `pos` is the header byte just found; stepping past it lets the search go on to the next
    // unit.
    ++pos;
  }
  return at;
}

struct SliceHeader {
  uint32_t sliceType = 0, frameNum = 0, refType = 0, refDistMinus1 = 0;
  int32_t qpDelta = 0;
};

// Reads the fields in the order they are coded, so none can be skipped even when its value is
// thrown away. `headerByte` is the offset of the unit's header, which is 4 for the first unit
// because the start code has four bytes.
SliceHeader ReadSlice(const std::vector<uint8_t>& b, size_t headerByte) {
  jv10::BitReader br(b.data() + headerByte + 1, b.size() - headerByte - 1);
  SliceHeader s;
  uint32_t v;
  br.ReadUe(&v);  // pps id
  br.ReadUe(&s.sliceType);
  s.frameNum = br.ReadBits(8);
  br.ReadUe(&v);  // reserved
  if (s.sliceType == 1) {
    br.ReadUe(&v);
    if (v == 1) br.ReadBits(1);
  } else {
    br.ReadUe(&s.refType);
    if (s.refType == 0) br.ReadUe(&s.refDistMinus1);
  }
  br.ReadSe(&s.qpDelta);
  return s;
}

// The encoder goes on reading the parameter record after init, as the tests that change it between
// pictures rely on. Keeping it in the fixture makes it outlive each EncoderHandle, which is a
// local of the test body.
class EncoderApi : public ::testing::Test {
 protected:
  void SetUp() override {
    params_ = DefaultParams(128, 96);
    clip_ = jv10test::MakeClip("testsrc2", 128, 96, 8);
  }
  _VEncParamV3Struct params_;
  jv10test::Clip clip_;
};

TEST_F(EncoderApi, IPictureIsParameterSetThenSlice) {
  EncoderHandle enc(&params_);
  ASSERT_TRUE(enc.ok());
  Coded c = Encode(enc.get(), clip_.frames[0], 0);
  ASSERT_EQ(c.ret, kJV10EncCoded);
  // One size entry covers both units, the parameter set and the slice, which is why the headers
  // are counted separately below.
  EXPECT_EQ(c.results[0], 1);
  ASSERT_GE(c.bytes.size(), 10u);
  EXPECT_EQ(0, std::memcmp(c.bytes.data(), "\x00\x01\x00\x01\xC2", 5));
  const auto heads = UnitHeaders(c.bytes);
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(c.bytes[heads[1]], 0xC4);
  // 9 is none of the expected answers, so a call that leaves the variable alone fails the check.
  uint8_t type = 9;
  EncCallMethodTypeV3(enc.get(), 3, &type, nullptr);
  EXPECT_EQ(type, 0);
  int32_t intra = 0;
  EncCallMethodTypeV3(enc.get(), 4, &intra, nullptr);
  EXPECT_EQ(intra, 8 * 6);
}

TEST_F(EncoderApi, PictureTypesAndControlCalls) {
  // With rate control off the QP is predictable, which the checks on qpDelta and on method 2
  // depend on.
  params_.iRateControl = 0;
  EncoderHandle enc(&params_);
  ASSERT_TRUE(enc.ok());
  ASSERT_EQ(Encode(enc.get(), clip_.frames[0], 0).ret, 1);
  Coded p = Encode(enc.get(), clip_.frames[1], kJV10EncFlagP);
  ASSERT_EQ(p.ret, 1);
  EXPECT_EQ(0, std::memcmp(p.bytes.data(), "\x00\x01\x00\x01\x86", 5));
  // A P picture comes without a parameter set, so its slice is the first unit and its header is at
  // offset 4.
  EXPECT_EQ(UnitHeaders(p.bytes).size(), 1u);
  const SliceHeader sh = ReadSlice(p.bytes, 4);
  EXPECT_EQ(sh.sliceType, 0u);
  EXPECT_EQ(sh.refType, 0u);
  EXPECT_EQ(sh.refDistMinus1, 0u);
  EXPECT_EQ(sh.qpDelta, -1);  // P QP 27 against the parameter set's 28
  uint8_t type = 9;
  EncCallMethodTypeV3(enc.get(), 3, &type, nullptr);
  EXPECT_EQ(type, 1);

  Coded lt = Encode(enc.get(), clip_.frames[2], kJV10EncFlagP | kJV10EncFlagLongTerm);
  ASSERT_EQ(lt.ret, 1);
  EXPECT_EQ(ReadSlice(lt.bytes, 4).refType, 1u);
  EncCallMethodTypeV3(enc.get(), 3, &type, nullptr);
  EXPECT_EQ(type, 17);

  uint32_t cap = 0;
  EncCallMethodTypeV3(enc.get(), 0, &cap, nullptr);
  EXPECT_EQ(cap, 0x40000000u);
  // The sevens show that all three values really are written: their OR is 0 only if each one is 0.
  uint32_t three[3] = {7, 7, 7};
  EncCallMethodTypeV3(enc.get(), 1, three, nullptr);
  EXPECT_EQ(three[0] | three[1] | three[2], 0u);
  uint8_t qp = 0;
  EncCallMethodTypeV3(enc.get(), 2, &qp, nullptr);
  EXPECT_EQ(qp, 27);
  // An unknown method number still returns 1 on a live handle; a null handle returns 0.
  EXPECT_EQ(EncCallMethodTypeV3(enc.get(), 99, &qp, nullptr), 1);
  EXPECT_EQ(EncCallMethodTypeV3(nullptr, 0, &cap, nullptr), 0);
}

// Method 5 switches the longer reference distance on. The second P picture is the first with two
// pictures behind it, so it is the first to code a distance of 2, sent as 1.
TEST_F(EncoderApi, TwoBackReferenceNeedsTwoPictures) {
  params_.iRateControl = 0;
  EncoderHandle enc(&params_);
  ASSERT_TRUE(enc.ok());
  int32_t on = 1;
  EncCallMethodTypeV3(enc.get(), 5, &on, nullptr);
  ASSERT_EQ(Encode(enc.get(), clip_.frames[0], 0).ret, 1);
  // Only one picture back exists: the distance stays 1.
  Coded p1 = Encode(enc.get(), clip_.frames[1], kJV10EncFlagP);
  EXPECT_EQ(ReadSlice(p1.bytes, 4).refDistMinus1, 0u);
  Coded p2 = Encode(enc.get(), clip_.frames[2], kJV10EncFlagP);
  EXPECT_EQ(ReadSlice(p2.bytes, 4).refDistMinus1, 1u);
}

// The number is sent in 8 bits but wraps before 256. The 254 pictures just cross that point:
// picture 251 carries 251, picture 252 carries 0 and picture 253 carries 1.
TEST_F(EncoderApi, FrameNumberWrapsAt252) {
  _VEncParamV3Struct p = DefaultParams(32, 32);
  p.iRateControl = 0;
  EncoderHandle enc(&p);
  ASSERT_TRUE(enc.ok());
  jv10test::Clip small = jv10test::SyntheticClip(32, 32, 1, 5);
  for (uint32_t i = 0; i < 254; ++i) {
    Coded c = Encode(enc.get(), small.frames[0], i == 0 ? 0 : kJV10EncFlagP);
    ASSERT_EQ(c.ret, 1);
    const auto heads = UnitHeaders(c.bytes);
    // The first picture has a parameter set in front of its slice and the later ones may not, so
    // the slice is taken as the last unit.
    EXPECT_EQ(ReadSlice(c.bytes, heads.back()).frameNum, i % 252) << i;
  }
}

TEST_F(EncoderApi, FirstPictureIsCodedIntraEvenWhenPAsked) {
  EncoderHandle enc(&params_);
  ASSERT_TRUE(enc.ok());
  Coded c = Encode(enc.get(), clip_.frames[0], kJV10EncFlagP);
  ASSERT_EQ(c.ret, 1);
  EXPECT_EQ(c.bytes[4], 0xC2);
}

// 50 lies inside the minimum and maximum set here, so clamping to those limits would leave it at
// 50. The 28 therefore shows a separate fallback for the starting QP.
TEST_F(EncoderApi, OutOfRangeQpStartsRateControlAt28) {
  params_.cIQP = 50;
  params_.iMaxQP = 51;
  params_.iMinQP = 12;
  EncoderHandle enc(&params_);
  ASSERT_TRUE(enc.ok());
  ASSERT_EQ(Encode(enc.get(), clip_.frames[0], 0).ret, 1);
  uint8_t qp = 0;
  EncCallMethodTypeV3(enc.get(), 2, &qp, nullptr);
  EXPECT_EQ(qp, 28);
}

TEST_F(EncoderApi, NeverDropsWithMaximumZero) {
  params_.iBitRate = 1000;  // far below what the pictures need
  params_.iMaxSkipFrames = 0;
  EncoderHandle enc(&params_);
  ASSERT_TRUE(enc.ok());
  // The first picture is asked for with flags 0 and the rest with 1. At this bit rate the encoder
  // has every reason to drop, so a return of 1 each time shows that the maximum of 0 wins.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Encode(enc.get(), clip_.frames[i], i ? 1 : 0).ret, 1) << i;
}

TEST_F(EncoderApi, DropsWhenTheBufferIsFull) {
  params_.iBitRate = 1000;
  params_.iMaxSkipFrames = 1;
  EncoderHandle enc(&params_);
  ASSERT_TRUE(enc.ok());
  int dropped = 0;
  // Remembers the previous outcome, since the limit of 1 applies to drops in a row and not to
  // their total; two or more are expected over the eight pictures.
  bool lastDropped = false;
  for (int i = 0; i < 8; ++i) {
    const Coded c = Encode(enc.get(), clip_.frames[i], i ? 1 : 0);
    if (c.ret == kJV10EncDropped) {
      EXPECT_EQ(c.results[0], 0);
      EXPECT_FALSE(lastDropped) << "at most one in a row";
      ++dropped;
      lastDropped = true;
    } else {
      ASSERT_EQ(c.ret, 1);
      lastDropped = false;
    }
  }
  EXPECT_GE(dropped, 2);
}

TEST_F(EncoderApi, RefusesWhatWouldOverflowTheOutput) {
  params_.iRateControl = 0;
  EncoderHandle enc(&params_);
  ASSERT_TRUE(enc.ok());
  // 64 bytes are too few for this intra picture. The helper's guard bytes start right behind them,
  // so the refusal must also come without a write past the limit.
  Coded small = Encode(enc.get(), clip_.frames[0], 0, 64);
  EXPECT_EQ(small.ret, kJV10EncErrOutputTooSmall);
  EXPECT_EQ(small.results[0], 0);
  // The decoder never saw that picture, so the next one restarts intra.
  Coded next = Encode(enc.get(), clip_.frames[1], kJV10EncFlagP);
  ASSERT_EQ(next.ret, 1);
  EXPECT_EQ(next.bytes[4], 0xC2);
}

// Each call differs from a valid one in a single point, and each changed field is put back before
// the next, so a failure points at one cause.
TEST_F(EncoderApi, RefusesBadArgumentsAndSizes) {
  EncoderHandle enc(&params_);
  ASSERT_TRUE(enc.ok());
  std::vector<uint8_t> out(100000);
  // The fives let the first check below show that results[0] is cleared even when the handle is
  // null.
  int32_t res[kJV10EncResultSlots] = {5, 5, 5};
  auto& pic = clip_.frames[0];
  EXPECT_EQ(EncodeV3(nullptr, pic.data(), nullptr, out.data(), res, 0, 100000), kJV10EncErrArgument);
  EXPECT_EQ(res[0], 0);
  EXPECT_EQ(EncodeV3(enc.get(), nullptr, nullptr, out.data(), res, 0, 100000), kJV10EncErrArgument);
  EXPECT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, nullptr, res, 0, 100000), kJV10EncErrArgument);
  EXPECT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, 0, 0), kJV10EncErrArgument);
  EXPECT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, 2 << kJV10EncFieldShift, 100000),
            kJV10EncErrArgument);
  params_.sWidth = 160;  // larger than at init
  EXPECT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, 0, 100000), kJV10EncErrSize);
  // 120 is smaller than the size at init, so the size limit is not what refuses it, and the error
  // code differs from the one for 160.
  params_.sWidth = 120;  // not a multiple of 16
  EXPECT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, 0, 100000), kJV10EncErrArgument);
  params_.sWidth = 128;
  params_.iEntropyMode = 2;
  EXPECT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, 0, 100000), kJV10EncErrArgument);
  params_.iEntropyMode = 1;
  params_.iFrameRate = 0;
  EXPECT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, 0, 100000), kJV10EncErrArgument);
  params_.iFrameRate = 2;
  // The same encoder must still code a picture here, which shows that the refusals above left it
  // usable.
  EXPECT_EQ(EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res, 0, 100000), kJV10EncCoded);
}

TEST(EncoderInit, RejectsUnusableRecords) {
  struct Case {
    const char* name;
    int w, h, entropy;
  };
  // Each case spoils one field of a 128x96 record. "Odd" means not a multiple of 16: 100 and 90
  // are both even.
  const Case cases[] = {{"zero", 0, 96, 1}, {"odd_width", 100, 96, 1}, {"odd_height", 128, 90, 1},
                        {"huge", 8192, 96, 1}, {"entropy_3", 128, 96, 3}};
  for (const Case& c : cases) {
    _VEncParamV3Struct p = DefaultParams(128, 96);
    p.sWidth = static_cast<int16_t>(c.w);
    p.sAllocWidth = 0;
    p.sHeight = static_cast<int16_t>(c.h);
    p.iEntropyMode = c.entropy;
    // The handle starts non-null so that the check for nullptr proves a failed init clears it.
    void* h = reinterpret_cast<void*>(1);
    EXPECT_EQ(EncInitV3(&p, &h), 0) << c.name;
    EXPECT_EQ(h, nullptr) << c.name;
  }
  void* h = nullptr;
  EXPECT_EQ(EncInitV3(nullptr, &h), 0);
  EXPECT_EQ(EncUnInitV3(nullptr), 0);
}

// The encoder is opened at the larger size because a later picture may shrink but not grow beyond
// it. The picture already coded is 160x128 and cannot serve as reference for 128x96, so the P
// request yields a new parameter set and an intra picture.
TEST(EncoderInit, SmallerSizeAfterInitRestartsIntra) {
  _VEncParamV3Struct p = DefaultParams(160, 128);
  p.iRateControl = 0;
  EncoderHandle enc(&p);
  ASSERT_TRUE(enc.ok());
  jv10test::Clip big = jv10test::SyntheticClip(160, 128, 1, 1);
  jv10test::Clip small = jv10test::SyntheticClip(128, 96, 1, 1);
  ASSERT_EQ(Encode(enc.get(), big.frames[0], 0).ret, 1);
  p.sWidth = 128;
  p.sHeight = 96;
  Coded c = Encode(enc.get(), small.frames[0], kJV10EncFlagP);
  ASSERT_EQ(c.ret, 1);
  EXPECT_EQ(c.bytes[4], 0xC2);
}

}  // namespace
