// Constant tables of the JV10 format, shared by the decoder and the encoder.
#pragma once

#include <cstdint>

namespace jv10 {

// 4x4 frame zig-zag scan: scan position -> (column, row) of the coefficient.
extern const uint8_t SNGL_SCAN_X[16];
extern const uint8_t SNGL_SCAN_Y[16];
// Scan position -> raster index (row * 4 + column).
extern const uint8_t kZigzagRaster[16];

// Double scan: two halves of 8 positions; (x, y) as in the single scan.
extern const uint8_t DBL_SCAN_X[16];
extern const uint8_t DBL_SCAN_Y[16];

// luma4x4BlkIdx -> (column, row) of the 4x4 block inside its macroblock.
extern const uint8_t kBlk4x4X[16];
extern const uint8_t kBlk4x4Y[16];

// coded_block_pattern code number -> pattern (4:2:0), intra and inter columns.
extern const uint8_t kCbpIntraFromCode[48];
extern const uint8_t kCbpInterFromCode[48];

// Chroma QP from luma QP (no offset), index 0..51.
extern const uint8_t QP_SCALE_CR[52];

// normAdjust(QP % 6, class) with class 0: row and column even, 1: one odd,
// 2: both odd.
extern const uint8_t kNormAdjust[6][3];
// normAdjust by QP % 6 and raster position.
extern const uint8_t dequant_coef_orig[6][16];

// Deblocking thresholds by QP (0..51).
extern const uint8_t DEC_ALPHA_TABLE[52];
extern const uint8_t DEC_BETA_TABLE[52];
extern const uint8_t DEC_CLIP_TBL_INTRA[52];
// Rows for boundary strength 0, 1 and 2: index 52 * bS + QP.
extern const uint8_t DEC_CLIP_TBL_INTER[3 * 52];

// Run-level residual mode mappings (rows z = 0..4, eight columns).
extern const uint8_t NTAB1_LEVEL[5][8];
extern const uint8_t NTAB1_RUN[5][8];
extern const uint8_t NTAB2_LEVEL[5][8];
extern const uint8_t NTAB2_RUN[5][8];
extern const uint8_t NTAB3_LEVEL[3][2];
extern const uint8_t NTAB3_RUN[3][2];
extern const uint8_t LEVRUN1[16];
extern const uint8_t LEVRUN2[8];
extern const uint8_t LEVRUN3[4];

// Intra 4x4 pair codes: code -> order pair (o1, o2).
extern const uint8_t Luma4x4PredOrderDecTAB[81][2];
// [up + 1][left + 1][order] -> mode; 9 = not allowed.
extern const uint8_t Luma4x4PredModeTAB[10][10][9];

// CAVLC code tables, as (length, code value) pairs.
struct VlcCode {
  uint8_t len;
  uint16_t code;
};
// coeff_token by table (0: nC 0-1, 1: nC 2-3, 2: nC 4-7, 3: nC >= 8),
// [total coeff 0..16][trailing ones 0..3]; len 0 = impossible combination.
extern const VlcCode kCoeffToken[4][17][4];
// Chroma DC (nC = -1): [total coeff 0..4][trailing ones 0..3].
extern const VlcCode kCoeffTokenChromaDc[5][4];
// total_zeros of 4x4 blocks: [total coeff - 1][total zeros 0..15].
extern const VlcCode kTotalZeros4x4[15][16];
// total_zeros of chroma DC: [total coeff - 1][total zeros 0..3].
extern const VlcCode kTotalZerosChromaDc[3][4];
// run_before: [min(zeros left, 7) - 1][run 0..14].
extern const VlcCode kRunBefore[7][15];

// coeff_token table index for an nC of 0..16.
inline int CoeffTokenTable(int nC) {
  return nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
}

// Partition geometry of the inter types (mb_type 0..4).
extern const uint8_t PartitionCountTAB[5];
struct PartRect {
  uint8_t x4, y4, w4, h4;  // in 4x4 blocks
};
extern const PartRect MBPartSizeTAB[5][4];

// Chroma motion compensation weights by fraction index fy * 8 + fx.
extern const uint8_t A_offset[64];
extern const uint8_t B_offset[64];
extern const uint8_t C_offset[64];
extern const uint8_t D_offset[64];

// Picture counting modulus: (2^(log2MaxFrameNumMinus4 + 4) / 12) * 12.
inline constexpr int kFrameNumModulus = (256 / 12) * 12;

}  // namespace jv10
