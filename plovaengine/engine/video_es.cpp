/*
 * Turns raw pictures into media packets and mixes in control requests that measure the link. Init
 * copies the settings, creates and opens the encoder and must succeed before EncAndSnd does
 * anything. Each EncAndSnd call may send a request, may skip the picture because of the network
 * level, and otherwise encodes it and passes the result to SendFrame, which cuts it into packets.
 * Requests and media packets are built in the same packet_ buffer, so each one is handed to the
 * notifier before the next is written.
 */
#include "video_es.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fec_header.h"

namespace plova {

// The MTU floor matters twice: EncAndSnd writes a control packet into a buffer of MTU size, and
// SendFrame divides by the MTU less the header, which must stay above zero.
bool CodecInfoUsable(const PlovaCodecInfo& info) {
  return info.nMTUSize >= kRtcpBytes && info.nNetKbps > 0 && info.nInFPS > 0 && info.nWidth > 0 &&
         info.nHeight > 0;
}

int CVideoES::Init(const PlovaCodecInfo* info, CYarroRtcp* rtcp) {
  if (info == nullptr || rtcp == nullptr || !CodecInfoUsable(*info) || factory_.makeEncoder == nullptr) {
    return -1;
  }
  // Arguments are checked first, so a rejected call leaves a running pipeline as it was.
  UnInit();
  rtcp_ = rtcp;
  info_.reset(new (std::nothrow) PlovaCodecInfo(*info));
  if (!info_) return kNoMemory;
  mtu_ = info_->nMTUSize;
  try {
    packet_.assign(static_cast<size_t>(mtu_), 0);
    encoder_ = factory_.makeEncoder(*info_);
  } catch (const std::bad_alloc&) {
    UnInit();
    return kNoMemory;
  }
  if (!encoder_) {
    UnInit();
    return kNoMemory;
  }
  if (encoder_->Open() != 1) {
    encoder_.reset();
    packet_.clear();
    info_.reset();
    return 0;
  }
  skipMask_ = FpsMASK[static_cast<size_t>(rtcp_->GetNetLevel())];
  // The masks select calls by counter bits: 7 sends a request on every 8th call, 3 on every 4th.
  controlMask_ = info_->nInFPS > 3 ? 7 : 3;
  ready_ = true;
  return 1;
}

void CVideoES::UnInit() {
  if (encoder_) encoder_->Close();
  encoder_.reset();
  packet_.clear();
  info_.reset();
  ready_ = false;
}

int CVideoES::EncAndSnd(const uint8_t* frame, int length, INetNotifier notifier) {
  if (!ready_ || frame == nullptr) return 0;
  // Tested before the frame skip, so requests keep their pace even when pictures are being
  // dropped.
  if ((frameCounter_ & controlMask_) == 0) {
    uint32_t len = 0;
    rtcp_->MakeRtcpPkg(kRtcpRequest, 0, packet_.data(), &len);
    notifier.DataNotify(packet_.data(), static_cast<int>(len));
    skipMask_ = FpsMASK[static_cast<size_t>(rtcp_->GetNetLevel())];
  }
  // Skipped pictures count too. With a skip mask of 3, counters 0, 4 and 8 are encoded and those
  // between are not.
  const uint32_t c = frameCounter_++;
  if ((c & skipMask_) != 0) return 0;

  uint8_t* coded = nullptr;
  int codedLength = 0;
  if (encoder_->EncodeFrame(frame, length, &coded, &codedLength) != 1 || codedLength <= 0 ||
      coded == nullptr) {
    return 0;
  }
  return SendFrame(coded, codedLength, notifier);
}

int CVideoES::SendFrame(const uint8_t* coded, int codedLength, INetNotifier notifier) {
  const int payloadMax = mtu_ - kHeaderBytes;
  // Rounded up, then the frame is spread evenly: 250 bytes with payloadMax 100 give n = 3 and
  // payload = 84, so the packets take 84, 84 and 82 bytes and the last gets 2 zeros.
  const int n = (codedLength + payloadMax - 1) / payloadMax;
  const bool key = encoder_->LastIsKeyFrame() != 0;
  if (key) frameNumber_ = 0;
  if (n <= 0) return 0;
  if (n > kMaxPacketsPerFrame) {
    // The count field cannot describe this frame; the gap in frame numbers
    // tells the receiver to wait for the next key frame.
    ++frameNumber_;
    return 0;
  }
  const int payload = (codedLength + n - 1) / n;
  const int packetLength = payload + kHeaderBytes;
  for (int i = 0; i < n; ++i) {
    tagFecHeader h;
    h.type = kTypeMedia;
    // The receiver subtracts a packet's index from its sequence number to find the frame it
    // belongs to, so numbers must run without a gap inside a frame.
    h.sequence = sequence_;
    sequence_ = (sequence_ + 1) & 0xFFFFu;
    h.key = key ? 1 : 0;
    h.frameNumber = frameNumber_;
    if (i == 0) {
      h.position = kPosFirst;
      h.countOrIndex = static_cast<uint32_t>(n);
    } else {
      h.position = i == n - 1 ? kPosLast : kPosMiddle;
      h.countOrIndex = static_cast<uint32_t>(i);
    }
    EncFecHeader(&h, packet_.data());
    const int from = i * payload;
    const int take = std::min(payload, codedLength - from);
    std::memcpy(packet_.data() + kHeaderBytes, coded + from, static_cast<size_t>(take));
    // The last packet is padded with zeros, never with bytes beyond the frame.
    std::memset(packet_.data() + kHeaderBytes + take, 0, static_cast<size_t>(payload - take));
    if (!notifier.DataNotify(packet_.data(), packetLength)) break;
  }
  ++frameNumber_;
  return 1;
}

int CVideoES::CallMethod(int method, const uint8_t* data, int length) {
  if (method == 0) {
    if (encoder_) encoder_->MakeIFrame();
    return 1;
  }
  if (method != 1 && method != 2) return 1;
  if (data == nullptr || length < 4) return kShortRecord;
  if (!encoder_) return 1;
  // The value is little-endian whatever the host: bytes 2C 01 00 00 give 300.
  const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                                             (static_cast<uint32_t>(data[2]) << 16) |
                                             (static_cast<uint32_t>(data[3]) << 24));
  if (method == 1) {
    encoder_->SetInterVal(value);
  } else {
    encoder_->SetBitRate(value);
  }
  return 1;
}

}  // namespace plova
