// CAVLC code tables of H.264 9.2 that the decoder and the encoder share.
#pragma once

#include <cstdint>

extern "C" {

// (code, length) pairs; a length of 0 marks a value without a codeword.
// [TotalCoeff - 1][total_zeros]
extern const uint8_t lumo_total_zeros_tab[15][16][2];
extern const uint8_t lumo_total_zeros_dc_tab[3][4][2];
// [min(zerosLeft, 7) - 1][run_before]
extern const uint8_t lumo_run_before_tab[7][15][2];

}  // extern "C"
