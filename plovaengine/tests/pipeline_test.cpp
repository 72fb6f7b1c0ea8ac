// Send and receive pipelines and the engine state machine, over the test-only
// stand-in codec.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fec_header.h"
#include "plova_engine.h"
#include "stand_in_codec.h"
#include "video_es.h"
#include "video_rd.h"
#include "vp8_codec.h"
#include "yarro_rtcp.h"

namespace plova {
namespace {

using testing::StandIn;
using testing::StandInDecoded;
using testing::StandInFactory;

// Collects every packet an engine call hands out.
struct Sink {
  // Byte copies in the order they were handed out, so they stay valid after the engine call
  // returns and can be compared later.
  std::vector<std::vector<uint8_t>> packets;
  int stopAfter = -1;  // behaves like a Java exception after this many packets
  // A static member, because the notifier holds a plain function pointer plus a context pointer.
  // The context is this Sink, so the Sink has to stay alive and in place for as long as its
  // notifier is in use.
  static bool Take(void* ctx, const uint8_t* d, int n) {
    auto* s = static_cast<Sink*>(ctx);
    // The limit is checked before storing, so a refused packet leaves no trace. With stopAfter at
    // 2, packets one and two are kept and the third call returns false; a negative value turns the
    // limit off.
    if (s->stopAfter >= 0 && static_cast<int>(s->packets.size()) >= s->stopAfter) return false;
    s->packets.emplace_back(d, d + n);
    return true;
  }
  INetNotifier notifier() { return INetNotifier{this, Take}; }
  // Filters by the header type and keeps the send order, so index i in the result is the i-th
  // media packet even when control packets were sent in between.
  std::vector<std::vector<uint8_t>> Media() const {
    std::vector<std::vector<uint8_t>> m;
    for (const auto& p : packets) {
      if (DecodeHeader(p.data()).type != kTypeControl) m.push_back(p);
    }
    return m;
  }
  int Controls() const { return static_cast<int>(packets.size() - Media().size()); }
};

// Time under the test's control. The function from fn() captures this object by pointer, so later
// changes to now are seen at once, and the clock must outlive whatever holds the function. The
// start value is well above zero so that stamps such as now - 50 don't wrap below it.
struct FakeClock {
  uint64_t now = 5000000;
  RtcpClock fn() {
    return [this] { return now; };
  }
};

// A valid codec setup with just packet size and frame rate left open. Both go into 16-bit fields,
// so callers must stay within that range.
PlovaCodecInfo Info(int mtu, int fps = 15) {
  PlovaCodecInfo i;
  i.nWidth = 160;
  i.nHeight = 120;
  i.nInFmt = 1;
  i.nOutFmt = 4;
  i.nNetKbps = 128;
  i.nInFPS = static_cast<int16_t>(fps);
  i.nConst = 5;
  i.nMTUSize = static_cast<int16_t>(mtu);
  return i;
}

// Tells the statistics the link is fast so the level climbs to 4 (no skipping).
void MakeLinkFast(CYarroRtcp& rtcp, FakeClock& clk) {
  std::vector<uint8_t> rep(kRtcpBytes, 0);
  rep[0] = 2;
  rep[4] = 2;
  const uint64_t stamp = clk.now - 50;
  // The stamp is written low byte first into bytes 20 to 27, the last eight of the 28-byte packet.
  for (int i = 0; i < 8; ++i) rep[static_cast<size_t>(20 + i)] = static_cast<uint8_t>(stamp >> (8 * i));
  ASSERT_EQ(rtcp.ParseRtcpPkg(rep.data(), kRtcpBytes), 0);
  rtcp.GetNetLevel();
  rtcp.GetNetLevel();
  ASSERT_EQ(rtcp.NetLevel(), 4);
}

class PipelineTest : public ::testing::Test {
 protected:
  // The codec's settings and its list of decoded frames are shared by the tests in this process.
  // Without this reset, a changed frameBytes or openFails would leak into the next test.
  void SetUp() override {
    StandIn() = {};
    StandInDecoded().clear();
  }
  // Must be declared before rtcp_, whose initialiser takes the clock function. Members are built
  // in this order and destroyed in reverse, so the clock also outlives its user.
  FakeClock clk_;
  CYarroRtcp rtcp_{clk_.fn()};
  // One 160x120 picture with 4:2:0 chroma: 19200 luma bytes plus half as many for chroma, 28800 in
  // total.
  std::vector<uint8_t> frame_ = std::vector<uint8_t>(160 * 120 * 3 / 2, 0x55);
};

struct PacketCase {
  const char* name;
  int mtu;
  int frameBytes;
  // Zero means the frame is expected to be refused, with EncAndSnd returning 0 and no media packet
  // sent.
  int packets;
  // Full length on the wire, including the 4-byte header.
  int packetLength;
};

// Payload room is the MTU less the 4-byte header. For 2500 bytes at MTU 1000, 996 bytes fit, so
// three packets are needed; 2500 / 3 rounds up to 834, plus 4 gives 838. For 997 bytes, two
// packets of 499 + 4 = 503. At MTU 28 the room is 24 bytes, and one byte beyond 63 * 24 would need
// a 64th packet, which is over the limit.
const PacketCase kPackets[] = {
    {"mtu1000_2500", 1000, 2500, 3, 838},
    {"mtu1000_996_one_packet", 1000, 996, 1, 1000},
    {"mtu1000_997_two_packets", 1000, 997, 2, 503},
    {"mtu28_63_packets", 28, 63 * 24, 63, 28},
    {"mtu28_64_packets_not_sent", 28, 63 * 24 + 1, 0, 0},
};

class PacketiseTest : public PipelineTest, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(PacketiseTest, CutsFrameIntoEqualPacketsPaddedWithZeros) {
  const PacketCase& c = GetParam();
  StandIn().frameBytes = c.frameBytes;
  CVideoES es(StandInFactory());
  const PlovaCodecInfo info = Info(c.mtu);
  ASSERT_EQ(es.Init(&info, &rtcp_), 1);
  Sink sink;
  EXPECT_EQ(es.EncAndSnd(frame_.data(), static_cast<int>(frame_.size()), sink.notifier()), c.packets > 0 ? 1 : 0);
  // The first frame also brings a control packet, which would upset the packet count and the
  // sequence check if it weren't filtered out here.
  const auto media = sink.Media();
  ASSERT_EQ(static_cast<int>(media.size()), c.packets);
  std::vector<uint8_t> joined;
  for (int i = 0; i < c.packets; ++i) {
    const auto& p = media[static_cast<size_t>(i)];
    ASSERT_EQ(static_cast<int>(p.size()), c.packetLength);
    const tagFecHeader h = DecodeHeader(p.data());
    EXPECT_EQ(h.type, kTypeMedia);
    EXPECT_EQ(h.sequence, static_cast<uint32_t>(i));
    EXPECT_EQ(h.key, 1u);
    EXPECT_EQ(h.frameNumber, 0u);
    // The test for index 0 comes first, so a frame that fits in one packet is marked as first, not
    // as last.
    const uint32_t pos = i == 0 ? kPosFirst : (i == c.packets - 1 ? kPosLast : kPosMiddle);
    EXPECT_EQ(h.position, pos) << i;
    // This field has two meanings: the first packet carries the number of packets in the frame,
    // later ones their own index. A frame of three packets therefore shows 3, 1, 2.
    EXPECT_EQ(h.countOrIndex, static_cast<uint32_t>(i == 0 ? c.packets : i)) << i;
    joined.insert(joined.end(), p.begin() + 4, p.end());
  }
  if (c.packets == 0) return;
  ASSERT_GE(static_cast<int>(joined.size()), c.frameBytes);
  // The comparison with the codec's byte pattern starts at byte 3; the three bytes before it
  // aren't covered by this check.
  for (int k = 3; k < c.frameBytes; ++k) ASSERT_EQ(joined[static_cast<size_t>(k)], testing::StandInByte(0, k)) << k;
  // Equal packet lengths leave a remainder at the end of the last packet. For 2500 bytes, 3 * 834
  // = 2502, so two zero bytes follow the frame.
  for (size_t k = static_cast<size_t>(c.frameBytes); k < joined.size(); ++k) EXPECT_EQ(joined[k], 0) << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketiseTest, ::testing::ValuesIn(kPackets),
                         [](const auto& i) { return std::string(i.param.name); });

// Runs 17 frames per case and records in which calls a control packet and media went out. At 15
// fps control comes every 8th frame, at 3 fps every 4th. On a link not yet known to be fast, just
// the frames whose number has its two low bits clear are sent: 0, 4, 8, 12, 16.
TEST_F(PipelineTest, ControlCadenceAndSkipping) {
  struct {
    int fps;
    bool fast;
    std::vector<int> controlFrames;
    // Left empty for the fast cases, where the test checks that all 17 frames were sent.
    std::vector<int> sentFrames;
  } cases[] = {
      {15, true, {0, 8, 16}, {}},
      {3, true, {0, 4, 8, 12, 16}, {}},
      {15, false, {0, 8, 16}, {0, 4, 8, 12, 16}},  // level 2: mask 3
  };
  for (auto& c : cases) {
    // Fresh clock and statistics per case, because the level raised by MakeLinkFast would
    // otherwise carry over into the slow case.
    FakeClock clk;
    CYarroRtcp rtcp(clk.fn());
    if (c.fast) MakeLinkFast(rtcp, clk);
    CVideoES es(StandInFactory());
    const PlovaCodecInfo info = Info(1000, c.fps);
    ASSERT_EQ(es.Init(&info, &rtcp), 1);
    std::vector<int> controls, sent;
    for (int f = 0; f < 17; ++f) {
      Sink sink;
      const int r = es.EncAndSnd(frame_.data(), static_cast<int>(frame_.size()), sink.notifier());
      if (sink.Controls() > 0) {
        controls.push_back(f);
        // When a control packet is due, it goes out ahead of the frame's media, so it is the first
        // entry in the sink.
        EXPECT_EQ(sink.packets.front().size(), 28u);
      }
      if (r == 1) sent.push_back(f);
      // The return value speaks for media: 1 exactly when at least one media packet left.
      EXPECT_EQ(r == 1, !sink.Media().empty());
    }
    EXPECT_EQ(controls, c.controlFrames) << "fps " << c.fps;
    if (c.fast) {
      EXPECT_EQ(sent.size(), 17u);
    } else {
      EXPECT_EQ(sent, c.sentFrames);
    }
  }
}

TEST_F(PipelineTest, FrameNumbersSequenceWrapAndCallbackStop) {
  // Without the raised level, frames would be skipped and the assert on the result in the loop
  // below would fail.
  MakeLinkFast(rtcp_, clk_);
  // The largest frame that MTU 28 allows, 63 packets, so the 16-bit sequence number wraps after as
  // few frames as possible.
  StandIn().frameBytes = 63 * 24;
  CVideoES es(StandInFactory());
  const PlovaCodecInfo info = Info(28);
  ASSERT_EQ(es.Init(&info, &rtcp_), 1);
  Sink sink;
  std::vector<uint32_t> frameNumbers;
  // 1042 frames of 63 packets make 65646, past 65536. The wrap falls inside frame 1040, which
  // starts at packet 65520, so the test also shows that numbering runs on through the middle of a
  // frame.
  for (int f = 0; f < 1042; ++f) {
    ASSERT_EQ(es.EncAndSnd(frame_.data(), static_cast<int>(frame_.size()), sink.notifier()), 1);
  }
  const auto media = sink.Media();
  ASSERT_GT(media.size(), 65536u);
  for (size_t i = 0; i < media.size(); ++i) {
    const tagFecHeader h = DecodeHeader(media[i].data());
    ASSERT_EQ(h.sequence, i & 0xFFFF) << i;
    if (h.position == kPosFirst) frameNumbers.push_back(h.frameNumber);
  }
  // Frame numbers run from 0 to 5 and restart, unlike the sequence number, which keeps counting
  // across frames.
  EXPECT_EQ(std::vector<uint32_t>(frameNumbers.begin(), frameNumbers.begin() + 8),
            (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 0, 1}));

  // A callback that cannot take more (a pending Java exception) gets nothing further.
  Sink stopping;
  stopping.stopAfter = 2;
  es.EncAndSnd(frame_.data(), static_cast<int>(frame_.size()), stopping.notifier());
  EXPECT_EQ(stopping.packets.size(), 2u);
}

// Sender and receiver must judge the same settings alike. Unusable settings give -1, while a codec
// that can't be opened gives 0, so a caller can tell the two apart.
TEST_F(PipelineTest, InitRefusesUnusableSettings) {
  struct {
    const char* name;
    PlovaCodecInfo info;
    int result;
  } cases[] = {
      {"mtu_below_control_packet", Info(27), -1},
      {"mtu_4_divides_by_zero", Info(4), -1},
      {"zero_rate", [] { auto i = Info(1000); i.nNetKbps = 0; return i; }(), -1},
      {"zero_fps", Info(1000, 0), -1},
      {"ok", Info(1000), 1},
  };
  for (const auto& c : cases) {
    CVideoES es(StandInFactory());
    EXPECT_EQ(es.Init(&c.info, &rtcp_), c.result) << c.name;
    CVideoRD rd(StandInFactory());
    EXPECT_EQ(rd.Init(&c.info, &rtcp_), c.result) << c.name;
  }
  CVideoES es(StandInFactory());
  EXPECT_EQ(es.Init(nullptr, &rtcp_), -1);
  // Set after the table has run, since the cases above need a codec that opens.
  StandIn().openFails = true;
  const PlovaCodecInfo ok = Info(1000);
  EXPECT_EQ(es.Init(&ok, &rtcp_), 0);
  Sink sink;
  // After a failed Init the sender stays inert: the call returns 0 and not even the control packet
  // due on a first frame goes out.
  EXPECT_EQ(es.EncAndSnd(frame_.data(), 100, sink.notifier()), 0);
  EXPECT_TRUE(sink.packets.empty());
}

// Methods 1 and 2 take a 4-byte value, so three bytes or a null pointer count as a short record.
// Methods 0 and 9 are accepted without a value.
TEST_F(PipelineTest, CallMethodReadsLittleEndianValue) {
  CVideoES es(StandInFactory());
  const PlovaCodecInfo info = Info(1000);
  ASSERT_EQ(es.Init(&info, &rtcp_), 1);
  const uint8_t v[4] = {1, 2, 3, 4};
  EXPECT_EQ(es.CallMethod(0, nullptr, 0), 1);
  EXPECT_EQ(es.CallMethod(1, v, 4), 1);
  EXPECT_EQ(es.CallMethod(2, v, 3), kShortRecord);
  EXPECT_EQ(es.CallMethod(1, nullptr, 4), kShortRecord);
  EXPECT_EQ(es.CallMethod(9, nullptr, 0), 1);
}

// A request made by a peer is given to the receiver, whose answer goes back to the peer. The
// receiver needs no sender for this; it replies through the notifier passed to the same call.
TEST_F(PipelineTest, ReceiverAnswersControlAndRefusesType3) {
  CVideoRD rd(StandInFactory());
  const PlovaCodecInfo info = Info(1000);
  ASSERT_EQ(rd.Init(&info, &rtcp_), 1);
  FakeClock peerClk;
  CYarroRtcp peer(peerClk.fn());
  uint8_t req[kRtcpBytes];
  uint32_t len = 0;
  peer.MakeRtcpPkg(kRtcpRequest, 0, req, &len);
  Sink sink;
  uint8_t* pic = nullptr;
  int picLen = 0;
  clk_.now += 40;  // arrival
  // Returns 1 for a handled control packet while pic stays null, so a result of 1 alone doesn't
  // mean that a picture is ready.
  EXPECT_EQ(rd.RcvAndDec(req, static_cast<int>(len), &pic, &picLen, sink.notifier()), 1);
  EXPECT_EQ(pic, nullptr);
  ASSERT_EQ(sink.packets.size(), 1u);
  ASSERT_EQ(sink.packets[0].size(), 28u);
  // The peer measures 300 ms from its own clock alone. The 40 ms added to the receiver's clock
  // don't show up in the result, so the two clocks needn't agree.
  peerClk.now += 300;
  EXPECT_EQ(peer.ParseRtcpPkg(sink.packets[0].data(), 28), 0);
  EXPECT_EQ(peer.RoundTripMs(), 300u);

  const uint8_t refused[8] = {3, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(rd.RcvAndDec(refused, 8, &pic, &picLen, sink.notifier()), -1);
  // Three bytes can't hold the 4-byte header.
  EXPECT_EQ(rd.RcvAndDec(refused, 3, &pic, &picLen, sink.notifier()), -1);
  EXPECT_EQ(rd.RcvAndDec(nullptr, 8, &pic, &picLen, sink.notifier()), -1);
}

// Sender to receiver through a lossy link: frames are decoded in order, and
// after a loss nothing until the next key frame.
TEST_F(PipelineTest, LoopBackWithLoss) {
  MakeLinkFast(rtcp_, clk_);
  // The receiver gets its own clock and statistics, as it would on another device.
  FakeClock peerClk;
  CYarroRtcp peerRtcp(peerClk.fn());
  // Gives three packets per frame at MTU 1000, which the index of the lost packet below relies on.
  StandIn().frameBytes = 2500;
  CVideoES es(StandInFactory());
  CVideoRD rd(StandInFactory());
  const PlovaCodecInfo info = Info(1000);
  ASSERT_EQ(es.Init(&info, &rtcp_), 1);
  ASSERT_EQ(rd.Init(&info, &peerRtcp), 1);
  int mediaPacket = 0;
  int pictures = 0;
  for (int f = 0; f < 14; ++f) {
    Sink out;
    ASSERT_EQ(es.EncAndSnd(frame_.data(), static_cast<int>(frame_.size()), out.notifier()), 1);
    for (const auto& p : out.packets) {
      const bool media = DecodeHeader(p.data()).type != kTypeControl;
      // The counter advances for media packets alone, thanks to the short-circuit, so control
      // packets don't shift the target. Frame 2 owns media packets 6, 7 and 8, and 3 * 2 + 1 = 7
      // is the middle one.
      if (media && mediaPacket++ == 3 * 2 + 1) continue;  // the middle packet of frame 2 is lost
      Sink back;
      uint8_t* pic = nullptr;
      int picLen = 0;
      const int r = rd.RcvAndDec(p.data(), static_cast<int>(p.size()), &pic, &picLen, back.notifier());
      // Control packets also return 1, so the media test is needed before counting a picture or
      // reading pic.
      if (media && r == 1) {
        ++pictures;
        EXPECT_EQ(picLen, 160 * 120 * 4);
        // The first picture byte is the low byte of the number of the frame decoded last, which
        // ties the returned picture to that frame and not to an earlier one.
        EXPECT_EQ(pic[0], StandInDecoded().back() & 0xFF);
      }
      if (!media) {
        EXPECT_EQ(back.packets.size(), 1u);  // the reply
      }
    }
  }
  // Frame 2 is broken, frames 3..5 refer to it and wait for the key frame 6.
  EXPECT_EQ(StandInDecoded(), (std::vector<int>{0, 1, 6, 7, 8, 9, 10, 11, 12, 13}));
  // 14 frames sent less the four from 2 to 5.
  EXPECT_EQ(pictures, 10);
}

// A complete engine setup that Init accepts. Tests vary the width to choose the local size mask
// and change single fields to provoke a refusal.
PlovaEngineInfo Settings(int width = 320) {
  PlovaEngineInfo i;
  i.nWidth = static_cast<int16_t>(width);
  i.nHeight = 240;
  i.nInFmt = 1;
  i.nInFPS = 15;
  i.nOutFmt = 4;
  i.nCPUType = 1;
  i.nCPUSpeed = 1000;
  i.nNetType = 3;
  i.nNetKbps = 256;
  i.nMTUSize = 1000;
  return i;
}

class EngineTest : public PipelineTest {
 protected:
  // Init, invitation and exchange with a peer record of the given mask.
  void Negotiate(CPlovaEngine& e, const PlovaEngineInfo& s, int16_t peerMask) {
    ASSERT_EQ(e.Init(&s, sizeof(s)), 1);
    PlovaInfoBytes rec{};
    int len = 0;
    ASSERT_EQ(e.GetInviteInfo(&rec, &len), 1);
    PlovaInfo peer = DecodePlovaInfo(rec.data());
    peer.nSizeFormat = peerMask;
    const PlovaInfoBytes peerBytes = EncodePlovaInfo(peer);
    PlovaEngineInfo out;
    ASSERT_EQ(e.ExchangeCabInfo(peerBytes.data(), 24, &out, 24), 1);
    EXPECT_EQ(out.nWidth, e.CodecInfo()->nWidth);
  }
};

// Checks the results of Init together with their effect on the state: a refused record leaves the
// engine in state 0, where no invitation can be made.
TEST_F(EngineTest, InitResults) {
  struct {
    const char* name;
    PlovaEngineInfo info;
    int length;
    bool null;
    int result;
  } cases[] = {
      {"ok", Settings(), 24, false, 1},
      {"short_record", Settings(), 20, false, kShortRecord},
      {"negative_length", Settings(), -1, false, 1},  // taken as unsigned: large
      {"null_record", Settings(), 24, true, kNullRecord},
      {"in_format_2", [] { auto i = Settings(); i.nInFmt = 2; return i; }(), 24, false, kBadFormat},
      {"out_format_1", [] { auto i = Settings(); i.nOutFmt = 1; return i; }(), 24, false, kBadFormat},
      {"mtu_too_small", [] { auto i = Settings(); i.nMTUSize = 27; return i; }(), 24, false, kBadFormat},
      {"zero_kbps", [] { auto i = Settings(); i.nNetKbps = 0; return i; }(), 24, false, kBadFormat},
      {"zero_fps", [] { auto i = Settings(); i.nInFPS = 0; return i; }(), 24, false, kBadFormat},
  };
  for (const auto& c : cases) {
    CPlovaEngine e(StandInFactory(), clk_.fn());
    EXPECT_EQ(e.Init(c.null ? nullptr : &c.info, c.length), c.result) << c.name;
    EXPECT_EQ(e.State(), c.result == 1 ? 1 : 0) << c.name;
    PlovaInfoBytes rec{};
    int len = 0;
    EXPECT_EQ(e.GetInviteInfo(&rec, &len), c.result == 1 ? 1 : 0) << c.name;
    if (c.result == 1) {
      // By now GetInviteInfo has moved the engine on from state 1, and a valid record is still
      // refused.
      EXPECT_EQ(e.Init(&c.info, 24), 0) << "second Init is refused";
    }
  }
}

// The mask gains a bit for each size step the width reaches, and the lowest bit is set even below
// the first step: 159 gives 1, 176 gives 3, 640 gives 31. For CPU type 0, speed 599 gives level 2,
// 600 gives 3 and 1001 gives 4; type 2 gets level 4 even at speed 100.
TEST_F(EngineTest, LocalRecordFromSettings) {
  struct {
    int width, netType, cpuType, cpuSpeed;
    int16_t mask, netLevel, cpuLevel;
  } cases[] = {
      {176, 0, 1, 1000, 3, 1, 3},  {640, 1, 2, 100, 31, 2, 4}, {100, 2, 0, 1001, 1, 2, 4},
      {480, 3, 0, 599, 15, 4, 2},  {320, -1, 0, 600, 7, 1, 3}, {159, 5, 0, 0, 1, 4, 2},
  };
  for (const auto& c : cases) {
    CPlovaEngine e(StandInFactory(), clk_.fn());
    PlovaEngineInfo s = Settings(c.width);
    s.nNetType = static_cast<int16_t>(c.netType);
    s.nCPUType = static_cast<int16_t>(c.cpuType);
    s.nCPUSpeed = static_cast<int16_t>(c.cpuSpeed);
    ASSERT_EQ(e.Init(&s, 24), 1);
    PlovaInfoBytes rec{};
    int len = 0;
    ASSERT_EQ(e.GetInviteInfo(&rec, &len), 1);
    EXPECT_EQ(len, 24);
    // The byte-exact record, with 16-bit values stored low byte first: codec at byte 4, size mask
    // at 6, network level at 20 and CPU level at 22.
    const uint8_t expected[24] = {101, 0, 0, 0, 1, 0, static_cast<uint8_t>(c.mask), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0,   0, 0, 0, static_cast<uint8_t>(c.netLevel), 0, static_cast<uint8_t>(c.cpuLevel), 0};
    EXPECT_EQ(std::vector<uint8_t>(rec.begin(), rec.end()), std::vector<uint8_t>(expected, expected + 24))
        << "width " << c.width;
  }
}

// The call uses the largest size whose bit is set in both masks. Width 640 gives 31, and 31 & 7 =
// 7, whose top bit stands for 320x240. With no common bit the result falls back to 128x96, and a
// peer mask of -1 has every bit set, so the local mask decides.
TEST_F(EngineTest, NegotiatesCommonSizeAndLevel) {
  struct {
    int localWidth;
    int16_t peerMask;
    int16_t w, h;
  } cases[] = {{640, 7, 320, 240}, {160, 1, 128, 96}, {640, 31, 640, 480},
               {480, 31, 480, 320}, {640, 0, 128, 96}, {640, -1, 640, 480}};
  for (const auto& c : cases) {
    CPlovaEngine e(StandInFactory(), clk_.fn());
    Negotiate(e, Settings(c.localWidth), c.peerMask);
    EXPECT_EQ(e.CodecInfo()->nWidth, c.w) << c.localWidth << " & " << c.peerMask;
    EXPECT_EQ(e.CodecInfo()->nHeight, c.h);
    EXPECT_EQ(e.Info().nWidth, c.w);
    EXPECT_EQ(e.CodecInfo()->nLevel, 3);  // the smallest of net 4 and CPU 3
    EXPECT_EQ(e.State(), 3);
  }
}

// The codec of a call: VP8 only when the application offers it (nFlag) and
// the peer's record names it too; JV10 for every other pair, and the local
// record names JV10 unless VP8 is offered and built in.
TEST_F(EngineTest, NegotiatesTheCodec) {
  struct {
    const char* name;
    bool offer, vp8Built;
    int16_t peerCodec;
    int16_t localCodec, callCodec;
  } cases[] = {
      {"defaults", false, true, kVCodecJv10, kVCodecJv10, kVCodecJv10},
      {"offer_and_peer_vp8", true, true, kVCodecVp8, kVCodecVp8, kVCodecVp8},
      {"offer_peer_jv10", true, true, kVCodecJv10, kVCodecVp8, kVCodecJv10},
      {"peer_vp8_not_offered", false, true, kVCodecVp8, kVCodecJv10, kVCodecJv10},
      {"offer_without_vp8", true, false, kVCodecVp8, kVCodecJv10, kVCodecJv10},
      {"peer_unknown_codec", true, true, 7, kVCodecVp8, kVCodecJv10},
  };
  for (const auto& c : cases) {
    // An empty factory represents a build without VP8.
    CPlovaEngine e(StandInFactory(), c.vp8Built ? Vp8CodecFactory() : PlovaCodecFactory{}, clk_.fn());
    PlovaEngineInfo s = Settings();
    // The flag is added with OR so that other bits of nFlag survive.
    if (c.offer) s.nFlag = static_cast<int16_t>(s.nFlag | kFlagOfferVp8);
    ASSERT_EQ(e.Init(&s, 24), 1);
    PlovaInfoBytes rec{};
    int len = 0;
    ASSERT_EQ(e.GetInviteInfo(&rec, &len), 1);
    EXPECT_EQ(rec[4], c.localCodec) << c.name;
    PlovaInfo peer = DecodePlovaInfo(rec.data());
    // Changes just the codec, so the size and level negotiation can't affect the outcome. The
    // unknown value 7 ends in JV10, not in an error.
    peer.nVCodec = c.peerCodec;
    const PlovaInfoBytes peerBytes = EncodePlovaInfo(peer);
    PlovaEngineInfo out;
    ASSERT_EQ(e.ExchangeCabInfo(peerBytes.data(), 24, &out, 24), 1);
    EXPECT_EQ(e.Codec(), c.callCodec) << c.name;
    // The application's flags come back unchanged, even when the call falls back to JV10.
    EXPECT_EQ(out.nFlag, s.nFlag) << c.name;
  }
}

// Two engines that both offer VP8 run their call over libvpx: the media
// packets carry VP8 frames (a key frame's start code 9d 01 2a) and every
// frame comes back as a picture.
TEST_F(EngineTest, Vp8CallLoopsBack) {
  MakeLinkFast(rtcp_, clk_);
  PlovaEngineInfo s = Settings();
  s.nFlag = kFlagOfferVp8;
  CPlovaEngine a(StandInFactory(), Vp8CodecFactory(), clk_.fn()), b(StandInFactory(), Vp8CodecFactory(), clk_.fn());
  ASSERT_EQ(a.Init(&s, 24), 1);
  ASSERT_EQ(b.Init(&s, 24), 1);
  PlovaInfoBytes ra{}, rb{};
  int len = 0;
  // Both invitations are made before either exchange, because an engine accepts a peer record only
  // after its own GetInviteInfo.
  ASSERT_EQ(a.GetInviteInfo(&ra, &len), 1);
  ASSERT_EQ(b.GetInviteInfo(&rb, &len), 1);
  PlovaEngineInfo out;
  ASSERT_EQ(a.ExchangeCabInfo(rb.data(), 24, &out, 24), 1);
  ASSERT_EQ(b.ExchangeCabInfo(ra.data(), 24, &out, 24), 1);
  ASSERT_EQ(a.Codec(), kVCodecVp8);
  ASSERT_EQ(a.InitVES(), 1);
  ASSERT_EQ(b.InitVRD(), 1);
  std::vector<uint8_t> frame(320 * 240 * 3 / 2);
  const VideoFormat fmt{320, 240, 1, 0};
  int sent = 0, pictures = 0;
  bool sawKey = false;
  for (int f = 0; f < 8; ++f) {
    // A diagonal gradient that shifts by 3 per frame, so successive pictures differ. Sums above
    // 255 wrap in the cast, which is harmless for a test image.
    for (size_t i = 0; i < 320 * 240; ++i) frame[i] = static_cast<uint8_t>((i % 320) + f * 3 + (i / 320));
    // Chroma 128 is neutral, so the picture is grey.
    std::fill(frame.begin() + 320 * 240, frame.end(), static_cast<uint8_t>(128));
    Sink toB;
    const int r = a.VEnc2Send(frame.data(), static_cast<int>(frame.size()), &fmt, toB.notifier());
    // The sender may skip a frame to suit the link, so frames that were really sent are counted
    // and compared with the pictures at the end.
    if (r != 1) continue;
    ++sent;
    for (const auto& p : toB.packets) {
      // Control packets are held back from b, so a result of 1 from VRecv2Dec below can be counted
      // as a picture.
      if (DecodeHeader(p.data()).type == kTypeControl) continue;
      const tagFecHeader h = DecodeHeader(p.data());
      if (h.key && h.position == kPosFirst) {
        // The start code follows the 4-byte packet header and the 3-byte VP8 frame tag, hence
        // bytes 7 to 9. The size test comes first so that those bytes exist.
        sawKey = sawKey || (p.size() > 10 && p[7] == 0x9d && p[8] == 0x01 && p[9] == 0x2a);
      }
      Sink back;
      uint8_t* pic = nullptr;
      int picLen = 0;
      if (b.VRecv2Dec(p.data(), static_cast<int>(p.size()), &pic, &picLen, back.notifier()) == 1) {
        ++pictures;
        EXPECT_EQ(picLen, 320 * 240 * 4);
      }
    }
  }
  EXPECT_TRUE(sawKey);
  EXPECT_GT(sent, 0);
  EXPECT_EQ(pictures, sent);
  a.UnInitVES();
  b.UnInitVRD();
}

// Walks one engine through its states in order: 1 after Init, 2 after GetInviteInfo, 3 after
// ExchangeCabInfo. Calls made too early return 0, while bad arguments in the right state return
// specific codes. The steps build on each other, so their order matters.
TEST_F(EngineTest, StateTable) {
  CPlovaEngine e(StandInFactory(), clk_.fn());
  Sink sink;
  const VideoFormat qqvga{160, 120, 1, 0};
  PlovaInfoBytes rec{};
  int len = 0;
  PlovaEngineInfo out;
  // Mask 3 against the local mask 31 for width 640 leaves 160x120 as the largest common size. The
  // remaining bytes are zero.
  const uint8_t peer[24] = {101, 0, 0, 0, 1, 0, 3, 0};
  // Sized for 160x128, the tallest format used below, so a refusal of the other formats with flen
  // isn't due to a short buffer.
  std::vector<uint8_t> frame(160 * 128 * 3 / 2, 9);
  const int flen = static_cast<int>(frame.size());

  EXPECT_EQ(e.GetInviteInfo(&rec, &len), 0);
  EXPECT_EQ(e.ExchangeCabInfo(peer, 24, &out, 24), 0);
  EXPECT_EQ(e.InitVES(), 0);
  EXPECT_EQ(e.CallMethodVES(0, nullptr, 0), 0);
  EXPECT_EQ(e.VEnc2Send(frame.data(), flen, &qqvga, sink.notifier()), 0);
  const PlovaEngineInfo s = Settings(640);
  ASSERT_EQ(e.Init(&s, 24), 1);
  EXPECT_EQ(e.ExchangeCabInfo(peer, 24, &out, 24), 0) << "before the invitation";
  ASSERT_EQ(e.GetInviteInfo(&rec, &len), 1);
  EXPECT_EQ(e.ExchangeCabInfo(peer, 20, &out, 24), kShortRecord);
  EXPECT_EQ(e.ExchangeCabInfo(peer, 24, &out, 23), kShortRecord);
  EXPECT_EQ(e.ExchangeCabInfo(nullptr, 24, &out, 24), kNullRecord);
  EXPECT_EQ(e.InitVRD(), 0);
  // Succeeds because the refused exchanges above left the engine in the invited state.
  ASSERT_EQ(e.ExchangeCabInfo(peer, 24, &out, 24), 1);
  EXPECT_EQ(out.nWidth, 160);
  EXPECT_EQ(out.nHeight, 120);
  EXPECT_EQ(e.VEnc2Send(frame.data(), flen, &qqvga, sink.notifier()), 0) << "no sender yet";
  EXPECT_EQ(e.InitVES(), 1);
  EXPECT_EQ(e.InitVES(), 0) << "already there";
  EXPECT_EQ(e.InitVRD(), 1);
  EXPECT_EQ(e.CallMethodVES(0, nullptr, 0), 1);
  EXPECT_EQ(e.CallMethodVRD(5, nullptr, 0), 1);

  const VideoFormat wrong{176, 144, 1, 0};
  // 128 is 120 rounded up to a multiple of 16. This height is accepted, whereas 112, below the
  // negotiated height, is a mismatch.
  const VideoFormat taller{160, 128, 1, 0};
  const VideoFormat shorter{160, 112, 1, 0};
  EXPECT_EQ(e.VEnc2Send(frame.data(), flen, &wrong, sink.notifier()), kSizeMismatch);
  EXPECT_EQ(e.VEnc2Send(frame.data(), flen, &shorter, sink.notifier()), kSizeMismatch);
  // One byte less than the 28800 that a 160x120 frame needs.
  EXPECT_EQ(e.VEnc2Send(frame.data(), 160 * 120 * 3 / 2 - 1, &qqvga, sink.notifier()), kSizeMismatch);
  EXPECT_EQ(e.VEnc2Send(frame.data(), flen, &taller, INetNotifier{}), kNullRecord);
  // The accepted send fills the sink; its first packet, the 28-byte control packet, is used again
  // further down.
  EXPECT_EQ(e.VEnc2Send(frame.data(), flen, &taller, sink.notifier()), 1);
  EXPECT_EQ(e.VEnc2Send(nullptr, flen, &qqvga, sink.notifier()), 0);
  EXPECT_EQ(e.VEnc2Send(frame.data(), flen, nullptr, sink.notifier()), 0);

  // A new invitation during a call takes the engine back to state 2. Sending and receiving are
  // refused from then on until the next exchange, even though the sender and receiver were already
  // set up.
  ASSERT_EQ(e.GetInviteInfo(&rec, &len), 1);
  EXPECT_EQ(e.State(), 2);
  EXPECT_EQ(e.VEnc2Send(frame.data(), flen, &qqvga, sink.notifier()), 0) << "back in state 2";
  uint8_t* pic = nullptr;
  int picLen = 0;
  EXPECT_EQ(e.VRecv2Dec(sink.packets[0].data(), 28, &pic, &picLen, sink.notifier()), 0);
  ASSERT_EQ(e.ExchangeCabInfo(peer, 24, &out, 24), 1);
  EXPECT_EQ(e.VRecv2Dec(nullptr, 28, &pic, &picLen, sink.notifier()), kNullRecord);

  e.UnInit();  // releases sender and receiver before the statistics they share
  EXPECT_EQ(e.State(), 0);
  EXPECT_EQ(e.VEnc2Send(frame.data(), flen, &qqvga, sink.notifier()), 0);
  EXPECT_EQ(e.CallMethodVES(0, nullptr, 0), 0);
  ASSERT_EQ(e.Init(&s, 24), 1) << "usable again after UnInit";
}

// Before InitVRD, the engine still reads control packets for its statistics, but returns 0 and
// sends no answer.
TEST_F(EngineTest, WithoutReceiverOnlyControlPacketsReachStatistics) {
  CPlovaEngine e(StandInFactory(), clk_.fn());
  Negotiate(e, Settings(160), 3);
  Sink sink;
  uint8_t* pic = nullptr;
  int picLen = 0;
  // A media packet whose payload looks like a control reply.
  std::vector<uint8_t> media(kRtcpBytes, 0);
  media[0] = 0x04;
  media[1] = 0x04;
  media[4] = 2;
  EXPECT_EQ(e.VRecv2Dec(media.data(), kRtcpBytes, &pic, &picLen, sink.notifier()), 0);
  // The value before any measurement, which shows that the media packet was not parsed as a reply.
  EXPECT_EQ(e.Rtcp()->RoundTripMs(), 7000u);
  std::vector<uint8_t> reply = media;
  reply[0] = 2;
  reply[1] = 0;
  // A stamp 120 ms in the past must come out as a round trip of 120.
  const uint64_t stamp = clk_.now - 120;
  for (int i = 0; i < 8; ++i) reply[static_cast<size_t>(20 + i)] = static_cast<uint8_t>(stamp >> (8 * i));
  EXPECT_EQ(e.VRecv2Dec(reply.data(), kRtcpBytes, &pic, &picLen, sink.notifier()), 0);
  EXPECT_EQ(e.Rtcp()->RoundTripMs(), 120u);
  EXPECT_TRUE(sink.packets.empty());
}

// Two engines whose callbacks feed each other: the round-trip time is measured.
TEST_F(EngineTest, TwoEnginesMeasureRoundTrip) {
  CPlovaEngine a(StandInFactory(), clk_.fn());
  FakeClock bClk;
  CPlovaEngine b(StandInFactory(), bClk.fn());
  Negotiate(a, Settings(160), 3);
  Negotiate(b, Settings(160), 3);
  ASSERT_EQ(a.InitVES(), 1);
  ASSERT_EQ(a.InitVRD(), 1);
  ASSERT_EQ(b.InitVES(), 1);
  ASSERT_EQ(b.InitVRD(), 1);
  std::vector<uint8_t> frame(160 * 120 * 3 / 2, 1);
  const VideoFormat fmt{160, 120, 1, 0};
  Sink aOut;
  ASSERT_EQ(a.VEnc2Send(frame.data(), static_cast<int>(frame.size()), &fmt, aOut.notifier()), 1);
  int pictures = 0;
  for (const auto& p : aOut.packets) {
    Sink bOut;
    uint8_t* pic = nullptr;
    int picLen = 0;
    bClk.now += 15;
    // The check on pic leaves out the control packet, which also returns 1 but brings no picture.
    if (b.VRecv2Dec(p.data(), static_cast<int>(p.size()), &pic, &picLen, bOut.notifier()) == 1 && pic) ++pictures;
    for (const auto& r : bOut.packets) {
      clk_.now += 100;
      EXPECT_EQ(a.VRecv2Dec(r.data(), static_cast<int>(r.size()), &pic, &picLen, aOut.notifier()), 1);
    }
  }
  EXPECT_EQ(pictures, 1);
  // A single answer came back, so a's clock moved by 100 once; b's steps of 15 have no influence.
  EXPECT_EQ(a.Rtcp()->RoundTripMs(), 100u);
}

}  // namespace
}  // namespace plova
