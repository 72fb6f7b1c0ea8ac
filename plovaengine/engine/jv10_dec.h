// The engine's decoder class over the JV10 decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "codec_iface.h"
#include "colour_convert.h"
#include "jv10_decoder.h"
#include "plova_types.h"

namespace plova {

// Owns one decoder handle and releases it in Close, so copying is forbidden: two copies would
// release the same handle.
class CJV10Dec final : public IPlovaDecoder {
 public:
  explicit CJV10Dec(int outFormat) : outFmt_(outFormat) {}
  CJV10Dec(const CJV10Dec&) = delete;
  CJV10Dec& operator=(const CJV10Dec&) = delete;
  ~CJV10Dec() override { Close(); }

  // A change after Open reaches the colour conversion but not params_, which Open alone fills.
  void SetWidthAndHeight(int width, int height) override {
    targetWidth_ = width;
    targetHeight_ = height;
  }
  int Open() override;
  int DecodeFrame(int length, const uint8_t* data, uint8_t* out) override;
  void Close() override;

  // Pictures decoded since Open, including one whose colour conversion then failed.
  int DecodedFrames() const { return frames_; }

 private:
  // May be null while open_ is true.
  void* handle_ = nullptr;
  _VDecParamV3Struct params_{};
  YccTables tables_;
  int targetWidth_ = 0;
  int targetHeight_ = 0;
  bool open_ = false;
  int frames_ = 0;
  uint16_t decodedWidth_ = 0;
  uint16_t decodedHeight_ = 0;
  int fieldWord_ = 0;
  int outFmt_ = 0;
};

}  // namespace plova
