/*
 * Measures round-trip time and packet loss with control packets and condenses them into a network
 * level from 0 to 4. One side sends a request with its own clock reading, and the other returns
 * that reading along with the time it held it. ParseRtcpPkg stores what a request brings, so it
 * must run before MakeRtcpPkg builds the reply. GetNetLevel then weighs the age of the last
 * measurement, the round trip and the loss.
 */
#include "yarro_rtcp.h"

#include <chrono>

#include "fec_header.h"

namespace plova {
namespace {

// Least significant byte first on every host: 0x01020304 is stored as 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint32_t Low32(uint64_t v) { return static_cast<uint32_t>(v & 0xFFFFFFFFu); }

constexpr uint32_t kLossWindow = 49;    // estimate once more than this many packets were sent
constexpr uint32_t kSeqModulo = 65536;  // media sequence numbers are 16 bits
constexpr uint32_t kSeqHalf = kSeqModulo / 2;

}  // namespace

uint64_t SystemClockMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

CYarroRtcp::CYarroRtcp(RtcpClock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = SystemClockMs;
  // Starting from now gives a new connection time to get its first reply before the level is held
  // down.
  lastMeasurement_ = clock_();
}

void CYarroRtcp::MakeRtcpPkg(uint8_t kind, int sequence, uint8_t* buffer, uint32_t* length) {
  tagFecHeader h;
  h.type = kTypeControl;
  h.sequence = static_cast<uint32_t>(sequence) & 0xFFFFu;
  EncFecHeader(&h, buffer);
  uint32_t serial = 0;
  uint32_t hold = 0;
  uint64_t stamp = 0;
  if (kind == kRtcpRequest) {
    serial = requestCounter_++;
    stamp = clock_();
  } else {
    // A reply returns the requester's own stamp, so the two clocks need not agree.
    serial = lastRequestSerial_;
    hold = Low32(clock_() - lastRequestArrival_);
    stamp = lastRequestStamp_;
  }
  PutU32(buffer + 4, kind);
  PutU32(buffer + 8, serial);
  PutU32(buffer + 12, hold);
  PutU32(buffer + 16, 0);
  PutU64(buffer + 20, stamp);
  *length = kRtcpBytes;
}

void CYarroRtcp::EstimateLoss() {
  // The modulo handles wrap-around: from 65500 to 20 is a span of 56.
  const uint32_t span = (lastRecvSeq_ - seqAtEstimate_) % kSeqModulo;
  // A newest packet behind the last estimate point is a late one, not a jump forward.
  if (span <= kLossWindow || span >= kSeqHalf) return;
  // A span of 100 with 90 packets received is 10 percent loss. Duplicates can push the count above
  // the span, which the clamp turns into 0.
  const int64_t lost = int64_t{span} - received_;
  int64_t loss = lost * 100 / span;
  if (loss < 0) loss = 0;
  if (loss > 100) loss = 100;
  lossPercent_ = static_cast<uint32_t>(loss);
  received_ = 0;
  seqAtEstimate_ = lastRecvSeq_;
}

int CYarroRtcp::ParseRtcpPkg(const uint8_t* packet, uint32_t length) {
  if (packet == nullptr || length < kRtcpBytes) return -1;
  EstimateLoss();
  const uint64_t now = clock_();
  const uint32_t kind = GetU32(packet + 4);
  if (kind == kRtcpRequest) {
    lastRequestStamp_ = GetU64(packet + 20);
    lastRequestArrival_ = now;
    lastRequestSerial_ = GetU32(packet + 8);
    return 1;
  }
  if (kind == kRtcpReply) {
    const uint32_t hold = GetU32(packet + 12);
    // Sent at 1000, back at 1120 and held for 30 gives a round trip of 90 ms.
    rttMs_ = Low32(now - GetU64(packet + 20)) - hold;
    lastMeasurement_ = now;
    return 0;
  }
  return -1;
}

// Each call moves the stored level, so the result depends on how often it is asked. It climbs one
// step at a time but drops straight to the limit for the delay: at 7000 ms, level 4 becomes 2
// while level 0 becomes 1.
int CYarroRtcp::GetNetLevel() {
  const uint32_t sinceMeasurement = Low32(clock_() - lastMeasurement_);
  // Without replies the measurement's age grows past the last round trip, so silence lowers the
  // level too.
  const uint32_t d = sinceMeasurement > rttMs_ ? sinceMeasurement : rttMs_;
  const int level = netLevel_;
  int next = 0;
  if (d <= 3000) {
    next = level <= 3 ? level + 1 : level;
    // Any measured loss keeps the top level out of reach.
    if (lossPercent_ != 0 && next == 4) next = 3;
  } else if (d <= 6000) {
    next = level >= 3 ? 3 : level + 1;
  } else if (d <= 10000) {
    next = level >= 2 ? 2 : level + 1;
  } else if (d <= 15000) {
    next = 1;
  } else {
    next = 0;
  }
  netLevel_ = next;
  return next;
}

}  // namespace plova
