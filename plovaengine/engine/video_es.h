// Send pipeline: control cadence, frame skipping, encoding and packetising.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec_iface.h"
#include "net_notifier.h"
#include "plova_types.h"
#include "yarro_rtcp.h"

namespace plova {

// Settings a pipeline can run with: the control packet fits the MTU, rates are positive.
bool CodecInfoUsable(const PlovaCodecInfo& info);

class CVideoES {
 public:
  explicit CVideoES(const PlovaCodecFactory& factory) : factory_(factory) {}
  CVideoES(const CVideoES&) = delete;
  CVideoES& operator=(const CVideoES&) = delete;
  ~CVideoES() { UnInit(); }

  // 1 ready, -1 a null or unusable argument, -10 no memory, 0 the encoder did not open.
  int Init(const PlovaCodecInfo* info, CYarroRtcp* rtcp);
  // 1 a frame was sent, 0 skipped or not sent.
  int EncAndSnd(const uint8_t* frame, int length, INetNotifier notifier);
  // -13 when a method that takes a value gets fewer than 4 bytes.
  int CallMethod(int method, const uint8_t* data, int length);
  void UnInit();

  bool Ready() const { return ready_; }
  const PlovaCodecInfo* CodecInfo() const { return info_.get(); }
  uint32_t SkipMask() const { return skipMask_; }
  uint32_t ControlMask() const { return controlMask_; }

 private:
  int SendFrame(const uint8_t* coded, int codedLength, INetNotifier notifier);

  PlovaCodecFactory factory_;
  std::vector<uint8_t> packet_;
  std::unique_ptr<IPlovaEncoder> encoder_;
  std::unique_ptr<PlovaCodecInfo> info_;
  CYarroRtcp* rtcp_ = nullptr;
  uint32_t frameCounter_ = 0;
  uint32_t frameNumber_ = 0;
  int mtu_ = 0;
  uint32_t sequence_ = 0;
  uint32_t skipMask_ = 0;
  uint32_t controlMask_ = 0;
  bool ready_ = false;
};

}  // namespace plova
