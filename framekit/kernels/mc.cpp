// Motion compensation (H.264 8.4.2.2): copies, rounded averages, chroma
// bilinear, and the luma/chroma block operations built on them.
#include <cstring>

#include "kernels/interpolate.h"
#include "kernels/kernels.h"

extern "C" {
// Builds inter predictions from reference pictures: whole samples are copied, half and quarter
// positions are interpolated or averaged, and chroma is blended from four neighbours. A block call
// splits the motion vector into a whole-sample offset and a fraction, then lets the fraction pick
// the kernel, which it reaches through a function pointer. lumo_mc_init fills the copy, average
// and chroma pointers and this weight table, so it must run before the block calls.
int16_t lumo_mc_chro_weights[64][32];

// lumo_mc_init stores the same kernels here and in the sized pointers below, but they are separate
// variables: replacing one later leaves the other unchanged. It fills slots 0 to 9, and for chroma
// only 3 to 9.
xx_mc_copy_fn xx_mc_copy[16];
xx_mc_avg_fn xx_mc_avg[16];
xx_mc_chro_fn xx_mc_chro[16];
xx_mc_copy_fn xx_mc_copy_16x16, xx_mc_copy_16x8, xx_mc_copy_8x16, xx_mc_copy_8x8, xx_mc_copy_8x4,
    xx_mc_copy_4x8, xx_mc_copy_4x4, xx_mc_copy_4x2, xx_mc_copy_2x4, xx_mc_copy_2x2;
xx_mc_avg_fn xx_mc_avg_16x16, xx_mc_avg_16x8, xx_mc_avg_8x16, xx_mc_avg_8x8, xx_mc_avg_8x4,
    xx_mc_avg_4x8, xx_mc_avg_4x4, xx_mc_avg_4x2, xx_mc_avg_2x4, xx_mc_avg_2x2;
xx_mc_chro_fn xx_mc_chro_8x8, xx_mc_chro_8x4, xx_mc_chro_4x8, xx_mc_chro_4x4, xx_mc_chro_4x2,
    xx_mc_chro_2x4, xx_mc_chro_2x2;
}

namespace {

template <int W, int H>
void copy_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  // memcpy requires that a source row and its destination row do not overlap.
  for (int y = 0; y < H; y++, d += ds, s += ss) std::memcpy(d, s, W);
}

// Each row is formed in a local row and copied out, so that the compiler
// sees the output cannot alias the inputs and vectorises the row.
template <int W, int H>
void avg_c(uint8_t* d, int ds, const uint8_t* a, int as, const uint8_t* b, int bs) {
  for (int y = 0; y < H; y++, d += ds, a += as, b += bs) {
    uint8_t row[W];
    // Halves round up: 3 and 4 give (3 + 4 + 1) >> 1 = 4. The sum is an int, so 255 and 255 do not
    // wrap.
    for (int x = 0; x < W; x++) row[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
    std::memcpy(d, row, W);
  }
}

template <int W, int H>
void chro_c(uint8_t* d, int ds, const uint8_t* s, int ss, const int16_t* w) {
  // Each weight is stored eight times in a row, so the first of each group is enough: A for the
  // sample itself, B right, C below, D below right.
  const int A = w[0], B = w[8], C = w[16], D = w[24];
  for (int y = 0; y < H; y++, d += ds, s += ss) {
    const uint8_t* n = s + ss;
    uint8_t row[W];
    // Touches W + 1 samples in H + 1 rows even where a weight is zero, so that margin must be
    // readable. The weights sum to 64, which keeps the result within 255 without a clip. With
    // weights 30, 18, 10, 6 and samples 10, 20, 30, 40: (1200 + 32) >> 6 = 19.
    for (int x = 0; x < W; x++)
      row[x] = static_cast<uint8_t>((A * s[x] + B * s[x + 1] + C * n[x] + D * n[x + 1] + 32) >> 6);
    std::memcpy(d, row, W);
  }
}

}  // namespace

extern "C" {

// The installed portable kernels, one per family and size.
void xx_mc_copy_16x16_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  copy_c<16, 16>(d, ds, s, ss);
}
void xx_mc_copy_16x8_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  copy_c<16, 8>(d, ds, s, ss);
}
void xx_mc_copy_8x16_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  copy_c<8, 16>(d, ds, s, ss);
}
void xx_mc_copy_8x8_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  copy_c<8, 8>(d, ds, s, ss);
}
void xx_mc_copy_8x4_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  copy_c<8, 4>(d, ds, s, ss);
}
void xx_mc_copy_4x8_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  copy_c<4, 8>(d, ds, s, ss);
}
void xx_mc_copy_4x4_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  copy_c<4, 4>(d, ds, s, ss);
}
void xx_mc_copy_4x2_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  copy_c<4, 2>(d, ds, s, ss);
}
void xx_mc_copy_2x4_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  copy_c<2, 4>(d, ds, s, ss);
}
void xx_mc_copy_2x2_c(uint8_t* d, int ds, const uint8_t* s, int ss) {
  copy_c<2, 2>(d, ds, s, ss);
}
// The inputs have separate strides because lumo_mc_luma_temporal can pair picture rows with a
// block in tmp at stride 16.
void xx_mc_avg_16x16_c(uint8_t* d, int ds, const uint8_t* a, int as, const uint8_t* b, int bs) {
  avg_c<16, 16>(d, ds, a, as, b, bs);
}
void xx_mc_avg_16x8_c(uint8_t* d, int ds, const uint8_t* a, int as, const uint8_t* b, int bs) {
  avg_c<16, 8>(d, ds, a, as, b, bs);
}
void xx_mc_avg_8x16_c(uint8_t* d, int ds, const uint8_t* a, int as, const uint8_t* b, int bs) {
  avg_c<8, 16>(d, ds, a, as, b, bs);
}
void xx_mc_avg_8x8_c(uint8_t* d, int ds, const uint8_t* a, int as, const uint8_t* b, int bs) {
  avg_c<8, 8>(d, ds, a, as, b, bs);
}
void xx_mc_avg_8x4_c(uint8_t* d, int ds, const uint8_t* a, int as, const uint8_t* b, int bs) {
  avg_c<8, 4>(d, ds, a, as, b, bs);
}
void xx_mc_avg_4x8_c(uint8_t* d, int ds, const uint8_t* a, int as, const uint8_t* b, int bs) {
  avg_c<4, 8>(d, ds, a, as, b, bs);
}
void xx_mc_avg_4x4_c(uint8_t* d, int ds, const uint8_t* a, int as, const uint8_t* b, int bs) {
  avg_c<4, 4>(d, ds, a, as, b, bs);
}
void xx_mc_avg_4x2_c(uint8_t* d, int ds, const uint8_t* a, int as, const uint8_t* b, int bs) {
  avg_c<4, 2>(d, ds, a, as, b, bs);
}
void xx_mc_avg_2x4_c(uint8_t* d, int ds, const uint8_t* a, int as, const uint8_t* b, int bs) {
  avg_c<2, 4>(d, ds, a, as, b, bs);
}
void xx_mc_avg_2x2_c(uint8_t* d, int ds, const uint8_t* a, int as, const uint8_t* b, int bs) {
  avg_c<2, 2>(d, ds, a, as, b, bs);
}
void xx_mc_chro_8x8_c(uint8_t* d, int ds, const uint8_t* s, int ss, const int16_t* w) {
  chro_c<8, 8>(d, ds, s, ss, w);
}
void xx_mc_chro_8x4_c(uint8_t* d, int ds, const uint8_t* s, int ss, const int16_t* w) {
  chro_c<8, 4>(d, ds, s, ss, w);
}
void xx_mc_chro_4x8_c(uint8_t* d, int ds, const uint8_t* s, int ss, const int16_t* w) {
  chro_c<4, 8>(d, ds, s, ss, w);
}
void xx_mc_chro_4x4_c(uint8_t* d, int ds, const uint8_t* s, int ss, const int16_t* w) {
  chro_c<4, 4>(d, ds, s, ss, w);
}
void xx_mc_chro_4x2_c(uint8_t* d, int ds, const uint8_t* s, int ss, const int16_t* w) {
  chro_c<4, 2>(d, ds, s, ss, w);
}
void xx_mc_chro_2x4_c(uint8_t* d, int ds, const uint8_t* s, int ss, const int16_t* w) {
  chro_c<2, 4>(d, ds, s, ss, w);
}
void xx_mc_chro_2x2_c(uint8_t* d, int ds, const uint8_t* s, int ss, const int16_t* w) {
  chro_c<2, 2>(d, ds, s, ss, w);
}

}  // extern "C"

namespace {

// Chroma block sizes are slots 3..9 of the MC tables.
inline bool chroma_slot(int k) { return k >= XX_SIZE_8x8 && k <= XX_SIZE_2x2; }

void chroma_block(uint8_t* dst, int ds, const uint8_t* ref, int stride, int mvx, int mvy,
                  int k, bool always_bilinear) {
  // The shift rounds down and the mask stays non-negative, so negative vectors split correctly:
  // mvx = -3 gives column -1 and fraction 5, and -8 + 5 = -3.
  ref += (mvy >> 3) * stride + (mvx >> 3);
  const int f = 8 * (mvy & 7) + (mvx & 7);
  if (!always_bilinear) {
    // Full and plain half positions give exactly what the bilinear kernel would.
    if (f == 0) return xx_mc_copy[k](dst, ds, ref, stride);
    // At f = 4 the weights are 32, 32, 0, 0, and (32a + 32b + 32) >> 6 equals (a + b + 1) >> 1. f
    // = 32 is the same with the row below; f = 36 needs four samples and stays bilinear.
    if (f == 4) return xx_mc_avg[k](dst, ds, ref, stride, ref + 1, stride);
    if (f == 32) return xx_mc_avg[k](dst, ds, ref, stride, ref + stride, stride);
  }
  xx_mc_chro[k](dst, ds, ref, stride, lumo_mc_chro_weights[f]);
}

}  // namespace

extern "C" {

void lumo_mc_chro(uint8_t* dst, int dst_stride, const uint8_t* ref, int stride, int mvx,
                  int mvy, int size) {
  // An unlisted size leaves dst untouched; the larger slots have no chroma kernel to call.
  if (!chroma_slot(size)) return;
  chroma_block(dst, dst_stride, ref, stride, mvx, mvy, size, false);
}

void lumo_mc_chro_ok(uint8_t* dst, int dst_stride, const uint8_t* ref, int stride, int mvx,
                     int mvy, int size) {
  if (!chroma_slot(size)) return;
  chroma_block(dst, dst_stride, ref, stride, mvx, mvy, size, true);
}

void lumo_mc_chro2(uint8_t* dst, int dst_stride, uint8_t* const ref[3], int stride, int mvx,
                   int mvy, int size) {
  if (!chroma_slot(size)) return;
  chroma_block(dst, dst_stride, ref[1], stride, mvx, mvy, size, false);
  // The second plane lands 64 bytes after dst whatever dst_stride is; at stride 8 that is just
  // after eight rows.
  chroma_block(dst + 64, dst_stride, ref[2], stride, mvx, mvy, size, false);
}

void lumo_mc_luma_temporal(uint8_t* dst, int dst_stride, const uint8_t* ref, int stride,
                           uint8_t* tmp, int mvx, int mvy, int size) {
  ref += (mvy >> 2) * stride + (mvx >> 2);
  const int fx = mvx & 3, fy = mvy & 3;
  const int idx = 4 * fy + fx;
  const int first = lumo_qpel_pair_first(idx);
  // With both fractions even the position is a whole or half sample, so one source suffices and
  // tmp is not used.
  if ((fx & 1) == 0 && (fy & 1) == 0) {
    if (first == 0) return xx_mc_copy[size](dst, dst_stride, ref, stride);
    // Each half-sample kind owns eight consecutive slots, so size must stay below 8 or the index
    // runs into the next kind.
    return xx_interpolate_halfpel[8 * first + size](dst, dst_stride, ref, stride);
  }
  // Three quarters down is nearer the next row, so the first source moves down one row; three
  // quarters across moves the second source right one column instead. For mvx = 5, mvy = 3, idx is
  // 13: a starts one row lower and b is not shifted.
  const uint8_t* a = ref + (fy == 3 ? stride : 0);
  int as = stride;
  if (first != 0) {
    xx_interpolate_halfpel[8 * first + size](tmp, 16, a, stride);
    a = tmp;
    as = 16;
  }
  const int second = lumo_qpel_pair_second(idx);
  const uint8_t* b = ref + (fx == 3 ? 1 : 0);
  int bs = stride;
  if (second != 0) {
    // The second half-sample block starts after 16 rows of 16 bytes, so tmp needs 512 bytes for a
    // 16x16 block.
    xx_interpolate_halfpel[8 * second + size](tmp + 256, 16, b, stride);
    b = tmp + 256;
    bs = 16;
  }
  xx_mc_avg[size](dst, dst_stride, a, as, b, bs);
}

void lumo_mc_luma_temporal_16x16(uint8_t* dst, int dst_stride, const uint8_t* ref, int stride,
                                 int mvx, int mvy) {
  ref += (mvy >> 2) * stride + (mvx >> 2);
  xx_interpolate_qpel_16x16[4 * (mvy & 3) + (mvx & 3)](dst, dst_stride, ref, stride);
}

const uint8_t* lumo_get_subpel(uint8_t* dst, int* stride_io, uint8_t* const planes[4],
                               int stride, int mvx, int mvy, int size) {
  const int fx = mvx & 3, fy = mvy & 3;
  const int idx = 4 * fy + fx;
  const int off = (mvy >> 2) * stride + (mvx >> 2);
  const uint8_t* a = planes[lumo_qpel_pair_first(idx)] + off + (fy == 3 ? stride : 0);
  // Here the result is a pointer into a plane: dst is not written, and stride_io changes from the
  // stride of dst to that of the plane. The planes must share one stride and sample alignment,
  // since one offset serves them all.
  if ((fx & 1) == 0 && (fy & 1) == 0) {
    *stride_io = stride;
    return a;
  }
  const uint8_t* b = planes[lumo_qpel_pair_second(idx)] + off + (fx == 3 ? 1 : 0);
  xx_mc_avg[size](dst, *stride_io, a, stride, b, stride);
  return dst;
}

void lumo_mc_luma(uint8_t* dst, int dst_stride, uint8_t* const planes[4], int stride, int mvx,
                  int mvy, int size) {
  int s = dst_stride;
  const uint8_t* p = lumo_get_subpel(dst, &s, planes, stride, mvx, mvy, size);
  // A pointer other than dst means nothing was written yet, so the block is copied using the
  // stride handed back in s.
  if (p != dst) xx_mc_copy[size](dst, dst_stride, p, s);
}

void lumo_mc_init(void) {
  for (int fy = 0; fy < 8; fy++)
    for (int fx = 0; fx < 8; fx++) {
      int16_t* w = lumo_mc_chro_weights[8 * fy + fx];
      // For fx = 3, fy = 2 the weights are 5 * 6 = 30, 3 * 6 = 18, 5 * 2 = 10 and 3 * 2 = 6.
      const int16_t v[4] = {static_cast<int16_t>((8 - fx) * (8 - fy)),
                            static_cast<int16_t>(fx * (8 - fy)), static_cast<int16_t>((8 - fx) * fy),
                            static_cast<int16_t>(fx * fy)};
      for (int i = 0; i < 32; i++) w[i] = v[i / 8];
    }
// The sized pointer is set first because the table slot is then read from it. The slot numbers
// must agree with the size constants that callers pass.
#define FK_COPY(W, H, slot)                        \
  xx_mc_copy_##W##x##H = xx_mc_copy_##W##x##H##_c; \
  xx_mc_avg_##W##x##H = xx_mc_avg_##W##x##H##_c;   \
  xx_mc_copy[slot] = xx_mc_copy_##W##x##H;         \
  xx_mc_avg[slot] = xx_mc_avg_##W##x##H;
  FK_COPY(16, 16, 0)
  FK_COPY(16, 8, 1)
  FK_COPY(8, 16, 2)
  FK_COPY(8, 8, 3)
  FK_COPY(8, 4, 4)
  FK_COPY(4, 8, 5)
  FK_COPY(4, 4, 6)
  FK_COPY(4, 2, 7)
  FK_COPY(2, 4, 8)
  FK_COPY(2, 2, 9)
#undef FK_COPY
#define FK_CHRO(W, H, slot)                        \
  xx_mc_chro_##W##x##H = xx_mc_chro_##W##x##H##_c; \
  xx_mc_chro[slot] = xx_mc_chro_##W##x##H;
  FK_CHRO(8, 8, 3)
  FK_CHRO(8, 4, 4)
  FK_CHRO(4, 8, 5)
  FK_CHRO(4, 4, 6)
  FK_CHRO(4, 2, 7)
  FK_CHRO(2, 4, 8)
  FK_CHRO(2, 2, 9)
#undef FK_CHRO
}

}  // extern "C"
