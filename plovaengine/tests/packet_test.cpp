// Media packet header, frame reassembly and the control statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fec_header.h"
#include "rtp_buffer.h"
#include "yarro_rtcp.h"

namespace plova {
namespace {

// Covers the 4-byte media packet header, the buffer that joins packets into frames, and the
// control packets that yield round trip, loss and network level. The reassembly tests build
// packets with the header encoder tested first, write one packet at a time and drain the ready
// frames before the next write. The loss test compares delivered frames with those a loss pattern
// should leave. The statistics tests run on a clock they set by hand: a parsed reply updates round
// trip and loss, and the level is then read call by call.
struct HeaderCase {
  const char* name;
  tagFecHeader fields;
  uint8_t bytes[4];
  tagFecHeader decoded;  // after masking to the field widths
};

// Traced for key_first_of_3: byte 0 is type 0 in bits 0-1, key 1 in bit 2 and frame number 5 from
// bit 3, so 4 + 40 = 0x2C. Byte 1 is position 0 in bits 0-1 and count 3 from bit 2, so 0x0C. The
// sequence follows with its high byte first. In masked, oversized values lose their high bits: 33
// becomes 1 in five bits, 64 becomes 0 in six.
const HeaderCase kHeaders[] = {
    {"control", {2, 0, 0, 0, 0, 0}, {0x02, 0x00, 0x00, 0x00}, {2, 0, 0, 0, 0, 0}},
    {"key_first_of_3", {0, 0x1234, 1, 5, 0, 3}, {0x2C, 0x0C, 0x12, 0x34}, {0, 0x1234, 1, 5, 0, 3}},
    {"all_ones", {3, 0xFFFF, 1, 31, 2, 63}, {0xFF, 0xFE, 0xFF, 0xFF}, {3, 0xFFFF, 1, 31, 2, 63}},
    {"masked", {7, 0x12345, 3, 33, 6, 64}, {0x0F, 0x02, 0x23, 0x45}, {3, 0x2345, 1, 1, 2, 0}},
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, EncodesAndDecodes) {
  const HeaderCase& c = GetParam();
  // Starting from 0xAA shows that bits already in the buffer do not leak into the header.
  uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(EncFecHeader(&c.fields, out), 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(c.bytes, c.bytes + 4));
  tagRtpBuf buf{0, 0, c.bytes, 4};
  tagFecHeader h;
  EXPECT_EQ(DecFecHeader(&buf, &h), 1);
  EXPECT_EQ(h, c.decoded);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderTest, ::testing::ValuesIn(kHeaders),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(BitfieldTest, SetReplacesOnlyItsBits) {
  EXPECT_EQ(bitfieldSet(0xFF, 0, 3, 5), 0x07);
  EXPECT_EQ(bitfieldSet(0x00, 0xFF, 2, 1), 0x04);
  EXPECT_EQ(bitfieldSet(0x5A, 0xA5, 0, 8), 0xA5);
  EXPECT_EQ(bitfieldGet(0xFB, 3, 5), 31u);
  EXPECT_EQ(bitfieldGet(0xFB, 2, 1), 0u);
}

// Reassembly: a packet is described by frame number, key flag, position,
// count-or-index and payload; the expected frame is the joined payload.
struct Pkt {
  uint32_t fn;
  bool key;
  uint32_t pos;
  // A first packet carries the number of packets in its frame, the others their index, so a frame
  // of three sends 3, 1, 2.
  uint32_t ci;
  std::string payload;
  // Single-packet cases leave this at 0, so their expected order rests on the frame number and key
  // flag.
  uint32_t seq = 0;
};
struct Step {
  Pkt pkt;
  const char* frame;  // nullptr: nothing delivered
};
// Frames come out in frame-number order. A frame with some packets missing holds back those behind
// it until it is completed or given up. A frame lost whole leaves a gap in the numbers, and then
// nothing comes out until a key frame.
struct ReassemblyCase {
  const char* name;
  // Counts packets, not frames: with 4 slots, the fifth packet of one frame finds them full.
  int slots;
  std::vector<Step> steps;
};

std::vector<uint8_t> Bytes(const Pkt& p) {
  tagFecHeader h{0, p.seq, p.key ? 1u : 0u, p.fn, p.pos, p.ci};
  std::vector<uint8_t> b(4 + p.payload.size());
  EncFecHeader(&h, b.data());
  std::copy(p.payload.begin(), p.payload.end(), b.begin() + 4);
  return b;
}

// A complete frame in one packet is a first packet with count 1.
Pkt One(uint32_t fn, bool key, const char* s) { return {fn, key, kPosFirst, 1, s}; }

// In interleaved_with_next_frame, P1 is complete but waits for frame 0, so the packet that
// completes frame 0 releases both. In lost_middle_given_up_after_k_plus_3, frame 0 holds 2 packets
// and P1 to P5 add 5; at 7 the broken frame goes and five frames come out at once. The malformed
// cases are an undefined position, a count of 0, a middle packet with the first packet's index 0,
// and a last index of 63, whose 64 packets exceed the six-bit count.
const ReassemblyCase kReassembly[] = {
    {"single_key_at_start", 24, {{One(0, true, "K0"), "K0"}, {One(1, false, "P1"), "P1"}}},
    {"non_key_at_start_waits_for_key",
     24,
     {{One(1, false, "P1"), nullptr}, {One(2, false, "P2"), nullptr}, {One(0, true, "K"), "K"},
      {One(1, false, "Q1"), "Q1"}}},
    {"gap_waits_for_next_key",
     24,
     {{One(0, true, "K0"), "K0"},
      {One(1, false, "P1"), "P1"},
      {One(3, false, "P3"), nullptr},
      {One(4, false, "P4"), nullptr},
      {One(0, true, "K"), "K"}}},
    {"three_in_order",
     24,
     {{{0, true, kPosFirst, 3, "aa", 1}, nullptr}, {{0, true, kPosMiddle, 1, "bb", 2}, nullptr},
      {{0, true, kPosLast, 2, "c", 3}, "aabbc"}}},
    {"first_last_middle_joined_by_index",
     24,
     {{{0, true, kPosFirst, 3, "aa", 1}, nullptr}, {{0, true, kPosLast, 2, "c", 3}, nullptr},
      {{0, true, kPosMiddle, 1, "bb", 2}, "aabbc"}}},
    {"last_first_middle",
     24,
     {{{0, true, kPosLast, 2, "c", 3}, nullptr}, {{0, true, kPosFirst, 3, "aa", 1}, nullptr},
      {{0, true, kPosMiddle, 1, "bb", 2}, "aabbc"}}},
    {"duplicate_is_not_joined_twice",
     24,
     {{{0, true, kPosFirst, 3, "aa", 1}, nullptr}, {{0, true, kPosMiddle, 1, "bb", 2}, nullptr},
      {{0, true, kPosMiddle, 1, "bb", 2}, nullptr}, {{0, true, kPosLast, 2, "c", 3}, "aabbc"}}},
    {"interleaved_with_next_frame",
     24,
     {{{0, true, kPosFirst, 2, "aa", 1}, nullptr}, {One(1, false, "P1"), nullptr},
      {{0, true, kPosLast, 1, "b", 2}, "aab|P1"}, {One(2, false, "P2"), "P2"}}},
    {"lost_middle_given_up_after_k_plus_3",
     24,
     {{{0, true, kPosFirst, 3, "a", 1}, nullptr},
      {{0, true, kPosLast, 2, "c", 3}, nullptr},
      {One(1, false, "P1"), nullptr},
      {One(2, false, "P2"), nullptr},
      {One(3, false, "P3"), nullptr},
      {One(4, false, "P4"), nullptr},
      // 7 held: the broken frame is removed, costing only itself; the frames
      // behind it follow on from its number.
      {One(5, false, "P5"), "P1|P2|P3|P4|P5"},
      {One(6, false, "P6"), "P6"},
      {One(0, true, "K"), "K"},
      {One(1, false, "Q1"), "Q1"}}},
    {"lost_first_never_delivered",
     24,
     {{{0, true, kPosMiddle, 1, "b", 2}, nullptr},
      {{0, true, kPosLast, 2, "c", 3}, nullptr},
      {One(1, false, "P1"), nullptr},
      {One(2, false, "P2"), nullptr},
      {One(3, false, "P3"), nullptr},
      {One(4, false, "P4"), nullptr},
      {One(5, false, "P5"), "P1|P2|P3|P4|P5"},  // the key frame is given up, never joined
      {One(6, false, "P6"), "P6"},
      {One(7, false, "P7"), "P7"}}},
    {"all_slots_held_forgets_everything",
     4,
     {{{0, true, kPosFirst, 5, "a", 1}, nullptr},
      {{0, true, kPosMiddle, 1, "b", 2}, nullptr},
      {{0, true, kPosMiddle, 2, "c", 3}, nullptr},
      {{0, true, kPosMiddle, 3, "d", 4}, nullptr},
      {{0, true, kPosLast, 4, "e", 5}, nullptr},
      {One(0, true, "K"), "K"}}},
    {"malformed_headers_dropped",
     24,
     {{{0, true, 3, 1, "x", 1}, nullptr},
      {{0, true, kPosFirst, 0, "x", 2}, nullptr},
      {{0, true, kPosMiddle, 0, "x", 3}, nullptr},
      {{0, true, kPosLast, 63, "x", 4}, nullptr},  // would make a 64-packet frame
      {One(0, true, "K"), "K"}}},
};

class ReassemblyTest : public ::testing::TestWithParam<ReassemblyCase> {};

TEST_P(ReassemblyTest, DeliversExpectedFrames) {
  const ReassemblyCase& c = GetParam();
  CRTPBuffer rtp;
  // The second argument limits a whole packet including its 4 header bytes, so payloads here may
  // have up to 96 bytes.
  ASSERT_EQ(rtp.Init(c.slots, 100), 1);
  uint32_t arrival = 1;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    const std::vector<uint8_t> bytes = Bytes(s.pkt);
    // The bytes end with this step while their packet may be held for later ones, so the buffer
    // has to keep its own copy.
    const tagRtpBuf buf{arrival++, 0, bytes.data(), static_cast<int32_t>(bytes.size())};
    // Every frame ready after this packet, joined with '|'.
    std::string got;
    // One packet can release several frames: WriteData returns the first and NextFrame the rest,
    // until nullptr.
    for (const CRTPBuffer::Frame* f = rtp.WriteData(&buf); f != nullptr; f = rtp.NextFrame()) {
      if (!got.empty()) got += '|';
      got.append(reinterpret_cast<const char*>(f->data), static_cast<size_t>(f->length));
    }
    EXPECT_EQ(got, s.frame == nullptr ? "" : s.frame) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReassemblyTest, ::testing::ValuesIn(kReassembly),
                         [](const auto& i) { return std::string(i.param.name); });

// Packet-loss patterns over three groups of six frames as the sender cuts
// them (key frames 4 packets, P frames 3, consecutive packet sequence that
// wraps); the frames delivered, in order, by the name "g<group>f<frame>".
struct Lost {
  int group, frame, packet;  // packet -1: the whole frame
};
struct PacketLossCase {
  const char* name;
  std::vector<Lost> lost;
  // Can name more frames than were hit: losing P frame 3 whole also costs 4 and 5, since the
  // numbers then jump.
  std::vector<std::string> missing;  // frames not delivered
};

// In two_frames_in_two_groups, one packet of g0f4 still arrives. Its number is therefore known,
// and g0f5 can follow once the broken frame is given up.
const PacketLossCase kPacketLoss[] = {
    {"none", {}, {}},
    // The old fault: the key frame's middle packets stayed at the head, were
    // joined with the next key frame (also number 0 with the key flag), and
    // the next group was lost with it.
    {"key_first_and_last_lost", {{1, 0, 0}, {1, 0, 3}}, {"g1f0"}},
    {"p_first_and_last_lost_mid_group", {{0, 3, 0}, {0, 3, 2}}, {"g0f3"}},
    {"p_middle_lost", {{0, 2, 1}}, {"g0f2"}},
    {"key_first_lost", {{2, 0, 0}}, {"g2f0"}},
    {"two_frames_in_two_groups", {{0, 4, 0}, {0, 4, 2}, {1, 0, 1}, {1, 0, 2}}, {"g0f4", "g1f0"}},
    // A frame lost whole leaves a gap in the frame numbers: nothing until
    // the next key frame.
    {"p_lost_whole", {{0, 3, -1}}, {"g0f3", "g0f4", "g0f5"}},
};

class ReassemblyLossTest : public ::testing::TestWithParam<PacketLossCase> {};

TEST_P(ReassemblyLossTest, LostPacketsCostOnlyTheirFrame) {
  const PacketLossCase& c = GetParam();
  CRTPBuffer rtp;
  ASSERT_EQ(rtp.Init(24, 100), 1);
  // Frames 0 to 4 use 4 + 4 * 3 = 16 packets, 0xFFF0 to 0xFFFF, so the first packet of g0f5 has
  // sequence 0.
  uint32_t seq = 0xFFF0;  // wraps within the stream
  uint32_t arrival = 1;
  // Delivered frames behind a missing one of their group predict from a
  // picture the decoder never had, and say so.
  std::vector<std::string> got, expected, gotLost, expectedLost;
  for (int g = 0; g < 3; ++g) {
    // Reset per group because a key frame does not depend on earlier pictures. With g0f2 missing,
    // g0f3 to g0f5 are delivered but expected to be flagged.
    bool behindMissing = false;
    for (int f = 0; f < 6; ++f) {
      const std::string name = "g" + std::to_string(g) + "f" + std::to_string(f);
      if (std::find(c.missing.begin(), c.missing.end(), name) == c.missing.end()) {
        expected.push_back(name);
        if (behindMissing) expectedLost.push_back(name);
      } else {
        behindMissing = true;
      }
      const uint32_t n = f == 0 ? 4 : 3;
      // The sequence advances in the loop header, so a lost packet, skipped by continue, still
      // uses up its number as it would at the sender.
      for (uint32_t i = 0; i < n; ++i, seq = (seq + 1) & 0xFFFF) {
        const bool lost = std::any_of(c.lost.begin(), c.lost.end(), [&](const Lost& l) {
          return l.group == g && l.frame == f && (l.packet < 0 || l.packet == static_cast<int>(i));
        });
        if (lost) continue;
        const uint32_t pos = i == 0 ? kPosFirst : i + 1 == n ? kPosLast : kPosMiddle;
        // The payload names its own place, for example "g0f3p1;", so a joined frame shows which
        // packets it holds and in what order. The frame name has no 'p', which lets the text
        // before the first one identify the frame.
        const Pkt p{static_cast<uint32_t>(f), f == 0, pos, i == 0 ? n : i, name + "p" + std::to_string(i) + ";",
                    seq};
        const std::vector<uint8_t> bytes = Bytes(p);
        const tagRtpBuf buf{arrival++, 0, bytes.data(), static_cast<int32_t>(bytes.size())};
        for (const CRTPBuffer::Frame* fr = rtp.WriteData(&buf); fr != nullptr; fr = rtp.NextFrame()) {
          const std::string joined(reinterpret_cast<const char*>(fr->data), static_cast<size_t>(fr->length));
          const std::string frameName = joined.substr(0, joined.find('p'));
          // Every packet of the frame, in order, and nothing else.
          std::string whole;
          for (uint32_t k = 0; k < (frameName.back() == '0' ? 4u : 3u); ++k)
            whole += frameName + "p" + std::to_string(k) + ";";
          EXPECT_EQ(joined, whole);
          EXPECT_EQ(fr->key != 0, frameName.back() == '0') << frameName;
          got.push_back(frameName);
          if (fr->referenceLost) gotLost.push_back(frameName);
        }
      }
    }
  }
  // The frames behind the last loss may wait for later packets; a few more
  // frames of a fourth group flush them.
  for (int f = 0; f < 4; ++f, seq = (seq + 1) & 0xFFFF) {
    const Pkt p{static_cast<uint32_t>(f), f == 0, kPosFirst, 1, "g3f" + std::to_string(f) + "p0;", seq};
    const std::vector<uint8_t> bytes = Bytes(p);
    const tagRtpBuf buf{arrival++, 0, bytes.data(), static_cast<int32_t>(bytes.size())};
    for (const CRTPBuffer::Frame* fr = rtp.WriteData(&buf); fr != nullptr; fr = rtp.NextFrame()) {
      const std::string joined(reinterpret_cast<const char*>(fr->data), static_cast<size_t>(fr->length));
      // Frames of the flushing group are left out, as expected lists just the three groups under
      // test.
      if (joined.rfind("g3", 0) != 0) {
        got.push_back(joined.substr(0, joined.find('p')));
        if (fr->referenceLost) gotLost.push_back(got.back());
      }
    }
  }
  EXPECT_EQ(got, expected);
  // Compared apart from delivery: a frame may be delivered whole and still depend on a picture
  // that is missing.
  EXPECT_EQ(gotLost, expectedLost);
  EXPECT_FALSE(rtp.ReferenceLost());  // the fourth group's key frame
}

INSTANTIATE_TEST_SUITE_P(Cases, ReassemblyLossTest, ::testing::ValuesIn(kPacketLoss),
                         [](const auto& i) { return std::string(i.param.name); });

// Returns just the first ready frame. The packet bytes end with this function, yet a caller reads
// the frame afterwards, so its data must lie in the buffer's own storage.
const CRTPBuffer::Frame* Feed(CRTPBuffer& rtp, uint32_t arrival, const Pkt& p) {
  const std::vector<uint8_t> bytes = Bytes(p);
  const tagRtpBuf buf{arrival, 0, bytes.data(), static_cast<int32_t>(bytes.size())};
  return rtp.WriteData(&buf);
}

TEST(ReassemblyWrap, FrameNumber31To0FollowsOn) {
  CRTPBuffer rtp;
  ASSERT_EQ(rtp.Init(24, 100), 1);
  uint32_t arrival = 1;
  ASSERT_NE(Feed(rtp, arrival++, One(0, true, "K")), nullptr);
  for (uint32_t fn = 1; fn <= 31; ++fn) ASSERT_NE(Feed(rtp, arrival++, One(fn, false, "P")), nullptr) << fn;
  // Frame numbers have five bits, so 0 follows 31. Without the key flag this is the next P frame,
  // not the start of a new group.
  EXPECT_NE(Feed(rtp, arrival++, One(0, false, "W")), nullptr);
  EXPECT_FALSE(rtp.WaitingForKey());
  // A real gap after the wrap still waits for a key frame.
  EXPECT_EQ(Feed(rtp, arrival++, One(2, false, "G")), nullptr);
  EXPECT_TRUE(rtp.WaitingForKey());
}

TEST(ReassemblyLimits, RefusesBadPacketsAndGrowsForLargeFrames) {
  CRTPBuffer rtp;
  EXPECT_EQ(rtp.Init(-1, 100), 0);
  CRTPBuffer none;
  EXPECT_EQ(none.Init(0, 100), 0);
  // After a failed Init the buffer has no slots, and a valid packet must be refused rather than
  // stored.
  EXPECT_EQ(Feed(none, 1, One(0, true, "K")), nullptr);

  ASSERT_EQ(rtp.Init(63, 1004), 1);
  EXPECT_EQ(rtp.WriteData(nullptr), nullptr);
  // These bytes would begin a valid header for a one-packet key frame; the length of 3, below the
  // 4-byte header, is what gets it refused.
  const uint8_t three[3] = {0x04, 0x04, 0};
  const tagRtpBuf shortBuf{1, 0, three, 3};
  EXPECT_EQ(rtp.WriteData(&shortBuf), nullptr);
  // The payload and header make 1005 bytes, one more than the 1004 given to Init; the 1000-byte
  // payloads below fit exactly.
  EXPECT_EQ(Feed(rtp, 2, {0, true, kPosFirst, 1, std::string(1001, 'x')}), nullptr);  // above packet size

  // 63 full packets: far beyond 20000 bytes, joined without overrun.
  std::string expected;
  const CRTPBuffer::Frame* f = nullptr;
  for (uint32_t i = 0; i < 63; ++i) {
    const std::string payload(1000, static_cast<char>('A' + i % 26));
    expected += payload;
    const uint32_t pos = i == 0 ? kPosFirst : (i == 62 ? kPosLast : kPosMiddle);
    // One frame may fill all 63 slots. The rule that gives up a broken frame at 7 held packets
    // must not hit one that is still arriving in order.
    f = Feed(rtp, 10 + i, {0, true, pos, i == 0 ? 63u : i, payload, i});
    if (i < 62) {
      ASSERT_EQ(f, nullptr) << i;
    }
  }
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->data), static_cast<size_t>(f->length)), expected);
  // Handing out the frame releases its packets, so the slots are free again.
  EXPECT_EQ(rtp.HeldCount(), 0);
}

// Control statistics on a clock the test moves.
struct FakeClock {
  uint64_t now = 1000000;
  // The returned function points at this object, so the clock must outlive the statistics object
  // and stay in place. Changes to now take effect at the next call.
  RtcpClock fn() {
    return [this] { return now; };
  }
};

// Builds a reply by hand: 2 in byte 0 as in a request, kind 2 in byte 4, the hold time from byte
// 12 and the echoed stamp from byte 20, both low byte first.
std::vector<uint8_t> Reply(uint64_t stamp, uint32_t hold) {
  std::vector<uint8_t> p(kRtcpBytes, 0);
  p[0] = 2;
  p[4] = 2;
  for (int i = 0; i < 4; ++i) p[static_cast<size_t>(12 + i)] = static_cast<uint8_t>(hold >> (8 * i));
  for (int i = 0; i < 8; ++i) p[static_cast<size_t>(20 + i)] = static_cast<uint8_t>(stamp >> (8 * i));
  return p;
}

TEST(RtcpTest, RequestLayoutHoldTimeAndRoundTrip) {
  FakeClock a;
  FakeClock b;
  // The two clocks are far apart on purpose: the stamp returns to its own sender and the hold time
  // is a difference, so they need not agree.
  a.now = 0x0102030405ull;
  CYarroRtcp sender(a.fn());
  CYarroRtcp peer(b.fn());
  uint8_t req[kRtcpBytes];
  uint32_t len = 0;
  sender.MakeRtcpPkg(kRtcpRequest, 0, req, &len);
  ASSERT_EQ(len, 28u);
  const std::vector<uint8_t> expected = {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0x05, 0x04, 0x03, 0x02, 0x01, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(req, req + 28), expected);
  sender.MakeRtcpPkg(kRtcpRequest, 0, req, &len);
  EXPECT_EQ(req[8], 1);  // serial counts up

  EXPECT_EQ(peer.ParseRtcpPkg(req, len), 1);
  b.now += 40;
  uint8_t rep[kRtcpBytes];
  peer.MakeRtcpPkg(kRtcpReply, 0, rep, &len);
  EXPECT_EQ(rep[4], 2);
  EXPECT_EQ(rep[8], 1);   // serial of the request answered
  EXPECT_EQ(rep[12], 40);  // hold time
  // The request's stamp has to come back unchanged, because the sender subtracts it from its own
  // clock.
  EXPECT_EQ(std::vector<uint8_t>(rep + 20, rep + 28), std::vector<uint8_t>(req + 20, req + 28));

  a.now += 250;
  EXPECT_EQ(sender.ParseRtcpPkg(rep, len), 0);
  // The reply arrives 250 ms after the request and the peer held it for 40, which leaves 210.
  EXPECT_EQ(sender.RoundTripMs(), 210u);

  // Valid content does not help a short packet: 24 bytes would cut off the stamp at byte 20.
  EXPECT_EQ(sender.ParseRtcpPkg(rep, 24), -1);
  rep[4] = 3;
  EXPECT_EQ(sender.ParseRtcpPkg(rep, len), -1);
  EXPECT_EQ(sender.ParseRtcpPkg(nullptr, 28), -1);
}

struct LossCase {
  const char* name;
  uint32_t firstSeq;  // the sequence at the last estimate is moved here first
  int packets;
  std::vector<int> lost;  // offsets not received
  // Extra packets counted without moving the sequence; -1 instead drops the whole run except its
  // last packet, which still moves the sequence on.
  int duplicates;
  uint32_t loss;
};

// In ten_lost the sequence moves from 0 to 99, a distance of 99. The received count starts at -1,
// so 90 packets bring it to 89; 10 missing of 99 gives 10 percent.
const LossCase kLoss[] = {
    {"none_lost", 0, 100, {}, 0, 0},
    {"ten_lost", 0, 100, {3, 10, 20, 30, 40, 50, 60, 70, 80, 90}, 0, 10},
    {"across_wrap", 65500, 101, {}, 0, 0},
    {"across_wrap_with_loss", 65500, 101, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 10},
    {"duplicates_clamp_to_zero", 0, 100, {}, 30, 0},
    {"everything_lost_is_100", 0, 100, {}, -1, 100},
};

class LossTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossTest, EstimatesPercent) {
  const LossCase& c = GetParam();
  FakeClock clk;
  CYarroRtcp r(clk.fn());
  // The reply is here to trigger an estimate; its round trip of 0 has no bearing on the loss.
  const std::vector<uint8_t> probe = Reply(clk.now, 0);
  // Walk the estimate point forward in steps shorter than half the sequence space.
  for (uint32_t at = 30000; c.firstSeq != 0; at += 30000) {
    r.SetLastRecvPkgSeq(at < c.firstSeq ? at : c.firstSeq);
    ASSERT_EQ(r.ParseRtcpPkg(probe.data(), kRtcpBytes), 0);
    if (at >= c.firstSeq) break;
  }
  uint32_t seq = c.firstSeq;
  for (int i = 0; i < c.packets; ++i, seq = (seq + 1) & 0xFFFF) {
    // Skipping it leaves 100 packets over a distance of 100 in the wrap cases, so the percentages
    // come out even.
    if (i == 0 && c.firstSeq != 0) continue;  // already counted as the estimate point
    const bool lost = std::find(c.lost.begin(), c.lost.end(), i) != c.lost.end();
    if (c.duplicates < 0 && i != c.packets - 1) continue;
    if (!lost) {
      r.CountReceivedPacket();
      r.SetLastRecvPkgSeq(seq);
    }
  }
  // With 130 packets counted for 100 sequence numbers the loss would be negative, and it must come
  // out as 0.
  for (int i = 0; i < c.duplicates; ++i) r.CountReceivedPacket();
  r.ParseRtcpPkg(probe.data(), kRtcpBytes);
  EXPECT_EQ(r.LossPercent(), c.loss);
}

INSTANTIATE_TEST_SUITE_P(Cases, LossTest, ::testing::ValuesIn(kLoss),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RtcpTest, LatePacketBehindEstimatePointIsNotLoss) {
  FakeClock clk;
  CYarroRtcp r(clk.fn());
  const std::vector<uint8_t> probe = Reply(clk.now, 0);
  for (uint32_t s = 0; s < 100; ++s) {
    r.CountReceivedPacket();
    r.SetLastRecvPkgSeq(s);
  }
  r.ParseRtcpPkg(probe.data(), kRtcpBytes);
  // Taken as a forward step modulo 65536, 99 to 98 would be 65535 packets and nearly total loss.
  r.SetLastRecvPkgSeq(98);  // reordered
  r.ParseRtcpPkg(probe.data(), kRtcpBytes);
  EXPECT_EQ(r.LossPercent(), 0u);
}

struct LevelCase {
  const char* name;
  uint32_t rtt;            // 0: no reply at all
  // With 95 the loss comes to 4 percent: 4 missing over a distance of 99.
  int lossyReceived;       // packets received of 100 before the reply (-1: no estimate)
  uint64_t silenceMs;      // clock advance after the reply
  std::vector<int> levels;  // successive GetNetLevel results
};

// The level starts at 2 and rises by one per call up to a ceiling set by the link, so a 200 ms
// round trip gives 3, 4, 4. A loss of 4 percent or a 5000 ms round trip holds the ceiling at 3.
// Falling takes one call: silence goes from 2 straight to 0.
const LevelCase kLevels[] = {
    {"good_link_climbs_to_4", 200, -1, 0, {3, 4, 4}},
    {"loss_caps_at_3", 200, 95, 0, {3, 3, 3}},
    {"slow_link_ceiling_3", 5000, -1, 0, {3, 3}},
    {"before_first_reply_stays_2", 0, -1, 0, {2, 2}},
    {"very_slow_link_is_1", 12000, -1, 0, {1, 1}},
    {"silence_over_15s_is_0", 200, -1, 20000, {0, 0}},
};

class LevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelTest, FollowsTable) {
  const LevelCase& c = GetParam();
  FakeClock clk;
  CYarroRtcp r(clk.fn());
  if (c.lossyReceived >= 0) {
    // The extra packet makes up for the received count starting at -1.
    for (int i = 0; i < c.lossyReceived + 1; ++i) r.CountReceivedPacket();
    r.SetLastRecvPkgSeq(99);
  }
  if (c.rtt != 0) {
    // A stamp set back by rtt with no hold time makes the measured round trip exactly rtt. The
    // reply also triggers the loss estimate for the packets counted above.
    const std::vector<uint8_t> rep = Reply(clk.now - c.rtt, 0);
    ASSERT_EQ(r.ParseRtcpPkg(rep.data(), kRtcpBytes), 0);
  }
  clk.now += c.silenceMs;
  for (size_t i = 0; i < c.levels.size(); ++i) EXPECT_EQ(r.GetNetLevel(), c.levels[i]) << "call " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, LevelTest, ::testing::ValuesIn(kLevels),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RtcpTest, LevelFourDropsOnSlowReplyAndZeroClimbsToCeiling) {
  FakeClock clk;
  CYarroRtcp r(clk.fn());
  // A failed ASSERT leaves just this lambda, and the test carries on with the expectations after
  // it.
  auto reply = [&](uint32_t rtt) {
    const std::vector<uint8_t> rep = Reply(clk.now - rtt, 0);
    ASSERT_EQ(r.ParseRtcpPkg(rep.data(), kRtcpBytes), 0);
  };
  reply(100);
  EXPECT_EQ(r.GetNetLevel(), 3);
  EXPECT_EQ(r.GetNetLevel(), 4);
  reply(5000);
  // The lower ceiling applies at the next call, while the climb to 4 took two.
  EXPECT_EQ(r.GetNetLevel(), 3);
  clk.now += 20000;
  EXPECT_EQ(r.GetNetLevel(), 0);
  // A new reply ends the silence, but the level climbs from 0 step by step and stops at 2, the
  // ceiling for 8000 ms.
  reply(8000);
  EXPECT_EQ(r.GetNetLevel(), 1);
  EXPECT_EQ(r.GetNetLevel(), 2);
  EXPECT_EQ(r.GetNetLevel(), 2);
}

}  // namespace
}  // namespace plova
