// CAVLC macroblock layer (H.264 7.3.5, 7.3.5.3.2) and residual blocks
// (9.2). Every value taken from the stream that indexes a table is clamped
// to it, so damaged data decodes to a damaged picture and nothing worse.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "decoder/bitreader.h"
#include "decoder/decoder.h"
#include "decoder/tables.h"

extern "C" {

// Direct lookup tables: entry = value << 5 | code length, indexed by the
// next k bits. Built once per process.
uint16_t lumo_coeff_token_table_0[1 << 16];
// coeff_token tables 0 to 3 serve rising nC ranges and table 4 serves chroma DC; each array size
// must be 1 << the matching width in kCoeffTokenBits.
uint16_t lumo_coeff_token_table_1[1 << 14];
uint16_t lumo_coeff_token_table_2[1 << 10];
uint16_t lumo_coeff_token_table_3[1 << 6];
uint16_t lumo_coeff_token_table_4[1 << 8];
// total_zeros for TotalCoeff 1..15 (9, 6, 6, 5, 5, 6, 6, 6, 6, 5, 4, 4, 3, 2, 1 bits).
uint16_t lumo_total_zeros_tabble_0[1 << 9], lumo_total_zeros_tabble_1[1 << 6],
    lumo_total_zeros_tabble_2[1 << 6], lumo_total_zeros_tabble_3[1 << 5],
    lumo_total_zeros_tabble_4[1 << 5], lumo_total_zeros_tabble_5[1 << 6],
    lumo_total_zeros_tabble_6[1 << 6], lumo_total_zeros_tabble_7[1 << 6],
    lumo_total_zeros_tabble_8[1 << 6], lumo_total_zeros_tabble_9[1 << 5],
    lumo_total_zeros_tabble_10[1 << 4], lumo_total_zeros_tabble_11[1 << 4],
    lumo_total_zeros_tabble_12[1 << 3], lumo_total_zeros_tabble_13[1 << 2],
    lumo_total_zeros_tabble_14[1 << 1];
// Chroma DC total_zeros for TotalCoeff 1..3.
uint16_t lumo_total_zeros_dc_tabble_0[1 << 3], lumo_total_zeros_dc_tabble_1[1 << 2],
    lumo_total_zeros_dc_tabble_2[1 << 1];
// run_before for zerosLeft 1..6 and above 6.
uint16_t lumo_run_before_table_0[1 << 1], lumo_run_before_table_1[1 << 2],
    lumo_run_before_table_2[1 << 2], lumo_run_before_table_3[1 << 3],
    lumo_run_before_table_4[1 << 3], lumo_run_before_table_5[1 << 3],
    lumo_run_before_table_6[1 << 11];

}  // extern "C"

namespace {

// Index widths of the tables listed below, at TotalCoeff - 1. Each must equal the log2 of its
// array's size, because lumo_init_vlc_table fills 1 << k slots and lumo_read_vlc indexes with k
// bits.
constexpr int kTotalZerosBits[15] = {9, 6, 6, 5, 5, 6, 6, 6, 6, 5, 4, 4, 3, 2, 1};
constexpr int kTotalZerosDcBits[3] = {3, 2, 1};
// Indexed by min(zerosLeft, 7) - 1, so the last entry covers every count above 6.
constexpr int kRunBeforeBits[7] = {1, 2, 2, 3, 3, 3, 11};
constexpr int kCoeffTokenBits[5] = {16, 14, 10, 6, 8};
uint16_t* const kTotalZeros[15] = {
    lumo_total_zeros_tabble_0,  lumo_total_zeros_tabble_1,  lumo_total_zeros_tabble_2,
    lumo_total_zeros_tabble_3,  lumo_total_zeros_tabble_4,  lumo_total_zeros_tabble_5,
    lumo_total_zeros_tabble_6,  lumo_total_zeros_tabble_7,  lumo_total_zeros_tabble_8,
    lumo_total_zeros_tabble_9,  lumo_total_zeros_tabble_10, lumo_total_zeros_tabble_11,
    lumo_total_zeros_tabble_12, lumo_total_zeros_tabble_13, lumo_total_zeros_tabble_14};
uint16_t* const kTotalZerosDc[3] = {lumo_total_zeros_dc_tabble_0, lumo_total_zeros_dc_tabble_1,
                                    lumo_total_zeros_dc_tabble_2};
uint16_t* const kRunBefore[7] = {lumo_run_before_table_0, lumo_run_before_table_1,
                                 lumo_run_before_table_2, lumo_run_before_table_3,
                                 lumo_run_before_table_4, lumo_run_before_table_5,
                                 lumo_run_before_table_6};
uint16_t* const kCoeffTokenTables[5] = {lumo_coeff_token_table_0, lumo_coeff_token_table_1,
                                        lumo_coeff_token_table_2, lumo_coeff_token_table_3,
                                        lumo_coeff_token_table_4};

// lumo_cavlc_readers: coeff_token at nC, total_zeros at TotalCoeff past
// these (chroma DC and 4x4 blocks); run_before, read per coefficient,
// goes straight to read_run_before, which its slots 20-36 also call.
constexpr int kCoeffTokenSlot = 0;
// TotalCoeff is added to these bases and starts at 1, so the first chroma DC reader sits in slot
// 17 and the first 4x4 reader in slot 37.
constexpr int kTotalZerosDcSlot = 16;
constexpr int kTotalZerosSlot = 36;

// Scan positions in the transposed block layout.
constexpr uint8_t kZigzag[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};
constexpr uint8_t kChromaDcScan[4] = {0, 2, 1, 3};

}  // namespace

extern "C" {

// Expands a list of {code, length} pairs, where the pair's index is the decoded value, into a
// table of 1 << k slots. A code shorter than k bits owns every slot that begins with it. With k =
// 3, code 1 of length 2 gets span 2 and first 2, so slots 2 and 3 both hold that value and length
// 2.
void lumo_init_vlc_table(uint16_t* table, const uint8_t (*src)[2], int count, int k) {
  // Slots no code reaches consume all k bits and give value 0.
  for (int i = 0; i < (1 << k); i++) table[i] = static_cast<uint16_t>(k);
  for (int e = 0; e < count; e++) {
    const int len = src[e][1];
    // Length 0 marks a value that has no code in this table; a length above k would make the shift
    // below negative.
    if (len == 0 || len > k) continue;
    const int span = 1 << (k - len);
    const int first = src[e][0] * span;
    // The second bound keeps a code too large for its length from writing past the table.
    for (int i = 0; i < span && first + i < (1 << k); i++)
      table[first + i] = static_cast<uint16_t>(e << 5 | len);
  }
}

// Peeks k bits but consumes only the length stored in the entry, so the bits after a short code
// stay for the next read. k must be the width the table was built with. Bits past the payload read
// as 0, so the index stays in range at the end of the data.
int lumo_read_vlc(lumo_bitstream* bs, const uint16_t* table, int k) {
  const uint16_t e = table[lumo_show_bits(bs, k)];
  lumo_skip_bits(bs, e & 31);
  return e >> 5;
}

// Has to run before the first table lookup: a table not yet built holds zeros, which decode as
// value 0 and consume no bits. Callers on several threads may overlap, since call_once makes the
// others wait until the build is finished.
void lumo_dec_init_table(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    // The 68 values are 4 * TotalCoeff + TrailingOnes for TotalCoeff 0 to 16, the packing
    // read_residual takes apart.
    for (int t = 0; t < 5; t++)
      lumo_init_vlc_table(kCoeffTokenTables[t], lumo_coeff_token_tab[t], 68, kCoeffTokenBits[t]);
    for (int t = 0; t < 15; t++)
      lumo_init_vlc_table(kTotalZeros[t], lumo_total_zeros_tab[t], 16,
                          kTotalZerosBits[t]);
    for (int t = 0; t < 3; t++)
      lumo_init_vlc_table(kTotalZerosDc[t], lumo_total_zeros_dc_tab[t], 4,
                          kTotalZerosDcBits[t]);
    for (int t = 0; t < 7; t++)
      lumo_init_vlc_table(kRunBefore[t], lumo_run_before_tab[t], 15, kRunBeforeBits[t]);
  });
}

// Derives both chroma QPs from s->qp and the offsets of the picture parameter set, so it must
// follow each change of s->qp. The sum is clamped to the table: QP 50 with offset 4 gives 54 and
// uses entry 51.
void lumo_set_chroma_qp(lumo_slice* s) {
  s->qpc[0] = lumo_chroma_qp_tab[std::clamp(s->qp + s->pps->chroma_qp_index_offset, 0, 51)];
  s->qpc[1] = lumo_chroma_qp_tab[std::clamp(s->qp + s->pps->second_chroma_qp_index_offset, 0, 51)];
}

}  // extern "C"

namespace {

int read_code(lumo_bitstream* bs, const uint16_t* table, int k) { return lumo_read_vlc(bs, table, k); }

// Binding the table number at compile time gives each table a plain function that fits a reader
// slot, and keeps the table and its width paired.
template <int T>
int coeff_token(lumo_bitstream* bs) {
  return read_code(bs, kCoeffTokenTables[T], kCoeffTokenBits[T]);
}

template <int TC>
int total_zeros_dc(lumo_bitstream* bs) {
  // Three of the four chroma DC coefficients leave room for one zero at most, so a single bit
  // decides: 1 means no zero, 0 means one.
  if constexpr (TC == 3) {
    return 1 - static_cast<int>(lumo_read_bit(bs));
  } else {
    return read_code(bs, kTotalZerosDc[TC - 1], kTotalZerosDcBits[TC - 1]);
  }
}

// run_before with zl zeros left; the one place the code is read, also for
// the residual loop, which calls it per coefficient without the table.
inline int read_run_before(lumo_bitstream* bs, int zl) {
  // With no zeros left nothing is in the stream, so no bit may be consumed; the residual loop
  // relies on this when its zeros run out early. One and three zeros left have fixed-length codes
  // that count down: with three left, bits 11 give run 0 and 00 give run 3.
  switch (zl) {
    case 0:
      return 0;
    case 1:
      return 1 - static_cast<int>(lumo_read_bit(bs));
    case 3:
      return 3 - static_cast<int>(lumo_read_bits(bs, 2));
    default: {
      // Counts above 6 share the last table: 2 left picks table 1, 10 left picks table 6.
      const int t = std::min(zl, 7) - 1;
      return read_code(bs, kRunBefore[t], kRunBeforeBits[t]);
    }
  }
}

template <int ZL>
int run_before(lumo_bitstream* bs) {
  return read_run_before(bs, ZL);
}

template <int TC>
int total_zeros(lumo_bitstream* bs) {
  return read_code(bs, kTotalZeros[TC - 1], kTotalZerosBits[TC - 1]);
}

}  // namespace

extern "C" {

int read_total_zero1(lumo_bitstream* bs) { return total_zeros<1>(bs); }
int read_total_zero2(lumo_bitstream* bs) { return total_zeros<2>(bs); }
int read_total_zero3(lumo_bitstream* bs) { return total_zeros<3>(bs); }
int read_total_zero4(lumo_bitstream* bs) { return total_zeros<4>(bs); }
int read_total_zero5(lumo_bitstream* bs) { return total_zeros<5>(bs); }
int read_total_zero6(lumo_bitstream* bs) { return total_zeros<6>(bs); }
int read_total_zero7(lumo_bitstream* bs) { return total_zeros<7>(bs); }
int read_total_zero8(lumo_bitstream* bs) { return total_zeros<8>(bs); }
int read_total_zero9(lumo_bitstream* bs) { return total_zeros<9>(bs); }
int read_total_zero10(lumo_bitstream* bs) { return total_zeros<10>(bs); }
int read_total_zero11(lumo_bitstream* bs) { return total_zeros<11>(bs); }
int read_total_zero12(lumo_bitstream* bs) { return total_zeros<12>(bs); }
int read_total_zero13(lumo_bitstream* bs) { return total_zeros<13>(bs); }
int read_total_zero14(lumo_bitstream* bs) { return total_zeros<14>(bs); }
// TotalCoeff 15 leaves one zero or none: the bit itself.
int read_total_zero15(lumo_bitstream* bs) { return static_cast<int>(lumo_read_bit(bs)); }

// Slots 0 to 16 are indexed by nC, which groups as 0-1, 2-3, 4-7 and 8 up. Slots 17 to 19 are
// chroma DC total_zeros, 20 to 36 run_before for 0 to 16 zeros left, and 37 to 51 total_zeros for
// TotalCoeff 1 to 15. The order must agree with the slot constants above.
const lumo_cavlc_reader lumo_cavlc_readers[52] = {
    coeff_token<0>,    coeff_token<0>,    coeff_token<1>,    coeff_token<1>,
    coeff_token<2>,    coeff_token<2>,    coeff_token<2>,    coeff_token<2>,
    coeff_token<3>,    coeff_token<3>,    coeff_token<3>,    coeff_token<3>,
    coeff_token<3>,    coeff_token<3>,    coeff_token<3>,    coeff_token<3>,
    coeff_token<3>,    total_zeros_dc<1>, total_zeros_dc<2>, total_zeros_dc<3>,
    run_before<0>,     run_before<1>,     run_before<2>,     run_before<3>,
    run_before<4>,     run_before<5>,     run_before<6>,     run_before<7>,
    run_before<8>,     run_before<9>,     run_before<10>,    run_before<11>,
    run_before<12>,    run_before<13>,    run_before<14>,    run_before<15>,
    run_before<16>,    read_total_zero1,  read_total_zero2,  read_total_zero3,
    read_total_zero4,  read_total_zero5,  read_total_zero6,  read_total_zero7,
    read_total_zero8,  read_total_zero9,  read_total_zero10, read_total_zero11,
    read_total_zero12, read_total_zero13, read_total_zero14, read_total_zero15,
};

}  // extern "C"

namespace {

// One residual block. nc -1 is chroma DC. Coefficient k of the block (from
// `start`) lands at position scan[start + k]. Returns TotalCoeff.
int read_residual(lumo_bitstream* bs, int16_t* coef, int nc, int start, int max_coeff,
                  const uint8_t* scan) {
  // Chroma DC (nC -1) has no slot: its table is read directly.
  const int token = nc < 0 ? coeff_token<4>(bs)
                           : lumo_cavlc_readers[kCoeffTokenSlot + std::min(nc, 16)](bs);
  // For example, token 13 means three coefficients, one of them a trailing one.
  int total = token >> 2;
  int ones = token & 3;
  if (total == 0) return 0;
  // The token table can yield 16 even for a block of 15 or 4 coefficients. The limit keeps the
  // arrays below, the total_zeros slot and the scan positions in range.
  total = std::min(total, max_coeff);
  ones = std::min(ones, total);

  int level[16];
  // Levels come from the highest frequency down, so level[0] belongs to the last coefficient in
  // scan order. Trailing ones carry only a sign bit.
  for (int i = 0; i < ones; i++) level[i] = lumo_read_bit(bs) ? -1 : 1;
  int suffix_len = (total > 10 && ones < 3) ? 1 : 0;
  for (int i = ones; i < total; i++) {
    // level_prefix: leading zeros; more than 28 is far outside any profile.
    const uint32_t w = lumo_show_bits(bs, 32);
    int prefix = w ? __builtin_clz(w) : 32;
    // The cap also bounds the shifts below: prefix 28 gives a 25-bit suffix, which one
    // lumo_read_bits call can deliver.
    prefix = std::min(prefix, 28);
    lumo_skip_bits(bs, prefix + 1);
    int suffix_size = suffix_len;
    // Escapes: prefix 14 with no suffix length yet takes 4 suffix bits, and from 15 on the suffix
    // has prefix - 3 bits, 12 for prefix 15.
    if (prefix == 14 && suffix_len == 0) suffix_size = 4;
    if (prefix >= 15) suffix_size = prefix - 3;
    int code = (std::min(prefix, 15) << suffix_len);
    if (suffix_size > 0) code += static_cast<int>(lumo_read_bits(bs, suffix_size));
    // These two offsets make the escape ranges continue where the shorter codes stop, so no level
    // has two codes.
    if (prefix >= 15 && suffix_len == 0) code += 15;
    if (prefix >= 16) code += (1 << (prefix - 3)) - 4096;
    // With fewer than three trailing ones, the first remaining level cannot be 1 or -1, as it
    // would have been counted among them. The code therefore starts two higher: prefix 2 without
    // suffix gives 2 + 2 = 4, which is level 3.
    if (i == ones && ones < 3) code += 2;
    // Even codes are positive and odd ones negative: 0, 1, 2, 3 become 1, -1, 2, -2.
    const int v = (code & 1) ? (-code - 1) >> 1 : (code + 2) >> 1;
    level[i] = v;
    // The length must leave 0 before the next test, whose shift would otherwise be by -1. A first
    // level above 3 in magnitude thus moves the length straight from 0 to 2.
    if (suffix_len == 0) suffix_len = 1;
    if (std::abs(v) > (3 << (suffix_len - 1)) && suffix_len < 6) suffix_len++;
  }

  int zeros = 0;
  // A full block has no room for zeros and its stream holds no total_zeros code, so reading one
  // would shift all later fields.
  if (total < max_coeff) {
    zeros = lumo_cavlc_readers[(nc < 0 ? kTotalZerosDcSlot : kTotalZerosSlot) + total](bs);
    // Together with the limit on total this ensures total + zeros <= max_coeff.
    zeros = std::min(zeros, max_coeff - total);
  }
  int run[16];
  for (int i = 0; i < total - 1; i++) {
    // run[i] is the number of zeros just below coefficient i. Limiting it to what is left keeps
    // zeros from going negative.
    const int r = std::min(read_run_before(bs, zeros), zeros);
    run[i] = r;
    zeros -= r;
  }
  // The lowest coefficient takes the remaining zeros without a code. total is at least 1 here
  // because of the early return.
  run[total - 1] = zeros;

  int num = -1;
  const int end = start + max_coeff;
  // Walks from the lowest frequency up, each step passing the zeros and then the coefficient. Runs
  // 1, 0, 1 put level[2], level[1] and level[0] at positions 1, 2 and 4, counted from start.
  for (int i = total - 1; i >= 0; i--) {
    num += run[i] + 1;
    const int idx = start + num;
    // Only non-zero positions are written, so the caller must have cleared coef. Escape levels can
    // exceed 16 bits and are clamped here.
    if (idx < end) coef[scan[idx]] = static_cast<int16_t>(std::clamp(level[i], -32768, 32767));
  }
  return total;
}

}  // namespace

// One residual block into coef. Block -2 is chroma DC, -1 the Intra16x16 DC
// block (nC of luma block 0); blocks 0-23 are cleared first and their
// TotalCoeff is stored as their count. An AC block (max_coeff 15) starts at
// scan position 1. Returns TotalCoeff.
extern "C" int lumo_read_residual_block(lumo_dec_context*, lumo_slice* s, int16_t* coef, int block,
                                        int max_coeff) {
  if (block == -2) return read_residual(&s->bs, coef, -1, 0, max_coeff, kChromaDcScan);
  // Neither DC case clears coef or stores a count; lumo_read_mb and lumo_read_chroma_residual
  // clear mb.dc beforehand.
  if (block < 0)
    return read_residual(&s->bs, coef, lumo_predict_nz_count(s, 0), 0, max_coeff, kZigzag);
  std::memset(coef, 0, sizeof(s->mb.coef[0]));
  const int nc = lumo_predict_nz_count(s, block);
  // The start is 16 - max_coeff: 0 for a full block, 1 for an AC block, whose position 0 stays
  // cleared.
  const int total = read_residual(&s->bs, coef, nc, 16 - max_coeff, max_coeff, kZigzag);
  lumo_predict_set_nz_count(s, block, total);
  return total;
}

extern "C" void lumo_read_qp_delta(lumo_slice* s, lumo_bitstream* bs) {
  const int delta = std::clamp(lumo_read_se(bs), -26, 25);
  if (delta == 0) return;
  // QP wraps within 0 to 51: 50 with delta 5 gives 107 % 52 = 3. Adding 52 keeps the dividend
  // non-negative for the lowest delta, so 0 with -26 gives 26.
  s->qp = (s->qp + delta + 52) % 52;
  lumo_set_chroma_qp(s);
}

extern "C" void lumo_read_chroma_residual(lumo_dec_context* ctx, lumo_slice* s) {
  lumo_mb& mb = s->mb;
  if (mb.cbp_chroma == 0) return;
  // The DC blocks of both planes come before any AC block in the stream. They lie in mb.dc after
  // the 16 luma DC values, at 16 and 20.
  for (int p = 0; p < 2; p++) {
    int16_t* dc = mb.dc + 16 + 4 * p;
    std::memset(dc, 0, 4 * sizeof(int16_t));
    lumo_read_residual_block(ctx, s, dc, -2, 4);
  }
  for (int b = 16; b < 24; b++) {
    // Pattern 1 means DC only; the AC blocks are zeroed so coefficients of an earlier macroblock
    // don't remain.
    if (mb.cbp_chroma == 2)
      lumo_read_residual_block(ctx, s, mb.coef[b], b, 15);
    else
      std::memset(mb.coef[b], 0, sizeof(mb.coef[0]));
  }
}

extern "C" void lumo_read_luma_residual(lumo_dec_context* ctx, lumo_slice* s) {
  for (int q = 0; q < 4; q++) {
    // A quadrant whose bit is clear has nothing in the stream, so no bits may be read for it.
    if (!(s->mb.cbp_luma & (1 << q))) continue;
    for (int b = 4 * q; b < 4 * q + 4; b++) lumo_read_residual_block(ctx, s, s->mb.coef[b], b, 16);
  }
}

namespace {

void read_ref_idx(lumo_slice* s, int count) {
  // With one reference picture the index carries nothing; it is read so the
  // fields after it line up.
  if (s->num_ref_idx_active <= 1) return;
  // The index is passed over and not kept. With two references it is a single bit, with more an
  // Exp-Golomb code.
  for (int i = 0; i < count; i++) {
    if (s->num_ref_idx_active == 2)
      lumo_skip_bits(&s->bs, 1);
    else
      lumo_read_ue(&s->bs);
  }
}

// Position and size are in 4x4 blocks; shape is 1 for 16x8, 2 for 8x16 and 0 otherwise. The vector
// is stored before the next partition is read, because that one's prediction can depend on it.
void read_mvd_into(lumo_slice* s, int x4, int y4, int w4, int h4, int shape) {
  int16_t pmv[2];
  lumo_predict_pmv(s, x4, y4, w4, shape, pmv);
  // A damaged mvd may take any 32-bit value: sum in 64 bits and clamp to
  // the vector range, then decode on.
  const int64_t dx = lumo_read_se(&s->bs);
  const int64_t dy = lumo_read_se(&s->bs);
  const int16_t mv[2] = {static_cast<int16_t>(std::clamp<int64_t>(pmv[0] + dx, -32768, 32767)),
                         static_cast<int16_t>(std::clamp<int64_t>(pmv[1] + dy, -32768, 32767))};
  lumo_set_mv(s, x4, y4, w4, h4, mv);
}

// Unpacks I-slice mb_type 1 to 24, which carries the prediction mode and both coded block
// patterns. For t = 18, t - 1 is 17: mode 1, chroma pattern 1, and luma pattern 15 because t is at
// least 13.
void read_i16(lumo_slice* s, int t) {
  lumo_mb& mb = s->mb;
  mb.type = LUMO_MB_I16x16;
  mb.i16_mode = (t - 1) % 4;
  mb.cbp_chroma = ((t - 1) / 4) % 3;
  mb.cbp_luma = t >= 13 ? 15 : 0;
}

void read_pcm(lumo_dec_context* c, lumo_slice* s) {
  // The 384 samples (256 luma, 128 chroma) begin on a byte boundary.
  lumo_bs_align(&s->bs);
  for (int i = 0; i < 384; i++) s->mb.pcm[i] = static_cast<uint8_t>(lumo_read_bits(&s->bs, 8));
  // Sixteen marks all 24 blocks as full for the nC prediction of later neighbours.
  for (int b = 0; b < 24; b++) lumo_predict_set_nz_count(s, b, 16);
  (void)c;
}

}  // namespace

extern "C" {

// Reads one macroblock; skip_run carries the state between calls. -1 means a new run must be read,
// a positive value counts skipped macroblocks still to deliver, and -2 means a run has just ended
// and a coded macroblock follows without another run. A run of 2 goes 2, 1, then -2; the third
// call reads the coded macroblock and restores -1.
void lumo_read_mb(lumo_dec_context* ctx, lumo_slice* s) {
  lumo_bitstream* bs = &s->bs;
  lumo_mb& mb = s->mb;
  const bool islice = s->slice_type == 2 || s->slice_type == 4;
  if (!islice) {
    // The cap keeps a huge damaged value positive after the conversion to int32_t.
    if (s->skip_run == -1) s->skip_run = static_cast<int32_t>(std::min<uint32_t>(lumo_read_ue(bs), 1u << 24));
    if (s->skip_run > 0) {
      mb.type = LUMO_MB_PSKIP;
      int16_t mv[2];
      lumo_predict_mv_pskip(s, mv);
      lumo_set_mv(s, 0, 0, 4, 4, mv);
      if (--s->skip_run == 0) {
        // The run ends here: a coded macroblock follows, or the slice ends.
        s->skip_run = -2;
        s->end = lumo_bs_bits_read(bs) >= s->stop_bit;
      }
      return;
    }
  }
  s->skip_run = -1;

  int t = static_cast<int>(std::min<uint32_t>(lumo_read_ue(bs), islice ? 25 : 30));
  // Types 3 and 4 both become P8x8, and only the raw value still tells whether reference indexes
  // follow.
  const int raw = t;
  if (!islice) {
    if (t < 5) {
      static constexpr int kP[5] = {LUMO_MB_P16x16, LUMO_MB_P16x8, LUMO_MB_P8x16, LUMO_MB_P8x8,
                                    LUMO_MB_P8x8};
      mb.type = kP[t];
      // -1 keeps an inter type from matching the intra tests below.
      t = -1;
    } else {
      t -= 5;
    }
  }
  std::memset(mb.dc, 0, sizeof(mb.dc));
  if (t == 0) {
    mb.type = LUMO_MB_I4x4;
  } else if (t >= 1 && t <= 24) {
    read_i16(s, t);
  } else if (t == 25) {
    mb.type = LUMO_MB_IPCM;
    read_pcm(ctx, s);
    s->end = lumo_bs_bits_read(bs) >= s->stop_bit;
    return;
  }

  switch (mb.type) {
    case LUMO_MB_I4x4: {
      for (int b = 0; b < 16; b++) {
        const int pred = lumo_mb_pred_mode_i4x4(s, b);
        int mode = pred;
        if (!lumo_read_bit(bs)) {
          const int rem = static_cast<int>(lumo_read_bits(bs, 3));
          // The three bits name one of the eight modes other than the predicted one, so values
          // from pred up move by one: with pred 2, rem 1 is mode 1 and rem 2 is mode 3.
          mode = rem < pred ? rem : rem + 1;
        }
        lumo_mb_set_pred_mode_i4x4(s, b, mode);
      }
      mb.chroma_mode = static_cast<int>(std::min<uint32_t>(lumo_read_ue(bs), 3));
      // The table entry packs luma in the low four bits and chroma above: 47 is luma 15, chroma 2.
      const int cbp = lumo_cbp_intra_tab[std::min<uint32_t>(lumo_read_ue(bs), 47)];
      mb.cbp_luma = cbp & 15;
      mb.cbp_chroma = cbp >> 4;
      break;
    }
    case LUMO_MB_I16x16: {
      mb.chroma_mode = static_cast<int>(std::min<uint32_t>(lumo_read_ue(bs), 3));
      // The coded block patterns came with mb_type, so none is read here, and the QP delta is
      // present even when both are 0.
      lumo_read_qp_delta(s, &s->bs);
      lumo_read_residual_block(ctx, s, mb.dc, -1, 16);
      for (int b = 0; b < 16; b++) {
        if (mb.cbp_luma)
          lumo_read_residual_block(ctx, s, mb.coef[b], b, 15);
        else
          std::memset(mb.coef[b], 0, sizeof(mb.coef[0]));
      }
      lumo_read_chroma_residual(ctx, s);
      s->end = lumo_bs_bits_read(bs) >= s->stop_bit;
      return;
    }
    case LUMO_MB_P16x16:
      read_ref_idx(s, 1);
      read_mvd_into(s, 0, 0, 4, 4, 0);
      break;
    case LUMO_MB_P16x8:
      read_ref_idx(s, 2);
      read_mvd_into(s, 0, 0, 4, 2, 1);
      read_mvd_into(s, 0, 2, 4, 2, 1);
      break;
    case LUMO_MB_P8x16:
      read_ref_idx(s, 2);
      read_mvd_into(s, 0, 0, 2, 4, 2);
      read_mvd_into(s, 2, 0, 2, 4, 2);
      break;
    case LUMO_MB_P8x8: {
      const bool ref0 = raw == 4;  // P_8x8ref0 carries no ref_idx
      // The stream holds all four sub types, then the reference indexes, then the vectors, so
      // these loops cannot be merged.
      for (int q = 0; q < 4; q++)
        mb.sub_type[q] = 3 + static_cast<int>(std::min<uint32_t>(lumo_read_ue(bs), 3));
      if (!ref0) read_ref_idx(s, 4);
      for (int q = 0; q < 4; q++) {
        // Quadrant origin in 4x4 blocks: q = 3 gives (2, 2).
        const int qx = 2 * (q & 1), qy = 2 * (q >> 1);
        switch (mb.sub_type[q]) {
          case 3:
            read_mvd_into(s, qx, qy, 2, 2, 0);
            break;
          case 4:
            read_mvd_into(s, qx, qy, 2, 1, 0);
            read_mvd_into(s, qx, qy + 1, 2, 1, 0);
            break;
          case 5:
            read_mvd_into(s, qx, qy, 1, 2, 0);
            read_mvd_into(s, qx + 1, qy, 1, 2, 0);
            break;
          default:
            for (int i = 0; i < 4; i++) read_mvd_into(s, qx + (i & 1), qy + (i >> 1), 1, 1, 0);
            break;
        }
      }
      break;
    }
    default:
      break;
  }
  // I4x4 has read its pattern through the intra table already; what else arrives here is inter and
  // maps the same code differently.
  if (mb.type != LUMO_MB_I4x4) {
    const int cbp = lumo_cbp_inter_tab[std::min<uint32_t>(lumo_read_ue(bs), 47)];
    mb.cbp_luma = cbp & 15;
    mb.cbp_chroma = cbp >> 4;
  }
  // Without residual the stream has no QP delta, and s->qp carries over to the next macroblock.
  if (mb.cbp_luma || mb.cbp_chroma) {
    lumo_read_qp_delta(s, &s->bs);
    lumo_read_luma_residual(ctx, s);
    lumo_read_chroma_residual(ctx, s);
  }
  // Reaching the stop bit ends the slice; the comparison is >= because damaged data can carry the
  // position past it.
  s->end = lumo_bs_bits_read(bs) >= s->stop_bit;
}

}  // extern "C"
