/*
 * Implements the bit reader's peeks and codeword reads, plus a start-code search that works on
 * bytes alone. Codeword reads count zeros through Peek64 and then advance, so the overrun flag is
 * settled in one place.
 */
#include "jv10_bitreader.h"

namespace jv10 {

uint64_t BitReader::Peek64() const {
  // 64 bits starting at pos_; bytes beyond the end read as zero.
  const size_t byte = pos_ >> 3;
  const unsigned shift = static_cast<unsigned>(pos_ & 7);
  uint64_t v = 0;
  uint64_t extra = 0;
  // A start inside a byte needs bits from nine bytes: at bit 13, byte is 1 and shift 5, so the
  // ninth byte gives its top 5 bits.
  if (byte + 9 <= size_) {
    const uint8_t* p = data_ + byte;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | p[i];
    extra = p[8];
  } else {
    for (size_t i = 0; i < 8; ++i) {
      const size_t at = byte + i;
      v = (v << 8) | (at < size_ ? data_[at] : 0u);
    }
    extra = byte + 8 < size_ ? data_[byte + 8] : 0u;
  }
  return shift ? (v << shift) | (extra >> (8 - shift)) : v;
}

int BitReader::PeekLeadingZeros() const {
  const uint64_t v = Peek64() >> 32;
  // __builtin_clz is undefined for zero.
  if (v == 0) return 32;
  return __builtin_clz(static_cast<uint32_t>(v));
}

bool BitReader::ReadCodeword(int maxZeros, int* zeros, uint32_t* info) {
  const int z = PeekLeadingZeros();
  if (z > maxZeros || z > 31) {
    *zeros = z;
    *info = 0;
    Advance(static_cast<unsigned>(z));
    return false;
  }
  // Skips the zeros and the 1 bit that ends them.
  Advance(static_cast<unsigned>(z) + 1);
  *zeros = z;
  *info = z ? ReadBits(z) : 0;
  return !overrun_;
}

bool BitReader::ReadUe(uint32_t* value) {
  int z = 0;
  uint32_t info = 0;
  if (!ReadCodeword(31, &z, &info)) {
    *value = 0;
    return false;
  }
  *value = static_cast<uint32_t>((uint64_t{1} << z) - 1 + info);
  return true;
}

bool BitReader::ReadSe(int32_t* value) {
  uint32_t k = 0;
  if (!ReadUe(&k)) {
    *value = 0;
    return false;
  }
  // Code numbers 1, 2, 3, 4 become 1, -1, 2, -2.
  const int64_t mag = (static_cast<int64_t>(k) + 1) / 2;
  *value = static_cast<int32_t>((k & 1) ? mag : -mag);
  return true;
}

long FindStartCode(const uint8_t* data, size_t size, size_t from) {
  // The state is how many bytes of the pattern have matched; a further zero in state 1 keeps it
  // there.
  int state = 0;
  for (size_t i = from; i < size; ++i) {
    const uint8_t b = data[i];
    switch (state) {
      case 0: state = b == 0 ? 1 : 0; break;
      case 1: state = b == 0 ? 1 : b == 1 ? 2 : 0; break;
      case 2: state = b == 0 ? 3 : 0; break;
      default:
        if (b == 1) {
          if (i + 1 < size) return static_cast<long>(i + 1);
          return -1;
        }
        state = b == 0 ? 1 : 0;
        break;
    }
  }
  return -1;
}

}  // namespace jv10
