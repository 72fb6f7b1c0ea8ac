// Sequence and picture parameter sets and slice headers (H.264 7.3.2.1,
// 7.3.2.2, 7.3.3) as far as the decoder uses them; the rest is read and
// dropped so that the fields after it land where they belong.
#include <algorithm>
#include <cstring>

#include "decoder/bitreader.h"
#include "decoder/decoder.h"

namespace {

// A ue(v) limited to [0, hi]; damaged headers give bounded values.
int ue_max(lumo_bitstream* bs, int hi) {
  // The comparison is unsigned, so even a code of 2^31 or more ends at hi and cannot turn negative
  // in the cast. With hi = 31, a coded 40 gives 31.
  const uint32_t v = lumo_read_ue(bs);
  return v > static_cast<uint32_t>(hi) ? hi : static_cast<int>(v);
}

// The whole code is consumed even when its value is cut to the range, so the fields after it keep
// their position.
int se_clamp(lumo_bitstream* bs, int lo, int hi) {
  return std::clamp(lumo_read_se(bs), lo, hi);
}

// scaling_list() (7.3.2.1.1.1): read and dropped; the decoder scales flat.
void skip_scaling_list(lumo_bitstream* bs, int size) {
  // Once next becomes 0 the rest of the list takes no bits: a first delta of -8 gives (8 - 8 +
  // 256) % 256 = 0, and the remaining passes read nothing.
  int last = 8, next = 8;
  for (int j = 0; j < size; j++) {
    if (next != 0) {
      const int delta = se_clamp(bs, -128, 127);
      // Adding 256 keeps the left side of % positive, since last is at least 1 and delta at least
      // -128; last = 8 with delta = -10 wraps to 254.
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

// One presence bit precedes each list; the first six lists have 16 entries (4x4), those after them
// 64 (8x8).
void skip_scaling_matrix(lumo_bitstream* bs, int count) {
  for (int i = 0; i < count; i++)
    if (lumo_read_bit(bs)) skip_scaling_list(bs, i < 6 ? 16 : 64);
}

}  // namespace

extern "C" {

// Fields are read strictly in syntax order, since one wrong width shifts everything after it. The
// memset gives fields in branches not taken a defined 0, such as log2_max_poc_lsb when
// pic_order_cnt_type is not 0.
void lumo_read_sps(lumo_sps* sps, lumo_bitstream* bs) {
  std::memset(sps, 0, sizeof(*sps));
  sps->profile_idc = static_cast<int32_t>(lumo_read_bits(bs, 8));
  sps->constraint_set0_flag = static_cast<int32_t>(lumo_read_bit(bs));
  sps->constraint_set1_flag = static_cast<int32_t>(lumo_read_bit(bs));
  sps->constraint_set2_flag = static_cast<int32_t>(lumo_read_bit(bs));
  // Together with the three flags above this completes one byte, so level_idc starts at the right
  // bit.
  lumo_skip_bits(bs, 5);
  sps->level_idc = static_cast<int32_t>(lumo_read_bits(bs, 8));
  sps->seq_parameter_set_id = ue_max(bs, 31);
  const int p = sps->profile_idc;
  // Only these profiles carry the chroma format, bit depth and scaling fields. For others, such as
  // 66 or 77, log2_max_frame_num follows the set id directly.
  if (p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 83 || p == 86 ||
      p == 118 || p == 128 || p == 138 || p == 139 || p == 134 || p == 135) {
    const int chroma_format_idc = ue_max(bs, 3);
    if (chroma_format_idc == 3) lumo_skip_bits(bs, 1);  // separate_colour_plane_flag
    lumo_read_ue(bs);                                   // bit_depth_luma_minus8
    lumo_read_ue(bs);                                   // bit_depth_chroma_minus8
    lumo_skip_bits(bs, 1);                              // qpprime_y_zero_transform_bypass_flag
    // 4:4:4 has six 8x8 lists in place of two, which makes 12 lists and not 8.
    if (lumo_read_bit(bs)) skip_scaling_matrix(bs, chroma_format_idc == 3 ? 12 : 8);
  }
  // H.264 allows at most 16 bits for frame_num and pic_order_cnt_lsb.
  sps->log2_max_frame_num = ue_max(bs, 12) + 4;
  sps->pic_order_cnt_type = ue_max(bs, 3);
  if (sps->pic_order_cnt_type == 0) {
    // The result is 4 to 16 and is the number of bits that lumo_slice_header_read takes for
    // pic_order_cnt_lsb.
    sps->log2_max_poc_lsb = ue_max(bs, 12) + 4;
  } else if (sps->pic_order_cnt_type == 1) {
    sps->delta_pic_order_always_zero_flag = static_cast<int32_t>(lumo_read_bit(bs));
    lumo_read_se(bs);  // offset_for_non_ref_pic
    lumo_read_se(bs);  // offset_for_top_to_bottom_field
    // The limit also bounds the loop below when the count is damaged.
    const int cycle = ue_max(bs, 255);
    for (int i = 0; i < cycle; i++) lumo_read_se(bs);
  }
  sps->num_ref_frames = ue_max(bs, 16);
  lumo_skip_bits(bs, 1);  // gaps_in_frame_num_value_allowed_flag
  // Sizes are coded minus one: 119 gives 120 macroblocks, or 1920 luma samples. The result is 1 to
  // 1024, never 0.
  sps->mb_width = ue_max(bs, 1023) + 1;
  sps->mb_height = ue_max(bs, 1023) + 1;
  sps->frame_mbs_only_flag = static_cast<int32_t>(lumo_read_bit(bs));
  if (!sps->frame_mbs_only_flag) lumo_skip_bits(bs, 1);  // mb_adaptive_frame_field_flag
  sps->direct_8x8_inference_flag = static_cast<int32_t>(lumo_read_bit(bs));
  sps->frame_cropping_flag = static_cast<int32_t>(lumo_read_bit(bs));
  if (sps->frame_cropping_flag) {
    // Offsets are kept in luma samples, two per coded unit: a coded bottom offset of 4 is stored
    // as 8, which takes 1088 rows to 1080.
    sps->crop_left = 2 * ue_max(bs, 8192);
    sps->crop_right = 2 * ue_max(bs, 8192);
    sps->crop_top = 2 * ue_max(bs, 8192);
    sps->crop_bottom = 2 * ue_max(bs, 8192);
  }
  // The VUI fields themselves are not read; nothing after them is needed.
  sps->vui_parameters_present_flag = static_cast<int32_t>(lumo_read_bit(bs));
}

// payload_bits is compared with lumo_bs_bits_read, so it must count from the same starting point
// and leave out the trailing bits, or these would be read as an extension.
void lumo_read_pps(lumo_pps* pps, lumo_bitstream* bs, int payload_bits) {
  std::memset(pps, 0, sizeof(*pps));
  pps->pic_parameter_set_id = ue_max(bs, 255);
  pps->seq_parameter_set_id = ue_max(bs, 31);
  pps->entropy_coding_mode_flag = static_cast<int32_t>(lumo_read_bit(bs));
  pps->pic_order_present_flag = static_cast<int32_t>(lumo_read_bit(bs));
  pps->num_slice_groups = ue_max(bs, 7) + 1;
  // The fields below stay 0 here, so num_slice_groups above 1 tells that the set is not filled in.
  if (pps->num_slice_groups > 1) return;  // slice groups are outside the subset
  pps->num_ref_idx_l0_active = ue_max(bs, 31) + 1;
  lumo_read_ue(bs);  // num_ref_idx_l1_default_active_minus1
  pps->weighted_pred_flag = static_cast<int32_t>(lumo_read_bit(bs));
  lumo_skip_bits(bs, 2);  // weighted_bipred_idc
  // The clamp keeps the sum within 0 to 51.
  pps->pic_init_qp = 26 + se_clamp(bs, -26, 25);
  pps->pic_init_qs = 26 + se_clamp(bs, -26, 25);
  pps->chroma_qp_index_offset = se_clamp(bs, -12, 12);
  // Set before the extension is looked for, so that without one both chroma planes share the first
  // offset.
  pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
  pps->deblocking_filter_control_present_flag = static_cast<int32_t>(lumo_read_bit(bs));
  pps->constrained_intra_pred_flag = static_cast<int32_t>(lumo_read_bit(bs));
  pps->redundant_pic_cnt_present_flag = static_cast<int32_t>(lumo_read_bit(bs));
  // The extension is there when data remains before the stop bit (more_rbsp_data).
  if (lumo_bs_bits_read(bs) < payload_bits) {
    pps->transform_8x8_mode_flag = static_cast<int32_t>(lumo_read_bit(bs));
    // The flag just read decides whether two 8x8 lists follow the six 4x4 ones.
    if (lumo_read_bit(bs)) skip_scaling_matrix(bs, 6 + 2 * pps->transform_8x8_mode_flag);
    pps->second_chroma_qp_index_offset = se_clamp(bs, -12, 12);
  }
}

// s->sps and s->pps must be set before the call, since they decide which fields exist and how wide
// they are. The pic_parameter_set_id read here does not change s->pps.
void lumo_slice_header_read(lumo_slice* s, lumo_bitstream* bs, int nal_type, int nal_ref_idc) {
  const lumo_sps* sps = s->sps;
  const lumo_pps* pps = s->pps;
  // Limited before the cast so that it cannot become negative. The limit still lies beyond the
  // largest picture lumo_read_sps yields, 1024 * 1024 = 2^20 macroblocks.
  s->first_mb = static_cast<int32_t>(std::min<uint32_t>(lumo_read_ue(bs), 1u << 24));
  int type = ue_max(bs, 9);
  if (type > 4) type -= 5;
  s->slice_type = type;
  s->pic_parameter_set_id = ue_max(bs, 255);
  s->frame_num = static_cast<int32_t>(lumo_read_bits(bs, sps->log2_max_frame_num));
  if (!sps->frame_mbs_only_flag && lumo_read_bit(bs)) lumo_skip_bits(bs, 1);  // field, bottom
  // 0 marks an IDR slice and -1 any other, so compare with 0 and do not use the field as a
  // boolean.
  s->idr = nal_type == LUMO_NAL_SLICE_IDR ? 0 : -1;
  s->idr_pic_id = s->idr == 0 ? ue_max(bs, 65535) : -1;
  s->pic_order_cnt_lsb = 0;
  if (sps->pic_order_cnt_type == 0) {
    s->pic_order_cnt_lsb = static_cast<int32_t>(lumo_read_bits(bs, sps->log2_max_poc_lsb));
    if (pps->pic_order_present_flag) lumo_read_se(bs);  // delta_pic_order_cnt_bottom
  } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
    lumo_read_se(bs);
    if (pps->pic_order_present_flag) lumo_read_se(bs);
  }
  if (pps->redundant_pic_cnt_present_flag) lumo_read_ue(bs);
  const bool intra = type == 2 || type == 4;
  if (type == 1) lumo_skip_bits(bs, 1);  // direct_spatial_mv_pred_flag
  s->num_ref_idx_active = pps->num_ref_idx_l0_active;
  if (!intra) {
    if (lumo_read_bit(bs)) {
      s->num_ref_idx_active = ue_max(bs, 31) + 1;
      if (type == 1) lumo_read_ue(bs);
    }
    // ref_pic_list_reordering(): with one reference picture every command
    // names it, so the commands are read and dropped.
    for (int list = 0; list < (type == 1 ? 2 : 1); list++) {
      if (!lumo_read_bit(bs)) continue;
      // The bound ends the loop when damaged data never gives the end code 3.
      for (int n = 0; n < 66; n++) {
        const uint32_t idc = lumo_read_ue(bs);
        if (idc == 3 || idc > 5) break;
        lumo_read_ue(bs);
      }
    }
  }
  // dec_ref_pic_marking() is present only in reference pictures.
  if (nal_ref_idc != 0) {
    if (s->idr == 0) {
      lumo_skip_bits(bs, 2);  // no_output_of_prior_pics_flag, long_term_reference_flag
    } else if (lumo_read_bit(bs)) {
      for (int n = 0; n < 66; n++) {
        const uint32_t op = lumo_read_ue(bs);
        if (op == 0 || op > 6) break;
        // Operations 1, 2, 4 and 6 have one operand, 3 has two, read here and two lines below, and
        // 5 has none.
        if (op == 1 || op == 3) lumo_read_ue(bs);
        if (op == 2) lumo_read_ue(bs);
        if (op == 3 || op == 6) lumo_read_ue(bs);
        if (op == 4) lumo_read_ue(bs);
      }
    }
  }
  s->cabac_init_idc = 0;
  if (pps->entropy_coding_mode_flag && !intra) s->cabac_init_idc = ue_max(bs, 2);
  s->slice_qp_delta = lumo_read_se(bs);
  // The inner clamp prevents overflow in the sum when the delta is damaged; the outer one gives a
  // usable QP: 26 + 30 = 56 becomes 51.
  s->slice_qp = std::clamp(pps->pic_init_qp + std::clamp(s->slice_qp_delta, -52, 52), 0, 51);
  if (type == 3 || type == 4) {
    if (type == 3) lumo_skip_bits(bs, 1);  // sp_for_switch_flag
    lumo_read_se(bs);                      // slice_qs_delta
  }
  s->deblock_mode = 0;
  s->alpha_offset = 0;
  s->beta_offset = 0;
  if (pps->deblocking_filter_control_present_flag) {
    s->deblock_mode = ue_max(bs, 255);
    // Mode 1 turns the filter off and has no offsets in the stream.
    if (s->deblock_mode != 1) {
      s->alpha_offset = 2 * se_clamp(bs, -6, 6);
      s->beta_offset = 2 * se_clamp(bs, -6, 6);
    }
  }
}

int decoder_get_size(const uint8_t* bytes, int len, int* width, int* height) {
  if (!bytes || len <= 3) return -1;
  // The bound keeps the byte after the start code, the NAL header, inside the buffer.
  for (int i = 0; i + 4 < len; i++) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 0 || bytes[i + 3] != 1) continue;
    // The low five bits hold the NAL type: 0x67 & 0x1f = 7.
    if ((bytes[i + 4] & 0x1f) != LUMO_NAL_SPS) continue;
    const int rest = len - (i + 5);
    if (rest < 1) return -1;
    lumo_bitstream bs;
    lumo_bs_init_read(&bs, bytes + i + 5, rest);
    lumo_sps sps;
    lumo_read_sps(&sps, &bs);
    *width = sps.mb_width * 16;
    *height = sps.mb_height * 16;
    // The size is in whole macroblocks without cropping, so a 1080-row picture reports 1088. On
    // -1, width and height are left untouched.
    return 1;
  }
  return -1;
}

}  // extern "C"
