// Bounded reading side of the shared lumo_bitstream record: big-endian
// 32-bit windows, Exp-Golomb codes (H.264 9.1) and RBSP helpers.
//
// Field use: word0/word1 hold the next 64 bits; bitpos is the position in
// word0; start and size give the payload; acc counts the payload bytes
// already loaded into the windows; ptr points at the next byte to load
// while it lies inside the payload. Bits past the payload read as 0 and
// no byte outside [start, start + size) is ever touched.
#pragma once

#include <cstdint>

#include "common/bitstream.h"

extern "C" {

void lumo_bs_init_read(lumo_bitstream* bs, const uint8_t* payload, int size);
// Moves whole words into the windows while bitpos is 32 or more.
void lumo_bs_next_words(lumo_bitstream* bs);

// The three below are inline: the macroblock readers call them for nearly
// every syntax element.

// n = 0..32.
inline uint32_t lumo_show_bits(const lumo_bitstream* bs, int n) {
  if (n <= 0) return 0;
  const uint64_t v = ((static_cast<uint64_t>(bs->word0) << 32) | bs->word1) << bs->bitpos;
  return static_cast<uint32_t>(v >> (64 - n));
}

inline void lumo_skip_bits(lumo_bitstream* bs, int n) {
  bs->bitpos += n;
  if (bs->bitpos >= 32) lumo_bs_next_words(bs);
}

inline uint32_t lumo_read_bits(lumo_bitstream* bs, int n) {
  const uint32_t v = lumo_show_bits(bs, n);
  lumo_skip_bits(bs, n);
  return v;
}
uint32_t lumo_read_bit(lumo_bitstream* bs);
// More than 31 leading zero bits is no valid code: 32 bits are skipped and 0
// is returned.
uint32_t lumo_read_ue(lumo_bitstream* bs);
int32_t lumo_read_se(lumo_bitstream* bs);
// Skips one bit, then moves to the next byte boundary.
void lumo_bs_rbsp_trailing(lumo_bitstream* bs);
// Moves to the next byte boundary (nothing when already on one).
void lumo_bs_align(lumo_bitstream* bs);
// Bits consumed since set-up (may exceed 8 * size on damaged input).
int32_t lumo_bs_bits_read(const lumo_bitstream* bs);
// Bit offset of the RBSP stop bit (the last 1 bit of the payload), or 0 when
// the payload has no 1 bit.
int32_t lumo_bs_stop_bit(const uint8_t* payload, int size);

}  // extern "C"
