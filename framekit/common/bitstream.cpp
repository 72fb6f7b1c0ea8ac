/*
 * Packs values most significant bit first into a 32-bit accumulator and stores it big-endian, one
 * whole word at a time. lumo_bs_init_write must run first. The value writers all end in
 * lumo_write_bits, which moves ptr on each time a word fills, and the last partial word reaches
 * memory only through lumo_write_flush.
 */
#include "common/bitstream.h"

#include <cstring>

namespace {

void store_be32(uint8_t* p, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  std::memcpy(p, b, 4);
}

}  // namespace

extern "C" {

void lumo_bs_init_write(lumo_bitstream* bs, uint8_t* p) {
  std::memset(bs, 0, sizeof(*bs));
  const unsigned skip = static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 3u);
  bs->ptr = p - skip;
  bs->start = p;
  bs->bitpos = static_cast<int32_t>(8 * skip);
  bs->start_bit = bs->bitpos;
  // Keep the bytes before the start: the whole word is stored later.
  uint32_t acc = 0;
  for (unsigned i = 0; i < skip; i++) acc |= static_cast<uint32_t>(bs->ptr[i]) << (24 - 8 * i);
  bs->acc = acc;
}

void lumo_write_bits(lumo_bitstream* bs, uint32_t value, int n) {
  if (n <= 0) return;
  if (n < 32) value &= (1u << n) - 1u;
  // room is 1 to 32. An exact fit takes the store path, so bitpos never rests at 32. With bitpos
  // 30 and n = 5, two bits finish the word and three open the next.
  const int room = 32 - bs->bitpos;
  if (n < room) {
    bs->acc |= value << (room - n);
    bs->bitpos += n;
    return;
  }
  // Fill the word, store it, keep the rest.
  const int rest = n - room;
  bs->acc |= value >> rest;
  store_be32(bs->ptr, bs->acc);
  bs->ptr += 4;
  bs->bitpos = rest;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for rest 0.
  bs->acc = rest == 0 ? 0 : value << (32 - rest);
}

void lumo_write_bit(lumo_bitstream* bs, int bit) { lumo_write_bits(bs, bit ? 1u : 0u, 1); }

// Value 4 gives code 5 (101), so two zeros go first: 00101.
void lumo_write_ue(lumo_bitstream* bs, uint32_t value) {
  // 9.1: M leading zeros, then the M+1 bits of value+1.
  const uint64_t code = static_cast<uint64_t>(value) + 1;
  int bits = 0;
  while ((code >> bits) > 1) bits++;
  lumo_write_bits(bs, 0, bits);
  // Reached only for value 0xffffffff, whose 33-bit code exceeds one lumo_write_bits call.
  if (bits + 1 > 32) {
    lumo_write_bits(bs, static_cast<uint32_t>(code >> 32), bits + 1 - 32);
    lumo_write_bits(bs, static_cast<uint32_t>(code), 32);
  } else {
    lumo_write_bits(bs, static_cast<uint32_t>(code), bits + 1);
  }
}

void lumo_write_se(lumo_bitstream* bs, int32_t value) {
  const int64_t v = value;
  // Maps 1, -1, 2, -2 to 1, 2, 3, 4; 64-bit arithmetic keeps the doubling from overflowing.
  lumo_write_ue(bs, static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

void lumo_write_align_zero(lumo_bitstream* bs) {
  const int partial = bs->bitpos & 7;
  if (partial) lumo_write_bits(bs, 0, 8 - partial);
}

void lumo_write_trailing_bits(lumo_bitstream* bs) {
  lumo_write_bit(bs, 1);
  lumo_write_align_zero(bs);
}

void lumo_write_flush(lumo_bitstream* bs) {
  // ptr and acc stay as they are, so writing may continue and later store the same word again.
  if (bs->bitpos > 0) store_be32(bs->ptr, bs->acc);
}

uint8_t* lumo_bs_byte_pos(const lumo_bitstream* bs) { return bs->ptr + bs->bitpos / 8; }

int32_t lumo_bs_bits_written(const lumo_bitstream* bs) {
  const uint8_t* base = bs->start - bs->start_bit / 8;
  return static_cast<int32_t>((bs->ptr - base) * 8 + bs->bitpos - bs->start_bit);
}

}  // extern "C"
