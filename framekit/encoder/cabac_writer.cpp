// CABAC macroblock layer writer (H.264 7.3.5, 9.3.2 binarisations and the
// 9.3.3.1 context selection), for the encoder's subset of MB types.
#include <cstdlib>

#include "encoder/enc_internal.h"
#include "encoder/me_search.h"
#include "kernels/kernels.h"

namespace framekit::enc {

namespace {

// Neighbour MB (left or top) of the current MB, when it is in the slice.
struct NbMb {
  // Check avail before using addr: the helpers below compute addr either way, so at a picture or
  // slice edge it can name an unrelated MB or fall outside the arrays.
  bool avail;
  int addr;
};

NbMb nb_left(const Ctx* c, const Slice* s) {
  const MbState& m = s->mb;
  return {m.left && mb_available(c, s, m.mbx - 1, m.mby), m.addr - 1};
}
NbMb nb_top(const Ctx* c, const Slice* s) {
  const MbState& m = s->mb;
  return {m.top && mb_available(c, s, m.mbx, m.mby - 1), m.addr - c->mb_width};
}

// Indexes mb_type directly, so callers test n.avail first.
bool is_skip(const Ctx* c, const NbMb& n) { return c->mb_type[n.addr] == LUMO_MB_PSKIP; }
// Relies on the intra types being numbered up to LUMO_MB_I16x16. An MB marked -1 (none) would pass
// too, which is another reason to test avail first.
bool is_intra(const Ctx* c, const NbMb& n) { return c->mb_type[n.addr] <= LUMO_MB_I16x16; }

// Exp-Golomb suffix in bypass bins: each 1 takes 2^k off v and raises k, a 0 ends the run, then
// the rest follows in k bits, high bit first. With k = 3, v = 9 gives 1, leaves 1 with k = 4, and
// ends as 0 0001.
void lumo_write_ueg_bypass(lumo_cabac* cb, unsigned v, int k) {
  while (v >= (1u << k)) {
    lumo_cabac_encode_bypass(cb, 1);
    v -= 1u << k;
    k++;
  }
  lumo_cabac_encode_bypass(cb, 0);
  while (k--) lumo_cabac_encode_bypass(cb, (v >> k) & 1);
}

// Unary prefix of up to 9 context-coded bins, then an Exp-Golomb suffix and a sign in bypass. For
// mvd = -11 that is nine 1s, the suffix for 2 (0 010) and the sign bin 1.
void lumo_write_mvd_cabac(lumo_cabac* cb, int base, int sum, int mvd) {
  const int a = std::abs(mvd);
  // Only the first bin looks at the neighbours: sums 0..2 take context 0, 3..32 context 1, larger
  // ones context 2. Bins 1..3 use contexts 3..5 and later bins share 6.
  const int inc0 = sum < 3 ? 0 : (sum > 32 ? 2 : 1);
  const int prefix = a < 9 ? a : 9;
  for (int i = 0; i < prefix; i++) {
    const int inc = i == 0 ? inc0 : (i < 4 ? i + 2 : 6);
    lumo_cabac_encode_decision(cb, base + inc, 1);
  }
  // The closing 0 takes the context of the bin position it occupies. A prefix of 9 has no closing
  // 0, since its full length already tells the reader that a suffix follows.
  if (prefix < 9) lumo_cabac_encode_decision(cb, base + (prefix == 0 ? inc0 : (prefix < 4 ? prefix + 2 : 6)), 0);
  if (a >= 9) lumo_write_ueg_bypass(cb, static_cast<unsigned>(a - 9), 3);
  if (a) lumo_cabac_encode_bypass(cb, mvd < 0 ? 1 : 0);
}

// Block categories of 9.3.3.1.1.9 (frame coding).
enum { kCatLumaDc = 0, kCatLumaAc = 1, kCatLuma = 2, kCatChromaDc = 3, kCatChromaAc = 4 };
// Each category's contexts start where the previous one's end: 15, 14, 15 and 3 of them, one per
// scan position except the last.
constexpr int kSigOff[5] = {0, 15, 29, 44, 47};
constexpr int kAbsOff[5] = {0, 10, 20, 30, 39};

// residual_block_cabac after its coded_block_flag.
void lumo_write_residual_cabac(lumo_cabac* cb, const int16_t* coef, int n, int cat) {
  // The block must hold a non-zero coefficient. An all-zero one would write n - 1 zero flags,
  // which a reader takes to mean that the final coefficient is non-zero. Callers ensure this by
  // writing coded_block_flag first and coming here only when it is 1.
  int last = -1;
  for (int i = 0; i < n; i++)
    if (coef[i]) last = i;
  // The final position gets no flag: if no earlier coefficient was marked last, it must be
  // non-zero. For 4 coefficients 0 5 0 1 the bins are sig 0, sig 1, last 0, sig 0, and the 1 at
  // position 3 is implied.
  for (int i = 0; i < n - 1; i++) {
    const int inc = cat == kCatChromaDc ? (i < 2 ? i : 2) : i;
    const int sig = coef[i] != 0;
    lumo_cabac_encode_decision(cb, 105 + kSigOff[cat] + inc, sig);
    if (sig) {
      lumo_cabac_encode_decision(cb, 166 + kSigOff[cat] + inc, i == last);
      if (i == last) break;
    }
  }
  int eq1 = 0, gt1 = 0;
  const int base = 227 + kAbsOff[cat];
  // Levels go from the highest frequency down, because the contexts depend on how many levels of
  // magnitude 1 (eq1) and above 1 (gt1) have already been written.
  for (int i = last; i >= 0; i--) {
    if (!coef[i]) continue;
    // Zero levels are already ruled out by the significance map, so the magnitude is coded less 1.
    const int a = std::abs(coef[i]) - 1;
    // The first bin's context climbs from 1 to 4 with each magnitude-1 level, then stays at 0 once
    // a larger level has been seen.
    const int inc0 = gt1 ? 0 : (1 + eq1 < 4 ? 1 + eq1 : 4);
    // Chroma DC stops one context earlier, at base + 8, as its category has 9 contexts rather than
    // 10.
    const int gmax = 4 - (cat == kCatChromaDc ? 1 : 0);
    const int incn = 5 + (gt1 < gmax ? gt1 : gmax);
    // A level of -17 gives a = 16: fourteen 1 bins without a closing 0, the suffix for 2 (1 0 1),
    // then the sign bin 1.
    const int prefix = a < 14 ? a : 14;
    lumo_cabac_encode_decision(cb, base + inc0, prefix > 0);
    for (int k = 1; k < prefix; k++) lumo_cabac_encode_decision(cb, base + incn, 1);
    if (prefix > 0 && prefix < 14) lumo_cabac_encode_decision(cb, base + incn, 0);
    if (a >= 14) lumo_write_ueg_bypass(cb, static_cast<unsigned>(a - 14), 0);
    lumo_cabac_encode_bypass(cb, coef[i] < 0 ? 1 : 0);
    if (a == 0)
      eq1++;
    else
      gt1++;
  }
}

bool any(const int16_t* v, int n) {
  for (int i = 0; i < n; i++)
    if (v[i]) return true;
  return false;
}

int count_nz(const int16_t* v, int n) {
  int k = 0;
  for (int i = 0; i < n; i++) k += v[i] != 0;
  return k;
}

// coded_block_flag condition for a neighbour block: its flag, or the
// stand-in for a neighbour outside the slice (1 for intra MBs, 0 else).
int cbf_cond(bool avail, bool flag, bool intra) { return avail ? (flag ? 1 : 0) : (intra ? 1 : 0); }

// Codes one block and stores its coefficient count, which is the flag that the blocks to its right
// and below read. Blocks must therefore come in index order, and the count is stored even when it
// is 0. Blocks the caller leaves out keep their old entry in nz, so that entry has to be 0
// beforehand.
void write_luma_block(Ctx* c, Slice* s, int b, const int16_t* coef, int n, int cat) {
  MbState& m = s->mb;
  const bool intra = m.type <= LUMO_MB_I16x16;
  const int bw = 4 * c->mb_width;
  uint8_t* nz = c->nz + luma_block(c, m, b);
  const NbMb l = nb_left(c, s), t = nb_top(c, s);
  // A neighbour inside this MB is always present; only blocks on the left column or top row depend
  // on the MB next door. The la and ta tests below also keep nz from being read across an edge.
  const bool la = kBlkX[b] > 0 || l.avail, ta = kBlkY[b] > 0 || t.avail;
  const int ca = cbf_cond(la, la && nz[-1] != 0, intra);
  const int cbt = cbf_cond(ta, ta && nz[-bw] != 0, intra);
  const int flag = any(coef, n) ? 1 : 0;
  // Four contexts per category: a block of category 2 with a coded left neighbour and an uncoded
  // top one uses 85 + 8 + 1 = 94.
  lumo_cabac_encode_decision(&s->cabac, 85 + 4 * cat + ca + 2 * cbt, flag);
  *nz = static_cast<uint8_t>(count_nz(coef, n));
  if (flag) lumo_write_residual_cabac(&s->cabac, coef, n, cat);
}

// Writes DC for both planes before any AC. A cbp_chroma of 1 stops after DC; only 2 goes on to the
// AC blocks.
void write_chroma(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  if (m.cbp_chroma == 0) return;
  const bool intra = m.type <= LUMO_MB_I16x16;
  const NbMb l = nb_left(c, s), t = nb_top(c, s);
  for (int p = 0; p < 2; p++) {
    // A neighbour's chroma DC block exists when its chroma pattern is not 0.
    auto dc_flag = [&](const NbMb& n) {
      // The stored DC bit counts only if the neighbour's pattern says chroma was coded, so a
      // leftover bit in mb_dcf has no effect.
      return !is_skip(c, n) && (c->mb_cbp[n.addr] >> 4) != 0 && ((c->mb_dcf[n.addr] >> (1 + p)) & 1);
    };
    const int ca = cbf_cond(l.avail, l.avail && dc_flag(l), intra);
    const int cbt = cbf_cond(t.avail, t.avail && dc_flag(t), intra);
    const int flag = any(m.cdc[p], 4) ? 1 : 0;
    lumo_cabac_encode_decision(&s->cabac, 85 + 4 * kCatChromaDc + ca + 2 * cbt, flag);
    if (flag) lumo_write_residual_cabac(&s->cabac, m.cdc[p], 4, kCatChromaDc);
  }
  if (m.cbp_chroma != 2) return;
  const int bw = 4 * c->mb_width;
  for (int p = 0; p < 2; p++)
    for (int b = 0; b < 4; b++) {
      const int bx = b & 1, by = b >> 1;
      uint8_t* nz = c->nzc + chroma_block(c, m, 16 + 4 * p + b);
      const bool la = bx > 0 || l.avail, ta = by > 0 || t.avail;
      // An MB's row in nzc holds two U columns and then two V columns. One step left from the left
      // column would land in the other component, hence the longer step into the previous MB.
      const int ca = cbf_cond(la, la && nz[bx > 0 ? -1 : -kChromaLeftMbStep] != 0, intra);
      const int cbt = cbf_cond(ta, ta && nz[-bw] != 0, intra);
      const int16_t* coef = m.cac[4 * p + b];
      const int flag = any(coef, 15) ? 1 : 0;
      lumo_cabac_encode_decision(&s->cabac, 85 + 4 * kCatChromaAc + ca + 2 * cbt, flag);
      *nz = static_cast<uint8_t>(count_nz(coef, 15));
      if (flag) lumo_write_residual_cabac(&s->cabac, coef, 15, kCatChromaAc);
    }
}

void write_cbp(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  lumo_cabac* cb = &s->cabac;
  const NbMb l = nb_left(c, s), t = nb_top(c, s);
  for (int b8 = 0; b8 < 4; b8++) {
    const int bx = b8 & 1, by = b8 >> 1;
    int ca, cbt;
    // The term is 1 when the neighbouring quadrant is not coded, the reverse of coded_block_flag.
    // Quadrants 0 and 2 look at quadrants 1 and 3 of the left MB; a skipped MB counts as uncoded,
    // an absent one as coded.
    if (bx > 0)
      ca = ((m.cbp_luma >> (b8 - 1)) & 1) ? 0 : 1;
    else
      ca = !l.avail ? 0 : (is_skip(c, l) ? 1 : (((c->mb_cbp[l.addr] >> (b8 + 1)) & 1) ? 0 : 1));
    // Same rule upwards: quadrants 0 and 1 look at quadrants 2 and 3 of the MB above.
    if (by > 0)
      cbt = ((m.cbp_luma >> (b8 - 2)) & 1) ? 0 : 1;
    else
      cbt = !t.avail ? 0 : (is_skip(c, t) ? 1 : (((c->mb_cbp[t.addr] >> (b8 + 2)) & 1) ? 0 : 1));
    lumo_cabac_encode_decision(cb, 73 + ca + 2 * cbt, (m.cbp_luma >> b8) & 1);
  }
  auto chroma_of = [&](const NbMb& n) { return n.avail && !is_skip(c, n) ? c->mb_cbp[n.addr] >> 4 : 0; };
  const int la = chroma_of(l), ta = chroma_of(t);
  // Chroma terms are not inverted: absent and skipped neighbours give 0. With cbp_chroma 2, left 1
  // and no top MB, context 78 codes a 1, then context 81 codes a 1.
  lumo_cabac_encode_decision(cb, 77 + (la != 0) + 2 * (ta != 0), m.cbp_chroma != 0);
  if (m.cbp_chroma)
    lumo_cabac_encode_decision(cb, 77 + 4 + (la == 2) + 2 * (ta == 2), m.cbp_chroma == 2);
}

void write_intra_chroma_mode(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  const NbMb l = nb_left(c, s), t = nb_top(c, s);
  auto cond = [&](const NbMb& n) { return n.avail && is_intra(c, n) && c->mb_cmode[n.addr] != 0; };
  // Slots above 3 fold onto the four modes through their low two bits. The bins are 0, 10, 110 and
  // 111 for modes 0 to 3.
  const int mode = m.chroma_slot & 3;
  lumo_cabac_encode_decision(&s->cabac, 64 + cond(l) + cond(t), mode > 0);
  if (mode > 0) {
    lumo_cabac_encode_decision(&s->cabac, 64 + 3, mode > 1);
    if (mode > 1) lumo_cabac_encode_decision(&s->cabac, 64 + 3, mode > 2);
  }
}

void write_mb_type_intra(Ctx* c, Slice* s, bool pslice) {
  MbState& m = s->mb;
  lumo_cabac* cb = &s->cabac;
  int off;
  if (pslice) {
    lumo_cabac_encode_decision(cb, 14, 1);  // prefix: intra in a P slice
    off = 17;
    lumo_cabac_encode_decision(cb, off, m.type == LUMO_MB_I16x16);
  } else {
    off = 3;
    const NbMb l = nb_left(c, s), t = nb_top(c, s);
    auto cond = [&](const NbMb& n) { return n.avail && c->mb_type[n.addr] != LUMO_MB_I4x4; };
    lumo_cabac_encode_decision(cb, off + cond(l) + cond(t), m.type == LUMO_MB_I16x16);
  }
  if (m.type != LUMO_MB_I16x16) return;
  lumo_cabac_encode_terminal(cb, 0);  // not I_PCM
  const int mode = m.i16_slot & 3;
  if (!pslice) {
    // One bin stands for all luma AC, so cbp_luma must be 0 or 15 here: lumo_write_mb_cabac writes
    // the AC blocks only for 15.
    lumo_cabac_encode_decision(cb, off + 3, m.cbp_luma != 0);
    lumo_cabac_encode_decision(cb, off + 4, m.cbp_chroma != 0);
    if (m.cbp_chroma) lumo_cabac_encode_decision(cb, off + 5, m.cbp_chroma == 2);
    lumo_cabac_encode_decision(cb, off + 6, mode >> 1);
    lumo_cabac_encode_decision(cb, off + 7, mode & 1);
  } else {
    lumo_cabac_encode_decision(cb, off + 1, m.cbp_luma != 0);
    lumo_cabac_encode_decision(cb, off + 2, m.cbp_chroma != 0);
    // The P-slice form has fewer contexts: both chroma bins share off + 2 and both mode bits share
    // off + 3.
    if (m.cbp_chroma) lumo_cabac_encode_decision(cb, off + 2, m.cbp_chroma == 2);
    lumo_cabac_encode_decision(cb, off + 3, mode >> 1);
    lumo_cabac_encode_decision(cb, off + 3, mode & 1);
  }
}

// mb_type of an inter MB (H.264 9.3.2.5, table 9-37) and, for P_8x8, the
// four sub_mb_type.
void write_mb_type_inter(lumo_cabac* cb, const MbState& m) {
  // P_L0_16x16 000, P_L0_L0_16x8 011, P_L0_L0_8x16 010, P_8x8 001.
  const bool halves = m.type == LUMO_MB_P16x8 || m.type == LUMO_MB_P8x16;
  lumo_cabac_encode_decision(cb, 14, 0);
  lumo_cabac_encode_decision(cb, 15, halves);
  // The third bin's context depends on the second: 17 after a 1, 16 after a 0.
  if (halves)
    lumo_cabac_encode_decision(cb, 17, m.type == LUMO_MB_P16x8);
  else
    lumo_cabac_encode_decision(cb, 16, m.type == LUMO_MB_P8x8);
  if (m.type != LUMO_MB_P8x8) return;
  // P_L0_8x8 1, P_L0_8x4 00, P_L0_4x8 011, P_L0_4x4 010.
  for (int k = 0; k < 4; k++) {
    const int t = m.sub_type[k];
    lumo_cabac_encode_decision(cb, 21, t == XX_SIZE_8x8);
    if (t == XX_SIZE_8x8) continue;
    lumo_cabac_encode_decision(cb, 22, t != XX_SIZE_8x4);
    if (t != XX_SIZE_8x4) lumo_cabac_encode_decision(cb, 23, t == XX_SIZE_4x8);
  }
}

// Vector differences of every partition in bitstream order; the context of
// each component sums the absolute differences of the blocks left of and
// above the partition's first block.
void write_mvds(Ctx* c, Slice* s) {
  const MbState& m = s->mb;
  lumo_cabac* cb = &s->cabac;
  Mv cur[16] = {};  // per 4x4 block of this MB, as written so far
  // Callers step outside the MB in one direction at a time. The neighbour's type is not checked,
  // so blk_mvd must hold zero vectors for MBs that carry no vector difference.
  auto mvd_at = [&](int gx, int gy) -> Mv {
    if (gx >= 0 && gy >= 0) return cur[4 * gy + gx];
    const NbMb n = gx < 0 ? nb_left(c, s) : nb_top(c, s);
    if (!n.avail) return Mv{0, 0};
    const int bw = 4 * c->mb_width;
    // For gx = -1, gx & 3 is 3 and taking off 4 gives column 4 * mbx - 1; gy = -1 reaches the row
    // above in the same way.
    return c->blk_mvd[(4 * m.mby + (gy & 3) - (gy < 0 ? 4 : 0)) * bw + 4 * m.mbx + (gx & 3) - (gx < 0 ? 4 : 0)];
  };
  Part parts[16];
  const int n = mb_parts(m, parts);
  for (int i = 0; i < n; i++) {
    const Part& p = parts[i];
    const int at = 4 * p.by + p.bx;
    // The 16x16 vector and its predictor live in their own fields; other shapes read the per-block
    // arrays at the partition's first block.
    const bool p16 = m.type == LUMO_MB_P16x16;
    const Mv v = p16 ? m.mv : m.blk_mv[at];
    const Mv pv = p16 ? m.pmv : m.blk_pmv[at];
    const Mv d{static_cast<int16_t>(v.x - pv.x), static_cast<int16_t>(v.y - pv.y)};
    const Mv da = mvd_at(p.bx - 1, p.by), dt = mvd_at(p.bx, p.by - 1);
    // Magnitudes are summed so that opposite signs do not cancel: -2 and 4 give 6, which selects
    // context 41 for x.
    lumo_write_mvd_cabac(cb, 40, std::abs(da.x) + std::abs(dt.x), d.x);
    lumo_write_mvd_cabac(cb, 47, std::abs(da.y) + std::abs(dt.y), d.y);
    // Fill the whole partition, since a later one may touch any of its blocks as left or top
    // neighbour.
    for (int y = p.by; y < p.by + p.h4; y++)
      for (int x = p.bx; x < p.bx + p.w4; x++) cur[4 * y + x] = d;
  }
}

}  // namespace

void write_mb_skip_cabac(Ctx* c, Slice* s, int skip) {
  const NbMb l = nb_left(c, s), t = nb_top(c, s);
  // An absent neighbour adds nothing, just like a skipped one.
  const int inc = (l.avail && !is_skip(c, l)) + (t.avail && !is_skip(c, t));
  lumo_cabac_encode_decision(&s->cabac, 11 + inc, skip ? 1 : 0);
}

void lumo_write_mb_cabac(Ctx* c, Slice* s, bool last_in_slice) {
  MbState& m = s->mb;
  lumo_cabac* cb = &s->cabac;
  const bool pslice = s->sh.slice_type != LUMO_SLICE_I;
  if (pslice) write_mb_skip_cabac(c, s, m.type == LUMO_MB_PSKIP);
  // A skipped MB consists of its skip flag and the end-of-slice bin alone.
  if (m.type != LUMO_MB_PSKIP) {
    if (m.type <= LUMO_MB_I16x16) {
      write_mb_type_intra(c, s, pslice);
    } else {
      write_mb_type_inter(cb, m);
    }
    if (m.type == LUMO_MB_I4x4) {
      for (int b = 0; b < 16; b++) {
        const int p = pred_mode4(c, m, b);
        // Slots above 8 are written as mode 2, the DC mode.
        const int mode = m.i4_slot[b] > 8 ? 2 : m.i4_slot[b];
        lumo_cabac_encode_decision(cb, 68, mode == p);
        if (mode != p) {
          // The mode is known to differ from p, so closing the gap at p fits the other eight modes
          // into 3 bits, sent low bit first. With p = 2, mode 5 becomes 4 and goes out as 0, 0, 1.
          const int rem = mode < p ? mode : mode - 1;
          for (int k = 0; k < 3; k++) lumo_cabac_encode_decision(cb, 69, (rem >> k) & 1);
        }
      }
    }
    if (m.type <= LUMO_MB_I16x16) write_intra_chroma_mode(c, s);
    if (m.type >= LUMO_MB_P16x16 && m.type <= LUMO_MB_P8x8) write_mvds(c, s);
    // I16x16 has already sent its coded block pattern inside mb_type.
    if (m.type != LUMO_MB_I16x16) write_cbp(c, s);
    // I16x16 enters even with an empty pattern, because its QP delta and luma DC flag are always
    // present.
    if (m.type == LUMO_MB_I16x16 || m.cbp_luma || m.cbp_chroma) {
      // mb_qp_delta: the QP never changes inside a slice here.
      lumo_cabac_encode_decision(cb, 60, 0);
      if (m.type == LUMO_MB_I16x16) {
        const NbMb l = nb_left(c, s), t = nb_top(c, s);
        auto dc = [&](const NbMb& n) {
          return c->mb_type[n.addr] == LUMO_MB_I16x16 && (c->mb_dcf[n.addr] & 1);
        };
        // The current MB is intra here, so a neighbour outside the slice counts as coded.
        const int ca = cbf_cond(l.avail, l.avail && dc(l), true);
        const int cbt = cbf_cond(t.avail, t.avail && dc(t), true);
        const int flag = any(m.luma_dc, 16) ? 1 : 0;
        lumo_cabac_encode_decision(cb, 85 + 4 * kCatLumaDc + ca + 2 * cbt, flag);
        if (flag) lumo_write_residual_cabac(cb, m.luma_dc, 16, kCatLumaDc);
        if (m.cbp_luma == 15)
          for (int b = 0; b < 16; b++) write_luma_block(c, s, b, m.luma[b], 15, kCatLumaAc);
      } else {
        // Block order runs through one 8x8 quadrant at a time, so b / 4 is the quadrant: block 6
        // depends on bit 1.
        for (int b = 0; b < 16; b++)
          if ((m.cbp_luma >> (b / 4)) & 1) write_luma_block(c, s, b, m.luma[b], 16, kCatLuma);
      }
      write_chroma(c, s);
    }
  }
  // Written once for every MB, skipped ones included; a 1 ends the slice's CABAC data, so no MB
  // may follow it.
  lumo_cabac_encode_terminal(cb, last_in_slice ? 1 : 0);
}

}  // namespace framekit::enc
