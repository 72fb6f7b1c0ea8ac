// The word-based bitstream record shared by the reader (decoder) and the
// writer (encoder), and the writer's operations.
#pragma once

#include <cstdint>

extern "C" {

struct lumo_bitstream {
  uint32_t word0;     // reader: current 32-bit window, first bit most significant
  uint32_t word1;     // reader: next 32 bits of look-ahead
  uint32_t acc;       // writer: bits not yet stored, left-aligned from bit 31
  int32_t bitpos;     // bits used in word0 (reader) or in acc (writer), 0..31
  uint8_t* ptr;       // reader: word after word1's source; writer: word being filled
  uint8_t* start;     // where reading or writing began
  int32_t size;       // reader: payload size in bytes
  int32_t start_bit;  // bit offset of `start` within its 32-bit word
};

// Starts writing at `p`; the bytes of p's 32-bit word that lie before p are
// kept. The word is taken relative to address alignment.
void lumo_bs_init_write(lumo_bitstream* bs, uint8_t* p);
// n = 0..32; only the low n bits of value are written.
void lumo_write_bits(lumo_bitstream* bs, uint32_t value, int n);
void lumo_write_bit(lumo_bitstream* bs, int bit);
void lumo_write_ue(lumo_bitstream* bs, uint32_t value);
void lumo_write_se(lumo_bitstream* bs, int32_t value);
// One 1 bit, then 0 bits to the next byte boundary.
void lumo_write_trailing_bits(lumo_bitstream* bs);
// 0 bits to the next byte boundary.
void lumo_write_align_zero(lumo_bitstream* bs);
// Stores a partly filled accumulator (its whole word; bytes past the bit
// position become 0) so the written bytes can be read.
void lumo_write_flush(lumo_bitstream* bs);
// Address of the next byte to be written.
uint8_t* lumo_bs_byte_pos(const lumo_bitstream* bs);
// Bits written since lumo_bs_init_write.
int32_t lumo_bs_bits_written(const lumo_bitstream* bs);

}  // extern "C"
