// Bounded MSB-first bit writer with Exp-Golomb codes. A write that would
// pass the end sets overflow() and writes nothing more.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nameJV07Enc {

class BitWriter {
 public:
  void Init(uint8_t* buffer, size_t size) {
    start_ = buffer;
    size_ = size;
    pos_ = 0;
    overflow_ = false;
  }

  // Writes the low n bits of value (n 0..32), most significant first.
  void PutBits(uint32_t value, int n) {
    if (n <= 0) return;
    if (overflow_ || pos_ + static_cast<size_t>(n) > size_ * 8) {
      overflow_ = true;
      return;
    }
    for (int i = n - 1; i >= 0; --i) {
      const uint8_t bit = static_cast<uint8_t>((value >> i) & 1u);
      uint8_t& byte = start_[pos_ >> 3];
      const int shift = 7 - static_cast<int>(pos_ & 7);
      if (shift == 7) byte = 0;
      byte = static_cast<uint8_t>(byte | (bit << shift));
      ++pos_;
    }
  }
  void PutBit(int bit) { PutBits(bit ? 1u : 0u, 1); }

  // Exp-Golomb code number (unsigned).
  void PutUe(uint32_t n) {
    const uint64_t v = static_cast<uint64_t>(n) + 1;
    int len = 0;
    while ((v >> len) > 1) ++len;
    PutBits(0, len);
    PutBits(static_cast<uint32_t>(v), len + 1);
  }
  // Signed value mapped by the se rule: k > 0 -> 2k - 1, k <= 0 -> -2k.
  void PutSe(int32_t k) {
    PutUe(k > 0 ? static_cast<uint32_t>(2 * static_cast<int64_t>(k) - 1)
                : static_cast<uint32_t>(-2 * static_cast<int64_t>(k)));
  }

  // A 1 bit, then zero bits up to the byte boundary.
  void Trailing() {
    PutBit(1);
    const int pad = static_cast<int>((8 - (pos_ & 7)) & 7);
    PutBits(0, pad);
  }

  size_t BitPos() const { return pos_; }
  size_t BytePos() const { return (pos_ + 7) / 8; }
  bool overflow() const { return overflow_; }
  uint8_t* start() const { return start_; }

 private:
  uint8_t* start_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool overflow_ = false;
};

// Length in bits of the ue code of n.
inline int UeLength(uint32_t n) {
  const uint64_t v = static_cast<uint64_t>(n) + 1;
  int len = 0;
  while ((v >> len) > 1) ++len;
  return 2 * len + 1;
}
inline int SeLength(int32_t k) {
  return UeLength(k > 0 ? static_cast<uint32_t>(2 * static_cast<int64_t>(k) - 1)
                        : static_cast<uint32_t>(-2 * static_cast<int64_t>(k)));
}

}  // namespace nameJV07Enc
