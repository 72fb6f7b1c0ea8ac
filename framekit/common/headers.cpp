/*
 * Fills the encoder's parameter sets and slice header, then serialises them, with a fixed SEI
 * message, through the bitstream writer. The SPS and PPS must be initialised before a slice
 * header, which derives its picture order count and QP delta from them and keeps pointers to both.
 * The write functions emit fields in the order the H.264 syntax prescribes, so the fields written
 * and the conditions around them must match what a decoder will parse. They produce payload bits
 * only, without start code or NAL header.
 */
#include "common/headers.h"

#include <cstring>

namespace {

// Counts how far v can be shifted right and stay positive: 250 gives 7. Values below 2 give 0.
int floor_log2(int v) {
  int n = 0;
  while ((v >> (n + 1)) > 0) n++;
  return n;
}

// payloadType 5 (user_data_unregistered), payloadSize, a 16-byte UUID, the
// text, then rbsp_trailing_bits: 76 bytes in all.
constexpr char kSeiText[] = "framekit H.264 encoder: portable C kernels, baseline/main";
constexpr uint8_t kSeiUuid[16] = {0x6c, 0x75, 0x6d, 0x6f, 0x1f, 0x9a, 0x4e, 0x21,
                                  0xb3, 0x07, 0x5d, 0xc8, 0x2a, 0x90, 0x61, 0xe4};
// Fails the build if the text changes length without LUMO_SEI_BYTES following. The final 1 is the
// trailing-bits byte, a full byte because everything before it is byte-sized.
static_assert(2 + sizeof(kSeiUuid) + (sizeof(kSeiText) - 1) + 1 == LUMO_SEI_BYTES);

}  // namespace

extern "C" {

void lumo_sps_init(lumo_enc_sps* sps, int cabac, int keyint, int width, int height) {
  std::memset(sps, 0, sizeof(*sps));
  // 77 is Main and 66 is Baseline; Baseline has no CABAC, so the entropy coder decides the
  // profile.
  sps->profile_idc = cabac ? 77 : 66;
  sps->constraint_set0_flag = sps->profile_idc == 66;
  sps->constraint_set1_flag = 1;
  sps->constraint_set2_flag = 0;
  sps->level_idc = 51;
  sps->seq_parameter_set_id = 0;
  // Two bits above the floor give a frame_num range of more than twice keyint: 250 gives 7 + 2 = 9
  // bits, or 512 values. A keyint of 0 or less takes the minimum of 5.
  int frame_bits = keyint > 0 ? floor_log2(keyint) + 2 : 5;
  if (frame_bits < 5) frame_bits = 5;
  // log2_max_pic_order_cnt_lsb is one more and may not pass 16.
  if (frame_bits > 15) frame_bits = 15;
  sps->log2_max_frame_num = frame_bits;
  sps->pic_order_cnt_type = 0;
  // The order count advances by 2 per frame, so it needs one more bit to span as many frames as
  // frame_num.
  sps->log2_max_pic_order_cnt_lsb = frame_bits + 1;
  sps->num_ref_frames = 1;
  sps->gaps_in_frame_num_value_allowed_flag = 0;
  const int width16 = (width + 15) & ~15;
  const int height16 = (height + 15) & ~15;
  sps->mb_width = width16 / 16;
  sps->mb_height = height16 / 16;
  sps->frame_mbs_only_flag = 1;
  sps->direct_8x8_inference_flag = 1;
  sps->frame_cropping_flag = width16 != width || height16 != height;
  if (sps->frame_cropping_flag) {
    // Cropping is in units of two luma samples for 4:2:0 frames. A height of 1080 is coded as
    // 1088, so crop_bottom is 4.
    sps->crop_right = (width16 - width) / 2;
    sps->crop_bottom = (height16 - height) / 2;
  }
  sps->vui_parameters_present_flag = 0;
}

void lumo_pps_init(lumo_enc_pps* pps, int cabac, int rc_on, int qp) {
  std::memset(pps, 0, sizeof(*pps));
  pps->entropy_coding_mode_flag = cabac ? 1 : 0;
  // Only rc_on == 1 selects the neutral 26. Otherwise the PPS carries qp itself, and slices coded
  // at that QP need a delta of 0.
  pps->pic_init_qp = rc_on == 1 ? 26 : qp;
  pps->pic_init_qs = 26;
  pps->deblocking_filter_control_present_flag = 1;
}

// Extra filter strength that grows with QP, added to the base offset in lumo_slice_header_init.
// The beta steps lie elsewhere: QP 38 gives 4 here but 3 for beta.
int lumo_deblock_alpha_bias(int qp) {
  if (qp <= 27) return 0;
  if (qp <= 30) return 1;
  if (qp <= 33) return 2;
  if (qp <= 36) return 3;
  if (qp <= 39) return 4;
  if (qp <= 43) return 5;
  return 6;
}

int lumo_deblock_beta_bias(int qp) {
  if (qp <= 27) return 0;
  if (qp <= 31) return 1;
  if (qp <= 35) return 2;
  if (qp <= 39) return 3;
  if (qp <= 43) return 4;
  if (qp <= 47) return 5;
  return 6;
}

void lumo_slice_header_init(lumo_slice_header* sh, const lumo_enc_sps* sps,
                            const lumo_enc_pps* pps, int slice_type, int frame_index,
                            int idr_pic_id, int qp) {
  std::memset(sh, 0, sizeof(*sh));
  // Only the pointers are kept, so both sets must outlive the header: lumo_slice_header_write
  // reads field widths and flags through them.
  sh->sps = sps;
  sh->pps = pps;
  sh->slice_type = slice_type;
  sh->first_mb = 0;
  sh->end_mb = sps->mb_width * sps->mb_height;
  sh->pic_parameter_set_id = 0;
  sh->frame_num = frame_index;
  if (slice_type == LUMO_SLICE_I) {
    sh->idr_pic_id = idr_pic_id;
    sh->ref_flag = 3;
  } else {
    sh->ref_flag = 2;
  }
  // Wraps to the width the SPS declares. With 6 bits, frame 40 gives 80 & 63 = 16.
  sh->pic_order_cnt_lsb =
      (frame_index * 2) & static_cast<int>((1u << sps->log2_max_pic_order_cnt_lsb) - 1u);
  sh->cabac_init_idc = 0;
  sh->qp = qp;
  sh->slice_qp_delta = qp - pps->pic_init_qp;
  const int a = 0, b = 0;  // this encoder's base offsets
  const int widest = a > b ? a : b;
  // With both bases at 0, filtering starts at QP 21; up to 20 it is off and the offsets stay at
  // their bases.
  if (qp + 2 * widest > 20) {
    sh->deblock = 1;
    sh->alpha_offset_div2 = a + lumo_deblock_alpha_bias(qp);
    sh->beta_offset_div2 = b + lumo_deblock_beta_bias(qp);
  } else {
    sh->deblock = 0;
    sh->alpha_offset_div2 = a;
    sh->beta_offset_div2 = b;
  }
}

void lumo_write_sps(lumo_bitstream* bs, const lumo_enc_sps* sps) {
  lumo_write_bits(bs, static_cast<uint32_t>(sps->profile_idc), 8);
  lumo_write_bit(bs, sps->constraint_set0_flag);
  lumo_write_bit(bs, sps->constraint_set1_flag);
  lumo_write_bit(bs, sps->constraint_set2_flag);
  lumo_write_bits(bs, 0, 5);
  lumo_write_bits(bs, static_cast<uint32_t>(sps->level_idc), 8);
  lumo_write_ue(bs, static_cast<uint32_t>(sps->seq_parameter_set_id));
  // The syntax carries this width minus 4, so it must be at least 4; lumo_sps_init never goes
  // below 5.
  lumo_write_ue(bs, static_cast<uint32_t>(sps->log2_max_frame_num - 4));
  lumo_write_ue(bs, static_cast<uint32_t>(sps->pic_order_cnt_type));
  lumo_write_ue(bs, static_cast<uint32_t>(sps->log2_max_pic_order_cnt_lsb - 4));
  lumo_write_ue(bs, static_cast<uint32_t>(sps->num_ref_frames));
  lumo_write_bit(bs, sps->gaps_in_frame_num_value_allowed_flag);
  lumo_write_ue(bs, static_cast<uint32_t>(sps->mb_width - 1));
  lumo_write_ue(bs, static_cast<uint32_t>(sps->mb_height - 1));
  lumo_write_bit(bs, sps->frame_mbs_only_flag);
  lumo_write_bit(bs, sps->direct_8x8_inference_flag);
  lumo_write_bit(bs, sps->frame_cropping_flag);
  if (sps->frame_cropping_flag) {
    lumo_write_ue(bs, static_cast<uint32_t>(sps->crop_left));
    lumo_write_ue(bs, static_cast<uint32_t>(sps->crop_right));
    lumo_write_ue(bs, static_cast<uint32_t>(sps->crop_top));
    lumo_write_ue(bs, static_cast<uint32_t>(sps->crop_bottom));
  }
  lumo_write_bit(bs, sps->vui_parameters_present_flag);
  lumo_write_trailing_bits(bs);
}

void lumo_write_pps(lumo_bitstream* bs, const lumo_enc_pps* pps) {
  lumo_write_ue(bs, static_cast<uint32_t>(pps->pic_parameter_set_id));
  lumo_write_ue(bs, static_cast<uint32_t>(pps->seq_parameter_set_id));
  lumo_write_bit(bs, pps->entropy_coding_mode_flag);
  lumo_write_bit(bs, pps->pic_order_present_flag);
  lumo_write_ue(bs, static_cast<uint32_t>(pps->num_slice_groups_minus1));
  lumo_write_ue(bs, static_cast<uint32_t>(pps->num_ref_idx_l0_active_minus1));
  lumo_write_ue(bs, static_cast<uint32_t>(pps->num_ref_idx_l1_active_minus1));
  lumo_write_bit(bs, pps->weighted_pred_flag);
  lumo_write_bits(bs, static_cast<uint32_t>(pps->weighted_bipred_idc), 2);
  // Both QPs are sent relative to 26, so the default costs a single bit.
  lumo_write_se(bs, pps->pic_init_qp - 26);
  lumo_write_se(bs, pps->pic_init_qs - 26);
  lumo_write_se(bs, pps->chroma_qp_index_offset);
  lumo_write_bit(bs, pps->deblocking_filter_control_present_flag);
  lumo_write_bit(bs, pps->constrained_intra_pred_flag);
  lumo_write_bit(bs, pps->redundant_pic_cnt_present_flag);
  lumo_write_trailing_bits(bs);
}

void lumo_slice_header_write(const lumo_slice_header* sh, lumo_bitstream* bs) {
  const lumo_enc_sps* sps = sh->sps;
  const bool intra = sh->slice_type == LUMO_SLICE_I;
  lumo_write_ue(bs, static_cast<uint32_t>(sh->first_mb));
  // Adding 5 selects the slice_type codes which declare that all slices of the picture share this
  // type.
  lumo_write_ue(bs, static_cast<uint32_t>(sh->slice_type + 5));
  lumo_write_ue(bs, static_cast<uint32_t>(sh->pic_parameter_set_id));
  // frame_num is stored unreduced; lumo_write_bits keeps the low bits, which does the wrap. With 5
  // bits, frame 33 is written as 1.
  lumo_write_bits(bs, static_cast<uint32_t>(sh->frame_num), sps->log2_max_frame_num);
  if (intra) lumo_write_ue(bs, static_cast<uint32_t>(sh->idr_pic_id));
  lumo_write_bits(bs, static_cast<uint32_t>(sh->pic_order_cnt_lsb),
                  sps->log2_max_pic_order_cnt_lsb);
  if (!intra) {
    lumo_write_bit(bs, 1);  // num_ref_idx_active_override_flag
    lumo_write_ue(bs, 0);   // one active reference
    lumo_write_bit(bs, 0);  // ref_pic_list_reordering_flag_l0
  }
  if (sh->ref_flag) {
    if (intra) {
      lumo_write_bit(bs, 0);  // no_output_of_prior_pics_flag
      lumo_write_bit(bs, 0);  // long_term_reference_flag
    } else {
      lumo_write_bit(bs, 0);  // adaptive_ref_pic_marking_mode_flag
    }
  }
  if (sh->pps->entropy_coding_mode_flag && !intra)
    lumo_write_ue(bs, static_cast<uint32_t>(sh->cabac_init_idc));
  lumo_write_se(bs, sh->slice_qp_delta);
  if (sh->pps->deblocking_filter_control_present_flag) {
    // The syntax element disables the filter, hence the inversion: 0 means on. The two offsets may
    // follow only in that case, or the decoder would misread the bits after them.
    lumo_write_ue(bs, sh->deblock ? 0u : 1u);
    if (sh->deblock) {
      lumo_write_se(bs, sh->alpha_offset_div2);
      lumo_write_se(bs, sh->beta_offset_div2);
    }
  }
}

void lumo_write_sei(lumo_bitstream* bs) {
  const int text_len = static_cast<int>(sizeof(kSeiText) - 1);
  lumo_write_bits(bs, 5, 8);
  // The size, 16 + 57 = 73, fits one byte. From 255 up, the SEI syntax needs extra 0xff bytes, so
  // a much longer text would need more than this single write.
  lumo_write_bits(bs, static_cast<uint32_t>(sizeof(kSeiUuid) + text_len), 8);
  for (uint8_t b : kSeiUuid) lumo_write_bits(bs, b, 8);
  for (int i = 0; i < text_len; i++)
    lumo_write_bits(bs, static_cast<uint8_t>(kSeiText[i]), 8);
  lumo_write_trailing_bits(bs);
}

}  // extern "C"
