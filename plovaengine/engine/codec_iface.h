// The two interfaces through which the pipelines see their codecs.
#pragma once

#include <cstdint>
#include <memory>

#include "plova_types.h"

namespace plova {

class IPlovaEncoder {
 public:
  virtual int Open() = 0;
  // 1 done (out may be empty), 0 failed. `out` stays valid until the next call.
  virtual int EncodeFrame(const uint8_t* in, int length, uint8_t** out, int* outLength) = 0;
  virtual void SetDefaultParam(uint8_t* params) = 0;
  virtual int LastIsKeyFrame() = 0;
  virtual void MakeIFrame() = 0;
  virtual void SetInterVal(int32_t interval) = 0;
  virtual void SetBitRate(int32_t bitRate) = 0;
  virtual void Close() = 0;
  // Virtual so the owner can delete through the interface.
  virtual ~IPlovaEncoder() = default;
};

class IPlovaDecoder {
 public:
  virtual void SetWidthAndHeight(int width, int height) = 0;
  virtual int Open() = 0;
  // 1 when a picture of the target size was written to `out`.
  virtual int DecodeFrame(int length, const uint8_t* data, uint8_t* out) = 0;
  virtual void Close() = 0;
  virtual ~IPlovaDecoder() = default;
};

// How a sender and a receiver get their codecs; the shipped library passes the
// JV10 classes.
struct PlovaCodecFactory {
  std::unique_ptr<IPlovaEncoder> (*makeEncoder)(const PlovaCodecInfo& info) = nullptr;
  std::unique_ptr<IPlovaDecoder> (*makeDecoder)(int outFormat) = nullptr;
};

}  // namespace plova
