// Colour-space converters (BT.601 studio range) and plane re-packers.
#include "csp/csp.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "common/xx_mem.h"

extern "C" {
// One function pointer is defined for each name in the lists. They have static storage and so
// start out null; lumo_csp_init must run before a call goes through them.
#define FK_DEFINE_PTR(name) lumo_csp_fn name;
#define FK_DEFINE_REPACK_PTR(name) lumo_repack_fn name;
FK_CSP_LIST(FK_DEFINE_PTR)
FK_REPACK_LIST(FK_DEFINE_REPACK_PTR)
#undef FK_DEFINE_PTR
#undef FK_DEFINE_REPACK_PTR
lumo_csp_fn YUVToYUV420, YUV420ToYUV, YUYVToBGRA;
// Filled by colorspace_init and read by yuv_to_rgb. Until then they hold zeros, which would turn
// every pixel black.
int32_t RGB_Y_tab[256], B_U_tab[256], G_U_tab[256], G_V_tab[256], R_V_tab[256];
}

namespace {

using framekit::clip_uint8;

inline int imin(int a, int b) { return a < b ? a : b; }
inline uint8_t u8(int v) { return static_cast<uint8_t>(v); }

// Going byte by byte fixes the stored order as low byte first whatever the host's order, and lets
// p have any alignment.
inline int load_le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
inline void store_le16(uint8_t* p, int v) {
  p[0] = u8(v);
  p[1] = u8(v >> 8);
}

// ---- packed RGB formats -----------------------------------------------------

struct Rgb {
  int r, g, b;
};

// Red is in bits 10 to 14, green in 5 to 9, blue in 0 to 4. Reading moves each field to the top of
// a byte and leaves the low three bits 0, so full red 0x7C00 reads as 248, not 255.
struct Rgb555 {
  static constexpr int kBytes = 2;
  static constexpr bool kDither = true;
  static constexpr int kGreenShift = 3;
  static Rgb read(const uint8_t* p) {
    const int w = load_le16(p);
    return {(w >> 7) & 0xF8, (w >> 2) & 0xF8, (w << 3) & 0xF8};
  }
  // The channels must arrive already cut to five bits; a larger value would spill into the
  // neighbouring field.
  static void write(uint8_t* p, int r5, int g, int b5) { store_le16(p, (r5 << 10) | (g << 5) | b5); }
};

// Green has six bits here, 5 to 10, so it keeps two zero low bits on reading and is shifted by 2
// instead of 3 on writing.
struct Rgb565 {
  static constexpr int kBytes = 2;
  static constexpr bool kDither = true;
  static constexpr int kGreenShift = 2;
  static Rgb read(const uint8_t* p) {
    const int w = load_le16(p);
    return {(w >> 8) & 0xF8, (w >> 3) & 0xFC, (w << 3) & 0xF8};
  }
  static void write(uint8_t* p, int r5, int g6, int b5) { store_le16(p, (r5 << 11) | (g6 << 5) | b5); }
};

// Byte formats: positions of R, G, B and alpha (-1 when absent).
template <int kR, int kG, int kB, int kA, int kN>
struct Bytes {
  static constexpr int kBytes = kN;
  static constexpr bool kDither = false;
  static Rgb read(const uint8_t* p) { return {p[kR], p[kG], p[kB]}; }
  // Values must already lie in 0..255, as u8 only truncates. A fourth byte, where the format has
  // one, is written as 0, not as opaque.
  static void write(uint8_t* p, int r, int g, int b) {
    p[kR] = u8(r);
    p[kG] = u8(g);
    p[kB] = u8(b);
    if constexpr (kA >= 0) p[kA] = 0;
  }
};
using Bgr = Bytes<2, 1, 0, -1, 3>;
using Bgra = Bytes<2, 1, 0, 3, 4>;
using Abgr = Bytes<3, 2, 1, 0, 4>;
using Rgba = Bytes<0, 1, 2, 3, 4>;
using Argb = Bytes<1, 2, 3, 0, 4>;

// Packed YUV 4:2:2: byte offsets of Y0, U, Y1, V in a two-pixel group.
template <int kY0, int kU, int kY1, int kV>
struct Yuv422 {
  static constexpr int y0 = kY0, u = kU, y1 = kY1, v = kV;
};
using Yuyv = Yuv422<0, 1, 2, 3>;
using Uyvy = Yuv422<1, 0, 3, 2>;

// Addresses the packed image only. The flip is applied here and nowhere else in the converters
// that use it, so their planes stay in top-down order while the packed side is walked from the
// bottom.
struct Geometry {
  uint8_t* packed;
  int ps;
  bool flip;
  int w, h;
  uint8_t* row(int r) const {
    // With h = 4 and flip set, row 0 is stored row 3. The cast keeps the product in pointer width
    // and allows a negative stride.
    return packed + static_cast<ptrdiff_t>(flip ? h - 1 - r : r) * ps;
  }
  // Odd widths are converted as the next even one: the packed source (and a
  // Y plane read or written) holds that column.
  int even_w() const { return w + (w & 1); }
  // Chroma sizes round up, so a 5x5 picture has 3x3 chroma samples.
  int cw() const { return (w + 1) / 2; }
  int ch() const { return (h + 1) / 2; }
  // Lets the last chroma row of an odd height use its one real row twice: with h = 5, chroma row 2
  // asks for rows 4 and 5 and gets 4 and 4.
  int clamp_row(int r) const { return imin(r, h - 1); }
  int clamp_col(int x) const { return imin(x, w - 1); }
};

// The two picture rows that share chroma row cr: pairs of rows, or for the
// interlaced form rows 0/2 and 1/3 of each group of four.
template <bool kInterlaced>
void chroma_rows(int cr, int* ra, int* rb) {
  if (kInterlaced) {
    // Chroma rows alternate between the two fields: cr = 2 gives rows 4 and 6, cr = 3 gives rows 5
    // and 7.
    const int base = 4 * (cr / 2) + (cr & 1);
    *ra = base;
    *rb = base + 2;
  } else {
    *ra = 2 * cr;
    *rb = 2 * cr + 1;
  }
}

// The inverse of chroma_rows: interlaced rows 5 and 7 both give 2 * 1 + 1 = 3. The result can pass
// the last chroma row when the height is not a multiple of four, so callers clamp it.
template <bool kInterlaced>
int chroma_row_of(int y) {
  return kInterlaced ? 2 * (y / 4) + (y & 1) : y / 2;
}

// Runs in two passes, luma for each pixel and then chroma from 2x2 blocks, because the interlaced
// form pairs rows that are not adjacent. The packed rows must be readable, and the Y rows
// writable, up to the even width.
template <class F, bool kInterlaced>
void rgb_to_yuv(uint8_t* packed, int ps, uint8_t* Y, uint8_t* U, uint8_t* V, int ys, int uvs,
                int w, int h, int flip) {
  if (w <= 0 || h <= 0) return;
  const Geometry g{packed, ps, flip != 0, w, h};
  for (int r = 0; r < h; r++) {
    const uint8_t* src = g.row(r);
    uint8_t* dy = Y + static_cast<ptrdiff_t>(r) * ys;
    for (int x = 0; x < g.even_w(); x++) {
      const Rgb c = F::read(src + x * F::kBytes);
      // The weights add up to 220, so white gives (220 * 255 >> 8) + 16 = 235 and black gives 16.
      // The result needs no clipping.
      dy[x] = u8(((66 * c.r + 129 * c.g + 25 * c.b) >> 8) + 16);
    }
  }
  for (int cr = 0; cr < g.ch(); cr++) {
    int ra, rb;
    chroma_rows<kInterlaced>(cr, &ra, &rb);
    const uint8_t* rows[2] = {g.row(g.clamp_row(ra)), g.row(g.clamp_row(rb))};
    uint8_t* du = U + static_cast<ptrdiff_t>(cr) * uvs;
    uint8_t* dv = V + static_cast<ptrdiff_t>(cr) * uvs;
    for (int cc = 0; cc < g.cw(); cc++) {
      const int xs[2] = {2 * cc, 2 * cc + 1};
      int sr = 0, sg = 0, sb = 0;
      for (const uint8_t* row : rows)
        for (int x : xs) {
          const Rgb c = F::read(row + x * F::kBytes);
          sr += c.r;
          sg += c.g;
          sb += c.b;
        }
      // The sums cover four pixels, so the shift of 10 is 8 for the weights and 2 for the average.
      // Each set of weights adds up to zero, which puts grey at 128; the extremes are 16 and 239,
      // so again nothing has to be clipped.
      du[cc] = u8(((112 * sb - 38 * sr - 74 * sg) >> 10) + 128);
      dv[cc] = u8(((112 * sr - 94 * sg - 18 * sb) >> 10) + 128);
    }
  }
}

// Luma is copied unchanged. Chroma is already halved across the row, so only the two rows that
// share a chroma row are averaged.
template <class F, bool kInterlaced>
void yuv422_to_yuv(uint8_t* packed, int ps, uint8_t* Y, uint8_t* U, uint8_t* V, int ys, int uvs,
                   int w, int h, int flip) {
  if (w <= 0 || h <= 0) return;
  const Geometry g{packed, ps, flip != 0, w, h};
  for (int r = 0; r < h; r++) {
    const uint8_t* src = g.row(r);
    uint8_t* dy = Y + static_cast<ptrdiff_t>(r) * ys;
    // Each four-byte group holds two pixels: for Yuyv, x = 3 reads byte 4 * 1 + 2 = 6.
    for (int x = 0; x < g.even_w(); x++) dy[x] = src[4 * (x / 2) + ((x & 1) ? F::y1 : F::y0)];
  }
  for (int cr = 0; cr < g.ch(); cr++) {
    int ra, rb;
    chroma_rows<kInterlaced>(cr, &ra, &rb);
    const uint8_t* a = g.row(g.clamp_row(ra));
    const uint8_t* b = g.row(g.clamp_row(rb));
    uint8_t* du = U + static_cast<ptrdiff_t>(cr) * uvs;
    uint8_t* dv = V + static_cast<ptrdiff_t>(cr) * uvs;
    for (int cc = 0; cc < g.cw(); cc++) {
      // The added 1 rounds halves up: 100 and 101 give 101.
      du[cc] = u8((a[4 * cc + F::u] + b[4 * cc + F::u] + 1) >> 1);
      dv[cc] = u8((a[4 * cc + F::v] + b[4 * cc + F::v] + 1) >> 1);
    }
  }
}

// Error diffusion of the 16-bit outputs: each channel carries the low three
// bits of its running sum into the next pixel of the row.
struct Carry {
  int run = 0;
  int next(int value, int shift) {
    // The sum is kept before clipping. A steady 100 with shift 3 gives 12 and carries 4, then 104
    // gives 13 and carries 0, so the output alternates around 12.5. For a negative sum the mask
    // still yields 0..7.
    run = value + (run & 7);
    return clip_uint8(run) >> shift;
  }
};

template <class F, bool kInterlaced>
// Writes the picture's own pixels only: with rows of bpp x width bytes, the
// pixel that would make an odd width even lands in the neighbouring row
// (already written when the image is flipped) or past the block.
void yuv_to_rgb(uint8_t* packed, int ps, uint8_t* Y, uint8_t* U, uint8_t* V, int ys, int uvs,
                int w, int h, int flip) {
  if (w <= 0 || h <= 0) return;
  const Geometry g{packed, ps, flip != 0, w, h};
  for (int r = 0; r < h; r++) {
    uint8_t* dst = g.row(r);
    // The clamp matters for interlaced pictures: with h = 6, row 5 maps to chroma row 3 while the
    // last one is 2.
    const int cr = imin(chroma_row_of<kInterlaced>(r), g.ch() - 1);
    const uint8_t* sy = Y + static_cast<ptrdiff_t>(r) * ys;
    const uint8_t* su = U + static_cast<ptrdiff_t>(cr) * uvs;
    const uint8_t* sv = V + static_cast<ptrdiff_t>(cr) * uvs;
    // Fresh for each row, so the rounding error of one row never reaches the next and rows do not
    // depend on the order they are handled in.
    Carry cr_r, cr_g, cr_b;
    for (int x = 0; x < w; x++) {
      // The table entries are scaled by 8192, hence the shifts by 13 below. With neutral chroma, Y
      // = 16 gives 0 and Y = 235 gives 9535 * 219 >> 13 = 254.
      const int yv = RGB_Y_tab[sy[x]];
      const int u = su[x / 2], v = sv[x / 2];
      const int R = (yv + R_V_tab[v]) >> 13;
      const int G = (yv - G_U_tab[u] - G_V_tab[v]) >> 13;
      const int B = (yv + B_U_tab[u]) >> 13;
      uint8_t* p = dst + x * F::kBytes;
      // The 16-bit formats take channels already cut to their field width by the carry. Byte
      // formats keep eight bits and need only the clip, since strong chroma or luma above 235 can
      // push a channel outside 0..255.
      if constexpr (F::kDither) {
        F::write(p, cr_r.next(R, 3), cr_g.next(G, F::kGreenShift), cr_b.next(B, 3));
      } else {
        F::write(p, clip_uint8(R), clip_uint8(G), clip_uint8(B));
      }
    }
  }
}

// kEvenWidth: the Y plane holds the column that makes an odd width even
// (the 36 converters); otherwise the last column is repeated.
template <class F, bool kInterlaced, bool kEvenWidth = true>
void yuv_to_yuv422(uint8_t* packed, int ps, uint8_t* Y, uint8_t* U, uint8_t* V, int ys, int uvs,
                   int w, int h, int flip) {
  if (w <= 0 || h <= 0) return;
  const Geometry g{packed, ps, flip != 0, w, h};
  for (int r = 0; r < h; r++) {
    uint8_t* dst = g.row(r);
    // Chroma is repeated, not interpolated: both picture rows that share a chroma row receive the
    // same U and V.
    const int cr = imin(chroma_row_of<kInterlaced>(r), g.ch() - 1);
    const uint8_t* sy = Y + static_cast<ptrdiff_t>(r) * ys;
    const uint8_t* su = U + static_cast<ptrdiff_t>(cr) * uvs;
    const uint8_t* sv = V + static_cast<ptrdiff_t>(cr) * uvs;
    for (int cc = 0; cc < g.cw(); cc++) {
      uint8_t* p = dst + 4 * cc;
      p[F::y0] = sy[2 * cc];
      // For w = 5 the last group is cc = 2, whose second pixel reads sy[5] in the even-width form
      // and repeats sy[4] in the other. The packed row must have room for the whole group either
      // way.
      p[F::y1] = sy[kEvenWidth ? 2 * cc + 1 : g.clamp_col(2 * cc + 1)];
      p[F::u] = su[cc];
      p[F::v] = sv[cc];
    }
  }
}

// ---- re-packers -------------------------------------------------------------

void copy_plane(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h, bool flip_src) {
  // Flipping reads the source from its last row up. Only w bytes of a row are written, so
  // destination bytes between w and the stride keep their contents.
  for (int r = 0; r < h; r++)
    std::memcpy(d + static_cast<ptrdiff_t>(r) * ds,
                s + static_cast<ptrdiff_t>(flip_src ? h - 1 - r : r) * ss, static_cast<size_t>(w));
}

}  // namespace

extern "C" {

// Makes four functions for one format: to and from planar, each in a progressive and an interlaced
// (I) form. The _c ending is what FK_FILL appends, so these names must match the pointer lists.
#define FK_RGB_PAIR(fmt, name)                                                                \
  void name##ToYUV420_c(uint8_t* p, int ps, uint8_t* y, uint8_t* u, uint8_t* v, int ys,      \
                        int uvs, int w, int h, int flip) {                                    \
    rgb_to_yuv<fmt, false>(p, ps, y, u, v, ys, uvs, w, h, flip);                              \
  }                                                                                           \
  void name##IToYUV420_c(uint8_t* p, int ps, uint8_t* y, uint8_t* u, uint8_t* v, int ys,     \
                         int uvs, int w, int h, int flip) {                                   \
    rgb_to_yuv<fmt, true>(p, ps, y, u, v, ys, uvs, w, h, flip);                               \
  }                                                                                           \
  void YUV420To##name##_c(uint8_t* p, int ps, uint8_t* y, uint8_t* u, uint8_t* v, int ys,    \
                          int uvs, int w, int h, int flip) {                                  \
    yuv_to_rgb<fmt, false>(p, ps, y, u, v, ys, uvs, w, h, flip);                              \
  }                                                                                           \
  void YUV420To##name##I_c(uint8_t* p, int ps, uint8_t* y, uint8_t* u, uint8_t* v, int ys,   \
                           int uvs, int w, int h, int flip) {                                 \
    yuv_to_rgb<fmt, true>(p, ps, y, u, v, ys, uvs, w, h, flip);                               \
  }
// The first argument picks the pixel struct, the second forms the function name. A new format
// needs both, plus its entries in the list that defines the pointers.
FK_RGB_PAIR(Rgb555, RGB555)
FK_RGB_PAIR(Rgb565, RGB565)
FK_RGB_PAIR(Bgr, BGR)
FK_RGB_PAIR(Bgra, BGRA)
FK_RGB_PAIR(Abgr, ABGR)
FK_RGB_PAIR(Rgba, RGBA)
FK_RGB_PAIR(Argb, ARGB)
#undef FK_RGB_PAIR

#define FK_422_PAIR(fmt, name)                                                                \
  void name##ToYUV420_c(uint8_t* p, int ps, uint8_t* y, uint8_t* u, uint8_t* v, int ys,      \
                        int uvs, int w, int h, int flip) {                                    \
    yuv422_to_yuv<fmt, false>(p, ps, y, u, v, ys, uvs, w, h, flip);                           \
  }                                                                                           \
  void name##IToYUV420_c(uint8_t* p, int ps, uint8_t* y, uint8_t* u, uint8_t* v, int ys,     \
                         int uvs, int w, int h, int flip) {                                   \
    yuv422_to_yuv<fmt, true>(p, ps, y, u, v, ys, uvs, w, h, flip);                            \
  }                                                                                           \
  void YUV420To##name##_c(uint8_t* p, int ps, uint8_t* y, uint8_t* u, uint8_t* v, int ys,    \
                          int uvs, int w, int h, int flip) {                                  \
    yuv_to_yuv422<fmt, false>(p, ps, y, u, v, ys, uvs, w, h, flip);                           \
  }                                                                                           \
  void YUV420To##name##I_c(uint8_t* p, int ps, uint8_t* y, uint8_t* u, uint8_t* v, int ys,   \
                           int uvs, int w, int h, int flip) {                                 \
    yuv_to_yuv422<fmt, true>(p, ps, y, u, v, ys, uvs, w, h, flip);                            \
  }
FK_422_PAIR(Yuyv, YUYV)
FK_422_PAIR(Uyvy, UYVY)
#undef FK_422_PAIR

void xx_i420_to_i420_c(uint8_t* const dst[3], const int ds[3], uint8_t* const src[3],
                       const int ss[3], int w, int h, int flip) {
  if (w <= 0 || h <= 0) return;
  copy_plane(dst[0], ds[0], src[0], ss[0], w, h, flip != 0);
  // Each plane is flipped within its own height, with chroma sizes rounded up so that odd pictures
  // keep their last column and row.
  for (int p = 1; p <= 2; p++) copy_plane(dst[p], ds[p], src[p], ss[p], (w + 1) / 2, (h + 1) / 2, flip != 0);
}

void xx_yuyv_to_i420_c(uint8_t* const dst[3], const int ds[3], uint8_t* const src[3],
                       const int ss[3], int w, int h, int flip) {
  if (w <= 0 || h <= 0) return;
  // Unlike YUYVToYUV420_c, this writes only w luma bytes per row and does not average chroma
  // vertically.
  const Geometry g{src[0], ss[0], flip != 0, w, h};
  for (int r = 0; r < h; r++) {
    const uint8_t* s = g.row(r);
    uint8_t* dy = dst[0] + static_cast<ptrdiff_t>(r) * ds[0];
    for (int x = 0; x < w; x++) dy[x] = s[2 * x];
    if (r & 1) continue;  // chroma from the upper row of each pair only
    uint8_t* du = dst[1] + static_cast<ptrdiff_t>(r / 2) * ds[1];
    uint8_t* dv = dst[2] + static_cast<ptrdiff_t>(r / 2) * ds[2];
    // An odd width still reads a full last group, because its V is the group's fourth byte.
    for (int cc = 0; cc < g.cw(); cc++) {
      du[cc] = s[4 * cc + 1];
      dv[cc] = s[4 * cc + 3];
    }
  }
}

void xx_i420_to_yuyv_c(uint8_t* const dst[3], const int ds[3], uint8_t* const src[3],
                       const int ss[3], int w, int h, int flip) {
  if (w <= 0 || h <= 0) return;
  // The last template argument stops the luma read at column w - 1. Only one chroma stride is
  // passed on, so ss[1] serves both U and V.
  yuv_to_yuv422<Yuyv, false, false>(dst[0], ds[0], src[0], src[1], src[2], ss[0], ss[1], w, h, flip);
}

void xx_nv21_to_i420_c(uint8_t* const dst[3], const int ds[3], uint8_t* const src[3],
                       const int ss[3], int w, int h, int flip) {
  (void)ss;  // the source is tightly packed
  if (w <= 0 || h <= 0) return;
  const uint8_t* luma = src[0];
  // Chroma follows the w * h luma bytes directly, as interleaved pairs with V first.
  const uint8_t* chroma = luma + static_cast<ptrdiff_t>(w) * h;
  const int chroma_rows = h / 2;
  // Here the flip is applied to the destination rows, while the source is read straight through.
  for (int r = 0; r < h; r++)
    std::memcpy(dst[0] + static_cast<ptrdiff_t>(flip ? h - 1 - r : r) * ds[0],
                luma + static_cast<ptrdiff_t>(r) * w, static_cast<size_t>(w));
  const int ch = (h + 1) / 2, cw = (w + 1) / 2;
  for (int r = 0; r < ch; r++) {
    uint8_t* du = dst[1] + static_cast<ptrdiff_t>(flip ? ch - 1 - r : r) * ds[1];
    uint8_t* dv = dst[2] + static_cast<ptrdiff_t>(flip ? ch - 1 - r : r) * ds[2];
    if (chroma_rows == 0) {  // a single row carries no chroma
      std::memset(du, 128, static_cast<size_t>(cw));
      std::memset(dv, 128, static_cast<size_t>(cw));
      continue;
    }
    // The source holds h / 2 chroma rows but the destination needs (h + 1) / 2. With h = 5 there
    // are two source rows for three destination rows, and the third repeats source row 1.
    const uint8_t* c = chroma + static_cast<ptrdiff_t>(imin(r, chroma_rows - 1)) * w;
    for (int j = 0; j < cw; j++) {
      dv[j] = c[imin(2 * j, w - 1)];
      du[j] = c[imin(2 * j + 1, w - 1)];
    }
  }
}

// Treats luma as full range, with neither the offset of 16 nor the scaling of yuv_to_rgb, so the
// same planes give different colours through the two. It uses no tables and works without
// colorspace_init.
void xx_i420_to_bgra_c(uint8_t* const dst[3], const int ds[3], uint8_t* const src[3],
                       const int ss[3], int w, int h, int flip) {
  if (w <= 0 || h <= 0) return;
  const Geometry g{dst[0], ds[0], flip != 0, w, h};
  for (int r = 0; r < h; r++) {
    uint8_t* d = g.row(r);
    const uint8_t* sy = src[0] + static_cast<ptrdiff_t>(r) * ss[0];
    const uint8_t* su = src[1] + static_cast<ptrdiff_t>(r / 2) * ss[1];
    const uint8_t* sv = src[2] + static_cast<ptrdiff_t>(r / 2) * ss[2];
    for (int x = 0; x < w; x++) {
      // U stays uncentred for the blue term, while u and v are centred on 128 for the others.
      const int Y = sy[x], U = su[x / 2], v = sv[x / 2] - 128, u = U - 128;
      // 58112 is 454 * 128, so this equals 454 * (U - 128) >> 8; U = 255 adds 225 to blue. Neutral
      // chroma leaves all three channels equal to Y.
      d[4 * x + 0] = u8(clip_uint8(Y + ((454 * U - 58112) >> 8)));
      d[4 * x + 1] = u8(clip_uint8(Y - ((183 * v + 88 * u) >> 8)));
      d[4 * x + 2] = u8(clip_uint8(Y + ((359 * v) >> 8)));
      d[4 * x + 3] = 0;
    }
  }
}

// Must run before any conversion through yuv_to_rgb; running it again stores the same values.
// Factors are in units of 1/8192, so 9535 is about 1.164 and 13074 about 1.596. The green tables
// hold positive factors because the converter subtracts them.
void colorspace_init(void) {
  for (int i = 0; i < 256; i++) {
    RGB_Y_tab[i] = 9535 * (i - 16);
    B_U_tab[i] = 16531 * (i - 128);
    G_U_tab[i] = 3203 * (i - 128);
    G_V_tab[i] = 6660 * (i - 128);
    R_V_tab[i] = 13074 * (i - 128);
  }
}

// Points each listed name at its portable _c function, whatever flags are passed. It does not fill
// the colour tables, so colorspace_init has to be called as well. The pointers are plain globals,
// so set them before other threads start converting.
void lumo_csp_init(int cpu_flags) {
  (void)cpu_flags;
#define FK_FILL(name) name = name##_c;
  FK_CSP_LIST(FK_FILL)
  FK_REPACK_LIST(FK_FILL)
#undef FK_FILL
}

}  // extern "C"
