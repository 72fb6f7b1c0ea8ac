// Standard tables of the H.264 Recommendation that the decoder reads.
#pragma once

#include <cstdint>

#include "common/cavlc_tables.h"  // total_zeros and run_before
#include "deblock/deblock.h"  // lumo_chroma_qp_tab and the loop-filter tables

extern "C" {

// (code, length) pairs; a length of 0 marks a value without a codeword.
extern const uint8_t lumo_coeff_token_tab[5][68][2];
extern const uint8_t lumo_cbp_intra_tab[48];
extern const uint8_t lumo_cbp_inter_tab[48];

}  // extern "C"
