// Intra prediction kernels (H.264 8.3.1.2, 8.3.3, 8.3.4).
#include <cstdlib>
#include <cstring>

#include "common/xx_mem.h"
#include "kernels/kernels.h"

extern "C" {
// Every entry is null until lumo_intra_init stores to it. The 16x16 and chroma tables have sixteen
// slots, but init fills only the seven with a named mode, so an unnamed index such as 5 must not
// be called on its account.
xx_predict_fn xx_predict_16x16[16];
xx_predict_fn xx_predict_chro[16];
xx_predict_fn xx_predict_4x4[12];
xx_predict_sad_fn xx_predict_sad_16x16[16];
xx_predict_sad_fn xx_predict_sad_chro[16];
xx_predict_sad4_fn xx_predict_sad_4x4[12];
// The four 16x16 DC predictors fetch this pointer on each call, so installing another fill here
// changes all of them without touching xx_predict_16x16.
xx_fill_16x16_fn xx_predict_16x16_dc_core[1];
xx_sad_const_16x16_fn xx_predict_sad_16x16_dc_core[1];
xx_predict_sads9_fn xx_predict_sads_4x4x9[1];
}

namespace {

using framekit::clip_uint8;

// Halves round up: 3 and 4 give (3 + 4 + 1) >> 1 = 4.
inline int avg2(int a, int b) { return (a + b + 1) >> 1; }
// Weights 1-2-1 with rounding: 10, 20, 40 give (10 + 40 + 40 + 2) >> 2 = 23. Byte inputs always
// give a result in 0..255.
inline int filt3(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }

// Repeats the low byte four times, 0x80 becoming 0x80808080. All four bytes are equal, so copying
// the word to memory does not depend on byte order.
inline uint32_t splat(int v) { return 0x01010101u * static_cast<uint32_t>(v & 0xff); }

// Destinations the 16x16 and chroma predictors write to: a block, or a SAD
// accumulator that never stores the prediction.
struct Store {
  uint8_t* dst;
  int stride;
  void put(int x, int y, int v) const { dst[y * stride + x] = static_cast<uint8_t>(v); }
  // Writes whole groups of four samples, so w must be a multiple of 4; a width of 6 would write 8
  // samples.
  void row_const(int y, int w, int v) const {
    const uint32_t word = splat(v);
    for (int x = 0; x < w; x += 4) std::memcpy(dst + y * stride + x, &word, 4);
  }
};

// Offers the same put and row_const as Store, so one predictor template serves both. Every sample
// must be put exactly once, because a second put would be added to the sum again.
struct Sad {
  const uint8_t* src;
  int stride;
  int sum = 0;
  void put(int x, int y, int v) { sum += std::abs(src[y * stride + x] - v); }
  void row_const(int y, int w, int v) {
    for (int x = 0; x < w; x++) put(x, y, v);
  }
};

// base is the top-left sample of the block itself, and the neighbours are read from memory on
// demand. In-place prediction still works because the sinks write only inside the block, never to
// row -1 or column -1, provided the stride is larger than the block width.
struct Nb {
  const uint8_t* base;
  int stride;
  int top(int x) const { return base[-stride + x]; }  // x = -1: corner
  int left(int y) const { return base[-1 + y * stride]; }
};

// ---- N x N (16 luma, 8 chroma) -------------------------------------------

template <int N, class Sink>
void pred_v(Sink& s, const Nb& nb) {
  for (int y = 0; y < N; y++)
    for (int x = 0; x < N; x++) s.put(x, y, nb.top(x));
}

template <int N, class Sink>
void pred_h(Sink& s, const Nb& nb) {
  for (int y = 0; y < N; y++) s.row_const(y, N, nb.left(y));
}

template <class Sink>
void fill_const(Sink& s, int n, int v) {
  for (int y = 0; y < n; y++) s.row_const(y, n, v);
}

int sum_top(const Nb& nb, int from, int n) {
  int s = 0;
  for (int i = from; i < from + n; i++) s += nb.top(i);
  return s;
}

int sum_left(const Nb& nb, int from, int n) {
  int s = 0;
  for (int i = from; i < from + n; i++) s += nb.left(i);
  return s;
}

// Plane prediction with running sums: each row starts c higher, each
// sample is b more than the last.
template <int N, class Sink>
void pred_plane(Sink& s, const Nb& nb) {
  const int half = N / 2;
  int H = 0, V = 0;
  for (int i = 0; i < half; i++) {
    // The last step, i = half - 1, reads index -1, which is the corner in both top() and left().
    // For N = 16 that is 8 * (top(15) - top(-1)), so the corner must be loaded as well as the two
    // edges.
    H += (i + 1) * (nb.top(half + i) - nb.top(half - 2 - i));
    V += (i + 1) * (nb.left(half + i) - nb.left(half - 2 - i));
  }
  int b, c;
  // The factors turn the weighted sums into a slope per sample with five fraction bits. A top row
  // rising by 1 per sample gives H = 408 for N = 16 and (2040 + 32) >> 6 = 32; for N = 8 it gives
  // H = 60 and (1020 + 16) >> 5 = 32. Both are 1.0 in this scale.
  if (N == 16) {
    b = (5 * H + 32) >> 6;
    c = (5 * V + 32) >> 6;
  } else {
    b = (17 * H + 16) >> 5;
    c = (17 * V + 16) >> 5;
  }
  // Sum of the two far edge samples in the same scale: 16 times two samples equals 32 times their
  // mean.
  const int a = 16 * (nb.left(N - 1) + nb.top(N - 1));
  // Steps back from the sample at (half - 1, half - 1), where the plane equals a, to sample (0,
  // 0). The 16 rounds the later >> 5. With all neighbours at 100, b and c are 0, row is 3216 and
  // every sample becomes 100.
  int row = a - (half - 1) * b - (half - 1) * c + 16;
  for (int y = 0; y < N; y++) {
    int v = row;
    for (int x = 0; x < N; x++) {
      // The extrapolated plane can leave 0..255, and without the clip Store would wrap the value
      // when narrowing it to a byte.
      s.put(x, y, clip_uint8(v >> 5));
      v += b;
    }
    row += c;
  }
}

template <class Sink>
void pred16_dc(Sink& s, const Nb& nb) {
  // Mean of 32 neighbours, rounded. A top row of 100 and a left column of 50 sum to 2400, and
  // (2400 + 16) >> 5 gives 75. pred16_dc_c repeats this formula for the stored form, so the two
  // must stay equal or the SAD would measure a different prediction.
  fill_const(s, 16, (sum_top(nb, 0, 16) + sum_left(nb, 0, 16) + 16) >> 5);
}
template <class Sink>
void pred16_dc_left(Sink& s, const Nb& nb) {
  fill_const(s, 16, (sum_left(nb, 0, 16) + 8) >> 4);
}
template <class Sink>
void pred16_dc_top(Sink& s, const Nb& nb) {
  fill_const(s, 16, (sum_top(nb, 0, 16) + 8) >> 4);
}
template <class Sink>
void pred16_dc_128(Sink& s, const Nb&) {
  // The neighbour argument is unnamed and unread, so this mode works where no neighbour exists.
  fill_const(s, 16, 128);
}

// qx and qy count 4x4 quarters of the 8x8 chroma block, so (1, 0) is the upper right one.
template <class Sink>
void quarter(Sink& s, int qx, int qy, int v) {
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) s.put(qx * 4 + x, qy * 4 + y, v);
}

template <class Sink>
void predc_dc(Sink& s, const Nb& nb) {
  const int t0 = sum_top(nb, 0, 4), t1 = sum_top(nb, 4, 4);
  const int l0 = sum_left(nb, 0, 4), l1 = sum_left(nb, 4, 4);
  // The two quarters on the main diagonal average four samples above and four on the left. The
  // upper right uses only the row above it and the lower left only the column beside it. With t0 =
  // 400 and l0 = 200 the first quarter is 604 >> 3 = 75.
  quarter(s, 0, 0, (t0 + l0 + 4) >> 3);
  quarter(s, 1, 0, (t1 + 2) >> 2);
  quarter(s, 0, 1, (l1 + 2) >> 2);
  quarter(s, 1, 1, (t1 + l1 + 4) >> 3);
}
template <class Sink>
void predc_dc_left(Sink& s, const Nb& nb) {
  // With only the left column in use, both quarters of a row share one mean, while the upper and
  // lower halves keep separate ones.
  const int l0 = (sum_left(nb, 0, 4) + 2) >> 2, l1 = (sum_left(nb, 4, 4) + 2) >> 2;
  quarter(s, 0, 0, l0);
  quarter(s, 1, 0, l0);
  quarter(s, 0, 1, l1);
  quarter(s, 1, 1, l1);
}
template <class Sink>
void predc_dc_top(Sink& s, const Nb& nb) {
  const int t0 = (sum_top(nb, 0, 4) + 2) >> 2, t1 = (sum_top(nb, 4, 4) + 2) >> 2;
  quarter(s, 0, 0, t0);
  quarter(s, 1, 0, t1);
  quarter(s, 0, 1, t0);
  quarter(s, 1, 1, t1);
}
template <class Sink>
void predc_dc_128(Sink& s, const Nb&) {
  fill_const(s, 8, 128);
}

// Turns a Sink-generic predictor into the two table forms.
template <void (*P)(Store&, const Nb&)>
void as_pred(uint8_t* dst, int dst_stride, const uint8_t* nb, int nb_stride) {
  // P is a template argument, so each table entry is its own function with the plain xx_predict_fn
  // signature and no call through a pointer per sample.
  Store s{dst, dst_stride};
  P(s, Nb{nb, nb_stride});
}
template <void (*P)(Sad&, const Nb&)>
int as_sad(const uint8_t* src, int src_stride, const uint8_t* nb, int nb_stride) {
  Sad s{src, src_stride};
  P(s, Nb{nb, nb_stride});
  return s.sum;
}

// ---- 4x4 ------------------------------------------------------------------
// Every neighbour is read before the block is written, so in-place use works.

struct Edge4 {
  // The corner is held in both arrays, so T(-1) and L(-1) are valid and equal. Valid indices are
  // -1..7 for T and -1..3 for L.
  int t[9];  // t[0] corner, t[1 + i] = above sample i (0..7)
  int l[5];  // l[0] corner, l[1 + j] = left sample j (0..3)
  int T(int i) const { return t[i + 1]; }
  int L(int j) const { return l[j + 1]; }
};

// Always reads eight samples above, the corner and four on the left, whatever the mode needs. The
// four above-right positions must therefore be readable and filled by the caller before any mode
// that goes through here.
Edge4 load4(const uint8_t* nb, int ns) {
  Edge4 e{};
  e.t[0] = e.l[0] = nb[-ns - 1];
  for (int i = 0; i < 8; i++) e.t[i + 1] = nb[-ns + i];
  for (int j = 0; j < 4; j++) e.l[j + 1] = nb[-1 + j * ns];
  return e;
}

void put4(uint8_t* d, int ds, const int v[16]) {
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) d[y * ds + x] = static_cast<uint8_t>(v[4 * y + x]);
}

void fill4(uint8_t* d, int ds, int v) {
  const uint32_t word = splat(v);
  for (int y = 0; y < 4; y++) std::memcpy(d + y * ds, &word, 4);
}

// Does not use load4: only the four samples directly above are read, so the left column, corner
// and above-right may be unavailable.
void pred4_v(uint8_t* d, int ds, const uint8_t* nb, int ns) {
  uint8_t row[4];
  std::memcpy(row, nb - ns, 4);
  for (int y = 0; y < 4; y++) std::memcpy(d + y * ds, row, 4);
}

void pred4_h(uint8_t* d, int ds, const uint8_t* nb, int ns) {
  int l[4];
  for (int y = 0; y < 4; y++) l[y] = nb[-1 + y * ns];
  for (int y = 0; y < 4; y++) {
    const uint32_t word = splat(l[y]);
    std::memcpy(d + y * ds, &word, 4);
  }
}

void pred4_dc(uint8_t* d, int ds, const uint8_t* nb, int ns) {
  // Starts at 4 as the rounding term for the division by 8; eight neighbours of 10 give 84 >> 3 =
  // 10.
  int s = 4;
  for (int i = 0; i < 4; i++) s += nb[-ns + i] + nb[-1 + i * ns];
  fill4(d, ds, s >> 3);
}

void pred4_dc_left(uint8_t* d, int ds, const uint8_t* nb, int ns) {
  int s = 2;
  for (int i = 0; i < 4; i++) s += nb[-1 + i * ns];
  fill4(d, ds, s >> 2);
}

void pred4_dc_top(uint8_t* d, int ds, const uint8_t* nb, int ns) {
  int s = 2;
  for (int i = 0; i < 4; i++) s += nb[-ns + i];
  fill4(d, ds, s >> 2);
}

void pred4_dc_128(uint8_t* d, int ds, const uint8_t*, int) { fill4(d, ds, 128); }

// The nine Intra4x4 modes as values v[4 y + x] from the loaded edge; the
// predictors store them, the nine-mode SAD compares them with the source.
inline void form4_v(const Edge4& e, int v[16]) {
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) v[4 * y + x] = e.T(x);
}

inline void form4_h(const Edge4& e, int v[16]) {
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) v[4 * y + x] = e.L(y);
}

inline void form4_dc(const Edge4& e, int v[16]) {
  int s = 4;
  for (int i = 0; i < 4; i++) s += e.T(i) + e.L(i);
  for (int i = 0; i < 16; i++) v[i] = s >> 3;
}

// Diagonal down-left: anti-diagonals of the eight upper samples.
inline void form4_ddl(const Edge4& e, int v[16]) {
  int diag[7];
  for (int k = 0; k < 6; k++) diag[k] = filt3(e.T(k), e.T(k + 1), e.T(k + 2));
  // The last diagonal would need a ninth upper sample, so T(7) is used twice, as in filt3(T(6),
  // T(7), T(7)). With 10 and 20 that is (10 + 60 + 2) >> 2 = 18.
  diag[6] = (e.T(6) + 3 * e.T(7) + 2) >> 2;
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) v[4 * y + x] = diag[x + y];
}

// Diagonal down-right: one filtered value per diagonal through the corner,
// read along left-bottom .. corner .. top-right.
inline void form4_ddr(const Edge4& e, int v[16]) {
  // The edge is laid out as one line with the corner at index 4, so diag[3] is the value centred
  // on the corner.
  const int line[9] = {e.L(3), e.L(2), e.L(1), e.L(0), e.T(-1), e.T(0), e.T(1), e.T(2), e.T(3)};
  int diag[7];
  for (int k = 0; k < 7; k++) diag[k] = filt3(line[k], line[k + 1], line[k + 2]);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) v[4 * y + x] = diag[3 + x - y];
}

inline void form4_vr(const Edge4& e, int v[16]) {
  const int c = e.T(-1);
  const int a0 = avg2(c, e.T(0)), a1 = avg2(e.T(0), e.T(1)), a2 = avg2(e.T(1), e.T(2)),
            a3 = avg2(e.T(2), e.T(3));
  const int f0 = filt3(e.L(0), c, e.T(0)), f1 = filt3(c, e.T(0), e.T(1)),
            f2 = filt3(e.T(0), e.T(1), e.T(2)), f3 = filt3(e.T(1), e.T(2), e.T(3));
  const int g2 = filt3(e.L(1), e.L(0), c), g3 = filt3(e.L(2), e.L(1), e.L(0));
  // Rows 2 and 3 are rows 0 and 1 moved one sample right, and the freed first column takes g2 and
  // g3 from the left edge. L(3) is not used.
  const int r[16] = {a0, a1, a2, a3,  //
                     f0, f1, f2, f3,  //
                     g2, a0, a1, a2,  //
                     g3, f0, f1, f2};
  for (int i = 0; i < 16; i++) v[i] = r[i];
}

inline void form4_hd(const Edge4& e, int v[16]) {
  const int c = e.T(-1);
  const int a0 = avg2(c, e.L(0)), a1 = avg2(e.L(0), e.L(1)), a2 = avg2(e.L(1), e.L(2)),
            a3 = avg2(e.L(2), e.L(3));
  const int f0 = filt3(e.L(0), c, e.T(0)), f1 = filt3(c, e.L(0), e.L(1)),
            f2 = filt3(e.L(0), e.L(1), e.L(2)), f3 = filt3(e.L(1), e.L(2), e.L(3));
  const int g2 = filt3(e.T(1), e.T(0), c), g3 = filt3(e.T(2), e.T(1), e.T(0));
  // The counterpart of form4_vr with the top and left edges exchanged: each row is the one above
  // moved two samples right, with a new average and filter pair in front. T(3) is not used.
  const int r[16] = {a0, f0, g2, g3,  //
                     a1, f1, a0, f0,  //
                     a2, f2, a1, f1,  //
                     a3, f3, a2, f2};
  for (int i = 0; i < 16; i++) v[i] = r[i];
}

inline void form4_vl(const Edge4& e, int v[16]) {
  // Rows 2 and 3 repeat the formulas of rows 0 and 1 one sample further right. The highest index
  // reached is T(6), at x = 3 in the last row, so this mode needs three of the above-right
  // samples.
  for (int x = 0; x < 4; x++) {
    v[x] = avg2(e.T(x), e.T(x + 1));
    v[4 + x] = filt3(e.T(x), e.T(x + 1), e.T(x + 2));
    v[8 + x] = avg2(e.T(x + 1), e.T(x + 2));
    v[12 + x] = filt3(e.T(x + 1), e.T(x + 2), e.T(x + 3));
  }
}

inline void form4_hu(const Edge4& e, int v[16]) {
  const int l0 = e.L(0), l1 = e.L(1), l2 = e.L(2), l3 = e.L(3);
  const int a01 = avg2(l0, l1), a12 = avg2(l1, l2), a23 = avg2(l2, l3);
  const int f012 = filt3(l0, l1, l2), f123 = filt3(l1, l2, l3), f33 = (l2 + 3 * l3 + 2) >> 2;
  // The value depends only on x + 2 * y: 0 to 5 run down the left edge as a01, f012, a12, f123,
  // a23, f33, and anything beyond repeats l3, the lowest left sample. Nothing above the block
  // affects the result.
  const int r[16] = {a01, f012, a12, f123,  //
                     a12, f123, a23, f33,   //
                     a23, f33, l3, l3,      //
                     l3, l3, l3, l3};
  for (int i = 0; i < 16; i++) v[i] = r[i];
}

template <void (*F)(const Edge4&, int[16])>
void pred4_form(uint8_t* d, int ds, const uint8_t* nb, int ns) {
  const Edge4 e = load4(nb, ns);
  int v[16];
  // The result goes through v rather than straight to d, so the edge is fully consumed before the
  // first write.
  F(e, v);
  put4(d, ds, v);
}

// ---- SAD forms -------------------------------------------------------------

template <xx_predict_fn P>
int sad4_form(const uint8_t* src, int src_stride, uint8_t* buf, int buf_stride) {
  // The prediction replaces the block in buf, but the neighbours around it are untouched, so the
  // caller can try another mode on the same buf. xx_sad_4x4 is a function pointer and must be set
  // before the first call.
  P(buf, buf_stride, buf, buf_stride);
  return xx_sad_4x4(src, src_stride, buf, buf_stride);
}

void fill16_c(uint8_t* dst, int dst_stride, int value) {
  Store s{dst, dst_stride};
  fill_const(s, 16, value);
}

int sad16_const_c(const uint8_t* src, int src_stride, int value) {
  Sad s{src, src_stride};
  fill_const(s, 16, value);
  return s.sum;
}

// The 16x16 DC predictors end with the fill kernel.
void pred16_dc_c(uint8_t* d, int ds, const uint8_t* nb, int ns) {
  const Nb n{nb, ns};
  // Goes through the core pointer instead of fill16_c directly, so a replaced fill takes effect
  // here.
  xx_predict_16x16_dc_core[0](d, ds, (sum_top(n, 0, 16) + sum_left(n, 0, 16) + 16) >> 5);
}
void pred16_dc_left_c(uint8_t* d, int ds, const uint8_t* nb, int ns) {
  xx_predict_16x16_dc_core[0](d, ds, (sum_left(Nb{nb, ns}, 0, 16) + 8) >> 4);
}
void pred16_dc_top_c(uint8_t* d, int ds, const uint8_t* nb, int ns) {
  xx_predict_16x16_dc_core[0](d, ds, (sum_top(Nb{nb, ns}, 0, 16) + 8) >> 4);
}
void pred16_dc_128_c(uint8_t* d, int ds, const uint8_t*, int) {
  xx_predict_16x16_dc_core[0](d, ds, 128);
}

// The nine modes from one load of the edge and of the source, each compared
// in registers; the last mode's prediction is left in buf, as the in-place
// SAD forms called one after the other would leave it.
template <void (*F)(const Edge4&, int[16])>
inline int sad_of_form(const Edge4& e, const int s[16], int v[16]) {
  // Overwrites all sixteen values of v, so after several calls v holds only the last mode's
  // prediction.
  F(e, v);
  int sum = 0;
  for (int i = 0; i < 16; i++) sum += std::abs(s[i] - v[i]);
  return sum;
}

void sads_4x4x9_c(const uint8_t* src, int src_stride, uint8_t* buf, int buf_stride, int sads[9]) {
  // Loaded once, before buf is written, so all nine modes see the same neighbours, including the
  // four above-right.
  const Edge4 e = load4(buf, buf_stride);
  int s[16];
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) s[4 * y + x] = src[y * src_stride + x];
  int v[16];
  sads[XX_PRED4_V] = sad_of_form<form4_v>(e, s, v);
  sads[XX_PRED4_H] = sad_of_form<form4_h>(e, s, v);
  sads[XX_PRED4_DC] = sad_of_form<form4_dc>(e, s, v);
  sads[XX_PRED4_DDL] = sad_of_form<form4_ddl>(e, s, v);
  sads[XX_PRED4_DDR] = sad_of_form<form4_ddr>(e, s, v);
  sads[XX_PRED4_VR] = sad_of_form<form4_vr>(e, s, v);
  sads[XX_PRED4_HD] = sad_of_form<form4_hd>(e, s, v);
  sads[XX_PRED4_VL] = sad_of_form<form4_vl>(e, s, v);
  // Must stay the last evaluation: v is shared, and the put4 below stores whatever mode ran last.
  sads[XX_PRED4_HU] = sad_of_form<form4_hu>(e, s, v);
  put4(buf, buf_stride, v);
}

}  // namespace

extern "C" {

// area points at the block's first sample and needs a row above and a column on the left inside
// its buffer. area_stride must be at least 21, or the twenty samples above would run into the left
// column of row 0.
void lumo_load_left_top_line(uint8_t* area, int area_stride, const uint8_t* rec, int stride,
                             int top_right) {
  std::memcpy(area - area_stride, rec - stride, 16);
  // Without a real above-right block, sample 15 of the row above is repeated, so a last sample of
  // 90 gives four more of 90. Either way the 4x4 modes that read to the right find defined values.
  if (top_right)
    std::memcpy(area - area_stride + 16, rec - stride + 16, 4);
  else
    std::memset(area - area_stride + 16, rec[-stride + 15], 4);
  area[-area_stride - 1] = rec[-stride - 1];
  for (int y = 0; y < 16; y++) area[-1 + y * area_stride] = rec[-1 + y * stride];
}

// Must run before any call through these tables. It only stores fixed pointers, so running it
// again gives the same tables but would undo any entry replaced in between.
void lumo_intra_init(void) {
  xx_predict_16x16_dc_core[0] = fill16_c;
  xx_predict_sad_16x16_dc_core[0] = sad16_const_c;

  xx_predict_16x16[XX_PRED16_V] = as_pred<pred_v<16, Store>>;
  xx_predict_16x16[XX_PRED16_H] = as_pred<pred_h<16, Store>>;
  xx_predict_16x16[XX_PRED16_DC] = pred16_dc_c;
  xx_predict_16x16[XX_PRED16_PLANE] = as_pred<pred_plane<16, Store>>;
  xx_predict_16x16[XX_PRED16_DC_LEFT] = pred16_dc_left_c;
  xx_predict_16x16[XX_PRED16_DC_TOP] = pred16_dc_top_c;
  xx_predict_16x16[XX_PRED16_DC_128] = pred16_dc_128_c;

  xx_predict_sad_16x16[XX_PRED16_V] = as_sad<pred_v<16, Sad>>;
  xx_predict_sad_16x16[XX_PRED16_H] = as_sad<pred_h<16, Sad>>;
  // The DC entries here use the Sad templates directly and do not go through the fill core.
  xx_predict_sad_16x16[XX_PRED16_DC] = as_sad<pred16_dc<Sad>>;
  xx_predict_sad_16x16[XX_PRED16_PLANE] = as_sad<pred_plane<16, Sad>>;
  xx_predict_sad_16x16[XX_PRED16_DC_LEFT] = as_sad<pred16_dc_left<Sad>>;
  xx_predict_sad_16x16[XX_PRED16_DC_TOP] = as_sad<pred16_dc_top<Sad>>;
  xx_predict_sad_16x16[XX_PRED16_DC_128] = as_sad<pred16_dc_128<Sad>>;

  // Chroma numbers its modes differently from 16x16 luma: DC is 0 and vertical is 2 here, the
  // reverse of luma, so an index must not be carried from one table to the other.
  xx_predict_chro[XX_PREDC_DC] = as_pred<predc_dc<Store>>;
  xx_predict_chro[XX_PREDC_H] = as_pred<pred_h<8, Store>>;
  xx_predict_chro[XX_PREDC_V] = as_pred<pred_v<8, Store>>;
  xx_predict_chro[XX_PREDC_PLANE] = as_pred<pred_plane<8, Store>>;
  xx_predict_chro[XX_PREDC_DC_LEFT] = as_pred<predc_dc_left<Store>>;
  xx_predict_chro[XX_PREDC_DC_TOP] = as_pred<predc_dc_top<Store>>;
  xx_predict_chro[XX_PREDC_DC_128] = as_pred<predc_dc_128<Store>>;

  xx_predict_sad_chro[XX_PREDC_DC] = as_sad<predc_dc<Sad>>;
  xx_predict_sad_chro[XX_PREDC_H] = as_sad<pred_h<8, Sad>>;
  xx_predict_sad_chro[XX_PREDC_V] = as_sad<pred_v<8, Sad>>;
  xx_predict_sad_chro[XX_PREDC_PLANE] = as_sad<pred_plane<8, Sad>>;
  xx_predict_sad_chro[XX_PREDC_DC_LEFT] = as_sad<predc_dc_left<Sad>>;
  xx_predict_sad_chro[XX_PREDC_DC_TOP] = as_sad<predc_dc_top<Sad>>;
  xx_predict_sad_chro[XX_PREDC_DC_128] = as_sad<predc_dc_128<Sad>>;

  // The first three and the last three modes have their own functions that read only the
  // neighbours they use; the six directional ones load the whole edge.
  xx_predict_4x4[XX_PRED4_V] = pred4_v;
  xx_predict_4x4[XX_PRED4_H] = pred4_h;
  xx_predict_4x4[XX_PRED4_DC] = pred4_dc;
  xx_predict_4x4[XX_PRED4_DDL] = pred4_form<form4_ddl>;
  xx_predict_4x4[XX_PRED4_DDR] = pred4_form<form4_ddr>;
  xx_predict_4x4[XX_PRED4_VR] = pred4_form<form4_vr>;
  xx_predict_4x4[XX_PRED4_HD] = pred4_form<form4_hd>;
  xx_predict_4x4[XX_PRED4_VL] = pred4_form<form4_vl>;
  xx_predict_4x4[XX_PRED4_HU] = pred4_form<form4_hu>;
  xx_predict_4x4[XX_PRED4_DC_LEFT] = pred4_dc_left;
  xx_predict_4x4[XX_PRED4_DC_TOP] = pred4_dc_top;
  xx_predict_4x4[XX_PRED4_DC_128] = pred4_dc_128;

  // Each SAD entry binds its predictor at compile time, so replacing an entry of xx_predict_4x4
  // does not change the matching entry here.
  xx_predict_sad_4x4[XX_PRED4_V] = sad4_form<pred4_v>;
  xx_predict_sad_4x4[XX_PRED4_H] = sad4_form<pred4_h>;
  xx_predict_sad_4x4[XX_PRED4_DC] = sad4_form<pred4_dc>;
  xx_predict_sad_4x4[XX_PRED4_DDL] = sad4_form<pred4_form<form4_ddl>>;
  xx_predict_sad_4x4[XX_PRED4_DDR] = sad4_form<pred4_form<form4_ddr>>;
  xx_predict_sad_4x4[XX_PRED4_VR] = sad4_form<pred4_form<form4_vr>>;
  xx_predict_sad_4x4[XX_PRED4_HD] = sad4_form<pred4_form<form4_hd>>;
  xx_predict_sad_4x4[XX_PRED4_VL] = sad4_form<pred4_form<form4_vl>>;
  xx_predict_sad_4x4[XX_PRED4_HU] = sad4_form<pred4_form<form4_hu>>;
  xx_predict_sad_4x4[XX_PRED4_DC_LEFT] = sad4_form<pred4_dc_left>;
  xx_predict_sad_4x4[XX_PRED4_DC_TOP] = sad4_form<pred4_dc_top>;
  xx_predict_sad_4x4[XX_PRED4_DC_128] = sad4_form<pred4_dc_128>;

  // Covers modes 0 to 8 only; the three DC variants for missing neighbours are reached through
  // xx_predict_sad_4x4.
  xx_predict_sads_4x4x9[0] = sads_4x4x9_c;
}

}  // extern "C"
