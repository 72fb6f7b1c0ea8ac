// Entry points, error texts and the rejection of malformed streams.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "decoder_test_util.h"
#include "jv10_dec_internal.h"

namespace jv10test {
namespace {

constexpr uint8_t kPpsHdr = 0xC2, kIHdr = 0xC4, kPHdr = 0x86;

// A stream of the parameter set alone. Tests open a decoder with it, and its length is also the
// offset at which the slice unit of an IPicture stream starts.
std::vector<uint8_t> Pps(const PpsFields& pf) {
  std::vector<uint8_t> s;
  AppendNal(&s, kPpsHdr, WritePps(pf));
  return s;
}

// A 2x2 I picture of Intra 16x16 DC macroblocks with empty DC blocks;
// `mb0` may replace the first macroblock's syntax.
std::vector<uint8_t> IPicture(const SliceFields& sf, const std::function<void(BitWriter*)>& mb0 = nullptr,
                              const PpsFields& pf = PpsFields{}) {
  std::vector<uint8_t> s = Pps(pf);
  BitWriter w;
  WriteSliceHeader(&w, sf);
  // The count comes from the same fields as the parameter set, so the slice fills exactly the
  // picture that was announced.
  const int mbs = static_cast<int>(pf.widthMbs * pf.heightMbs);
  for (int m = 0; m < mbs; ++m) {
    if (m == 0 && mb0) {
      mb0(&w);
      continue;
    }
    // The order is fixed by the syntax: type, chroma mode, pattern code, QP delta, luma DC. Type 3
    // is 1 plus luma mode 2, which is DC and needs no neighbouring samples.
    w.Ue(3);
    w.Ue(2);
    w.Ue(static_cast<uint32_t>(CodeOf(jv10::kCbpIntraFromCode, 0)));
    w.Se(0);
    w.Bit(1);  // empty luma DC block (nC 0)
  }
  w.Trailing();
  AppendNal(&s, kIHdr, w);
  return s;
}

// Intra 16x16 DC first macroblock with a chosen pattern code and QP delta;
// every block present is empty.
std::function<void(BitWriter*)> I16Mb(uint32_t cbpCode, int dqp, uint32_t chromaMode = 2, uint32_t type = 3) {
  return [=](BitWriter* w) {
    w->Ue(type);
    w->Ue(chromaMode);
    w->Ue(cbpCode);
    // The pattern table has 48 entries, so code 48 must not index it. The decoder is expected to
    // stop at this code as well, so nothing has to follow it.
    if (cbpCode > 47) return;
    const int cbp = jv10::kCbpIntraFromCode[cbpCode];
    w->Se(dqp);
    w->Bit(1);  // luma DC
    // Four consecutive blocks share one pattern bit. Code 47 stands for pattern 41, which is 2 *
    // 16 + 9: quadrants 0 and 3 give eight luma bits, then come two chroma DC codes and, as the
    // upper part is 2, eight more bits.
    for (int b = 0; b < 16; ++b)
      if (cbp & (1 << (b >> 2))) w->Bit(1);
    if (cbp >> 4) {
      w->U(2, 1);  // chroma DC, no coefficients: 01
      w->U(2, 1);
    }
    if ((cbp >> 4) == 2)
      for (int k = 0; k < 8; ++k) w->Bit(1);
  };
}

struct BadCase {
  const char* name;
  std::function<std::vector<uint8_t>()> stream;
  // The whole accumulated text, innermost failure first and each caller's message after it. It is
  // compared character by character, so spaces and newlines count.
  const char* error;  // nullptr: the picture decodes
};

SliceFields Qp(int delta) {
  SliceFields sf;
  sf.qpDelta = delta;
  return sf;
}

PpsFields PpsWith(const std::function<void(PpsFields*)>& f) {
  PpsFields p;
  f(&p);
  return p;
}

// Limits are tested in pairs, the last accepted value beside the first refused one. From slice QP
// 16 a delta of 35 reaches 51 and decodes, while 36 reaches 52 and fails. The streams are lambdas,
// so they are built when a test runs and not during static initialisation.
const BadCase kCases[] = {
    {"Log2FrameNum3", [] { return Pps(PpsWith([](PpsFields* p) { p->log2MaxFrameNumMinus4 = 3; })); },
     "pstPPS->iLog2MaxFrameNumMinus4 is invalid!\nRead pps error!\n"},
    {"EntropyMode2", [] { return Pps(PpsWith([](PpsFields* p) { p->entropy = 2; })); },
     "pstPPS->iEntropyMode is invalid!\nRead pps error!\n"},
    {"PpsId32", [] { return Pps(PpsWith([](PpsFields* p) { p->ppsId = 32; })); },
     "pps_id is invalid!\nRead pps error!\n"},
    {"DeblockOff", [] { return Pps(PpsWith([](PpsFields* p) { p->deblock = 0; })); },
     "pstPPS->bEnableDeblock is invalid!\nRead pps error!\n"},
    {"SliceQpDelta20", [] { return IPicture(Qp(20)); },
     "pstSH->iSliceQPDelta is invalid!\nReadSliceHeader() failed!\nDecode Slice Corrupt!\n"},
    {"SliceQpDelta19", [] { return IPicture(Qp(19)); }, nullptr},
    {"SliceQpDeltaMinus19",
     [] { return IPicture(Qp(-19), nullptr, PpsWith([](PpsFields* p) { p->initQpMinus26 = 0; })); }, nullptr},
    {"SliceType2", [] { SliceFields sf; sf.sliceType = 2; return IPicture(sf); },
     "pstSH->iSliceType is invalid!\nReadSliceHeader() failed!\nDecode Slice Corrupt!\n"},
    {"SliceReservedFlag", [] { SliceFields sf; sf.reservedFlag = 1; return IPicture(sf); },
     "pstSH->iReservedFlag is invalid!\nReadSliceHeader() failed!\nDecode Slice Corrupt!\n"},
    // Slice QP 16: a delta of -4 reaches 12, -5 reaches 11.
    {"DqpTo12", [] { return IPicture(SliceFields{}, I16Mb(3, -4)); }, nullptr},
    {"DqpTo11", [] { return IPicture(SliceFields{}, I16Mb(3, -5)); },
     "invalid dqp\nReadMBV2() failed!\nDecode Slice Corrupt!\n"},
    {"DqpTo51", [] { return IPicture(SliceFields{}, I16Mb(3, 35)); }, nullptr},
    {"DqpTo52", [] { return IPicture(SliceFields{}, I16Mb(3, 36)); },
     "invalid dqp\nReadMBV2() failed!\nDecode Slice Corrupt!\n"},
    {"Cbp47", [] { return IPicture(SliceFields{}, I16Mb(47, 0)); }, nullptr},
    {"Cbp48", [] { return IPicture(SliceFields{}, I16Mb(48, 0)); },
     "invalid cbp\nReadMBV2() failed!\nDecode Slice Corrupt!\n"},
    {"ChromaMode4", [] { return IPicture(SliceFields{}, I16Mb(3, 0, 4)); },
     "invalid Chroma mode!\nread intra mb pred failed!\nReadMBV2() failed!\nDecode Slice Corrupt!\n"},
    {"IMbType5", [] { return IPicture(SliceFields{}, I16Mb(3, 0, 2, 5)); },
     "read I slice mb type failed!\nread mb type failed!\nReadMBV2() failed!\nDecode Slice Corrupt!\n"},
    // Intra 16x16 vertical in the first macroblock row has no samples above.
    {"Vertical16x16AtTop", [] { return IPicture(SliceFields{}, I16Mb(3, 0, 2, 2)); },
     "DecodeMBLumaIntra16x16 error!\n"},
    // Intra 16x16 with luma quadrant 0: after the empty DC block, block 0's
    // AC holds one coefficient behind 15 zeros (16 > 15 positions), or 16
    // coefficients (more than an AC block has).
    {"AcRunOverflow",
     [] {
       return IPicture(SliceFields{}, [](BitWriter* w) {
         w->Ue(3);
         w->Ue(2);
         w->Ue(static_cast<uint32_t>(CodeOf(jv10::kCbpIntraFromCode, 1)));
         w->Se(0);
         w->Bit(1);
         w->Code(jv10::kCoeffToken[0][1][1]);
         // Sign of the single trailing one that the token before it announced; the total-zeros
         // code comes directly after it.
         w->Bit(0);
         w->Code(jv10::kTotalZeros4x4[0][15]);
       });
     },
     "LUMA_AC: run overflow!\nCAVLC: read luma 4x4 residual failed!\nread mb residual failed!\n"
     "ReadMBV2() failed!\nDecode Slice Corrupt!\n"},
    {"AcSixteenCoefficients",
     [] {
       return IPicture(SliceFields{}, [](BitWriter* w) {
         w->Ue(3);
         w->Ue(2);
         w->Ue(static_cast<uint32_t>(CodeOf(jv10::kCbpIntraFromCode, 1)));
         w->Se(0);
         w->Bit(1);
         w->Code(jv10::kCoeffToken[0][16][0]);
         // These bits keep the reader supplied, so the slice fails on the coefficient count and
         // not with the message for a lack of bitstream.
         for (int i = 0; i < 40; ++i) w->Bit(1);
       });
     },
     "CAVLC: read luma 4x4 residual failed!\nread mb residual failed!\nReadMBV2() failed!\nDecode Slice Corrupt!\n"},
    {"UnsupportedNalType",
     [] {
       std::vector<uint8_t> s = Pps(PpsFields{});
       BitWriter w;
       w.U(8, 0xFF);
       AppendNal(&s, 0x0A, w);
       return s;
     },
     "unsupport nal type! \n"},
    {"PBeforeAnyI",
     [] {
       std::vector<uint8_t> s = Pps(PpsFields{});
       BitWriter w;
       SliceFields sf;
       sf.sliceType = 0;
       WriteSliceHeader(&w, sf);
       // A skip run of 4 covers the whole 2x2 picture. The slice is complete, and what fails is
       // the missing reference, since this decoder has only seen parameter sets.
       w.Ue(4);
       w.Trailing();
       AppendNal(&s, kPHdr, w);
       return s;
     },
     "wait intra frame error!\nDecode Slice Corrupt!\n"},
    {"TruncatedSlice",
     [] {
       std::vector<uint8_t> s = IPicture(SliceFields{});
       s.resize(s.size() - 2);
       return s;
     },
     "ReadMBV2: lack of bitstream!ReadMBV2() failed!\nDecode Slice Corrupt!\n"},
};

class BadStreams : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadStreams, ReportTheirMessages) {
  const BadCase& c = GetParam();
  // A new decoder for each case, opened with a valid parameter set, so no reference picture or
  // pending message carries over and a bad parameter set is met by the decode call, not by the
  // opening.
  Decoder dec(Pps(PpsFields{}));
  ASSERT_TRUE(dec.ok());
  const Decoded d = dec.Decode(c.stream());
  if (!c.error) {
    EXPECT_EQ(d.ok, 1) << d.error;
    return;
  }
  // Reconstruction failures are only recorded: the picture still comes.
  if (std::string(c.error).find("DecodeMB") == 0) {
    // The failing macroblock does not fail the picture, so the call reports success and the text
    // stays stored. A further call with no input returns 0 and hands that text over.
    EXPECT_EQ(d.ok, 1);
    char err[256] = {};
    unsigned char* pic = nullptr;
    unsigned short w = 0, h = 0;
    int len = 0;
    EXPECT_EQ(DecodeV3(dec.handle(), &pic, &w, &h, nullptr, &len, err, nullptr), 0);
    EXPECT_EQ(std::string(err), c.error);
    return;
  }
  EXPECT_EQ(d.ok, 0);
  EXPECT_EQ(d.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Jv10Dec, BadStreams, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Jv10DecApi, InitNeedsAParameterSetAndAKnownCpuType) {
  _VDecParamV3Struct p{};
  // Starts as a non-null value, so the null checks below show that a failed opening overwrites the
  // handle.
  void* h = reinterpret_cast<void*>(1);
  const std::vector<uint8_t> pic = IPicture(SliceFields{});
  // The slice unit alone: its payload is no parameter set.
  const size_t sliceAt = Pps(PpsFields{}).size();
  const std::vector<uint8_t> slice(pic.begin() + static_cast<long>(sliceAt), pic.end());
  int len = static_cast<int>(slice.size());
  EXPECT_EQ(DecInitV3(&p, &h, slice.data(), &len), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(len, static_cast<int>(slice.size()));
  const uint8_t none[] = {1, 2, 3, 4, 5, 6};
  len = sizeof none;
  EXPECT_EQ(DecInitV3(&p, &h, none, &len), 0);
  for (int cpu : {3, -1}) {
    p.cpuType = cpu;
    // The length is passed by pointer and may be changed by a call, so it is set again before each
    // one.
    len = static_cast<int>(pic.size());
    EXPECT_EQ(DecInitV3(&p, &h, pic.data(), &len), 0) << cpu;
    EXPECT_EQ(h, nullptr);
  }
  // Oversized parameter sets and requests are refused.
  p.cpuType = 2;
  // 129 macroblocks are 2064 samples. The later request for 4096 is refused although the stream
  // itself describes a small picture, so both sources of the size are checked.
  const std::vector<uint8_t> huge = Pps(PpsWith([](PpsFields* f) { f->widthMbs = 129; }));
  len = static_cast<int>(huge.size());
  EXPECT_EQ(DecInitV3(&p, &h, huge.data(), &len), 0);
  p.width = 4096;
  len = static_cast<int>(pic.size());
  EXPECT_EQ(DecInitV3(&p, &h, pic.data(), &len), 0);
  EXPECT_EQ(DecUnInitV3(nullptr), 0);
}

TEST(Jv10DecApi, ParameterSizeIsTheLargerOne) {
  // The request is 48x16 and the stream says 32x32. The larger value is taken per dimension, which
  // gives 48x32, a size that neither side named.
  Decoder dec(IPicture(SliceFields{}), 1, 48, 16);
  ASSERT_TRUE(dec.ok());
  EXPECT_EQ(dec.param().width, 48);
  EXPECT_EQ(dec.param().height, 32);
}

TEST(Jv10DecApi, SmallerParameterSetAcceptedLargerRefused) {
  PpsFields big;
  big.widthMbs = 3;
  big.heightMbs = 2;
  Decoder dec(Pps(big));
  ASSERT_TRUE(dec.ok());
  const Decoded small = dec.Decode(IPicture(SliceFields{}));  // 2x2
  ASSERT_EQ(small.ok, 1) << small.error;
  EXPECT_EQ(small.width, 32);
  EXPECT_EQ(small.height, 32);
  PpsFields larger;
  larger.widthMbs = 4;
  // Width 4 * 16 = 64 exceeds the 48 the decoder was opened with, while the 32x32 picture before
  // it fitted and changed the reported size.
  const Decoded d = dec.Decode(Pps(larger));
  EXPECT_EQ(d.ok, 0);
  EXPECT_EQ(d.error, "pps new param error!\n");
  // The previous size stays.
  const Decoded again = dec.Decode(IPicture(SliceFields{}));
  EXPECT_EQ(again.ok, 1) << again.error;
  EXPECT_EQ(again.width, 32);
}

TEST(Jv10DecApi, ConsumedLengthStopsAtThePicture) {
  std::vector<uint8_t> two = IPicture(SliceFields{});
  const size_t first = two.size();
  const std::vector<uint8_t> second = IPicture(SliceFields{});
  two.insert(two.end(), second.begin(), second.end());
  Decoder dec(two);
  ASSERT_TRUE(dec.ok());
  const Decoded a = dec.Decode(two);
  ASSERT_EQ(a.ok, 1);
  EXPECT_LE(a.consumed, static_cast<int>(first));
  // The last byte may be only partly read and is then left unconsumed. The next call starts at
  // this offset and still has to find the second picture's start code behind that byte.
  EXPECT_GE(a.consumed, static_cast<int>(first) - 1);
  const Decoded b = dec.Decode(two, static_cast<size_t>(a.consumed));
  EXPECT_EQ(b.ok, 1) << b.error;
}

TEST(Jv10DecApi, NoStartCodeAndControlCalls) {
  Decoder dec(Pps(PpsFields{}));
  ASSERT_TRUE(dec.ok());
  const std::vector<uint8_t> junk(40, 0x55);
  const Decoded d = dec.Decode(junk);
  EXPECT_EQ(d.ok, 0);
  EXPECT_EQ(d.error, "extract nal header failed!\n");
  // Input without a start code is consumed whole, so a caller that advances by this length does
  // not meet it again.
  EXPECT_EQ(d.consumed, 40);
  uint8_t v = 7;
  EXPECT_EQ(DecCallMethodTypeV3(dec.handle(), 0, &v), 1);
  EXPECT_EQ(static_cast<jv10dec::_VDecStruct*>(dec.handle())->controlByte, 7);
  // An unknown method and a null handle also return 1, so the result does not tell whether
  // anything was done.
  EXPECT_EQ(DecCallMethodTypeV3(dec.handle(), 9, nullptr), 1);
  EXPECT_EQ(DecCallMethodTypeV3(nullptr, 0, &v), 1);
  EXPECT_EQ(dec.Decode(IPicture(SliceFields{})).ok, 1);
  // Decoding a picture has put the control byte back to 0, so a value set by the call does not
  // outlast it.
  EXPECT_EQ(static_cast<jv10dec::_VDecStruct*>(dec.handle())->controlByte, 0);
}

TEST(Jv10DecApi, ErrorTextKeepsAtMost255Characters) {
  jv10dec::_VDecStruct d;
  const std::string t255(255, 'a'), t256(256, 'b');
  char out[256];
  jv10dec::AppendErrorMsg(&d, t255.c_str());
  jv10dec::GetLastErrorMsg(&d, out);
  EXPECT_EQ(std::string(out), t255);
  // 256 characters leave no room for the terminator in a 256-byte buffer, so the text is dropped
  // whole and not cut. The earlier read had already emptied the store.
  jv10dec::AppendErrorMsg(&d, t256.c_str());
  jv10dec::GetLastErrorMsg(&d, out);
  EXPECT_EQ(std::string(out), "");
  // A text that no longer fits drops the older ones.
  jv10dec::AppendErrorMsg(&d, std::string(200, 'c').c_str());
  jv10dec::AppendErrorMsg(&d, std::string(50, 'd').c_str());
  jv10dec::AppendErrorMsg(&d, "tail\n");
  // 200 + 50 + 5 characters make exactly 255 and still fit. These five would make 260, so the
  // three older texts go and this one is kept alone. Reading it clears the store, which the second
  // read shows.
  jv10dec::AppendErrorMsg(&d, "next\n");
  jv10dec::GetLastErrorMsg(&d, out);
  EXPECT_EQ(std::string(out), "next\n");
  jv10dec::GetLastErrorMsg(&d, out);
  EXPECT_EQ(std::string(out), "");
}

}  // namespace
}  // namespace jv10test
