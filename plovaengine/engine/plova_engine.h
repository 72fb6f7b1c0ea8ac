// One video call: settings, capability exchange, and the sender and receiver.
#pragma once

#include <cstdint>
#include <memory>

#include "codec_iface.h"
#include "net_notifier.h"
#include "plova_types.h"
#include "video_es.h"
#include "video_rd.h"
#include "yarro_rtcp.h"

namespace plova {

struct VideoFormat {
  int32_t iWidth = 0;
  int32_t iHeight = 0;
  int32_t iFormat = 0;
  int32_t iTsMS = 0;
};

class CPlovaEngine {
 public:
  // The JV10 codecs, and the VP8 codecs a call may negotiate (none when empty).
  explicit CPlovaEngine(const PlovaCodecFactory& factory, RtcpClock clock = {});
  CPlovaEngine(const PlovaCodecFactory& factory, const PlovaCodecFactory& vp8Factory, RtcpClock clock = {});
  CPlovaEngine(const CPlovaEngine&) = delete;
  CPlovaEngine& operator=(const CPlovaEngine&) = delete;
  ~CPlovaEngine();

  int Init(const void* record, int length);
  int GetInviteInfo(PlovaInfoBytes* out, int* length);
  int ExchangeCabInfo(const void* peer, int peerLength, PlovaEngineInfo* infoOut, int infoLength);
  int InitVES();
  void UnInitVES();
  int InitVRD();
  void UnInitVRD();
  int VEnc2Send(const uint8_t* frame, int length, const VideoFormat* format, INetNotifier notifier);
  int VRecv2Dec(const uint8_t* packet, int length, uint8_t** picture, int* pictureLength,
                INetNotifier notifier);
  int CallMethodVES(int method, const uint8_t* data, int length);
  int CallMethodVRD(int method, const uint8_t* data, int length);
  void UnInit();

  int16_t State() const { return state_; }
  const PlovaEngineInfo& Info() const { return info_; }
  const PlovaCodecInfo* CodecInfo() const { return codecInfo_.get(); }
  const PlovaInfo* LocalInfo() const { return local_.get(); }
  const CYarroRtcp* Rtcp() const { return rtcp_.get(); }
  // The codec of the call (kVCodecJv10 or kVCodecVp8), set by the exchange.
  int16_t Codec() const { return codec_; }
  // Bytes a picture handed out by VRecv2Dec takes; 0 without a ready receiver.
  int PictureBytes() const { return receiver_ && receiver_->Ready() ? receiver_->PictureBytes() : 0; }

 private:
  const PlovaCodecFactory& CodecFactory() const { return codec_ == kVCodecVp8 ? vp8Factory_ : factory_; }

  PlovaCodecFactory factory_;
  PlovaCodecFactory vp8Factory_;
  RtcpClock clock_;
  PlovaEngineInfo info_;
  std::unique_ptr<CVideoRD> receiver_;
  std::unique_ptr<CVideoES> sender_;
  std::unique_ptr<PlovaInfo> local_;
  std::unique_ptr<PlovaInfo> peer_;
  std::unique_ptr<PlovaCodecInfo> codecInfo_;
  std::unique_ptr<CYarroRtcp> rtcp_;
  int16_t state_ = 0;
  int16_t codec_ = kVCodecJv10;
};

}  // namespace plova
