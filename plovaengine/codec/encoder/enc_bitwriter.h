// Bounded MSB-first bit writer with Exp-Golomb codes and the queue of code
// numbers that macroblock output fills. A write that would pass the end
// sets overflow() and writes nothing more.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nameJV07Enc {

class _BitStreamStruct {
 public:
  void Init(uint8_t* buffer, size_t size) {
    start_ = current_ = buffer;
    end_ = buffer + size;
    freeBits_ = 8;
    overflow_ = false;
  }

  // Writes the low n bits of value (n 0..32), most significant first, a
  // byte's worth at a time.
  void PutBits(uint32_t value, int n) {
    if (n <= 0) return;
    if (overflow_ || BitPos() + static_cast<size_t>(n) > static_cast<size_t>(end_ - start_) * 8) {
      overflow_ = true;
      return;
    }
    while (n > 0) {
      if (freeBits_ == 8) *current_ = 0;
      const int k = n < freeBits_ ? n : freeBits_;
      const uint32_t bits = (value >> (n - k)) & ((1u << k) - 1u);
      *current_ = static_cast<uint8_t>(*current_ | (bits << (freeBits_ - k)));
      freeBits_ -= k;
      n -= k;
      if (freeBits_ == 0) {
        ++current_;
        freeBits_ = 8;
      }
    }
  }
  void PutBit(int bit) { PutBits(bit ? 1u : 0u, 1); }

  // A 1 bit, then zero bits up to the byte boundary.
  void Trailing() {
    PutBit(1);
    if (freeBits_ != 8) PutBits(0, freeBits_);
  }

  size_t BitPos() const { return static_cast<size_t>(current_ - start_) * 8 + static_cast<size_t>(8 - freeBits_); }
  size_t BytePos() const { return (BitPos() + 7) / 8; }
  bool overflow() const { return overflow_; }

 private:
  uint8_t* start_ = nullptr;
  uint8_t* current_ = nullptr;  // byte being filled
  uint8_t* end_ = nullptr;
  int freeBits_ = 8;  // free bits of the current byte, 8 when fresh
  bool overflow_ = false;
};

// ue length of the code numbers below 127.
inline constexpr auto CodeWordLength = [] {
  struct Table {
    uint8_t len[127];
    constexpr uint8_t operator[](int n) const { return len[n]; }
  } t{};
  for (int n = 0; n < 127; ++n) {
    int bits = 0;
    while (((n + 1) >> (bits + 1)) > 0) ++bits;
    t.len[n] = static_cast<uint8_t>(2 * bits + 1);
  }
  return t;
}();

// Length in bits of the ue code of n.
constexpr int UeLength(uint32_t n) {
  if (n < 127) return CodeWordLength[static_cast<int>(n)];
  const uint64_t v = static_cast<uint64_t>(n) + 1;
  int len = 0;
  while ((v >> len) > 1) ++len;
  return 2 * len + 1;
}
// The se rule: k > 0 -> 2k - 1, k <= 0 -> -2k.
constexpr uint32_t SeCodeNumber(int32_t k) {
  return k > 0 ? static_cast<uint32_t>(2 * static_cast<int64_t>(k) - 1)
               : static_cast<uint32_t>(-2 * static_cast<int64_t>(k));
}
constexpr int SeLength(int32_t k) { return UeLength(SeCodeNumber(k)); }

inline void bs_init(_BitStreamStruct* bs, uint8_t* buffer, size_t size) { bs->Init(buffer, size); }

// Exp-Golomb code number (unsigned).
inline void bs_write_ue(_BitStreamStruct* bs, uint32_t n) {
  const int len = UeLength(n) / 2;
  bs->PutBits(0, len);
  bs->PutBits(static_cast<uint32_t>(static_cast<uint64_t>(n) + 1), len + 1);
}
inline void bs_write_se(_BitStreamStruct* bs, int32_t k) { bs_write_ue(bs, SeCodeNumber(k)); }

// Code numbers of one macroblock's syntax elements, written together.
// Skip runs and vector differences of large pictures exceed 16 bits, so
// the numbers are kept in 32.
struct CodeNumberQueue {
  static constexpr int kCapacity = 128;
  uint32_t code[kCapacity];
  int count = 0;
};

// Writes the queued numbers in order and empties the queue.
inline void bs_writeToStream(_BitStreamStruct* bs, CodeNumberQueue* q) {
  for (int i = 0; i < q->count; ++i) bs_write_ue(bs, q->code[i]);
  q->count = 0;
}
inline void bs_queue_ue(_BitStreamStruct* bs, CodeNumberQueue* q, uint32_t n) {
  if (q->count == CodeNumberQueue::kCapacity) bs_writeToStream(bs, q);
  q->code[q->count++] = n;
}
inline void bs_queue_se(_BitStreamStruct* bs, CodeNumberQueue* q, int32_t k) {
  bs_queue_ue(bs, q, SeCodeNumber(k));
}

}  // namespace nameJV07Enc
