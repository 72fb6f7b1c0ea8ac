// Receive pipeline: control replies, statistics, reassembly and decoding.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec_iface.h"
#include "net_notifier.h"
#include "plova_types.h"
#include "rtp_buffer.h"
#include "yarro_rtcp.h"

namespace plova {

class CVideoRD {
 public:
  explicit CVideoRD(const PlovaCodecFactory& factory) : factory_(factory) {}
  CVideoRD(const CVideoRD&) = delete;
  CVideoRD& operator=(const CVideoRD&) = delete;
  ~CVideoRD() { UnInit(); }

  // 1 ready, -1 a null or unusable argument or the decoder did not open, -10 no memory.
  int Init(const PlovaCodecInfo* info, CYarroRtcp* rtcp);
  // 1 a picture is ready or a control packet was handled, 0 the decoder
  // failed, -1 no picture yet or a packet of type 3.
  int RcvAndDec(const uint8_t* packet, int length, uint8_t** picture, int* pictureLength,
                INetNotifier notifier);
  int CallMethod(int method, const uint8_t* data, int length);
  void UnInit();

  bool Ready() const { return ready_; }
  // Bytes of the picture handed out: width x height x 4.
  int PictureBytes() const { return static_cast<int>(picture_.size()); }

 private:
  PlovaCodecFactory factory_;
  std::unique_ptr<IPlovaDecoder> decoder_;
  std::vector<uint8_t> picture_;
  std::unique_ptr<CRTPBuffer> rtp_;
  uint32_t arrival_ = 0;
  int mtu_ = 0;
  CYarroRtcp* rtcp_ = nullptr;
  std::unique_ptr<PlovaCodecInfo> info_;
  bool ready_ = false;
};

}  // namespace plova
