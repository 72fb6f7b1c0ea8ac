// Kernel tables and named kernel pointers. lumo_processor_init fills them
// once per process with the portable _c kernels; faster kernels would be
// installed here and nowhere else.
#pragma once

#include <cstdint>

extern "C" {

// Size index shared by the MC, SAD and interpolation tables.
enum {
  XX_SIZE_16x16 = 0,
  XX_SIZE_16x8 = 1,
  XX_SIZE_8x16 = 2,
  XX_SIZE_8x8 = 3,
  XX_SIZE_8x4 = 4,
  XX_SIZE_4x8 = 5,
  XX_SIZE_4x4 = 6,
  XX_SIZE_4x2 = 7,
  XX_SIZE_2x4 = 8,
  XX_SIZE_2x2 = 9,
};
extern const uint8_t xx_size_width[10];
extern const uint8_t xx_size_height[10];

// ---- intra prediction -----------------------------------------------------
// Neighbours: above at nb - nb_stride + x (x = -1 is the corner), left at
// nb - 1 + y * nb_stride. dst may equal nb with equal strides.
typedef void (*xx_predict_fn)(uint8_t* dst, int dst_stride, const uint8_t* nb, int nb_stride);
// Returns the SAD of the prediction against src without storing it.
typedef int (*xx_predict_sad_fn)(const uint8_t* src, int src_stride, const uint8_t* nb,
                                 int nb_stride);
// Predicts in place in buf (whose neighbours are loaded) and returns the SAD.
typedef int (*xx_predict_sad4_fn)(const uint8_t* src, int src_stride, uint8_t* buf,
                                  int buf_stride);
typedef void (*xx_fill_16x16_fn)(uint8_t* dst, int dst_stride, int value);
typedef int (*xx_sad_const_16x16_fn)(const uint8_t* src, int src_stride, int value);
typedef void (*xx_predict_sads9_fn)(const uint8_t* src, int src_stride, uint8_t* buf,
                                    int buf_stride, int sads[9]);

enum {
  XX_PRED16_V = 0, XX_PRED16_H = 1, XX_PRED16_DC = 2, XX_PRED16_PLANE = 3,
  XX_PRED16_DC_LEFT = 6, XX_PRED16_DC_TOP = 10, XX_PRED16_DC_128 = 14,
  XX_PREDC_DC = 0, XX_PREDC_H = 1, XX_PREDC_V = 2, XX_PREDC_PLANE = 3,
  XX_PREDC_DC_LEFT = 4, XX_PREDC_DC_TOP = 8, XX_PREDC_DC_128 = 12,
  XX_PRED4_V = 0, XX_PRED4_H = 1, XX_PRED4_DC = 2, XX_PRED4_DDL = 3, XX_PRED4_DDR = 4,
  XX_PRED4_VR = 5, XX_PRED4_HD = 6, XX_PRED4_VL = 7, XX_PRED4_HU = 8,
  XX_PRED4_DC_LEFT = 9, XX_PRED4_DC_TOP = 10, XX_PRED4_DC_128 = 11,
};

extern xx_predict_fn xx_predict_16x16[16];
extern xx_predict_fn xx_predict_chro[16];
extern xx_predict_fn xx_predict_4x4[12];
extern xx_predict_sad_fn xx_predict_sad_16x16[16];
extern xx_predict_sad_fn xx_predict_sad_chro[16];
extern xx_predict_sad4_fn xx_predict_sad_4x4[12];
extern xx_fill_16x16_fn xx_predict_16x16_dc_core[1];
extern xx_sad_const_16x16_fn xx_predict_sad_16x16_dc_core[1];
extern xx_predict_sads9_fn xx_predict_sads_4x4x9[1];

// 16x16 work area: 20 samples above (top-right real or repeated), 17 on the
// left starting with the corner.
void lumo_load_left_top_line(uint8_t* area, int area_stride, const uint8_t* rec, int stride,
                             int top_right);
void lumo_intra_init(void);

// ---- transforms -------------------------------------------------------------
// Coefficient block: position p holds horizontal frequency p / 4 and vertical
// frequency p % 4 (the transpose of raster order). Inverse transforms write
// raster order. xx_idct_dc_4x4 takes the luma DC block in this layout and
// returns it in raster order of the 16 blocks; xx_dct_dc_4x4 goes the other
// way (raster in, layout out). The chroma DC values are stored by the scan
// (0, 2, 1, 3) and come out in raster block order. 8x8: position 8 hf + vf.
typedef void (*xx_sub_dct_fn)(int16_t* coef, const uint8_t* src, int src_stride,
                              const uint8_t* pred, int pred_stride);
typedef void (*xx_add_idct_fn)(const int16_t* coef, uint8_t* dst, int dst_stride,
                               const uint8_t* pred, int pred_stride);
typedef void (*xx_dc_fn)(int16_t* dc);
typedef void (*xx_scan_fn)(int16_t* out, const int16_t* in);

extern const uint8_t lumo_zigzag_4x4[16];
extern const uint8_t lumo_zigzag_8x8[64];
extern xx_dc_fn xx_dct_dc_2x2, xx_dct_dc_4x4, xx_idct_dc_2x2, xx_idct_dc_4x4;
extern xx_sub_dct_fn xx_sub_dct_4x4, xx_sub_dct_8x8, xx_sub_dct_16x16, xx_sub_dct8_8x8,
    xx_sub_dct8_16x16;
extern xx_add_idct_fn xx_add_idct_4x4, xx_add_idct_8x8, xx_add_idct_16x16, xx_add_idct8_8x8,
    xx_add_idct8_16x16;
extern xx_scan_fn xx_zigzag_scan_4x4, xx_izigzag_scan_4x4, xx_zigzag_scan_8x8,
    xx_izigzag_scan_8x8;
void xx_idct_dc_4x4_c_ok(int16_t* dc);
void lumo_dct_init(void);

// ---- quantisation -------------------------------------------------------------
typedef void (*xx_dequant_fn)(int16_t* coef, const uint16_t* table, int qp);
typedef int (*xx_quant_fn)(int16_t* coef, const uint16_t* mul, const uint16_t* add);
typedef int (*xx_quant_dc_fn)(int16_t* coef, int mul, int add);

extern const uint16_t lumo_dequant_4x4_tab[6][16];
extern const uint16_t lumo_quant_4x4_tab[6][16];
// 8x8: normAdjust8x8 and the matching forward multipliers by QP % 6 and
// position (8 * hf + vf). xx_dequant_8x8 takes 6 x 64 LevelScale8x8 (16 x
// the first); xx_quant_8x8 takes 64-entry multiplier and offset rows built
// from the second as the 4x4 rows are, for the 8x8 shift of 16 + QP / 6.
extern const uint16_t lumo_dequant_8x8_tab[6][64];
extern const uint16_t lumo_quant_8x8_tab[6][64];
// Built tables: dequant 6 x 16 (LevelScale4x4, flat weights), quant
// multipliers 52 x 16 and four offset tables 52 x 16 (rows by QP).
extern uint16_t* lumo_dequant_4x4_mul_tab[4];
extern uint16_t* lumo_quant_4x4_mul_tab[4];
extern uint16_t* lumo_quant_4x4_add_tab[4];

extern xx_quant_fn xx_quant_4x4, xx_quant_8x8;
extern xx_quant_dc_fn xx_quant_dc_4x4, xx_quant_dc_2x2;
extern xx_dequant_fn xx_dequant_4x4, xx_dequant_8x8, xx_dequant_4x4x4, xx_dequant_dc_4x4,
    xx_dequant_dc_2x2;
void lumo_quant_init(void);
// 0, or -1 when the heap is short (nothing is then left allocated).
int lumo_quant_tab_init(void);
void lumo_quant_tab_free(void);

// ---- SAD ------------------------------------------------------------------
typedef int (*xx_sad_fn)(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride);
typedef int (*xx_sad_b_fn)(const uint8_t* src, int src_stride, const uint8_t* ref_a,
                           const uint8_t* ref_b, int ref_stride);
typedef void (*xx_sad_multi_fn)(int* results, const uint8_t* src, int src_stride,
                                const uint8_t* ref, int ref_stride);

extern xx_sad_fn xx_sad[8], xx_satd[8];
extern xx_sad_b_fn xx_sad_b[8], xx_satd_b[8];
extern xx_sad_multi_fn xx_halfpel_sad_x2_h[8], xx_halfpel_sad_x2_v[8], xx_halfpel_sad_x4_c[8];
extern xx_sad_fn xx_sad_16x16, xx_sad_16x8, xx_sad_8x16, xx_sad_8x8, xx_sad_8x4, xx_sad_4x8,
    xx_sad_4x4;
extern xx_sad_b_fn xx_sad_b16x16, xx_sad_b16x8, xx_sad_b8x16, xx_sad_b8x8, xx_sad_b8x4,
    xx_sad_b4x8, xx_sad_b4x4;
extern xx_sad_fn xx_satd_16x16, xx_satd_16x8, xx_satd_8x16, xx_satd_8x8, xx_satd_8x4,
    xx_satd_4x8, xx_satd_4x4;
extern xx_sad_b_fn xx_satd_b16x16, xx_satd_b16x8, xx_satd_b8x16, xx_satd_b8x8, xx_satd_b8x4,
    xx_satd_b4x8, xx_satd_b4x4;
extern xx_sad_multi_fn xx_halfpel_sad_x2_h_16x16, xx_halfpel_sad_x2_h_16x8,
    xx_halfpel_sad_x2_h_8x16, xx_halfpel_sad_x2_h_8x8, xx_halfpel_sad_x2_h_8x4,
    xx_halfpel_sad_x2_h_4x8, xx_halfpel_sad_x2_h_4x4;
extern xx_sad_multi_fn xx_halfpel_sad_x2_v_16x16, xx_halfpel_sad_x2_v_16x8,
    xx_halfpel_sad_x2_v_8x16, xx_halfpel_sad_x2_v_8x8, xx_halfpel_sad_x2_v_8x4,
    xx_halfpel_sad_x2_v_4x8, xx_halfpel_sad_x2_v_4x4;
extern xx_sad_multi_fn xx_halfpel_sad_x4_c_16x16, xx_halfpel_sad_x4_c_16x8,
    xx_halfpel_sad_x4_c_8x16, xx_halfpel_sad_x4_c_8x8, xx_halfpel_sad_x4_c_8x4,
    xx_halfpel_sad_x4_c_4x8, xx_halfpel_sad_x4_c_4x4;

// The portable kernels behind the tables; the Hadamard ones are reached by
// no table.
int xx_sad_16x16_c(const uint8_t*, int, const uint8_t*, int);
int xx_sad_16x8_c(const uint8_t*, int, const uint8_t*, int);
int xx_sad_8x16_c(const uint8_t*, int, const uint8_t*, int);
int xx_sad_8x8_c(const uint8_t*, int, const uint8_t*, int);
int xx_sad_8x4_c(const uint8_t*, int, const uint8_t*, int);
int xx_sad_4x8_c(const uint8_t*, int, const uint8_t*, int);
int xx_sad_4x4_c(const uint8_t*, int, const uint8_t*, int);
int xx_sad_b16x16_c(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int xx_sad_b16x8_c(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int xx_sad_b8x16_c(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int xx_sad_b8x8_c(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int xx_sad_b8x4_c(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int xx_sad_b4x8_c(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int xx_sad_b4x4_c(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int xx_satd_16x16_c(const uint8_t*, int, const uint8_t*, int);
int xx_satd_16x8_c(const uint8_t*, int, const uint8_t*, int);
int xx_satd_8x16_c(const uint8_t*, int, const uint8_t*, int);
int xx_satd_8x8_c(const uint8_t*, int, const uint8_t*, int);
int xx_satd_8x4_c(const uint8_t*, int, const uint8_t*, int);
int xx_satd_4x8_c(const uint8_t*, int, const uint8_t*, int);
int xx_satd_4x4_c(const uint8_t*, int, const uint8_t*, int);
int xx_satd_b16x16_c(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int xx_satd_b16x8_c(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int xx_satd_b8x16_c(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int xx_satd_b8x8_c(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int xx_satd_b8x4_c(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int xx_satd_b4x8_c(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
int xx_satd_b4x4_c(const uint8_t*, int, const uint8_t*, const uint8_t*, int);
// Four 4x4 SADs of an 8x8 block / sixteen of a 16x16 block (8x8 groups in
// raster order); both return the sum.
int xx_sad4_8x8_c(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride,
                  int results[4]);
int xx_sad4_16x16_c(const uint8_t* src, int src_stride, const uint8_t* ref, int ref_stride,
                    int results[16]);

// Quarter-pel probe: planes[0..3] are the full, horizontal, vertical and
// centre half-pel planes at the block's integer position; (x, y) in quarter
// pels relative to it.
int lumo_sad_subpel(const uint8_t* src, int src_stride, uint8_t* const planes[4],
                    int plane_stride, int x, int y, int size);
int lumo_sad_subpel_(const uint8_t* src, int src_stride, uint8_t* const planes[4],
                     int plane_stride, int x, int y, int size, xx_sad_fn sad,
                     xx_sad_b_fn sad_b);
int lumo_satd_subpel(const uint8_t* src, int src_stride, uint8_t* const planes[4],
                     int plane_stride, int x, int y, int size);
// The probe at (x, 0) through xx_satd_b alone; -1 for a size outside 0..6.
int lumo_satd_qpel_delay(const uint8_t* src, int src_stride, uint8_t* const planes[4],
                         int plane_stride, int x, int size);
void lumo_sad_init(int cpu_flags);

// ---- motion compensation -------------------------------------------------
typedef void (*xx_mc_copy_fn)(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride);
typedef void (*xx_mc_avg_fn)(uint8_t* dst, int dst_stride, const uint8_t* src1, int src1_stride,
                             const uint8_t* src2, int src2_stride);
// weights: one record of lumo_mc_chro_weights (A, B, C, D, each eight times).
typedef void (*xx_mc_chro_fn)(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride,
                              const int16_t* weights);


// Filled by lumo_mc_init; read-only afterwards. Record 8 * fy + fx.
extern int16_t lumo_mc_chro_weights[64][32];

extern xx_mc_copy_fn xx_mc_copy[16];
extern xx_mc_avg_fn xx_mc_avg[16];
extern xx_mc_chro_fn xx_mc_chro[16];
extern xx_mc_copy_fn xx_mc_copy_16x16, xx_mc_copy_16x8, xx_mc_copy_8x16, xx_mc_copy_8x8,
    xx_mc_copy_8x4, xx_mc_copy_4x8, xx_mc_copy_4x4, xx_mc_copy_4x2, xx_mc_copy_2x4,
    xx_mc_copy_2x2;
extern xx_mc_avg_fn xx_mc_avg_16x16, xx_mc_avg_16x8, xx_mc_avg_8x16, xx_mc_avg_8x8,
    xx_mc_avg_8x4, xx_mc_avg_4x8, xx_mc_avg_4x4, xx_mc_avg_4x2, xx_mc_avg_2x4, xx_mc_avg_2x2;
extern xx_mc_chro_fn xx_mc_chro_8x8, xx_mc_chro_8x4, xx_mc_chro_4x8, xx_mc_chro_4x4,
    xx_mc_chro_4x2, xx_mc_chro_2x4, xx_mc_chro_2x2;
// The portable kernels behind the MC tables.
void xx_mc_copy_16x16_c(uint8_t*, int, const uint8_t*, int);
void xx_mc_copy_16x8_c(uint8_t*, int, const uint8_t*, int);
void xx_mc_copy_8x16_c(uint8_t*, int, const uint8_t*, int);
void xx_mc_copy_8x8_c(uint8_t*, int, const uint8_t*, int);
void xx_mc_copy_8x4_c(uint8_t*, int, const uint8_t*, int);
void xx_mc_copy_4x8_c(uint8_t*, int, const uint8_t*, int);
void xx_mc_copy_4x4_c(uint8_t*, int, const uint8_t*, int);
void xx_mc_copy_4x2_c(uint8_t*, int, const uint8_t*, int);
void xx_mc_copy_2x4_c(uint8_t*, int, const uint8_t*, int);
void xx_mc_copy_2x2_c(uint8_t*, int, const uint8_t*, int);
void xx_mc_avg_16x16_c(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
void xx_mc_avg_16x8_c(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
void xx_mc_avg_8x16_c(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
void xx_mc_avg_8x8_c(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
void xx_mc_avg_8x4_c(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
void xx_mc_avg_4x8_c(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
void xx_mc_avg_4x4_c(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
void xx_mc_avg_4x2_c(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
void xx_mc_avg_2x4_c(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
void xx_mc_avg_2x2_c(uint8_t*, int, const uint8_t*, int, const uint8_t*, int);
void xx_mc_chro_8x8_c(uint8_t*, int, const uint8_t*, int, const int16_t*);
void xx_mc_chro_8x4_c(uint8_t*, int, const uint8_t*, int, const int16_t*);
void xx_mc_chro_4x8_c(uint8_t*, int, const uint8_t*, int, const int16_t*);
void xx_mc_chro_4x4_c(uint8_t*, int, const uint8_t*, int, const int16_t*);
void xx_mc_chro_4x2_c(uint8_t*, int, const uint8_t*, int, const int16_t*);
void xx_mc_chro_2x4_c(uint8_t*, int, const uint8_t*, int, const int16_t*);
void xx_mc_chro_2x2_c(uint8_t*, int, const uint8_t*, int, const int16_t*);

// Chroma: `size` is the chroma block's size index (XX_SIZE_8x8 .. XX_SIZE_2x2,
// the luma partition's index + 3); any other index writes nothing. Vectors
// in eighth chroma samples.
void lumo_mc_chro(uint8_t* dst, int dst_stride, const uint8_t* ref, int stride, int mvx,
                  int mvy, int size);
// Cb into dst, Cr into dst + 64; ref[1] and ref[2] are the chroma positions.
void lumo_mc_chro2(uint8_t* dst, int dst_stride, uint8_t* const ref[3], int stride, int mvx,
                   int mvy, int size);
void lumo_mc_chro_ok(uint8_t* dst, int dst_stride, const uint8_t* ref, int stride, int mvx,
                     int mvy, int size);
// Decoder luma: tmp holds 2 x 16 x 16 bytes.
void lumo_mc_luma_temporal(uint8_t* dst, int dst_stride, const uint8_t* ref, int stride,
                           uint8_t* tmp, int mvx, int mvy, int size);
void lumo_mc_luma_temporal_16x16(uint8_t* dst, int dst_stride, const uint8_t* ref, int stride,
                                 int mvx, int mvy);
// Encoder luma from the four planes (full, h, v, centre) at the block.
void lumo_mc_luma(uint8_t* dst, int dst_stride, uint8_t* const planes[4], int stride, int mvx,
                  int mvy, int size);
const uint8_t* lumo_get_subpel(uint8_t* dst, int* stride_io, uint8_t* const planes[4],
                               int stride, int mvx, int mvy, int size);
void lumo_mc_init(void);

// ---- six-tap interpolation ------------------------------------------------
typedef void (*xx_interp_fn)(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride);
typedef void (*xx_hvc_fn)(uint8_t* b, uint8_t* h, uint8_t* j, const uint8_t* src, int stride,
                          int width, int height);

extern xx_interp_fn xx_interpolate_qpel_16x16[16];
extern xx_interp_fn xx_interpolate_halfpel[32];  // 8 * kind + size; kind 1 h, 2 v, 3 centre
extern xx_interp_fn xx_interpolate_halfpel_block[8];
extern xx_interp_fn xx_interpolate_halfpel_h_16x16, xx_interpolate_halfpel_h_16x8,
    xx_interpolate_halfpel_h_8x16, xx_interpolate_halfpel_h_8x8, xx_interpolate_halfpel_h_8x4,
    xx_interpolate_halfpel_h_4x8, xx_interpolate_halfpel_h_4x4;
extern xx_interp_fn xx_interpolate_halfpel_v_16x16, xx_interpolate_halfpel_v_16x8,
    xx_interpolate_halfpel_v_8x16, xx_interpolate_halfpel_v_8x8, xx_interpolate_halfpel_v_8x4,
    xx_interpolate_halfpel_v_4x8, xx_interpolate_halfpel_v_4x4;
extern xx_interp_fn xx_interpolate_halfpel_c_16x16, xx_interpolate_halfpel_c_16x8,
    xx_interpolate_halfpel_c_8x16, xx_interpolate_halfpel_c_8x8, xx_interpolate_halfpel_c_8x4,
    xx_interpolate_halfpel_c_4x8, xx_interpolate_halfpel_c_4x4;
extern xx_hvc_fn xx_interpolate_halfpel_hvc;
// The portable half-sample block builders (h, v and centre planes of the
// block one under the other) behind xx_interpolate_halfpel_block.
void xx_interpolate_halfpel_16x16_c(uint8_t*, int, const uint8_t*, int);
void xx_interpolate_halfpel_16x8_c(uint8_t*, int, const uint8_t*, int);
void xx_interpolate_halfpel_8x16_c(uint8_t*, int, const uint8_t*, int);
void xx_interpolate_halfpel_8x8_c(uint8_t*, int, const uint8_t*, int);
void xx_interpolate_halfpel_8x4_c(uint8_t*, int, const uint8_t*, int);
void xx_interpolate_halfpel_4x8_c(uint8_t*, int, const uint8_t*, int);
void xx_interpolate_halfpel_4x4_c(uint8_t*, int, const uint8_t*, int);
void lumo_interpolate_init(void);

// ---- deblocking kernels ----------------------------------------------------
// pix points at q0 of the first line; the p samples lie before it across
// the edge (left of a vertical edge, above a horizontal one). tc: the four
// clipping limits, one per segment of 4 luma or 2 chroma lines: tC0 for luma
// (-1 for bS 0 skips the segment), tC0 + 1 for chroma (0 skips). The intra
// kernels are the bS 4 filters.
typedef void (*xx_deblock_intra_fn)(uint8_t* pix, int stride, int alpha, int beta);
typedef void (*xx_deblock_inter_fn)(uint8_t* pix, int stride, int alpha, int beta,
                                    const int* tc);
extern xx_deblock_inter_fn xx_deblock_inter[4];
extern xx_deblock_intra_fn xx_deblock_intra[4];
extern xx_deblock_inter_fn xx_deblock_inter_luma_v, xx_deblock_inter_luma_h,
    xx_deblock_inter_chro_v, xx_deblock_inter_chro_h;
extern xx_deblock_intra_fn xx_deblock_intra_luma_v, xx_deblock_intra_luma_h,
    xx_deblock_intra_chro_v, xx_deblock_intra_chro_h;
void lumo_deblock_init(void);

// ---- processor ------------------------------------------------------------
typedef int (*xx_emms_fn)(int);
extern xx_emms_fn xx_emms;
int xx_emms_c(int value);
void xx_cpu_detect(void);
// Fills every table above (and the colour converters) once per process.
void lumo_processor_init(void);

}  // extern "C"
