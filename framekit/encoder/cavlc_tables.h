// CAVLC code tables of H.264 9.2 in the writing direction.
#pragma once

#include <cstdint>

extern "C" {

struct lumo_vlc {
  uint16_t code;
  uint8_t len;  // 0: no such code
};

// [nC class: 0-1, 2-3, 4-7, 8+, chroma DC][TrailingOnes][TotalCoeff]
extern const lumo_vlc lumo_enc_coeff_token_tab[5][4][17];
// [TotalCoeff - 1][total_zeros]
extern const lumo_vlc lumo_enc_total_zeros_tab[15][16];
extern const lumo_vlc lumo_enc_total_zeros_dc_tab[3][4];
// [min(zerosLeft, 7) - 1][run_before]
extern const lumo_vlc lumo_enc_run_before_tab[7][15];
// code number of coded_block_pattern, indexed by luma | chroma << 4
extern const uint8_t lumo_i4x4_cbp_tab[48];
extern const uint8_t lumo_inter_cbp_tab[48];
extern const uint8_t lumo_enc_chroma_qp_tab[52];

}  // extern "C"
