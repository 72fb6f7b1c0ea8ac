// VP8 encoder and decoder behind the engine's codec interfaces.
#pragma once

#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <vector>

#include "codec_iface.h"
#include "colour_convert.h"
#include "plova_types.h"

namespace plova {

// Owns a libvpx context and image as plain C structures. Copying is deleted because two copies
// would release the same resources twice.
class vp8Enc final : public IPlovaEncoder {
 public:
  // Upper limit for one compressed frame; EncodeFrame hands out nothing larger.
  static constexpr size_t kOutputBytes = 200000;

  explicit vp8Enc(const PlovaCodecInfo* info);
  vp8Enc(const vp8Enc&) = delete;
  vp8Enc& operator=(const vp8Enc&) = delete;
  ~vp8Enc() override { Close(); }

  int Open() override;
  int EncodeFrame(const uint8_t* in, int length, uint8_t** out, int* outLength) override;
  void SetDefaultParam(uint8_t*) override {}
  // Describes the last frame handed out, so it is to be read after a successful EncodeFrame and
  // before the next. The packetiser uses it to restart frame numbers.
  int LastIsKeyFrame() override { return lastKey_ ? 1 : 0; }
  void MakeIFrame() override {}
  void SetInterVal(int32_t) override {}
  void SetBitRate(int32_t) override {}
  void Close() override;

 private:
  vpx_codec_enc_cfg_t cfg_{};
  vpx_image_t image_{};
  vpx_codec_ctx_t ctx_{};
  // Timestamp of the next picture; Open restarts it at 0.
  int64_t frameIndex_ = 0;
  vpx_enc_frame_flags_t flags_ = 0;
  int width_ = 160;
  int height_ = 120;
  int inFmt_ = kFmtI420;
  int kbps_ = 128;
  bool open_ = false;
  bool lastKey_ = false;
  std::vector<uint8_t> output_;
  std::vector<uint8_t> picture_;
};

// Decodes into a buffer supplied by the caller. The picture size must be set before the first
// DecodeFrame, because the colour conversion is given these dimensions.
class vp8Dec final : public IPlovaDecoder {
 public:
  explicit vp8Dec(int outFormat) : outFmt_(outFormat) {}
  vp8Dec(const vp8Dec&) = delete;
  vp8Dec& operator=(const vp8Dec&) = delete;
  ~vp8Dec() override { Close(); }

  void SetWidthAndHeight(int width, int height) override {
    width_ = width;
    height_ = height;
  }
  int Open() override;
  int DecodeFrame(int length, const uint8_t* data, uint8_t* out) override;
  void Close() override;

 private:
  // Holds the reference pictures between calls, so frames must arrive in coding order.
  vpx_codec_ctx_t ctx_{};
  int frames_ = 0;
  int outFmt_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool open_ = false;
  YccTables tables_;
  std::vector<uint8_t> chroma_;  // repacked chroma when its stride is not half the luma's
};

PlovaCodecFactory Vp8CodecFactory();

}  // namespace plova
