#include "cabac/cabac.h"

#include <algorithm>
#include <bit>

namespace {

uint32_t load_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

extern "C" {

// The decoding engine is inline in the header; taking its addresses here
// keeps one out-of-line copy of each in the library, exported under its
// name for callers outside it.
struct lumo_cabac_decode_entry_points {
  int (*decision)(lumo_cabac*, int);
  int (*bypass)(lumo_cabac*);
};
extern const lumo_cabac_decode_entry_points lumo_cabac_decode_out_of_line;
const lumo_cabac_decode_entry_points lumo_cabac_decode_out_of_line = {lumo_cabac_decode_decision,
                                                                       lumo_cabac_decode_bypass};

void lumo_cabac_context_init(lumo_cabac* c, int slice_type, int qp, int cabac_init_idc) {
  const int q = std::clamp(qp, 0, 51);
  const int32_t(*mn)[2] = slice_type == 2
                              ? lumo_cabac_init_mn_i
                              : lumo_cabac_init_mn_p[std::clamp(cabac_init_idc, 0, 2)];
  for (int i = 0; i < LUMO_CABAC_CONTEXTS; i++) {
    // 9.3.1.1: the shift is arithmetic, as C++20 defines it for negatives.
    const int v = ((mn[i][0] * q) >> 4) + mn[i][1];
    c->state[i] = static_cast<uint8_t>(std::clamp(v, 1, 126));
  }
}

void lumo_cabac_decode_init_bytes(lumo_cabac* c, const uint8_t* p, const uint8_t* end) {
  c->cur = p;
  c->end = end < p ? p : end;
  c->cache = 0;
  c->cache_bits = 0;
  c->overrun = 0;
  c->range = 510;
  c->value = lumo_cabac_take_bits(c, 9);
  c->outstanding = 0;
}

void lumo_cabac_refill(lumo_cabac* c, int n) {
  if (c->end - c->cur >= 4) {
    // As many whole bytes as the cache has room for, in one load.
    const int bytes = (32 - c->cache_bits) >> 3;
    const int spare = 32 - c->cache_bits - 8 * bytes;  // 0-7 bits left empty
    const uint32_t word = load_be32(c->cur) >> c->cache_bits;
    c->cache |= word >> spare << spare;
    c->cur += bytes;
    c->cache_bits += 8 * bytes;
    return;
  }
  while (c->cache_bits < n) {
    uint32_t byte = 0;
    if (c->cur < c->end) {
      byte = *c->cur++;
    } else if (c->overrun < (1 << 30)) {
      c->overrun++;
    }
    c->cache |= byte << (24 - c->cache_bits);
    c->cache_bits += 8;
  }
}

const uint8_t* lumo_cabac_decode_byte_pos(const lumo_cabac* c) {
  const int32_t back = c->cache_bits / 8 - c->overrun;
  // With bytes past the end in the cache, cur is the end.
  return back > 0 ? c->cur - back : c->cur;
}

int lumo_cabac_decode_terminal(lumo_cabac* c) {
  c->range -= 2;
  if (c->value >= c->range) return 1;
  if (c->range < 256) {
    c->range <<= 1;
    c->value = (c->value << 1) | lumo_cabac_take_bits(c, 1);
  }
  return 0;
}

int lumo_cabac_encode_init(lumo_cabac* c, lumo_bitstream* bs) {
  if (lumo_bs_bits_written(bs) <= 0) return -1;
  c->bs = bs;
  c->value = 0;
  c->range = 510;
  c->outstanding = 0;
  if (bs->bitpos > 0) {
    bs->bitpos--;
  } else {
    // The last word was stored whole: take it back into the accumulator.
    bs->ptr -= 4;
    bs->acc = load_be32(bs->ptr);
    bs->bitpos = 31;
  }
  return 0;
}

void lumo_cabac_put_bit(lumo_cabac* c, int bit) {
  lumo_write_bits(c->bs, bit ? 1u : 0u, 1);
  const uint32_t rest = bit ? 0u : 0xffffffffu;
  while (c->outstanding > 0) {
    const int n = std::min<int32_t>(c->outstanding, 32);
    lumo_write_bits(c->bs, rest, n);
    c->outstanding -= n;
  }
}

void lumo_cabac_encode_renorm(lumo_cabac* c) {
  while (c->range < 256) {
    if (c->value >= 512) {
      lumo_cabac_put_bit(c, 1);
      c->value -= 512;
    } else if (c->value < 256) {
      lumo_cabac_put_bit(c, 0);
    } else {
      c->value -= 256;
      c->outstanding++;
    }
    c->range <<= 1;
    c->value <<= 1;
  }
}

void lumo_cabac_encode_decision(lumo_cabac* c, int ctx, int bin) {
  const unsigned v = c->state[ctx];
  const uint32_t lps = lumo_cabac_range_lps[v][(c->range >> 6) & 3];
  c->range -= lps;
  const int b = bin ? 1 : 0;
  if (b != static_cast<int>(v >> 6)) {
    c->value += c->range;
    c->range = lps;
  }
  c->state[ctx] = lumo_cabac_next_state[b][v];
  lumo_cabac_encode_renorm(c);
}

void lumo_cabac_encode_bypass(lumo_cabac* c, int bin) {
  c->value <<= 1;
  if (bin) c->value += c->range;
  if (c->value >= 1024) {
    lumo_cabac_put_bit(c, 1);
    c->value -= 1024;
  } else if (c->value < 512) {
    lumo_cabac_put_bit(c, 0);
  } else {
    c->value -= 512;
    c->outstanding++;
  }
}

void lumo_cabac_encode_terminal(lumo_cabac* c, int bin) {
  c->range -= 2;
  if (bin) {
    c->value += c->range;
    c->range = 2;
  }
  lumo_cabac_encode_renorm(c);
}

void lumo_cabac_encode_flush(lumo_cabac* c) {
  lumo_cabac_put_bit(c, (c->value >> 9) & 1);
  // Bit 8 of low, then bit 7 forced to 1: the rbsp_stop_one_bit.
  lumo_write_bits(c->bs, (((c->value >> 8) & 1) << 1) | 1, 2);
  lumo_write_align_zero(c->bs);
}

}  // extern "C"
