#include "common/block_index.h"

extern "C" void lumo_init_idx_to_mb4idx(int32_t map[24], int block_stride, int cb_offset,
                                        int cr_offset) {
  for (int b = 0; b < 16; b++) {
    map[b] = block_stride * framekit::blk_y(b) + framekit::blk_x(b);
  }
  for (int i = 0; i < 4; i++) {
    const int at = block_stride * (i >> 1) + (i & 1);
    map[16 + i] = cb_offset + at;
    map[20 + i] = cr_offset + at;
  }
}
