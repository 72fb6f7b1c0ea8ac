// Quantisation tables and kernels (H.264 8.5.9-8.5.12 with flat scaling
// matrices; the encoder's dead-zone quantiser).
#include <cstdlib>

#include "common/xx_mem.h"
#include "kernels/kernels.h"

namespace {

// Position classes of the 4x4 block: (even, even), (odd, odd), mixed. The
// tables are symmetric, so the transposed layout reads them unchanged.
constexpr uint16_t class_value(int pos, uint16_t ee, uint16_t oo, uint16_t mixed) {
  // Position 5 is row 1, column 1 and takes oo; position 6 is row 1, column 2 and takes mixed.
  const int a = pos / 4, b = pos % 4;
  return (a % 2 == 0 && b % 2 == 0) ? ee : ((a % 2 == 1 && b % 2 == 1) ? oo : mixed);
}

// Spreads three class values over 16 positions: FK_ROW(10, 16, 13) starts 10, 13, 10, 13 and
// continues 13, 16, 13, 16.
#define FK_ROW(ee, oo, mx)                                                                      \
  {class_value(0, ee, oo, mx),  class_value(1, ee, oo, mx),  class_value(2, ee, oo, mx),      \
   class_value(3, ee, oo, mx),  class_value(4, ee, oo, mx),  class_value(5, ee, oo, mx),      \
   class_value(6, ee, oo, mx),  class_value(7, ee, oo, mx),  class_value(8, ee, oo, mx),      \
   class_value(9, ee, oo, mx),  class_value(10, ee, oo, mx), class_value(11, ee, oo, mx),     \
   class_value(12, ee, oo, mx), class_value(13, ee, oo, mx), class_value(14, ee, oo, mx),     \
   class_value(15, ee, oo, mx)}

constexpr int kQpCount = 52;
// Rounding offsets as fractions of 65536, the unit of the final 16-bit shift: 21/64 and 11/64.
// Both are below one half, which widens the range of coefficients that become zero.
constexpr int kRounding[4] = {21 * 1024, 11 * 1024, 21 * 1024, 11 * 1024};

}  // namespace

extern "C" {

// normAdjust4x4 (8-315).
const uint16_t lumo_dequant_4x4_tab[6][16] = {
    FK_ROW(10, 16, 13), FK_ROW(11, 18, 14), FK_ROW(13, 20, 16),
    FK_ROW(14, 23, 18), FK_ROW(16, 25, 20), FK_ROW(18, 29, 23)};

// Forward multipliers by QP % 6, falling as the dequantiser's factors rise. For the even-even
// class their product stays near 131072: 13107 * 10 = 131070 and 7282 * 18 = 131076. A change to
// one table therefore needs a matching change to the other.
const uint16_t lumo_quant_4x4_tab[6][16] = {
    FK_ROW(13107, 5243, 8066), FK_ROW(11916, 4660, 7490), FK_ROW(10082, 4194, 6554),
    FK_ROW(9362, 3647, 5825),  FK_ROW(8192, 3355, 5243),  FK_ROW(7282, 2893, 4559)};

// normAdjust8x8 (8-317) by QP % 6 and position (8 * hf + vf; the classes
// are symmetric, so the layout reads them as the Recommendation's (i, j)).
const uint16_t lumo_dequant_8x8_tab[6][64] = {
    {
     20, 19, 25, 19, 20, 19, 25, 19,
     19, 18, 24, 18, 19, 18, 24, 18,
     25, 24, 32, 24, 25, 24, 32, 24,
     19, 18, 24, 18, 19, 18, 24, 18,
     20, 19, 25, 19, 20, 19, 25, 19,
     19, 18, 24, 18, 19, 18, 24, 18,
     25, 24, 32, 24, 25, 24, 32, 24,
     19, 18, 24, 18, 19, 18, 24, 18,
    },
    {
     22, 21, 28, 21, 22, 21, 28, 21,
     21, 19, 26, 19, 21, 19, 26, 19,
     28, 26, 35, 26, 28, 26, 35, 26,
     21, 19, 26, 19, 21, 19, 26, 19,
     22, 21, 28, 21, 22, 21, 28, 21,
     21, 19, 26, 19, 21, 19, 26, 19,
     28, 26, 35, 26, 28, 26, 35, 26,
     21, 19, 26, 19, 21, 19, 26, 19,
    },
    {
     26, 24, 33, 24, 26, 24, 33, 24,
     24, 23, 31, 23, 24, 23, 31, 23,
     33, 31, 42, 31, 33, 31, 42, 31,
     24, 23, 31, 23, 24, 23, 31, 23,
     26, 24, 33, 24, 26, 24, 33, 24,
     24, 23, 31, 23, 24, 23, 31, 23,
     33, 31, 42, 31, 33, 31, 42, 31,
     24, 23, 31, 23, 24, 23, 31, 23,
    },
    {
     28, 26, 35, 26, 28, 26, 35, 26,
     26, 25, 33, 25, 26, 25, 33, 25,
     35, 33, 45, 33, 35, 33, 45, 33,
     26, 25, 33, 25, 26, 25, 33, 25,
     28, 26, 35, 26, 28, 26, 35, 26,
     26, 25, 33, 25, 26, 25, 33, 25,
     35, 33, 45, 33, 35, 33, 45, 33,
     26, 25, 33, 25, 26, 25, 33, 25,
    },
    {
     32, 30, 40, 30, 32, 30, 40, 30,
     30, 28, 38, 28, 30, 28, 38, 28,
     40, 38, 51, 38, 40, 38, 51, 38,
     30, 28, 38, 28, 30, 28, 38, 28,
     32, 30, 40, 30, 32, 30, 40, 30,
     30, 28, 38, 28, 30, 28, 38, 28,
     40, 38, 51, 38, 40, 38, 51, 38,
     30, 28, 38, 28, 30, 28, 38, 28,
    },
    {
     36, 34, 46, 34, 36, 34, 46, 34,
     34, 32, 43, 32, 34, 32, 43, 32,
     46, 43, 58, 43, 46, 43, 58, 43,
     34, 32, 43, 32, 34, 32, 43, 32,
     36, 34, 46, 34, 36, 34, 46, 34,
     34, 32, 43, 32, 34, 32, 43, 32,
     46, 43, 58, 43, 46, 43, 58, 43,
     34, 32, 43, 32, 34, 32, 43, 32,
    },
};

// The matching forward multipliers of the 8x8 transform: level =
// (|W| * MF + f) >> (16 + QP / 6).
const uint16_t lumo_quant_8x8_tab[6][64] = {
    {
     13107, 12222, 16777, 12222, 13107, 12222, 16777, 12222,
     12222, 11428, 15481, 11428, 12222, 11428, 15481, 11428,
     16777, 15481, 20972, 15481, 16777, 15481, 20972, 15481,
     12222, 11428, 15481, 11428, 12222, 11428, 15481, 11428,
     13107, 12222, 16777, 12222, 13107, 12222, 16777, 12222,
     12222, 11428, 15481, 11428, 12222, 11428, 15481, 11428,
     16777, 15481, 20972, 15481, 16777, 15481, 20972, 15481,
     12222, 11428, 15481, 11428, 12222, 11428, 15481, 11428,
    },
    {
     11916, 11058, 14980, 11058, 11916, 11058, 14980, 11058,
     11058, 10826, 14290, 10826, 11058, 10826, 14290, 10826,
     14980, 14290, 19174, 14290, 14980, 14290, 19174, 14290,
     11058, 10826, 14290, 10826, 11058, 10826, 14290, 10826,
     11916, 11058, 14980, 11058, 11916, 11058, 14980, 11058,
     11058, 10826, 14290, 10826, 11058, 10826, 14290, 10826,
     14980, 14290, 19174, 14290, 14980, 14290, 19174, 14290,
     11058, 10826, 14290, 10826, 11058, 10826, 14290, 10826,
    },
    {
     10082, 9675, 12710, 9675, 10082, 9675, 12710, 9675,
     9675, 8943, 11985, 8943, 9675, 8943, 11985, 8943,
     12710, 11985, 15978, 11985, 12710, 11985, 15978, 11985,
     9675, 8943, 11985, 8943, 9675, 8943, 11985, 8943,
     10082, 9675, 12710, 9675, 10082, 9675, 12710, 9675,
     9675, 8943, 11985, 8943, 9675, 8943, 11985, 8943,
     12710, 11985, 15978, 11985, 12710, 11985, 15978, 11985,
     9675, 8943, 11985, 8943, 9675, 8943, 11985, 8943,
    },
    {
     9362, 8931, 11984, 8931, 9362, 8931, 11984, 8931,
     8931, 8228, 11259, 8228, 8931, 8228, 11259, 8228,
     11984, 11259, 14913, 11259, 11984, 11259, 14913, 11259,
     8931, 8228, 11259, 8228, 8931, 8228, 11259, 8228,
     9362, 8931, 11984, 8931, 9362, 8931, 11984, 8931,
     8931, 8228, 11259, 8228, 8931, 8228, 11259, 8228,
     11984, 11259, 14913, 11259, 11984, 11259, 14913, 11259,
     8931, 8228, 11259, 8228, 8931, 8228, 11259, 8228,
    },
    {
     8192, 7740, 10486, 7740, 8192, 7740, 10486, 7740,
     7740, 7346, 9777, 7346, 7740, 7346, 9777, 7346,
     10486, 9777, 13159, 9777, 10486, 9777, 13159, 9777,
     7740, 7346, 9777, 7346, 7740, 7346, 9777, 7346,
     8192, 7740, 10486, 7740, 8192, 7740, 10486, 7740,
     7740, 7346, 9777, 7346, 7740, 7346, 9777, 7346,
     10486, 9777, 13159, 9777, 10486, 9777, 13159, 9777,
     7740, 7346, 9777, 7346, 7740, 7346, 9777, 7346,
    },
    {
     7282, 6830, 9118, 6830, 7282, 6830, 9118, 6830,
     6830, 6428, 8640, 6428, 6830, 6428, 8640, 6428,
     9118, 8640, 11570, 8640, 9118, 8640, 11570, 8640,
     6830, 6428, 8640, 6428, 6830, 6428, 8640, 6428,
     7282, 6830, 9118, 6830, 7282, 6830, 9118, 6830,
     6830, 6428, 8640, 6428, 6830, 6428, 8640, 6428,
     9118, 8640, 11570, 8640, 9118, 8640, 11570, 8640,
     6830, 6428, 8640, 6428, 6830, 6428, 8640, 6428,
    },
};

// The four dequantiser entries point to one shared block of 6 rows, and the four multiplier
// entries to one shared block of 52 rows. Only the offset tables have a block each, because only
// they depend on kRounding.
uint16_t* lumo_dequant_4x4_mul_tab[4];
uint16_t* lumo_quant_4x4_mul_tab[4];
uint16_t* lumo_quant_4x4_add_tab[4];

// Null until lumo_quant_init runs; the tables above are built separately by lumo_quant_tab_init.
xx_quant_fn xx_quant_4x4, xx_quant_8x8;
xx_quant_dc_fn xx_quant_dc_4x4, xx_quant_dc_2x2;
xx_dequant_fn xx_dequant_4x4, xx_dequant_8x8, xx_dequant_4x4x4, xx_dequant_dc_4x4,
    xx_dequant_dc_2x2;

}  // extern "C"

#undef FK_ROW

namespace {

// Keeps the low 16 bits and does not saturate: 40000 becomes -25536. Callers must keep scaled
// coefficients in range.
inline int16_t to16(int v) { return static_cast<int16_t>(v); }

// 8.5.12.1: position-dependent LevelScale4x4.
void dequant_4x4_c(int16_t* c, const uint16_t* tab, int qp) {
  const int q = qp / 6;
  const uint16_t* L = tab + 16 * (qp % 6);
  // The built table already holds 16 times the norm factor, so the net shift is q - 4, and the two
  // branches avoid a negative shift count. At QP 28, position 0, L = 256 and a level of 3 gives
  // 768. At QP 0, L = 160 and 3 gives (480 + 8) >> 4 = 30.
  if (q >= 4) {
    const int mul = 1 << (q - 4);
    for (int i = 0; i < 16; i++) c[i] = to16(c[i] * L[i] * mul);
  } else {
    const int shift = 4 - q, round = 1 << (3 - q);
    for (int i = 0; i < 16; i++) c[i] = to16((c[i] * L[i] + round) >> shift);
  }
}

// 8.5.13.1 with flat weights: tab is 6 x 64 LevelScale8x8 (16 x normAdjust8x8).
void dequant_8x8_c(int16_t* c, const uint16_t* tab, int qp) {
  const int q = qp / 6;
  const uint16_t* L = tab + 64 * (qp % 6);
  // The 8x8 scale carries two more fractional bits than the 4x4 one, so the turning point is q =
  // 6. Rounding matters here: at QP 0 a factor of 16 * 19 = 304 and a level of 1 give (304 + 32)
  // >> 6 = 5, not 4.
  if (q >= 6) {
    const int mul = 1 << (q - 6);
    for (int i = 0; i < 64; i++) c[i] = to16(c[i] * L[i] * mul);
  } else {
    const int shift = 6 - q, round = 1 << (5 - q);
    for (int i = 0; i < 64; i++) c[i] = to16((c[i] * L[i] + round) >> shift);
  }
}

void dequant_4x4x4_c(int16_t* c, const uint16_t* tab, int qp) {
  // Goes through the installed pointer, so a replaced 4x4 kernel is used here too. The four blocks
  // must lie one after another, 16 coefficients each.
  for (int b = 0; b < 4; b++) xx_dequant_4x4(c + 16 * b, tab, qp);
}

// 8.5.10: Intra16x16 DC after its inverse Hadamard.
void dequant_dc_4x4_c(int16_t* c, const uint16_t* tab, int qp) {
  const int q = qp / 6;
  // The whole DC block uses the factor of position 0, since each value is the DC of its own 4x4
  // block.
  const int L = tab[16 * (qp % 6)];
  if (q >= 6) {
    const int scale = L << (q - 6);
    for (int i = 0; i < 16; i++) c[i] = to16(c[i] * scale);
  } else {
    const int shift = 6 - q, round = 1 << (5 - q);
    for (int i = 0; i < 16; i++) c[i] = to16((c[i] * L + round) >> shift);
  }
}

// 8.5.11.2: chroma DC, 4:2:0.
void dequant_dc_2x2_c(int16_t* c, const uint16_t* tab, int qp) {
  const int q = qp / 6;
  const int L = tab[16 * (qp % 6)];
  if (q >= 5) {
    const int scale = L << (q - 5);
    for (int i = 0; i < 4; i++) c[i] = to16(c[i] * scale);
  } else {
    // Unlike the luma DC, this adds no rounding term, so the shift rounds down for both signs. At
    // QP 2, L = 208: a level of 1 gives 208 >> 5 = 6, while -1 gives -7.
    for (int i = 0; i < 4; i++) c[i] = to16((c[i] * L) >> (5 - q));
  }
}

// The dead-zone rule on the magnitude with the sign put back after:
// (m (|c| + a)) >> 16, negated for c <= 0. Branch-free, so the fixed-length
// loops vectorise. Returns the level's magnitude.
inline int quant_one(int16_t& c, int m, int a) {
  // Widening to int first lets -32768 be negated without overflow.
  const int v = c;
  // The offset joins the magnitude before the multiply, so it must be in coefficient units. With m
  // = 26214 and a = 1, both 5 and -5 have magnitude 26214 * 6 >> 16 = 2. A zero coefficient stays
  // zero only while m * a is below 65536.
  const int mag = (m * ((v < 0 ? -v : v) + a)) >> 16;
  c = to16(v > 0 ? mag : -mag);
  return mag;
}

// Replaces the coefficients with levels in place and returns the sum of their magnitudes, so zero
// means the block has nothing left to code. c must not overlap the tables, as __restrict promises
// the compiler.
template <int N>
int quant_block_c(int16_t* __restrict c, const uint16_t* __restrict mul,
                  const uint16_t* __restrict add) {
  int sum = 0;
  for (int i = 0; i < N; i++) sum += quant_one(c[i], mul[i], add[i]);
  return sum;
}

int quant_4x4_c(int16_t* c, const uint16_t* mul, const uint16_t* add) {
  return quant_block_c<16>(c, mul, add);
}

// The 4x4 rule over 64 coefficients with 64-entry multiplier and offset rows.
int quant_8x8_c(int16_t* c, const uint16_t* mul, const uint16_t* add) {
  return quant_block_c<64>(c, mul, add);
}

// Same rule with a single multiplier and offset, because DC coefficients all belong to one
// position class.
template <int N>
int quant_dc_c(int16_t* __restrict c, int mul, int add) {
  int sum = 0;
  for (int i = 0; i < N; i++) sum += quant_one(c[i], mul, add);
  return sum;
}

}  // namespace

extern "C" {

// Only sets pointers, allocates nothing and cannot fail. lumo_processor_init runs it once, before
// lumo_global_ref builds the tables.
void lumo_quant_init(void) {
  xx_quant_4x4 = quant_4x4_c;
  xx_quant_8x8 = quant_8x8_c;
  xx_quant_dc_4x4 = quant_dc_c<16>;
  xx_quant_dc_2x2 = quant_dc_c<4>;
  xx_dequant_4x4 = dequant_4x4_c;
  xx_dequant_8x8 = dequant_8x8_c;
  xx_dequant_4x4x4 = dequant_4x4x4_c;
  xx_dequant_dc_4x4 = dequant_dc_4x4_c;
  xx_dequant_dc_2x2 = dequant_dc_2x2_c;
}

int lumo_quant_tab_init(void) {
  // Drops an earlier set first, so pointers taken from the old tables become invalid. It also
  // means a failed build leaves the table pointers null.
  lumo_quant_tab_free();
  const size_t per_qp = kQpCount * 16 * sizeof(uint16_t);
  auto* deq = static_cast<uint16_t*>(xx_malloc_aligned(6 * 16 * sizeof(uint16_t), 64));
  auto* mul = static_cast<uint16_t*>(xx_malloc_aligned(per_qp, 64));
  uint16_t* add[4];
  bool ok = deq && mul;
  // Does not stop at a failed allocation: every add[k] must hold a value before the failure path
  // frees them all.
  for (int k = 0; k < 4; k++) {
    add[k] = static_cast<uint16_t*>(xx_malloc_aligned(per_qp, 64));
    ok = ok && add[k];
  }
  if (!ok) {
    xx_free_aligned(deq);
    xx_free_aligned(mul);
    for (uint16_t* a : add) xx_free_aligned(a);
    return -1;
  }
  // The factor 16 stands for a flat scaling matrix and is what the shifts in the dequantisers
  // expect. The largest entry, 29 * 16 = 464, fits easily.
  for (int r = 0; r < 6; r++)
    for (int i = 0; i < 16; i++) deq[16 * r + i] = static_cast<uint16_t>(16 * lumo_dequant_4x4_tab[r][i]);
  for (int qp = 0; qp < kQpCount; qp++) {
    const int q = qp / 6;
    for (int i = 0; i < 16; i++) {
      // The kernels always shift by 16, so the QP dependence moves into the multiplier, which
      // halves with every 6 QP steps. The first two cases are separate because the rounded shift
      // would need a negative count. At QP 28, position 0: (8192 + 4) >> 3 = 1024. The largest
      // value, 2 * 13107 = 26214, fits 16 bits.
      const int mf = lumo_quant_4x4_tab[qp % 6][i];
      int m;
      if (q == 0)
        m = 2 * mf;
      else if (q == 1)
        m = mf;
      else
        m = (mf + (1 << (q - 2))) >> (q - 1);
      mul[16 * qp + i] = static_cast<uint16_t>(m);
      // Divides the offset by m, to the nearest integer, because quant_one adds it before
      // multiplying. For m = 1024 and k = 0: (512 + 21504) / 1024 = 21, so 43 is the first
      // magnitude to reach level 1, as 1024 * 64 = 65536. m never gets to zero; its minimum is 28,
      // at QP 51.
      for (int k = 0; k < 4; k++) add[k][16 * qp + i] = static_cast<uint16_t>((m / 2 + kRounding[k]) / m);
    }
  }
  // The global pointers are set only after all entries are filled.
  for (int k = 0; k < 4; k++) {
    lumo_dequant_4x4_mul_tab[k] = deq;
    lumo_quant_4x4_mul_tab[k] = mul;
    lumo_quant_4x4_add_tab[k] = add[k];
  }
  return 0;
}

// Entry 0 stands for all four in the two shared tables; freeing the others would release the same
// block again. Clearing the pointers afterwards protects a repeated call, which happens because
// lumo_quant_tab_init starts with one.
void lumo_quant_tab_free(void) {
  xx_free_aligned(lumo_dequant_4x4_mul_tab[0]);
  xx_free_aligned(lumo_quant_4x4_mul_tab[0]);
  for (int k = 0; k < 4; k++) xx_free_aligned(lumo_quant_4x4_add_tab[k]);
  for (int k = 0; k < 4; k++)
    lumo_dequant_4x4_mul_tab[k] = lumo_quant_4x4_mul_tab[k] = lumo_quant_4x4_add_tab[k] = nullptr;
}

}  // extern "C"
