// The engine's encoder class over the JV10 encoder.
#pragma once

#include <cstdint>
#include <vector>

#include "codec_iface.h"
#include "colour_convert.h"
#include "jv10_encoder.h"
#include "plova_types.h"

namespace plova {

class CJV10Enc final : public IPlovaEncoder {
 public:
  // Room in front of the picture in the original layout; kept as output slack.
  static constexpr int kOutputSlack = 20000;

  explicit CJV10Enc(const PlovaCodecInfo* info);
  CJV10Enc(const CJV10Enc&) = delete;
  CJV10Enc& operator=(const CJV10Enc&) = delete;
  ~CJV10Enc() override { Close(); }

  int Open() override;
  int EncodeFrame(const uint8_t* in, int length, uint8_t** out, int* outLength) override;
  // Writes the encoder defaults into a _VEncParamV3Struct.
  void SetDefaultParam(uint8_t* params) override;
  int LastIsKeyFrame() override { return lastWasP_ ? 0 : 1; }
  void MakeIFrame() override {}
  void SetInterVal(int32_t) override {}
  void SetBitRate(int32_t) override {}
  void Close() override;

  const _VEncParamV3Struct& Params() const { return params_; }
  void* Handle() const { return handle_; }
  int64_t TotalBytes() const { return total_; }

 private:
  const uint8_t* PrepareInput(const uint8_t* in, int length);

  _VEncParamV3Struct params_{};
  void* handle_ = nullptr;
  std::vector<uint8_t> output_;
  int frames_ = 0;
  std::vector<uint8_t> picture_;
  int64_t total_ = 0;
  int inFmt_ = kFmtI420;
  int realHeight_ = 0;
  bool open_ = false;
  bool lastWasP_ = false;
};

}  // namespace plova
