/*
 * Runs one video call through numbered states. Init checks and copies the settings and builds the
 * local capability record (state 1), GetInviteInfo serialises that record (state 2), and
 * ExchangeCabInfo combines it with the peer's to fix size, level and codec (state 3). Only in
 * state 3 can the sender and receiver be created and used. Both are given the same codecInfo_ and
 * rtcp_, and each can be started and stopped without the other.
 */
#include "plova_engine.h"

#include "fec_header.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace plova {

PlovaInfoBytes EncodePlovaInfo(const PlovaInfo& i) {
  PlovaInfoBytes b{};
  // Writes the lowest byte first whatever the host's byte order: version 101 becomes 65 00 00 00
  // in hex.
  auto put = [&](int at, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) b[static_cast<size_t>(at + k)] = static_cast<uint8_t>(v >> (8 * k));
  };
  put(0, static_cast<uint32_t>(i.nVersion), 4);
  put(4, static_cast<uint16_t>(i.nVCodec), 2);
  put(6, static_cast<uint16_t>(i.nSizeFormat), 2);
  put(8, static_cast<uint32_t>(i.nVFlags), 4);
  put(12, static_cast<uint16_t>(i.nACodec), 2);
  put(14, static_cast<uint16_t>(i.nAudioFormat), 2);
  put(16, static_cast<uint32_t>(i.nAFlags), 4);
  put(20, static_cast<uint16_t>(i.nNetLevel), 2);
  put(22, static_cast<uint16_t>(i.nCPULevel), 2);
  return b;
}

PlovaInfo DecodePlovaInfo(const uint8_t* b) {
  auto get = [&](int at, int bytes) {
    uint32_t v = 0;
    // Starts at the highest byte so that the first one ends up in the low bits, the reverse of
    // put.
    for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | b[at + k];
    return v;
  };
  // The step through uint16_t restores the sign: bytes FF FF give -1.
  auto s16 = [&](int at) { return static_cast<int16_t>(static_cast<uint16_t>(get(at, 2))); };
  PlovaInfo i;
  i.nVersion = static_cast<int32_t>(get(0, 4));
  i.nVCodec = s16(4);
  i.nSizeFormat = s16(6);
  i.nVFlags = static_cast<int32_t>(get(8, 4));
  i.nACodec = s16(12);
  i.nAudioFormat = s16(14);
  i.nAFlags = static_cast<int32_t>(get(16, 4));
  i.nNetLevel = s16(20);
  i.nCPULevel = s16(22);
  return i;
}

namespace {

// Each larger size adds one bit below which all others are set, so ANDing two masks leaves the
// smaller size: 31 & 7 is 7, the mask for 320.
int16_t SizeMask(int width) {
  if (width >= 640) return 31;
  if (width >= 480) return 15;
  if (width >= 320) return 7;
  if (width >= 160) return 3;
  return 1;
}

int16_t NetLevelOf(int netType) {
  if (netType > 2) return 4;
  if (netType >= 1) return 2;
  return 1;
}

// A cpuType of 2 or more decides alone; below that the speed counts, so 600 gives 3 and 599 gives
// 2.
int16_t CpuLevelOf(int cpuType, int cpuSpeed) {
  if (cpuType >= 2) return 4;
  if (cpuSpeed > 1000) return 4;
  if (cpuSpeed >= 600) return 3;
  return 2;
}

// Tests ranges instead of exact masks, so an irregular mask from the peer still yields an index
// inside SizeFormat2WH: 5 gives 2 and 0 gives 0.
size_t SizeIndex(int16_t mask) {
  if (mask > 15) return 4;
  if (mask > 7) return 3;
  if (mask > 3) return 2;
  if (mask > 1) return 1;
  return 0;
}

bool FormatsSupported(const PlovaEngineInfo& i) {
  return (i.nInFmt == kFmtI420 || i.nInFmt == kFmtRgb24 || i.nInFmt == kFmtRgb32) &&
         (i.nOutFmt == kFmtRgb565 || i.nOutFmt == kFmtRgb32);
}

// Values the pipelines would divide by, or that cannot carry a control packet.
bool SettingsUsable(const PlovaEngineInfo& i) {
  return i.nMTUSize >= kRtcpBytes && i.nNetKbps > 0 && i.nInFPS > 0;
}

}  // namespace

CPlovaEngine::CPlovaEngine(const PlovaCodecFactory& factory, RtcpClock clock)
    : CPlovaEngine(factory, PlovaCodecFactory{}, std::move(clock)) {}

CPlovaEngine::CPlovaEngine(const PlovaCodecFactory& factory, const PlovaCodecFactory& vp8Factory,
                           RtcpClock clock)
    : factory_(factory), vp8Factory_(vp8Factory), clock_(std::move(clock)) {}

CPlovaEngine::~CPlovaEngine() {
  UnInitVES();
  UnInitVRD();
  UnInit();
}

int CPlovaEngine::Init(const void* record, int length) {
  // A running call must go through UnInit before it can be set up again.
  if (state_ != 0) return kRefused;
  if (static_cast<unsigned>(length) < sizeof(PlovaEngineInfo)) return kShortRecord;
  if (record == nullptr) return kNullRecord;
  std::memcpy(&info_, record, sizeof(info_));
  if (!FormatsSupported(info_) || !SettingsUsable(info_)) return kBadFormat;

  // The nothrow form gives null on failure, so one test covers all four objects and UnInit frees
  // those that were made.
  rtcp_.reset(new (std::nothrow) CYarroRtcp(clock_));
  codecInfo_.reset(new (std::nothrow) PlovaCodecInfo{});
  local_.reset(new (std::nothrow) PlovaInfo{});
  peer_.reset(new (std::nothrow) PlovaInfo{});
  if (!rtcp_ || !codecInfo_ || !local_ || !peer_) {
    UnInit();
    return kNoMemory;
  }
  PlovaCodecInfo& c = *codecInfo_;
  c.nWidth = info_.nWidth;
  c.nHeight = info_.nHeight;
  c.nInFmt = info_.nInFmt;
  c.nOutFmt = info_.nOutFmt;
  c.nNetKbps = info_.nNetKbps;
  c.nInFPS = info_.nInFPS;
  c.nConst = 5;
  c.nLevel = 0;
  c.nMTUSize = info_.nMTUSize;
  c.nFlag = info_.nFlag;

  PlovaInfo& l = *local_;
  l.nVersion = 101;
  // Both VP8 functions must exist before VP8 is offered; otherwise the exchange could select a
  // factory that cannot build a codec.
  const bool offerVp8 = (info_.nFlag & kFlagOfferVp8) != 0 && vp8Factory_.makeEncoder != nullptr &&
                        vp8Factory_.makeDecoder != nullptr;
  l.nVCodec = offerVp8 ? kVCodecVp8 : kVCodecJv10;
  codec_ = kVCodecJv10;
  l.nSizeFormat = SizeMask(info_.nWidth);
  l.nNetLevel = NetLevelOf(info_.nNetType);
  l.nCPULevel = CpuLevelOf(info_.nCPUType, info_.nCPUSpeed);
  state_ = 1;
  return kOk;
}

// Calling this after the exchange takes state_ from 3 back to 2, and sending and receiving are
// then refused until ExchangeCabInfo runs again.
int CPlovaEngine::GetInviteInfo(PlovaInfoBytes* out, int* length) {
  if (state_ <= 0 || !local_) return kRefused;
  if (out == nullptr || length == nullptr) return kNullRecord;
  *out = EncodePlovaInfo(*local_);
  *length = kPlovaInfoBytes;
  state_ = 2;
  return kOk;
}

// Can be repeated in state 3 to renegotiate; the arguments are checked before anything is changed,
// so a refused call keeps the earlier agreement.
int CPlovaEngine::ExchangeCabInfo(const void* peer, int peerLength, PlovaEngineInfo* infoOut,
                                  int infoLength) {
  if (state_ < 2) return kRefused;
  if (peer == nullptr || infoOut == nullptr) return kNullRecord;
  if (static_cast<unsigned>(infoLength) < sizeof(PlovaEngineInfo) ||
      static_cast<unsigned>(peerLength) < static_cast<unsigned>(kPlovaInfoBytes)) {
    return kShortRecord;
  }
  *peer_ = DecodePlovaInfo(static_cast<const uint8_t*>(peer));
  // The weakest of the four levels wins: network levels of 4 at both ends with CPU levels 3 and 2
  // give 2.
  codecInfo_->nLevel = std::min({peer_->nNetLevel, local_->nNetLevel, local_->nCPULevel, peer_->nCPULevel});
  const int16_t mask = static_cast<int16_t>(peer_->nSizeFormat & local_->nSizeFormat);
  // A local mask of 31 and a peer mask of 3 leave 3, which is index 1 and so 160x120.
  const PlovaSize size = SizeFormat2WH[SizeIndex(mask)];
  codecInfo_->nWidth = size.width;
  codecInfo_->nHeight = size.height;
  // VP8 only when both ends name it; every other pair of records runs JV10.
  codec_ = local_->nVCodec == kVCodecVp8 && peer_->nVCodec == kVCodecVp8 ? kVCodecVp8 : kVCodecJv10;
  info_.nWidth = size.width;
  info_.nHeight = size.height;
  *infoOut = info_;
  state_ = 3;
  return kOk;
}

int CPlovaEngine::InitVES() {
  if (state_ != 3 || sender_) return kRefused;
  // The factory is chosen here from codec_, so a codec changed by a later exchange takes effect
  // only after UnInitVES and a new InitVES. If Init below fails, sender_ stays set and UnInitVES
  // is needed before another try.
  sender_.reset(new (std::nothrow) CVideoES(CodecFactory()));
  if (!sender_) return kNoMemory;
  return sender_->Init(codecInfo_.get(), rtcp_.get());
}

void CPlovaEngine::UnInitVES() {
  if (sender_) sender_->UnInit();
  sender_.reset();
}

int CPlovaEngine::InitVRD() {
  if (state_ != 3 || receiver_) return kRefused;
  receiver_.reset(new (std::nothrow) CVideoRD(CodecFactory()));
  if (!receiver_) return kNoMemory;
  return receiver_->Init(codecInfo_.get(), rtcp_.get());
}

void CPlovaEngine::UnInitVRD() {
  if (receiver_) receiver_->UnInit();
  receiver_.reset();
}

int CPlovaEngine::VEnc2Send(const uint8_t* frame, int length, const VideoFormat* format,
                            INetNotifier notifier) {
  if (state_ != 3 || frame == nullptr || !sender_ || format == nullptr) return kRefused;
  // The width must match exactly, while a frame may have more rows than agreed.
  if (format->iWidth != codecInfo_->nWidth || format->iHeight < codecInfo_->nHeight) return kSizeMismatch;
  if (!notifier.HasSink()) return kNullRecord;
  // The sender codes from its own copy of the settings, which a renegotiation leaves alone.
  const PlovaCodecInfo* used = sender_->CodecInfo();
  // A 160x120 I420 frame must bring at least 28800 bytes.
  if (used != nullptr && length < FrameBytes(used->nInFmt, used->nWidth, used->nHeight)) {
    return kSizeMismatch;
  }
  return sender_->EncAndSnd(frame, length, notifier);
}

int CPlovaEngine::VRecv2Dec(const uint8_t* packet, int length, uint8_t** picture, int* pictureLength,
                            INetNotifier notifier) {
  if (state_ != 3) return kRefused;
  if (packet == nullptr) return kNullRecord;
  // With a receiver, every packet goes to it, control packets included, and a notifier with a sink
  // is required.
  if (receiver_) {
    if (!notifier.HasSink()) return kNullRecord;
    return receiver_->RcvAndDec(packet, length, picture, pictureLength, notifier);
  }
  // Without a receiver only control packets reach the statistics; a media
  // payload read as a control reply would corrupt the round-trip time.
  if (length >= kHeaderBytes && DecodeHeader(packet).type == kTypeControl) {
    rtcp_->ParseRtcpPkg(packet, static_cast<uint32_t>(length));
  }
  // Also returned after a control packet was parsed, since there is no picture to hand out.
  return kRefused;
}

int CPlovaEngine::CallMethodVES(int method, const uint8_t* data, int length) {
  if (state_ != 3 || !sender_) return kRefused;
  return sender_->CallMethod(method, data, length);
}

int CPlovaEngine::CallMethodVRD(int method, const uint8_t* data, int length) {
  if (state_ != 3 || !receiver_) return kRefused;
  return receiver_->CallMethod(method, data, length);
}

// Works on a partly built engine too, as Init relies on when memory runs out. Setting state_ to 0
// lets Init run again.
void CPlovaEngine::UnInit() {
  // The sender and receiver point at the statistics object: they go first.
  UnInitVES();
  UnInitVRD();
  rtcp_.reset();
  codecInfo_.reset();
  local_.reset();
  peer_.reset();
  state_ = 0;
}

}  // namespace plova
