// The encoder's parameter sets, slice headers and SEI: the values chosen and
// their writing (H.264 7.3.2.1, 7.3.2.2, 7.3.3, D.1.6).
#pragma once

#include <cstdint>

#include "common/bitstream.h"

extern "C" {

// Sequence parameter set in writing order.
struct lumo_enc_sps {
  int32_t profile_idc;
  int32_t constraint_set0_flag;
  int32_t constraint_set1_flag;
  int32_t constraint_set2_flag;
  int32_t level_idc;
  int32_t seq_parameter_set_id;
  int32_t log2_max_frame_num;
  int32_t pic_order_cnt_type;
  int32_t log2_max_pic_order_cnt_lsb;
  int32_t num_ref_frames;
  int32_t gaps_in_frame_num_value_allowed_flag;
  int32_t mb_width;
  int32_t mb_height;
  int32_t frame_mbs_only_flag;
  int32_t direct_8x8_inference_flag;
  int32_t frame_cropping_flag;
  int32_t crop_left;  // in units of two luma samples
  int32_t crop_right;
  int32_t crop_top;
  int32_t crop_bottom;
  int32_t vui_parameters_present_flag;
};

struct lumo_enc_pps {
  int32_t pic_parameter_set_id;
  int32_t seq_parameter_set_id;
  int32_t entropy_coding_mode_flag;
  int32_t pic_order_present_flag;
  int32_t num_slice_groups_minus1;
  int32_t num_ref_idx_l0_active_minus1;
  int32_t num_ref_idx_l1_active_minus1;
  int32_t weighted_pred_flag;
  int32_t weighted_bipred_idc;
  int32_t pic_init_qp;  // written as pic_init_qp - 26
  int32_t pic_init_qs;
  int32_t chroma_qp_index_offset;
  int32_t deblocking_filter_control_present_flag;
  int32_t constrained_intra_pred_flag;
  int32_t redundant_pic_cnt_present_flag;
};

enum { LUMO_SLICE_P = 0, LUMO_SLICE_I = 2 };

struct lumo_slice_header {
  const lumo_enc_sps* sps;
  const lumo_enc_pps* pps;
  int32_t first_mb;  // first_mb_in_slice
  int32_t end_mb;
  int32_t slice_type;  // 2 I, 0 P; written as slice_type + 5
  int32_t pic_parameter_set_id;
  int32_t frame_num;
  int32_t idr_pic_id;  // I slices only
  int32_t pic_order_cnt_lsb;
  int32_t ref_flag;  // non-zero: dec_ref_pic_marking is written
  int32_t cabac_init_idc;
  int32_t qp;
  int32_t slice_qp_delta;
  int32_t deblock;  // 0 off, 1 on
  int32_t alpha_offset_div2;
  int32_t beta_offset_div2;
};

// Encoder settings the parameter sets depend on.
void lumo_sps_init(lumo_enc_sps* sps, int cabac, int keyint, int width, int height);
void lumo_pps_init(lumo_enc_pps* pps, int cabac, int rc_on, int qp);
void lumo_slice_header_init(lumo_slice_header* sh, const lumo_enc_sps* sps,
                            const lumo_enc_pps* pps, int slice_type, int frame_index,
                            int idr_pic_id, int qp);

// Each writes the RBSP of its NAL unit (trailing bits included, except the
// slice header, which is followed by slice data).
void lumo_write_sps(lumo_bitstream* bs, const lumo_enc_sps* sps);
void lumo_write_pps(lumo_bitstream* bs, const lumo_enc_pps* pps);
void lumo_slice_header_write(const lumo_slice_header* sh, lumo_bitstream* bs);
// A user-data-unregistered SEI message of LUMO_SEI_BYTES bytes in all.
void lumo_write_sei(lumo_bitstream* bs);

enum { LUMO_SEI_BYTES = 76 };

// Slice QP offsets the encoder adds when the filter is on (slice header init).
int lumo_deblock_alpha_bias(int qp);
int lumo_deblock_beta_bias(int qp);

}  // extern "C"
