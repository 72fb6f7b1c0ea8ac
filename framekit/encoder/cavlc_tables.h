// CAVLC code tables of H.264 9.2 in the writing direction (total_zeros and
// run_before are shared with the decoder: common/cavlc_tables.h).
#pragma once

#include <cstdint>

extern "C" {

struct lumo_vlc {
  uint16_t code;
  uint8_t len;  // 0: no such code
};

// [nC class: 0-1, 2-3, 4-7, 8+, chroma DC][TrailingOnes][TotalCoeff]
extern const lumo_vlc lumo_enc_coeff_token_tab[5][4][17];
// code number of coded_block_pattern, indexed by luma | chroma << 4
extern const uint8_t lumo_i4x4_cbp_tab[48];
extern const uint8_t lumo_inter_cbp_tab[48];

}  // extern "C"
