#include "decoder/bitreader.h"

namespace {

// The next big-endian word of the payload; bytes past its end are 0. `acc`
// counts the bytes loaded, the virtual zero bytes included.
uint32_t load_word(lumo_bitstream* bs) {
  const uint32_t off = bs->acc;
  const uint32_t size = static_cast<uint32_t>(bs->size);
  if (off + 4 <= size && off + 4 > off) {
    const uint8_t* p = bs->start + off;
    bs->acc = off + 4;
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
  }
  uint32_t w = 0;
  for (uint32_t i = 0; i < 4; i++) {
    w <<= 8;
    if (off + i < size) w |= bs->start[off + i];
  }
  bs->acc = off + 4;
  return w;
}

uint8_t* next_ptr(const lumo_bitstream* bs) {
  const uint32_t size = static_cast<uint32_t>(bs->size);
  return bs->start + (bs->acc < size ? bs->acc : size);
}

}  // namespace

extern "C" {

// show, skip and read are inline in the header; taking their addresses
// here keeps one out-of-line copy of each in the library, exported under
// its name for callers outside it.
struct lumo_bs_read_entry_points {
  uint32_t (*show)(const lumo_bitstream*, int);
  void (*skip)(lumo_bitstream*, int);
  uint32_t (*read)(lumo_bitstream*, int);
};
extern const lumo_bs_read_entry_points lumo_bs_read_out_of_line;
const lumo_bs_read_entry_points lumo_bs_read_out_of_line = {lumo_show_bits, lumo_skip_bits,
                                                             lumo_read_bits};

void lumo_bs_init_read(lumo_bitstream* bs, const uint8_t* payload, int size) {
  bs->start = const_cast<uint8_t*>(payload);
  bs->size = size > 0 ? size : 0;
  bs->acc = 0;
  bs->start_bit = 0;
  bs->bitpos = 0;
  bs->word0 = load_word(bs);
  bs->word1 = load_word(bs);
  bs->ptr = next_ptr(bs);
}

void lumo_bs_next_words(lumo_bitstream* bs) {
  while (bs->bitpos >= 32) {
    bs->word0 = bs->word1;
    bs->word1 = load_word(bs);
    bs->bitpos -= 32;
  }
  bs->ptr = next_ptr(bs);
}

uint32_t lumo_read_bit(lumo_bitstream* bs) { return lumo_read_bits(bs, 1); }

uint32_t lumo_read_ue(lumo_bitstream* bs) {
  const uint32_t w = lumo_show_bits(bs, 32);
  if (w == 0) {
    lumo_skip_bits(bs, 32);
    return 0;
  }
  const int lz = __builtin_clz(w);
  if (lz < 16) return lumo_read_bits(bs, 2 * lz + 1) - 1;
  lumo_skip_bits(bs, lz);
  return lumo_read_bits(bs, lz + 1) - 1;
}

int32_t lumo_read_se(lumo_bitstream* bs) {
  const uint32_t k = lumo_read_ue(bs);
  const int64_t half = (static_cast<int64_t>(k) + 1) / 2;
  return static_cast<int32_t>((k & 1) ? half : -half);
}

void lumo_bs_align(lumo_bitstream* bs) {
  const int used = lumo_bs_bits_read(bs);
  if (used & 7) lumo_skip_bits(bs, 8 - (used & 7));
}

void lumo_bs_rbsp_trailing(lumo_bitstream* bs) {
  lumo_skip_bits(bs, 1);
  lumo_bs_align(bs);
}

int32_t lumo_bs_bits_read(const lumo_bitstream* bs) {
  // The two windows hold the last 8 bytes loaded.
  return static_cast<int32_t>(8 * bs->acc) - 64 + bs->bitpos;
}

int32_t lumo_bs_stop_bit(const uint8_t* payload, int size) {
  for (int i = size - 1; i >= 0; i--) {
    const unsigned b = payload[i];
    if (b) return 8 * i + 7 - __builtin_ctz(b);
  }
  return 0;
}

}  // extern "C"
