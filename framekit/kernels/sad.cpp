// Block differences for motion search and mode decision.
#include <cstdlib>

#include "kernels/interpolate.h"
#include "kernels/kernels.h"

extern "C" {
// Width and height share one index, the block size number: entry 1 is 16x8, entry 5 is 4x8. The
// first seven entries follow the same order as the kernel tables filled in lumo_sad_init. Entries
// 7 to 9 (4x2, 2x4, 2x2) have a shape here but get no kernel.
const uint8_t xx_size_width[10] = {16, 16, 8, 8, 8, 4, 4, 4, 2, 2};
const uint8_t xx_size_height[10] = {16, 8, 16, 8, 4, 8, 4, 2, 4, 2};

// Tables indexed by block size. They start out null, and lumo_sad_init fills slots 0 to 6, so slot
// 7 stays null and must not be called.
xx_sad_fn xx_sad[8], xx_satd[8];
xx_sad_b_fn xx_sad_b[8], xx_satd_b[8];
xx_sad_multi_fn xx_halfpel_sad_x2_h[8], xx_halfpel_sad_x2_v[8], xx_halfpel_sad_x4_c[8];
// One pointer per size, for callers that know the size when they are written. The tables above
// hold copies of these values, so assigning a new kernel here after lumo_sad_init leaves the table
// entry as it was.
xx_sad_fn xx_sad_16x16, xx_sad_16x8, xx_sad_8x16, xx_sad_8x8, xx_sad_8x4, xx_sad_4x8, xx_sad_4x4;
xx_sad_b_fn xx_sad_b16x16, xx_sad_b16x8, xx_sad_b8x16, xx_sad_b8x8, xx_sad_b8x4, xx_sad_b4x8,
    xx_sad_b4x4;
xx_sad_fn xx_satd_16x16, xx_satd_16x8, xx_satd_8x16, xx_satd_8x8, xx_satd_8x4, xx_satd_4x8,
    xx_satd_4x4;
xx_sad_b_fn xx_satd_b16x16, xx_satd_b16x8, xx_satd_b8x16, xx_satd_b8x8, xx_satd_b8x4,
    xx_satd_b4x8, xx_satd_b4x4;
xx_sad_multi_fn xx_halfpel_sad_x2_h_16x16, xx_halfpel_sad_x2_h_16x8, xx_halfpel_sad_x2_h_8x16,
    xx_halfpel_sad_x2_h_8x8, xx_halfpel_sad_x2_h_8x4, xx_halfpel_sad_x2_h_4x8,
    xx_halfpel_sad_x2_h_4x4;
xx_sad_multi_fn xx_halfpel_sad_x2_v_16x16, xx_halfpel_sad_x2_v_16x8, xx_halfpel_sad_x2_v_8x16,
    xx_halfpel_sad_x2_v_8x8, xx_halfpel_sad_x2_v_8x4, xx_halfpel_sad_x2_v_4x8,
    xx_halfpel_sad_x2_v_4x4;
xx_sad_multi_fn xx_halfpel_sad_x4_c_16x16, xx_halfpel_sad_x4_c_16x8, xx_halfpel_sad_x4_c_8x16,
    xx_halfpel_sad_x4_c_8x8, xx_halfpel_sad_x4_c_8x4, xx_halfpel_sad_x4_c_4x8,
    xx_halfpel_sad_x4_c_4x4;
}

namespace {

// The strides are separate because source and reference may lie in buffers of different widths.
// The pixels promote to int before the subtraction, so the difference can go negative, and the
// largest total, 256 * 255 = 65280, fits easily.
template <int W, int H>
int sad_c(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  int sum = 0;
  for (int y = 0; y < H; y++, s += ss, r += rs)
    for (int x = 0; x < W; x++) sum += std::abs(s[x] - r[x]);
  return sum;
}

template <int W, int H>
int sad_b_c(const uint8_t* s, int ss, const uint8_t* a, const uint8_t* b, int rs) {
  int sum = 0;
  // The reference pixel is the average of two blocks, rounded up: 3 and 4 give (3 + 4 + 1) >> 1 =
  // 4. Both blocks share one stride, and no temporary block is written.
  for (int y = 0; y < H; y++, s += ss, a += rs, b += rs)
    for (int x = 0; x < W; x++) sum += std::abs(s[x] - ((a[x] + b[x] + 1) >> 1));
  return sum;
}

// Hadamard of one 4x4 difference block, halved.
int satd4(const int d[16]) {
  int t[16];
  // First pass: each row of four differences becomes four sums with different sign patterns, kept
  // in t at the same row.
  for (int i = 0; i < 4; i++) {
    const int a = d[4 * i], b = d[4 * i + 1], c = d[4 * i + 2], e = d[4 * i + 3];
    t[4 * i] = a + b + c + e;
    t[4 * i + 1] = a + b - c - e;
    t[4 * i + 2] = a - b - c + e;
    t[4 * i + 3] = a - b + c - e;
  }
  int sum = 0;
  // Second pass, down the columns of t, adding up magnitudes as it goes. A block whose differences
  // are all 1 gives one coefficient of 16 and fifteen zeros, so the result is 8; a single
  // difference of 1 gives sixteen coefficients of magnitude 1, also 8, where a SAD would give 16
  // and 1.
  for (int i = 0; i < 4; i++) {
    const int a = t[i], b = t[4 + i], c = t[8 + i], e = t[12 + i];
    sum += std::abs(a + b + c + e) + std::abs(a + b - c - e) + std::abs(a - b - c + e) +
           std::abs(a - b + c - e);
  }
  // The halving loses nothing: all sixteen coefficients have the same parity as the sum of the
  // differences, so their total is even.
  return sum >> 1;
}

// Splits the block into 4x4 tiles and adds their transformed costs, so W and H must be multiples
// of 4. The reference comes through ref(x, y), in coordinates of the whole block, which lets the
// plain and the averaged variant share this loop.
template <int W, int H, class Ref>
int satd_blocks(const uint8_t* s, int ss, Ref ref) {
  int sum = 0;
  for (int by = 0; by < H; by += 4)
    for (int bx = 0; bx < W; bx += 4) {
      int d[16];
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
          d[4 * y + x] = s[(by + y) * ss + bx + x] - ref(bx + x, by + y);
      sum += satd4(d);
    }
  return sum;
}

template <int W, int H>
int satd_c(const uint8_t* s, int ss, const uint8_t* r, int rs) {
  return satd_blocks<W, H>(s, ss, [&](int x, int y) { return r[y * rs + x]; });
}

template <int W, int H>
int satd_b_c(const uint8_t* s, int ss, const uint8_t* a, const uint8_t* b, int rs) {
  return satd_blocks<W, H>(s, ss, [&](int x, int y) {
    return (a[y * rs + x] + b[y * rs + x] + 1) >> 1;
  });
}

template <int W, int H>
void sad_x2_h_c(int* res, const uint8_t* s, int ss, const uint8_t* r, int rs) {
  res[0] = sad_c<W, H>(s, ss, r, rs);
  // The second candidate lies one pixel to the right, so W + 1 reference columns must be readable.
  res[1] = sad_c<W, H>(s, ss, r + 1, rs);
}

template <int W, int H>
void sad_x2_v_c(int* res, const uint8_t* s, int ss, const uint8_t* r, int rs) {
  res[0] = sad_c<W, H>(s, ss, r, rs);
  // The second candidate lies one row down, so H + 1 reference rows must be readable.
  res[1] = sad_c<W, H>(s, ss, r + rs, rs);
}

// Order of the results: origin, below, right, below right. The right neighbour is therefore res[2]
// here but res[1] in sad_x2_h_c. One extra row and one extra column of the reference are read.
template <int W, int H>
void sad_x4_c(int* res, const uint8_t* s, int ss, const uint8_t* r, int rs) {
  res[0] = sad_c<W, H>(s, ss, r, rs);
  res[1] = sad_c<W, H>(s, ss, r + rs, rs);
  res[2] = sad_c<W, H>(s, ss, r + 1, rs);
  res[3] = sad_c<W, H>(s, ss, r + 1 + rs, rs);
}


}  // namespace

// The list of sizes that have kernels, expanded once to define the functions and once to fill the
// pointers. A new size also needs a place in the arrays and the loop bound of lumo_sad_init.
#define FK_SIZES(M) M(16, 16) M(16, 8) M(8, 16) M(8, 8) M(8, 4) M(4, 8) M(4, 4)
#define FK_DEF(W, H)                                                                         \
  int xx_sad_##W##x##H##_c(const uint8_t* s, int ss, const uint8_t* r, int rs) {             \
    return sad_c<W, H>(s, ss, r, rs);                                                        \
  }                                                                                          \
  int xx_sad_b##W##x##H##_c(const uint8_t* s, int ss, const uint8_t* a, const uint8_t* b,    \
                            int rs) {                                                        \
    return sad_b_c<W, H>(s, ss, a, b, rs);                                                   \
  }                                                                                          \
  int xx_satd_##W##x##H##_c(const uint8_t* s, int ss, const uint8_t* r, int rs) {            \
    return satd_c<W, H>(s, ss, r, rs);                                                       \
  }                                                                                          \
  int xx_satd_b##W##x##H##_c(const uint8_t* s, int ss, const uint8_t* a, const uint8_t* b,   \
                             int rs) {                                                       \
    return satd_b_c<W, H>(s, ss, a, b, rs);                                                  \
  }

extern "C" {

// Expanded inside the extern "C" block so that the generated names, such as xx_sad_16x8_c, get C
// linkage.
FK_SIZES(FK_DEF)

int xx_sad4_8x8_c(const uint8_t* src, int ss, const uint8_t* ref, int rs, int results[4]) {
  int sum = 0;
  for (int b = 0; b < 4; b++) {
    // Bit 0 of b picks the column and bit 1 the row: b = 2 gives offset (0, 4), the lower left
    // block.
    const int ox = (b & 1) * 4, oy = (b >> 1) * 4;
    results[b] = sad_c<4, 4>(src + oy * ss + ox, ss, ref + oy * rs + ox, rs);
    sum += results[b];
  }
  return sum;
}

int xx_sad4_16x16_c(const uint8_t* src, int ss, const uint8_t* ref, int rs, int results[16]) {
  int sum = 0;
  for (int q = 0; q < 4; q++) {
    const int ox = (q & 1) * 8, oy = (q >> 1) * 8;
    // Results are grouped by 8x8 quadrant, not in raster order: results[5] is q = 1, b = 1, the
    // 4x4 block at (12, 0).
    sum += xx_sad4_8x8_c(src + oy * ss + ox, ss, ref + oy * rs + ox, rs, results + 4 * q);
  }
  return sum;
}

int lumo_sad_subpel_(const uint8_t* src, int src_stride, uint8_t* const planes[4],
                     int plane_stride, int x, int y, int size, xx_sad_fn sad,
                     xx_sad_b_fn sad_b) {
  (void)size;  // the kernels passed in already have it
  // x and y count quarter pixels. The mask and the shift agree for negative positions too: x = -1
  // splits into whole pixel -1 and fraction 3.
  const int qx = x & 3, qy = y & 3;
  const int idx = 4 * qy + qx;
  const int origin = (y >> 2) * plane_stride + (x >> 2);
  // At a fraction of 3 the nearer sample belongs to the next whole pixel, so the first plane moves
  // down a row for qy and the second moves right a column for qx. With x = 7, y = 0 the origin is
  // column 1 and the second block starts at column 2.
  const uint8_t* first = planes[lumo_qpel_pair_first(idx)] + origin + (qy == 3 ? plane_stride : 0);
  // With both coordinates even one plane already holds the position, and no average is needed.
  if ((x & 1) == 0 && (y & 1) == 0) return sad(src, src_stride, first, plane_stride);
  const uint8_t* second = planes[lumo_qpel_pair_second(idx)] + origin + (qx == 3 ? 1 : 0);
  return sad_b(src, src_stride, first, second, plane_stride);
}

int lumo_sad_subpel(const uint8_t* src, int src_stride, uint8_t* const planes[4],
                    int plane_stride, int x, int y, int size) {
  // size indexes the tables unchecked: it must be 0 to 6, and lumo_sad_init must have run.
  return lumo_sad_subpel_(src, src_stride, planes, plane_stride, x, y, size, xx_sad[size],
                          xx_sad_b[size]);
}

int lumo_satd_subpel(const uint8_t* src, int src_stride, uint8_t* const planes[4],
                     int plane_stride, int x, int y, int size) {
  return lumo_sad_subpel_(src, src_stride, planes, plane_stride, x, y, size, xx_satd[size],
                          xx_satd_b[size]);
}

// The averaged kernel alone at (x, 0): a position that needs no average is
// the first plane's block averaged with itself, which is that block.
int lumo_satd_qpel_delay(const uint8_t* src, int src_stride, uint8_t* const planes[4],
                         int plane_stride, int x, int size) {
  // Costs are sums of magnitudes, so -1 cannot be mistaken for one.
  if (size < XX_SIZE_16x16 || size > XX_SIZE_4x4 || !planes) return -1;
  const int qx = x & 3;
  const uint8_t* first = planes[lumo_qpel_pair_first(qx)] + (x >> 2);
  const uint8_t* second =
      (x & 1) ? planes[lumo_qpel_pair_second(qx)] + (x >> 2) + (qx == 3 ? 1 : 0) : first;
  return xx_satd_b[size](src, src_stride, first, second, plane_stride);
}

void lumo_sad_init(int cpu_flags) {
  (void)cpu_flags;
#define FK_SLOT(W, H)                                                                \
  xx_sad_##W##x##H = xx_sad_##W##x##H##_c;                                           \
  xx_sad_b##W##x##H = xx_sad_b##W##x##H##_c;                                         \
  /* Every search cost is a SAD: the SATD slots take the SAD kernels. */             \
  xx_satd_##W##x##H = xx_sad_##W##x##H##_c;                                          \
  xx_satd_b##W##x##H = xx_sad_b##W##x##H##_c;                                        \
  xx_halfpel_sad_x2_h_##W##x##H = sad_x2_h_c<W, H>;                                  \
  xx_halfpel_sad_x2_v_##W##x##H = sad_x2_v_c<W, H>;                                  \
  xx_halfpel_sad_x4_c_##W##x##H = sad_x4_c<W, H>;
  // This must come before the arrays below, which copy the current values of the named pointers.
  FK_SIZES(FK_SLOT)
#undef FK_SLOT
  const xx_sad_fn sads[7] = {xx_sad_16x16, xx_sad_16x8, xx_sad_8x16, xx_sad_8x8,
                             xx_sad_8x4,   xx_sad_4x8,  xx_sad_4x4};
  const xx_sad_b_fn sadbs[7] = {xx_sad_b16x16, xx_sad_b16x8, xx_sad_b8x16, xx_sad_b8x8,
                                xx_sad_b8x4,   xx_sad_b4x8,  xx_sad_b4x4};
  const xx_sad_multi_fn h2[7] = {xx_halfpel_sad_x2_h_16x16, xx_halfpel_sad_x2_h_16x8,
                                 xx_halfpel_sad_x2_h_8x16,  xx_halfpel_sad_x2_h_8x8,
                                 xx_halfpel_sad_x2_h_8x4,   xx_halfpel_sad_x2_h_4x8,
                                 xx_halfpel_sad_x2_h_4x4};
  const xx_sad_multi_fn v2[7] = {xx_halfpel_sad_x2_v_16x16, xx_halfpel_sad_x2_v_16x8,
                                 xx_halfpel_sad_x2_v_8x16,  xx_halfpel_sad_x2_v_8x8,
                                 xx_halfpel_sad_x2_v_8x4,   xx_halfpel_sad_x2_v_4x8,
                                 xx_halfpel_sad_x2_v_4x4};
  const xx_sad_multi_fn c4[7] = {xx_halfpel_sad_x4_c_16x16, xx_halfpel_sad_x4_c_16x8,
                                 xx_halfpel_sad_x4_c_8x16,  xx_halfpel_sad_x4_c_8x8,
                                 xx_halfpel_sad_x4_c_8x4,   xx_halfpel_sad_x4_c_4x8,
                                 xx_halfpel_sad_x4_c_4x4};
  for (int i = 0; i < 7; i++) {
    xx_sad[i] = xx_satd[i] = sads[i];
    xx_sad_b[i] = xx_satd_b[i] = sadbs[i];
    xx_halfpel_sad_x2_h[i] = h2[i];
    xx_halfpel_sad_x2_v[i] = v2[i];
    xx_halfpel_sad_x4_c[i] = c4[i];
  }
}

}  // extern "C"

#undef FK_DEF
#undef FK_SIZES
