/*
 * Produces coded frames whose bytes can be recomputed from the frame index, so the decoder checks
 * a frame byte by byte instead of rebuilding a picture. The encoder numbers its frames from 0; the
 * decoder reads the number back, recomputes the pattern and appends the number to a list shared by
 * the whole process. The settings are process-wide too and are read during the calls, so a change
 * also reaches codecs that already exist.
 */
#include "stand_in_codec.h"

#include <cstring>

namespace plova::testing {
namespace {

// Coded frame: u8 key, u8 index low, u8 index high, then pattern bytes.
class StandInEncoder final : public IPlovaEncoder {
 public:
  int Open() override { return StandIn().openFails ? 0 : 1; }
  int EncodeFrame(const uint8_t*, int, uint8_t** out, int* outLength) override {
    *outLength = 0;
    // Success with length 0: `*out` is not written and index_ does not advance, so the next real
    // frame continues the numbering without a gap.
    if (StandIn().emitNothing) return 1;
    const int n = StandIn().frameBytes;
    // Room behind the frame, filled with 0xEE: packets must never carry it.
    buf_.assign(static_cast<size_t>(n) + 64, 0xEE);
    lastKey_ = (index_ % StandIn().keyPeriod) == 0;
    for (int k = 0; k < n; ++k) buf_[static_cast<size_t>(k)] = StandInByte(index_, k);
    if (n >= 1) buf_[0] = lastKey_ ? 1 : 0;
    *out = buf_.data();
    *outLength = n;
    ++index_;
    return 1;
  }
  void SetDefaultParam(uint8_t*) override {}
  int LastIsKeyFrame() override { return lastKey_ ? 1 : 0; }
  void MakeIFrame() override {}
  void SetInterVal(int32_t v) override { interval_ = v; }
  void SetBitRate(int32_t) override {}
  void Close() override {}

 private:
  // EncodeFrame hands out a pointer into this buffer, so a coded frame is valid only until the
  // next call refills it.
  std::vector<uint8_t> buf_;
  int index_ = 0;
  bool lastKey_ = false;
  int32_t interval_ = 0;
};

class StandInDecoder final : public IPlovaDecoder {
 public:
  void SetWidthAndHeight(int w, int h) override {
    w_ = w;
    h_ = h;
  }
  int Open() override { return 1; }
  int DecodeFrame(int length, const uint8_t* data, uint8_t* out) override {
    if (length < 3) return 0;
    const int index = data[1] | (data[2] << 8);
    const int n = StandIn().frameBytes;
    // The receiver may pass zero padding behind the frame, nothing else.
    if (length < n) return 0;
    // Starts at 1, so the key flag in byte 0 is not compared.
    for (int k = 1; k < n; ++k) {
      if (data[k] != StandInByte(index, k)) return 0;
    }
    for (int k = n; k < length; ++k) {
      if (data[k] != 0) return 0;
    }
    // Fills the picture, four bytes per pixel, with the low index byte: frame 258 gives bytes of
    // 2. Without SetWidthAndHeight nothing is written.
    std::memset(out, index & 0xFF, static_cast<size_t>(w_) * static_cast<size_t>(h_) * 4);
    StandInDecoded().push_back(index);
    return 1;
  }
  void Close() override {}

 private:
  int w_ = 0;
  int h_ = 0;
};

}  // namespace

StandInSettings& StandIn() {
  static StandInSettings s;
  return s;
}

std::vector<int>& StandInDecoded() {
  static std::vector<int> v;
  return v;
}

uint8_t StandInByte(int index, int k) {
  if (k == 1) return static_cast<uint8_t>(index & 0xFF);
  if (k == 2) return static_cast<uint8_t>((index >> 8) & 0xFF);
  // For index 2 and k 3: 93 + 14 + 1 = 108, and setting bit 0 makes it 109.
  return static_cast<uint8_t>((k * 31 + index * 7 + 1) & 0xFF) | 1;  // never 0, never joins with padding
}

PlovaCodecFactory StandInFactory() {
  PlovaCodecFactory f;
  f.makeEncoder = [](const PlovaCodecInfo&) -> std::unique_ptr<IPlovaEncoder> {
    return std::make_unique<StandInEncoder>();
  };
  f.makeDecoder = [](int) -> std::unique_ptr<IPlovaDecoder> { return std::make_unique<StandInDecoder>(); };
  return f;
}

}  // namespace plova::testing
