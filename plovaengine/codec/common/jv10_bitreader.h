// Bounds-checked MSB-first bit reader with Exp-Golomb codes and the JV10
// start-code scan. Reads past the end yield zero bits and set overrun().
#pragma once

#include <cstddef>
#include <cstdint>

namespace jv10 {

class BitReader {
 public:
  BitReader() = default;
  BitReader(const uint8_t* data, size_t size) { Reset(data, size); }

  void Reset(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    pos_ = 0;
    overrun_ = false;
  }

  // n outside 1..32 yields 0 and reads nothing.
  uint32_t ReadBits(int n) {
    if (n < 1 || n > 32) return 0;
    uint64_t v = Peek64();
    Advance(static_cast<unsigned>(n));
    return static_cast<uint32_t>(v >> (64 - n));
  }
  uint32_t ReadBit() { return ReadBits(1); }
  // The next n bits (1..32) without consuming them; zeros past the end.
  uint32_t PeekBits(int n) const {
    if (n < 1 || n > 32) return 0;
    return static_cast<uint32_t>(Peek64() >> (64 - n));
  }
  void SkipBits(int n) {
    if (n > 0) Advance(static_cast<unsigned>(n));
  }

  // Exp-Golomb code number; more than 31 leading zeros is an error
  // (returns false, value 0).
  bool ReadUe(uint32_t* value);
  bool ReadSe(int32_t* value);
  // Leading zeros z and the z information bits of one codeword; z above
  // maxZeros is an error.
  bool ReadCodeword(int maxZeros, int* zeros, uint32_t* info);

  // Counts leading zero bits (up to 32) without consuming them.
  int PeekLeadingZeros() const;

  bool overrun() const { return overrun_; }
  size_t bit_pos() const { return pos_; }
  // Bytes touched so far; a byte partly read counts.
  size_t bytes_used() const { return (pos_ + 7) / 8; }
  size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }

 private:
  uint64_t Peek64() const;
  void Advance(unsigned n) {
    pos_ += n;
    if (pos_ > size_ * 8) {
      overrun_ = true;
      pos_ = size_ * 8;
    }
  }

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool overrun_ = false;
};

// Searches 00 01 00 01 (extra leading zero bytes allowed) from data[from].
// Returns the offset of the header byte after the start code, or -1 when
// the buffer ends first (the header byte must exist).
long FindStartCode(const uint8_t* data, size_t size, size_t from);

}  // namespace jv10
