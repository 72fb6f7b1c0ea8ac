// The binary arithmetic coder of H.264 clause 9.3, both ways: context
// initialisation, the decoding engine the CABAC macroblock reader uses, and
// the encoding engine the CABAC macroblock writer uses.
//
// A context is one byte v = preCtxState (0-127): MPS = v >> 6, pStateIdx =
// v - 64 when the MPS is 1 and 63 - v when it is 0. The range and transition
// tables are indexed by v directly, so no conversion happens per bin.
#pragma once

#include <bit>
#include <cstdint>

#include "common/bitstream.h"

extern "C" {

enum { LUMO_CABAC_CONTEXTS = 460 };

struct lumo_cabac {
  uint8_t state[LUMO_CABAC_CONTEXTS];  // one byte per ctxIdx 0-459
  uint32_t value;                      // codIOffset (decoding) or codILow (encoding)
  uint32_t range;                      // codIRange
  int32_t outstanding;                 // encoder: bits waiting for the next put
  lumo_bitstream* bs;                  // the reader or writer of the slice data
  // Decoding: bits not yet shifted into the offset, first bit at bit 31 of
  // `cache`, and the bytes after them. Bytes at or past `end` read as 0;
  // `overrun` counts those taken into the cache.
  uint32_t cache;
  int32_t cache_bits;
  const uint8_t* cur;
  const uint8_t* end;
  int32_t overrun;
};

// rangeTabLPS row of v's state, by (range >> 6) & 3 (Table 9-44).
extern const uint8_t lumo_cabac_range_lps[128][4];
// The v after coding `bin` in v (Table 9-45, with the MPS flip in state 0).
extern const uint8_t lumo_cabac_next_state[2][128];
// (m, n) for ctxIdx 0-459: I slices, and P slices by cabac_init_idc 0-2.
// Contexts the standard leaves undefined for the slice type hold (0, 0).
extern const int32_t lumo_cabac_init_mn_i[LUMO_CABAC_CONTEXTS][2];
extern const int32_t lumo_cabac_init_mn_p[3][LUMO_CABAC_CONTEXTS][2];

// Fills the 460 context bytes (9.3.1.1). slice_type 2 is I, anything else
// P; the QP is taken into 0-51 and cabac_init_idc into 0-2.
void lumo_cabac_context_init(lumo_cabac* c, int slice_type, int qp, int cabac_init_idc);

// Starts decoding the slice data in [p, end): range 510, the offset from
// the first 9 bits. The decoder's reader hands over its byte position here
// once it is on the byte boundary after cabac_alignment_one_bit.
void lumo_cabac_decode_init_bytes(lumo_cabac* c, const uint8_t* p, const uint8_t* end);

// The first byte boundary at or after the next bit the decoder has not
// taken into its offset, never past the end: where the samples of an I_PCM
// macroblock start after its terminating bin (9.3.1.2).
const uint8_t* lumo_cabac_decode_byte_pos(const lumo_cabac* c);

// Loads at least n (1-25) bits into the decoder's cache.
void lumo_cabac_refill(lumo_cabac* c, int n);

inline uint32_t lumo_cabac_take_bits(lumo_cabac* c, int n) {
  if (c->cache_bits < n) lumo_cabac_refill(c, n);
  const uint32_t v = c->cache >> (32 - n);
  c->cache <<= n;
  c->cache_bits -= n;
  return v;
}

// The decoding engine is inline: the macroblock reader calls it for every
// bin, and the call would cost as much as the decision itself.

// 9.3.3.2.1 and 9.3.3.2.2: one bin with context ctx (0-459).
inline int lumo_cabac_decode_decision(lumo_cabac* c, int ctx) {
  const unsigned v = c->state[ctx];
  const uint32_t lps = lumo_cabac_range_lps[v][(c->range >> 6) & 3];
  uint32_t range = c->range - lps;
  uint32_t value = c->value;
  int bin = static_cast<int>(v >> 6);
  if (value >= range) {
    value -= range;
    range = lps;
    bin ^= 1;
  }
  c->state[ctx] = lumo_cabac_next_state[bin][v];
  if (range < 256) {
    // All renormalisation bits in one read: range is 2..255 here.
    const int n = std::countl_zero(range) - 23;
    range <<= n;
    value = (value << n) | lumo_cabac_take_bits(c, n);
  }
  c->range = range;
  c->value = value;
  return bin;
}

// 9.3.3.2.3: one equiprobable bin.
inline int lumo_cabac_decode_bypass(lumo_cabac* c) {
  uint32_t value = (c->value << 1) | lumo_cabac_take_bits(c, 1);
  int bin = 0;
  if (value >= c->range) {
    value -= c->range;
    bin = 1;
  }
  c->value = value;
  return bin;
}
// 9.3.3.2.2.3: the terminating bin (end_of_slice_flag, the I_PCM bin of
// mb_type). A 1 leaves the offset as it is and reads nothing more.
int lumo_cabac_decode_terminal(lumo_cabac* c);

// Starts encoding into the writer: low 0, range 510, nothing outstanding.
// In place of firstBitFlag (9.3.4.1) the writer steps back one bit, so the
// first bit put, always 0, lands on the bit before it and leaves it as it
// was. The writer must therefore have written at least one bit (the slice
// header); returns 0, or -1 with nothing changed when it has not.
int lumo_cabac_encode_init(lumo_cabac* c, lumo_bitstream* bs);
// 9.3.4.2: one bin with context ctx.
void lumo_cabac_encode_decision(lumo_cabac* c, int ctx, int bin);
// 9.3.4.4: one equiprobable bin.
void lumo_cabac_encode_bypass(lumo_cabac* c, int bin);
// 9.3.4.5: the terminating bin; after a 1, lumo_cabac_encode_flush ends the slice.
void lumo_cabac_encode_terminal(lumo_cabac* c, int bin);
// Ends the slice data after a terminating 1: the last low bits, the stop
// bit (rbsp_stop_one_bit) and zero bits to the byte boundary.
void lumo_cabac_encode_flush(lumo_cabac* c);
// PutBit (9.3.4.2): the bit, then the outstanding bits as its opposite.
void lumo_cabac_put_bit(lumo_cabac* c, int bit);
// RenormE (9.3.4.3).
void lumo_cabac_encode_renorm(lumo_cabac* c);

}  // extern "C"
