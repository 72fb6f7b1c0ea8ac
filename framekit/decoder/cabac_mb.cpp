// CABAC macroblock layer. Context indexes are those of H.264 Tables 9-34 and
// 9-39, their increments those of 9.3.3.1.1 and 9.3.3.1.3. Neighbour data
// come from the decoder's picture-wide arrays (types, coded block patterns,
// chroma modes, non-zero counts, motion-vector differences) and, for the DC
// blocks, from the slice's line buffer. Every count read from the stream is
// bounded, so damaged data gives a damaged picture and nothing worse.
#include "decoder/cabac_mb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decoder/bitreader.h"
#include "decoder/decoder.h"

namespace {

// Scan positions in the transposed block layout of the macroblock record.
constexpr uint8_t kZigzag[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
constexpr uint8_t kChromaDcScan[4] = {0, 2, 1, 3};

// Context bases by ctxBlockCat (Table 9-34 offsets plus Table 9-40).
constexpr int kCbfBase[5] = {85, 89, 93, 97, 101};
constexpr int kSigBase[5] = {105, 120, 134, 149, 152};
constexpr int kLastBase[5] = {166, 181, 195, 210, 213};
constexpr int kAbsBase[5] = {227, 237, 247, 257, 266};

enum { kCatLumaDc = 0, kCatLumaAc = 1, kCatLuma = 2, kCatChromaDc = 3, kCatChromaAc = 4 };

inline bool is_islice(const lumo_slice* s) { return s->slice_type == 2 || s->slice_type == 4; }

lumo_cabac_mb_state& state(lumo_slice* s) { return s->cabac; }

inline int column(const lumo_slice* s) { return std::min(s->mb_x, LUMO_CABAC_MAX_MB_W - 1); }

int16_t clamp16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// The neighbouring macroblock left (dx -1) or above (dy -1), -1 when it is
// not available, with its type.
struct NbMb {
  int index;
  int type;
};

NbMb nb_mb(const lumo_slice* s, int dx, int dy) {
  const int m = lumo_nb_mb(s, dx, dy);
  return {m, m >= 0 ? s->ctx->mb_type[m] : -1};
}

// --- coded_block_flag increments (9.3.3.1.1.9) ---------------------------------
// Non-zero counts stand for the neighbours' coded_block_flag: a block that was
// not coded (skipped macroblock, quadrant or chroma AC left out by the coded
// block pattern) has count 0, and an I_PCM macroblock's blocks count 16.

int cbf_luma_inc(const lumo_slice* s, int b, bool intra) {
  const lumo_dec_context* c = s->ctx;
  const int x = lumo_blk_x[b], y = lumo_blk_y[b];
  const int ia = lumo_nb_block(s, x - 1, y), ib = lumo_nb_block(s, x, y - 1);
  const int a = ia < 0 ? intra : c->nz[ia] != 0;
  const int bb = ib < 0 ? intra : c->nz[ib] != 0;
  return a + 2 * bb;
}

int cbf_chroma_ac_inc(const lumo_slice* s, int plane, int i, bool intra) {
  const lumo_dec_context* c = s->ctx;
  const int x = i & 1, y = i >> 1;
  const uint8_t* nz = c->nz_chroma + lumo_chroma_block(c, s, 16 + 4 * plane + i);
  int a, b;
  if (x > 0)
    a = nz[-1] != 0;
  else
    a = lumo_nb_mb(s, -1, 0) < 0 ? intra : nz[-LUMO_CHROMA_LEFT_MB_STEP] != 0;
  if (y > 0)
    b = nz[-c->b_stride] != 0;
  else
    b = lumo_nb_mb(s, 0, -1) < 0 ? intra : nz[-c->b_stride] != 0;
  return a + 2 * b;
}

// DC blocks: bit 0 Intra16x16 DC (only an Intra16x16 neighbour has one),
// bits 1 and 2 chroma DC.
int cbf_dc_term(const lumo_slice* s, const NbMb& n, int bit, bool intra, int x) {
  if (n.index < 0) return intra;
  if (n.type == LUMO_MB_IPCM) return 1;
  if (bit == 0 && n.type != LUMO_MB_I16x16) return 0;
  return (s->cabac.dc_coded[x] >> bit) & 1;
}

int cbf_dc_inc(const lumo_slice* s, int bit, bool intra) {
  const int x = column(s);
  const int a = cbf_dc_term(s, nb_mb(s, -1, 0), bit, intra, std::max(x - 1, 0));
  const int b = cbf_dc_term(s, nb_mb(s, 0, -1), bit, intra, x);
  return a + 2 * b;
}

// --- syntax elements ------------------------------------------------------------------

void read_qp_delta(lumo_slice* s, lumo_cabac* e) {
  const int delta = lumo_read_qp_delta_cabac(e, s->cabac.last_dqp);
  s->cabac.last_dqp = delta != 0;
  if (delta == 0) return;
  s->qp = (s->qp + delta + 52) % 52;
  lumo_set_chroma_qp(s);
}

// |mvd| stored for the neighbours of later partitions; only the thresholds
// 3 and 32 of their sum matter.
inline int16_t stored_abs(int v) { return static_cast<int16_t>(std::min(std::abs(v), 32767)); }

// One partition of w4 x h4 blocks at (x4, y4): mvd x then y against the
// prediction, the vector and the |mvd| written into its blocks.
void read_partition(lumo_slice* s, lumo_cabac* e, int x4, int y4, int w4, int h4, int shape) {
  lumo_dec_context* c = s->ctx;
  int sum[2] = {0, 0};
  const int ia = lumo_nb_block(s, x4 - 1, y4), ib = lumo_nb_block(s, x4, y4 - 1);
  for (int k = 0; k < 2; k++) {
    if (ia >= 0) sum[k] += c->mvd[2 * ia + k];
    if (ib >= 0) sum[k] += c->mvd[2 * ib + k];
  }
  const int dx = lumo_read_mvd_cabac(e, sum[0], 40);
  const int dy = lumo_read_mvd_cabac(e, sum[1], 47);
  int16_t pmv[2];
  lumo_predict_pmv(s, x4, y4, w4, shape, pmv);
  const int16_t mv[2] = {clamp16(pmv[0] + dx), clamp16(pmv[1] + dy)};
  lumo_set_mv(s, x4, y4, w4, h4, mv);
  const int16_t ad[2] = {stored_abs(dx), stored_abs(dy)};
  for (int y = 0; y < h4; y++) {
    int16_t* row = c->mvd + 2 * ((4 * s->mb_y + y4 + y) * c->b_stride + 4 * s->mb_x + x4);
    for (int x = 0; x < w4; x++) {
      row[2 * x] = ad[0];
      row[2 * x + 1] = ad[1];
    }
  }
}

void clear_mvd(lumo_slice* s) {
  lumo_dec_context* c = s->ctx;
  int16_t* mvd = c->mvd + 2 * (4 * s->mb_y * c->b_stride + 4 * s->mb_x);
  for (int y = 0; y < 4; y++) std::memset(mvd + 2 * y * c->b_stride, 0, 8 * sizeof(int16_t));
}

// I_PCM: the samples follow the arithmetic code at the next byte, and the
// decoder starts again after them (9.3.1.2).
void read_pcm(lumo_slice* s, lumo_cabac* e) {
  const uint8_t* p = lumo_cabac_decode_byte_pos(e);
  for (int i = 0; i < 384; i++) s->mb.pcm[i] = p < e->end ? *p++ : 0;
  for (int b = 0; b < 24; b++) lumo_predict_set_nz_count(s, b, 16);
  lumo_cabac_decode_init_bytes(e, p, e->end);
}

// Stores the DC flags for the neighbours to come and reads end_of_slice_flag.
void finish_mb(lumo_slice* s, lumo_cabac* e) {
  s->cabac.dc_coded[column(s)] = s->cabac.cur_dc_coded;
  s->end = lumo_cabac_decode_terminal(e);
}

}  // namespace

extern "C" {

void lumo_cabac_decode_init(lumo_cabac* c, const lumo_bitstream* bs) {
  const uint8_t* end = bs->start + std::max(bs->size, 0);
  const int32_t bits = std::max(lumo_bs_bits_read(bs), 0);
  const uint8_t* p = bits / 8 < std::max(bs->size, 0) ? bs->start + bits / 8 : end;
  lumo_cabac_decode_init_bytes(c, p, end);
}

int lumo_cabac_read_eg(lumo_cabac* c, int k) {
  int v = 0;
  // A valid suffix is far shorter; a damaged run of ones stops at 24 bits.
  while (k < 24 && lumo_cabac_decode_bypass(c)) {
    v += 1 << k;
    k++;
  }
  while (k-- > 0) v += lumo_cabac_decode_bypass(c) << k;
  return v;
}

int lumo_read_mvd_cabac(lumo_cabac* c, int sum, int base) {
  const int inc = sum < 3 ? 0 : (sum > 32 ? 2 : 1);
  if (!lumo_cabac_decode_decision(c, base + inc)) return 0;
  // Truncated unary prefix, cMax 9 (uCoff), then UEG3.
  static constexpr int kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
  int mag = 1;
  while (mag < 9 && lumo_cabac_decode_decision(c, base + kInc[mag])) mag++;
  if (mag >= 9) mag = 9 + lumo_cabac_read_eg(c, 3);
  return lumo_cabac_decode_bypass(c) ? -mag : mag;
}

int lumo_read_qp_delta_cabac(lumo_cabac* c, int ctx_inc) {
  if (!lumo_cabac_decode_decision(c, 60 + (ctx_inc ? 1 : 0))) return 0;
  // Unary code of the mapped value 2|d| - 1 or 2|d|; 52 is the largest a
  // valid stream holds, so an unending run of ones stops after 53.
  int k = 1;
  if (lumo_cabac_decode_decision(c, 62)) {
    k = 2;
    while (k < 53 && lumo_cabac_decode_decision(c, 63)) k++;
  }
  const int d = (k & 1) ? (k + 1) / 2 : -(k / 2);
  return std::clamp(d, -26, 25);
}

int lumo_read_residual_block_cabac(lumo_cabac* c, int16_t* coef, int cat, int cbf_inc,
                                   int max_coeff, const uint8_t* scan) {
  if (!lumo_cabac_decode_decision(c, kCbfBase[cat] + cbf_inc)) return 0;
  // Significance map (7.3.5.3.3, 9.3.3.1.3): the positions of the coefficients
  // in scan order.
  int pos[16];
  int n = 0;
  const int sig = kSigBase[cat], last = kLastBase[cat];
  int i = 0;
  for (; i < max_coeff - 1; i++) {
    if (lumo_cabac_decode_decision(c, sig + i)) {
      pos[n++] = i;
      if (lumo_cabac_decode_decision(c, last + i)) break;
    }
  }
  if (i == max_coeff - 1) pos[n++] = i;
  // Levels from the last coefficient back (9.3.3.1.3).
  const int abs_base = kAbsBase[cat];
  int gt1 = 0, eq1 = 0;
  for (int k = n - 1; k >= 0; k--) {
    int level;
    if (!lumo_cabac_decode_decision(c, abs_base + (gt1 ? 0 : std::min(4, 1 + eq1)))) {
      level = 1;
      eq1++;
    } else {
      const int ctx = abs_base + 5 + std::min(4, gt1);
      int prefix = 1;
      while (prefix < 14 && lumo_cabac_decode_decision(c, ctx)) prefix++;
      level = prefix < 14 ? prefix + 1 : 15 + lumo_cabac_read_eg(c, 0);
      gt1++;
    }
    coef[scan[pos[k]]] = clamp16(lumo_cabac_decode_bypass(c) ? -level : level);
  }
  return n;
}

// mb_type of an intra macroblock (Table 9-36) after its prefix: ctx holds the
// first bin's context, then the luma, two chroma and two prediction-mode
// contexts. Returns the I-slice mb_type 0-25 (25 I_PCM).
int lumo_read_mb_type_intra_cabac(lumo_cabac* e, int first, int luma, int chroma0, int chroma1,
                                  int mode0, int mode1) {
  if (!lumo_cabac_decode_decision(e, first)) return 0;
  if (lumo_cabac_decode_terminal(e)) return 25;
  int t = 1 + 12 * lumo_cabac_decode_decision(e, luma);
  if (lumo_cabac_decode_decision(e, chroma0)) t += 4 + 4 * lumo_cabac_decode_decision(e, chroma1);
  t += 2 * lumo_cabac_decode_decision(e, mode0);
  t += lumo_cabac_decode_decision(e, mode1);
  return t;
}

int lumo_read_chroma_mode_cabac(lumo_slice* s, lumo_cabac* e) {
  const lumo_dec_context* c = s->ctx;
  const int ma = lumo_nb_mb(s, -1, 0), mb = lumo_nb_mb(s, 0, -1);
  // Inter and I_PCM neighbours store mode 0.
  const int inc = (ma >= 0 && c->mb_chroma_mode[ma] != 0) + (mb >= 0 && c->mb_chroma_mode[mb] != 0);
  if (!lumo_cabac_decode_decision(e, 64 + inc)) return 0;
  if (!lumo_cabac_decode_decision(e, 67)) return 1;
  return 2 + lumo_cabac_decode_decision(e, 67);
}

// coded_block_pattern (9.3.2.6, 9.3.3.1.1.4), luma part: four bins.
int lumo_read_cbp_luma_cabac(lumo_slice* s, lumo_cabac* e) {
  const lumo_dec_context* c = s->ctx;
  const NbMb a = nb_mb(s, -1, 0), b = nb_mb(s, 0, -1);
  // condTermFlagN of the luma bins: the neighbouring 8x8 exists, is not in
  // an I_PCM macroblock and has no residual.
  auto luma_term = [&](const NbMb& n, int q) {
    if (n.index < 0 || n.type == LUMO_MB_IPCM) return 0;
    return ((c->mb_cbp[n.index] >> q) & 1) ? 0 : 1;
  };
  int cbp = 0;
  for (int q = 0; q < 4; q++) {
    const int qa = q & 1 ? ((cbp >> (q - 1)) & 1) == 0 : luma_term(a, q + 1);
    const int qb = q & 2 ? ((cbp >> (q - 2)) & 1) == 0 : luma_term(b, q + 2);
    cbp |= lumo_cabac_decode_decision(e, 73 + qa + 2 * qb) << q;
  }
  return cbp;
}

// The chroma part (0-2); it reads the neighbours' real chroma pattern.
int lumo_read_cbp_chroma_cabac(lumo_slice* s, lumo_cabac* e) {
  const lumo_dec_context* c = s->ctx;
  const NbMb a = nb_mb(s, -1, 0), b = nb_mb(s, 0, -1);
  auto chroma_term = [&](const NbMb& n, int least) {
    if (n.index < 0 || n.type == LUMO_MB_PSKIP) return 0;
    if (n.type == LUMO_MB_IPCM) return 1;
    return (c->mb_cbp[n.index] >> 4) >= least ? 1 : 0;
  };
  int chroma = 0;
  if (lumo_cabac_decode_decision(e, 77 + chroma_term(a, 1) + 2 * chroma_term(b, 1)))
    chroma = 1 + lumo_cabac_decode_decision(e, 81 + chroma_term(a, 2) + 2 * chroma_term(b, 2));
  return chroma;
}

// The 4x4 blocks of the quadrants in cbp_luma, with their counts stored.
void lumo_read_luma_residual_cabac(lumo_slice* s, lumo_cabac* e, bool intra) {
  lumo_mb& mb = s->mb;
  for (int b = 0; b < 16; b++) {
    if (!(mb.cbp_luma & (1 << (b >> 2)))) continue;
    lumo_predict_set_nz_count(s, b,
                              lumo_read_residual_block_cabac(e, mb.coef[b], kCatLuma,
                                                             cbf_luma_inc(s, b, intra), 16, kZigzag));
  }
}

void lumo_read_chroma_residual_cabac(lumo_slice* s, lumo_cabac* e, bool intra) {
  lumo_mb& mb = s->mb;
  uint8_t& dc_coded = s->cabac.cur_dc_coded;
  if (mb.cbp_chroma == 0) return;
  for (int p = 0; p < 2; p++) {
    const int n = lumo_read_residual_block_cabac(e, mb.dc + 16 + 4 * p, kCatChromaDc,
                                                 cbf_dc_inc(s, 1 + p, intra), 4, kChromaDcScan);
    if (n) dc_coded |= static_cast<uint8_t>(2 << p);
  }
  if (mb.cbp_chroma != 2) return;
  for (int p = 0; p < 2; p++) {
    for (int i = 0; i < 4; i++) {
      const int n = lumo_read_residual_block_cabac(e, mb.coef[16 + 4 * p + i], kCatChromaAc,
                                                   cbf_chroma_ac_inc(s, p, i, intra), 15,
                                                   kZigzag + 1);
      lumo_predict_set_nz_count(s, 16 + 4 * p + i, n);
    }
  }
}

void lumo_cabac_slice_start(lumo_dec_context*, lumo_slice* s) {
  lumo_bs_align(&s->bs);
  lumo_cabac_mb_state& st = state(s);
  lumo_cabac_context_init(&st.engine, is_islice(s) ? 2 : 0, s->slice_qp, s->cabac_init_idc);
  lumo_cabac_decode_init(&st.engine, &s->bs);
  st.last_dqp = 0;
}

void lumo_read_sub_mv_cabac(lumo_dec_context*, lumo_slice* s, lumo_cabac* e, int block) {
  if (block < 0 || block > 15) return;
  static constexpr uint8_t kW4[4] = {2, 2, 1, 1}, kH4[4] = {2, 1, 2, 1};
  const int t = std::clamp(s->mb.sub_type[block / 4], 3, 6) - 3;
  read_partition(s, e, lumo_blk_x[block], lumo_blk_y[block], kW4[t], kH4[t], 0);
}

void lumo_read_mb_cabac(lumo_dec_context* ctx, lumo_slice* s) {
  lumo_cabac_mb_state& st = state(s);
  lumo_cabac* e = &st.engine;
  lumo_mb& mb = s->mb;
  const bool islice = is_islice(s);
  uint8_t& dc_coded = st.cur_dc_coded;
  dc_coded = 0;

  if (!islice) {
    const NbMb a = nb_mb(s, -1, 0), b = nb_mb(s, 0, -1);
    const int inc = (a.index >= 0 && a.type != LUMO_MB_PSKIP) + (b.index >= 0 && b.type != LUMO_MB_PSKIP);
    if (lumo_cabac_decode_decision(e, 11 + inc)) {
      mb.type = LUMO_MB_PSKIP;
      int16_t mv[2];
      lumo_predict_mv_pskip(s, mv);
      lumo_set_mv(s, 0, 0, 4, 4, mv);
      clear_mvd(s);
      st.last_dqp = 0;
      return finish_mb(s, e);
      return;
    }
  }

  // mb_type (Tables 9-36, 9-37; contexts of Table 9-39).
  int itype = -1;  // I-slice mb_type of an intra macroblock
  if (islice) {
    const NbMb a = nb_mb(s, -1, 0), b = nb_mb(s, 0, -1);
    const int inc = (a.index >= 0 && a.type != LUMO_MB_I4x4) + (b.index >= 0 && b.type != LUMO_MB_I4x4);
    itype = lumo_read_mb_type_intra_cabac(e, 3 + inc, 6, 7, 8, 9, 10);
  } else if (lumo_cabac_decode_decision(e, 14)) {
    itype = lumo_read_mb_type_intra_cabac(e, 17, 18, 19, 19, 20, 20);
  } else if (lumo_cabac_decode_decision(e, 15)) {
    mb.type = lumo_cabac_decode_decision(e, 17) ? LUMO_MB_P16x8 : LUMO_MB_P8x16;
  } else {
    mb.type = lumo_cabac_decode_decision(e, 16) ? LUMO_MB_P8x8 : LUMO_MB_P16x16;
  }
  std::memset(mb.coef, 0, sizeof(mb.coef));
  std::memset(mb.dc, 0, sizeof(mb.dc));
  const bool intra = itype >= 0;
  if (intra) {
    clear_mvd(s);
    if (itype == 0) {
      mb.type = LUMO_MB_I4x4;
    } else if (itype == 25) {
      mb.type = LUMO_MB_IPCM;
      read_pcm(s, e);
      st.last_dqp = 0;
      dc_coded = 7;
      return finish_mb(s, e);
      return;
    } else {
      mb.type = LUMO_MB_I16x16;
      mb.i16_mode = (itype - 1) % 4;
      mb.cbp_chroma = ((itype - 1) / 4) % 3;
      mb.cbp_luma = itype >= 13 ? 15 : 0;
    }
  }

  switch (mb.type) {
    case LUMO_MB_I4x4:
      for (int b = 0; b < 16; b++) {
        const int pred = lumo_mb_pred_mode_i4x4(s, b);
        int mode = pred;
        if (!lumo_cabac_decode_decision(e, 68)) {
          // rem_intra4x4_pred_mode, least significant bin first.
          int rem = lumo_cabac_decode_decision(e, 69);
          rem |= lumo_cabac_decode_decision(e, 69) << 1;
          rem |= lumo_cabac_decode_decision(e, 69) << 2;
          mode = rem < pred ? rem : rem + 1;
        }
        lumo_mb_set_pred_mode_i4x4(s, b, mode);
      }
      mb.chroma_mode = lumo_read_chroma_mode_cabac(s, e);
      break;
    case LUMO_MB_I16x16: {
      mb.chroma_mode = lumo_read_chroma_mode_cabac(s, e);
      read_qp_delta(s, e);
      if (lumo_read_residual_block_cabac(e, mb.dc, kCatLumaDc, cbf_dc_inc(s, 0, true), 16,
                                         kZigzag))
        dc_coded |= 1;
      if (mb.cbp_luma) {
        for (int b = 0; b < 16; b++)
          lumo_predict_set_nz_count(
              s, b,
              lumo_read_residual_block_cabac(e, mb.coef[b], kCatLumaAc, cbf_luma_inc(s, b, true),
                                             15, kZigzag + 1));
      }
      lumo_read_chroma_residual_cabac(s, e, true);
      return finish_mb(s, e);
      return;
    }
    case LUMO_MB_P16x16:
      read_partition(s, e, 0, 0, 4, 4, 0);
      break;
    case LUMO_MB_P16x8:
      read_partition(s, e, 0, 0, 4, 2, 1);
      read_partition(s, e, 0, 2, 4, 2, 1);
      break;
    case LUMO_MB_P8x16:
      read_partition(s, e, 0, 0, 2, 4, 2);
      read_partition(s, e, 2, 0, 2, 4, 2);
      break;
    case LUMO_MB_P8x8: {
      // sub_mb_type (Table 9-38): 1 8x8; 0 0 8x4; 0 1 1 4x8; 0 1 0 4x4.
      for (int q = 0; q < 4; q++) {
        int t = 3;
        if (!lumo_cabac_decode_decision(e, 21)) {
          if (!lumo_cabac_decode_decision(e, 22))
            t = 4;
          else
            t = lumo_cabac_decode_decision(e, 23) ? 5 : 6;
        }
        mb.sub_type[q] = t;
      }
      // Sub-partitions in order, each named by its first block: 8x8 the
      // quadrant's first, 8x4 the first and third, 4x8 the first two, 4x4 all.
      for (int q = 0; q < 4; q++) {
        const int first = 4 * q;
        switch (mb.sub_type[q]) {
          case 3:
            read_partition(s, e, lumo_blk_x[first], lumo_blk_y[first], 2, 2, 0);
            break;
          case 4:
            lumo_read_sub_mv_cabac(ctx, s, e, first);
            lumo_read_sub_mv_cabac(ctx, s, e, first + 2);
            break;
          case 5:
            lumo_read_sub_mv_cabac(ctx, s, e, first);
            lumo_read_sub_mv_cabac(ctx, s, e, first + 1);
            break;
          default:
            for (int i = 0; i < 4; i++) lumo_read_sub_mv_cabac(ctx, s, e, first + i);
            break;
        }
      }
      break;
    }
    default:
      break;
  }

  mb.cbp_luma = lumo_read_cbp_luma_cabac(s, e);
  mb.cbp_chroma = lumo_read_cbp_chroma_cabac(s, e);
  if (mb.cbp_luma || mb.cbp_chroma) {
    read_qp_delta(s, e);
    lumo_read_luma_residual_cabac(s, e, intra);
    lumo_read_chroma_residual_cabac(s, e, intra);
  } else {
    st.last_dqp = 0;
  }
  finish_mb(s, e);
}

}  // extern "C"
