// Link statistics of one engine: control packets, round-trip time, loss and
// the network level that decides how many camera frames the sender skips.
#pragma once

#include <cstdint>
#include <functional>

namespace plova {

inline constexpr int kRtcpBytes = 28;
inline constexpr uint8_t kRtcpRequest = 1;
inline constexpr uint8_t kRtcpReply = 2;

// Milliseconds since the epoch; tests inject their own.
using RtcpClock = std::function<uint64_t()>;
uint64_t SystemClockMs();

class CYarroRtcp {
 public:
  explicit CYarroRtcp(RtcpClock clock = SystemClockMs);

  // Writes a 28-byte control packet of kind 1 (request) or 2 (reply).
  void MakeRtcpPkg(uint8_t kind, int sequence, uint8_t* buffer, uint32_t* length);
  // 1 a request (answer it), 0 a reply, -1 too short or another kind.
  int ParseRtcpPkg(const uint8_t* packet, uint32_t length);
  void SetLastRecvPkgSeq(uint32_t sequence) { lastRecvSeq_ = sequence; }
  void CountReceivedPacket() { ++received_; }
  int GetNetLevel();

  uint32_t RoundTripMs() const { return rttMs_; }
  uint32_t LossPercent() const { return lossPercent_; }
  int NetLevel() const { return netLevel_; }

 private:
  void EstimateLoss();

  RtcpClock clock_;
  uint32_t lastRecvSeq_ = 0;
  uint32_t seqAtEstimate_ = 0;
  int32_t received_ = -1;
  uint32_t lastRequestSerial_ = 0;
  uint32_t rttMs_ = 7000;
  uint32_t lossPercent_ = 0;
  uint32_t requestCounter_ = 0;
  uint64_t lastRequestArrival_ = 0;
  uint64_t lastRequestStamp_ = 0;
  uint64_t lastMeasurement_ = 0;
  int32_t netLevel_ = 2;
};

}  // namespace plova
