// CAVLC macroblock layer writer (H.264 7.3.5 and 9.2, writing direction).
#include <bit>
#include <cstdlib>
#include <cstring>

#include "common/cavlc_tables.h"
#include "common/mb_predict.h"
#include "encoder/cavlc_tables.h"
#include "encoder/enc_internal.h"
#include "encoder/me_search.h"
#include "kernels/kernels.h"

namespace framekit::enc {

namespace {

// The codes of one residual block gathered in a local word and handed to
// the stream 32 bits at a time: a block is a few dozen short codes.
class BlockBits {
 public:
  explicit BlockBits(lumo_bitstream* bs) : bs_(bs) {}
  BlockBits(const BlockBits&) = delete;
  BlockBits& operator=(const BlockBits&) = delete;
  ~BlockBits() {
    if (n_ > 0) lumo_write_bits(bs_, static_cast<uint32_t>(acc_), n_);
  }
  // len 0..32; only the low len bits of v are written.
  void put(uint32_t v, int len) {
    const uint64_t mask = (uint64_t{1} << len) - 1;
    acc_ = (acc_ << len) | (v & mask);
    n_ += len;
    if (n_ >= 32) {
      n_ -= 32;
      lumo_write_bits(bs_, static_cast<uint32_t>(acc_ >> n_), 32);
      acc_ &= (uint64_t{1} << n_) - 1;
    }
  }
  void put(lumo_vlc v) { put(v.code, v.len); }
  void put(const uint8_t v[2]) { put(v[0], v[1]); }

 private:
  lumo_bitstream* bs_;
  uint64_t acc_ = 0;
  int n_ = 0;
};

// level_prefix and level_suffix of one level (9.2.2.1), as one or two codes.
void write_level(BlockBits& bits, int level_code, int suffix_len) {
  if (suffix_len == 0) {
    if (level_code < 14) {
      bits.put(1, level_code + 1);
    } else if (level_code < 30) {
      bits.put(16 | static_cast<uint32_t>(level_code - 14), 19);
    } else {
      bits.put(1, 16);
      bits.put(static_cast<uint32_t>(level_code - 30), 12);
    }
    return;
  }
  if (level_code < (15 << suffix_len)) {
    bits.put((1u << suffix_len) | static_cast<uint32_t>(level_code & ((1 << suffix_len) - 1)),
             (level_code >> suffix_len) + 1 + suffix_len);
  } else {
    bits.put(1, 16);
    bits.put(static_cast<uint32_t>(level_code - (15 << suffix_len)), 12);
  }
}

int luma_nc(const Ctx* c, const Slice* s, int blk) {
  const MbState& m = s->mb;
  const int bw = 4 * c->mb_width;
  const uint8_t* nz = c->nz + luma_block(c, m, blk);
  const int a = (blk_x(blk) > 0 || m.left) ? nz[-1] : framekit::kNzAbsent;
  const int b = (blk_y(blk) > 0 || m.top) ? nz[-bw] : framekit::kNzAbsent;
  return framekit::nc_from_counts(a, b);
}

int chroma_nc(const Ctx* c, const Slice* s, int p, int b) {
  const MbState& m = s->mb;
  const int bx = b & 1, by = b >> 1;
  const uint8_t* nz = c->nzc + chroma_block(c, m, 16 + 4 * p + b);
  const int a = bx > 0 ? nz[-1] : (m.left ? nz[-kChromaLeftMbStep] : framekit::kNzAbsent);
  const int t = (by > 0 || m.top) ? nz[-4 * c->mb_width] : framekit::kNzAbsent;
  return framekit::nc_from_counts(a, t);
}

void set_luma_nz(Ctx* c, const Slice* s, int blk, int n) {
  c->nz[luma_block(c, s->mb, blk)] = static_cast<uint8_t>(n);
}

void set_chroma_nz(Ctx* c, const Slice* s, int p, int b, int n) {
  c->nzc[chroma_block(c, s->mb, 16 + 4 * p + b)] = static_cast<uint8_t>(n);
}

void lumo_write_chroma_residual(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  lumo_bitstream* bs = &s->bs;
  if (m.cbp_chroma == 0) return;
  for (int p = 0; p < 2; p++) lumo_write_residual_cavlc(bs, m.cdc[p], 4, -1);
  if (m.cbp_chroma != 2) return;
  for (int p = 0; p < 2; p++)
    for (int b = 0; b < 4; b++) {
      const int n = lumo_write_residual_cavlc(bs, m.cac[4 * p + b], 15, chroma_nc(c, s, p, b));
      set_chroma_nz(c, s, p, b, n);
    }
}

// The 4x4 blocks of the coded 8x8 quadrants (the others count 0).
void lumo_write_luma_residual(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  lumo_bitstream* bs = &s->bs;
  for (int b = 0; b < 16; b++) {
    const int n = (m.cbp_luma >> (b / 4)) & 1 ? lumo_write_residual_cavlc(bs, m.luma[b], 16, luma_nc(c, s, b)) : 0;
    set_luma_nz(c, s, b, n);
  }
}

}  // namespace

int lumo_write_residual_cavlc(lumo_bitstream* bs, const int16_t* coef, int max_coeff, int nc) {
  int level[16], run[16];
  int last;
  const int total = lumo_run_level(coef, level, run, &last, max_coeff);
  int t1 = 0;
  while (t1 < total && t1 < 3 && std::abs(level[t1]) == 1) t1++;
  const int tab = nc < 0 ? 4 : (nc < 2 ? 0 : (nc < 4 ? 1 : (nc < 8 ? 2 : 3)));
  BlockBits bits(bs);
  bits.put(lumo_enc_coeff_token_tab[tab][t1][total]);
  if (total == 0) return 0;
  uint32_t signs = 0;
  for (int i = 0; i < t1; i++) signs = (signs << 1) | (level[i] < 0 ? 1u : 0u);
  bits.put(signs, t1);
  int suffix_len = (total > 10 && t1 < 3) ? 1 : 0;
  for (int i = t1; i < total; i++) {
    const int lv = level[i];
    int code = lv > 0 ? 2 * lv - 2 : -2 * lv - 1;
    if (i == t1 && t1 < 3) code -= 2;
    write_level(bits, code, suffix_len);
    if (suffix_len == 0) suffix_len = 1;
    if (std::abs(lv) > (3 << (suffix_len - 1)) && suffix_len < 6) suffix_len++;
  }
  int zeros = last + 1 - total;
  if (total < max_coeff) {
    if (max_coeff == 4)
      bits.put(lumo_total_zeros_dc_tab[total - 1][zeros]);
    else
      bits.put(lumo_total_zeros_tab[total - 1][zeros]);
  }
  for (int i = 0; i < total - 1 && zeros > 0; i++) {
    bits.put(lumo_run_before_tab[(zeros > 7 ? 7 : zeros) - 1][run[i]]);
    zeros -= run[i];
  }
  return total;
}

void lumo_write_finish_skip(Slice* s) {
  if (s->sh.slice_type != LUMO_SLICE_I && s->skip_run > 0) {
    lumo_write_ue(&s->bs, static_cast<uint32_t>(s->skip_run));
    s->skip_run = 0;
  }
}

void lumo_write_mb(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  lumo_bitstream* bs = &s->bs;
  const bool pslice = s->sh.slice_type != LUMO_SLICE_I;
  if (m.type == LUMO_MB_PSKIP) {
    s->skip_run++;
    return;  // counts were cleared at set-up
  }
  if (pslice) {
    lumo_write_ue(bs, static_cast<uint32_t>(s->skip_run));
    s->skip_run = 0;
  }
  int dqp = m.qp - s->running_qp;
  if (dqp < -26) dqp += 52;
  if (dqp > 25) dqp -= 52;
  if (m.type == LUMO_MB_I16x16) {
    const int mb_type = 1 + (m.i16_slot & 3) + 4 * m.cbp_chroma + (m.cbp_luma == 15 ? 12 : 0);
    lumo_write_ue(bs, static_cast<uint32_t>(mb_type + (pslice ? 5 : 0)));
    lumo_write_ue(bs, static_cast<uint32_t>(m.chroma_slot & 3));
    lumo_write_se(bs, dqp);
    lumo_write_residual_cavlc(bs, m.luma_dc, 16, luma_nc(c, s, 0));
    for (int b = 0; b < 16; b++) {
      const int n = m.cbp_luma == 15 ? lumo_write_residual_cavlc(bs, m.luma[b], 15, luma_nc(c, s, b)) : 0;
      set_luma_nz(c, s, b, n);
    }
    lumo_write_chroma_residual(c, s);
    return;
  }
  if (m.type == LUMO_MB_I4x4) {
    lumo_write_ue(bs, pslice ? 5u : 0u);
    for (int b = 0; b < 16; b++) {
      const int p = pred_mode4(c, m, b);
      const int mode = m.i4_slot[b] > 8 ? 2 : m.i4_slot[b];
      if (mode == p) {
        lumo_write_bit(bs, 1);
      } else {
        lumo_write_bit(bs, 0);
        lumo_write_bits(bs, static_cast<uint32_t>(mode < p ? mode : mode - 1), 3);
      }
    }
    lumo_write_ue(bs, static_cast<uint32_t>(m.chroma_slot & 3));
    lumo_write_ue(bs, lumo_i4x4_cbp_tab[m.cbp_luma | (m.cbp_chroma << 4)]);
  } else if (m.type != LUMO_MB_P16x16) {
    // P16x8 (1), P8x16 (2), P_8x8ref0 (4) with its four sub types; one
    // reference, so no ref_idx. Then each partition's vector difference.
    lumo_write_ue(bs, m.type == LUMO_MB_P16x8 ? 1u : (m.type == LUMO_MB_P8x16 ? 2u : 4u));
    if (m.type == LUMO_MB_P8x8)
      for (int k = 0; k < 4; k++) lumo_write_ue(bs, static_cast<uint32_t>(m.sub_type[k] - XX_SIZE_8x8));
    Part parts[16];
    const int n = mb_parts(m, parts);
    for (int i = 0; i < n; i++) {
      const int at = 4 * parts[i].by + parts[i].bx;
      lumo_write_se(bs, m.blk_mv[at].x - m.blk_pmv[at].x);
      lumo_write_se(bs, m.blk_mv[at].y - m.blk_pmv[at].y);
    }
    lumo_write_ue(bs, lumo_inter_cbp_tab[m.cbp_luma | (m.cbp_chroma << 4)]);
  } else {
    // P16x16 with one reference: no ref_idx.
    lumo_write_ue(bs, 0);
    lumo_write_se(bs, m.mv.x - m.pmv.x);
    lumo_write_se(bs, m.mv.y - m.pmv.y);
    lumo_write_ue(bs, lumo_inter_cbp_tab[m.cbp_luma | (m.cbp_chroma << 4)]);
  }
  if (m.cbp_luma == 0 && m.cbp_chroma == 0) return;
  lumo_write_se(bs, dqp);
  lumo_write_luma_residual(c, s);
  lumo_write_chroma_residual(c, s);
}

}  // namespace framekit::enc

namespace {

// Bit i set for each non-zero coef[i], i < n <= 64. Four coefficients at a
// time where the byte order allows: a lane's top bit is set when the lane is
// non-zero, and one multiply gathers the four top bits.
uint64_t nonzero_mask(const int16_t* coef, int n) {
  uint64_t mask = 0;
  int i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kLow = 0x7FFF7FFF7FFF7FFFull, kHigh = 0x8000800080008000ull;
    // Top bits 15, 31, 47, 63 shifted to 0, 16, 32, 48, then moved to 48..51.
    constexpr uint64_t kGather = (uint64_t{1} << 48) | (uint64_t{1} << 33) | (uint64_t{1} << 18) |
                                 (uint64_t{1} << 3);
    for (; i + 4 <= n; i += 4) {
      uint64_t w;
      std::memcpy(&w, coef + i, sizeof w);
      const uint64_t top = (w | ((w & kLow) + kLow)) & kHigh;
      mask |= (((top >> 15) * kGather) >> 48) << i;
    }
  }
  for (; i < n; i++) mask |= static_cast<uint64_t>(coef[i] != 0) << i;
  return mask;
}

}  // namespace

extern "C" {

// The n scan-ordered coefficients as their non-zero levels and the run of
// zeros below each, highest frequency first; *last is the scan position of
// the last non-zero one (-1 for none). Returns the number of levels.
int lumo_run_level(const int16_t* coef, int* level, int* run, int* last, int n) {
  // Only the levels are visited, highest position first.
  uint64_t mask = nonzero_mask(coef, n);
  *last = -1;
  if (mask == 0) return 0;
  int total = 0, above = 63 - std::countl_zero(mask);
  *last = above;
  level[total++] = coef[above];
  mask &= ~(uint64_t{1} << above);
  while (mask) {
    const int i = 63 - std::countl_zero(mask);
    run[total - 1] = above - i - 1;
    level[total++] = coef[i];
    mask &= ~(uint64_t{1} << i);
    above = i;
  }
  run[total - 1] = above;  // the zeros below the lowest level
  return total;
}

// lumo_run_level, adding the decimation score of the block to *score: the
// run weight of each level, 9 more per unit of magnitude above 1.
int lumo_run_level_score(const int16_t* coef, int* level, int* run, int* last, int* score,
                         int n) {
  const int total = lumo_run_level(coef, level, run, last, n);
  int sum = 0;
  for (int i = 0; i < total; i++)
    sum += framekit::enc::decimate_run_weight(run[i]) + 9 * (std::abs(level[i]) - 1);
  *score += sum;
  return total;
}

}  // extern "C"
