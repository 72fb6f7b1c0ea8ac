/*
 * Turns block numbers into array offsets for a given row stride; luma block 6, for instance, sits
 * at x 2, y 1, giving block_stride + 2.
 */
#include "common/block_index.h"

extern "C" void lumo_init_idx_to_mb4idx(int32_t map[24], int block_stride, int cb_offset,
                                        int cr_offset) {
  for (int b = 0; b < 16; b++) {
    const int x = 2 * ((b >> 2) & 1) + (b & 1);
    const int y = 2 * (b >> 3) + ((b >> 1) & 1);
    map[b] = block_stride * y + x;
  }
  for (int i = 0; i < 4; i++) {
    const int at = block_stride * (i >> 1) + (i & 1);
    map[16 + i] = cb_offset + at;
    map[20 + i] = cr_offset + at;
  }
}
