#include "jv10_mc.h"

#include <cstring>

#include "jv10_clip.h"
#include "jv10_tables.h"

namespace jv10 {
namespace {

inline int Tap6(int e, int f, int g, int h, int i, int j) {
  return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// ---- plain per-sample reference ---------------------------------------------

struct Ref {
  const uint8_t* p;
  int s;
  int G(int x, int y) const { return p[y * s + x]; }
  int HorSum(int x, int y) const {
    return Tap6(G(x - 2, y), G(x - 1, y), G(x, y), G(x + 1, y), G(x + 2, y), G(x + 3, y));
  }
  int B(int x, int y) const { return Clip255((HorSum(x, y) + 16) >> 5); }
  int H(int x, int y) const {
    return Clip255((Tap6(G(x, y - 2), G(x, y - 1), G(x, y), G(x, y + 1), G(x, y + 2), G(x, y + 3)) + 16) >> 5);
  }
  int J(int x, int y) const {
    return Clip255((Tap6(HorSum(x, y - 2), HorSum(x, y - 1), HorSum(x, y), HorSum(x, y + 1),
                         HorSum(x, y + 2), HorSum(x, y + 3)) + 512) >> 10);
  }
};

inline int Avg(int a, int b) { return (a + b) >> 1; }

int QuarterSample(const Ref& r, int x, int y, int dx, int dy) {
  switch (dy * 4 + dx) {
    case 0: return r.G(x, y);
    case 1: return Avg(r.G(x, y), r.B(x, y));
    case 2: return r.B(x, y);
    case 3: return Avg(r.B(x, y), r.G(x + 1, y));
    case 4: return Avg(r.G(x, y), r.H(x, y));
    case 5: return Avg(r.B(x, y), r.H(x, y));
    case 6: return Avg(r.B(x, y), r.J(x, y));
    case 7: return Avg(r.B(x, y), r.H(x + 1, y));
    case 8: return r.H(x, y);
    case 9: return Avg(r.H(x, y), r.J(x, y));
    case 10: return r.J(x, y);
    case 11: return Avg(r.J(x, y), r.H(x + 1, y));
    case 12: return Avg(r.H(x, y), r.G(x, y + 1));
    case 13: return Avg(r.H(x, y), r.B(x, y + 1));
    case 14: return Avg(r.J(x, y), r.B(x, y + 1));
    default: return (r.G(x, y) + r.G(x + 1, y) + r.G(x, y + 1) + r.G(x + 1, y + 1) + 2) >> 2;
  }
}

// ---- unrolled kernels -------------------------------------------------------

// Horizontal half samples of h rows, w columns, from src.
template <int W>
void HalfHor(uint8_t* out, int os, const uint8_t* src, int ss, int rows) {
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = src + y * ss;
    for (int x = 0; x < W; ++x)
      out[y * os + x] = Clip255((Tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5);
  }
}

template <int H>
void HalfVert(uint8_t* out, int os, const uint8_t* src, int ss, int cols) {
  for (int y = 0; y < H; ++y) {
    const uint8_t* s = src + y * ss;
    for (int x = 0; x < cols; ++x)
      out[y * os + x] = Clip255((Tap6(s[x - 2 * ss], s[x - ss], s[x], s[x + ss], s[x + 2 * ss], s[x + 3 * ss]) + 16) >> 5);
  }
}

template <int W, int H>
void HalfCentre(uint8_t* out, int os, const uint8_t* src, int ss) {
  int16_t tmp[(H + 5) * W];
  for (int y = 0; y < H + 5; ++y) {
    const uint8_t* s = src + (y - 2) * ss;
    for (int x = 0; x < W; ++x)
      tmp[y * W + x] = static_cast<int16_t>(Tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]));
  }
  for (int y = 0; y < H; ++y) {
    const int16_t* t = tmp + y * W;
    for (int x = 0; x < W; ++x)
      out[y * os + x] = Clip255((Tap6(t[x], t[x + W], t[x + 2 * W], t[x + 3 * W], t[x + 4 * W], t[x + 5 * W]) + 512) >> 10);
  }
}

template <int W, int H>
void AvgBlocks(uint8_t* dst, int ds, const uint8_t* a, int as, const uint8_t* b, int bs) {
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; x += 4) {
      uint32_t p, q;
      std::memcpy(&p, a + y * as + x, 4);
      std::memcpy(&q, b + y * bs + x, 4);
      const uint32_t r = AvgTrunc4(p, q);
      std::memcpy(dst + y * ds + x, &r, 4);
    }
  }
}

constexpr int kScr = 24;  // scratch stride: 16 columns plus one spare

template <int DX, int DY, int W, int H>
void McPos(uint8_t* dst, int ds, const uint8_t* src, int ss) {
  constexpr int kPos = DY * 4 + DX;
  if constexpr (kPos == 0) {
    for (int y = 0; y < H; ++y) std::memcpy(dst + y * ds, src + y * ss, W);
  } else if constexpr (kPos == 2) {
    HalfHor<W>(dst, ds, src, ss, H);
  } else if constexpr (kPos == 8) {
    HalfVert<H>(dst, ds, src, ss, W);
  } else if constexpr (kPos == 10) {
    HalfCentre<W, H>(dst, ds, src, ss);
  } else if constexpr (kPos == 15) {
    for (int y = 0; y < H; ++y) {
      const uint8_t* s = src + y * ss;
      for (int x = 0; x < W; ++x)
        dst[y * ds + x] = static_cast<uint8_t>((s[x] + s[x + 1] + s[x + ss] + s[x + ss + 1] + 2) >> 2);
    }
  } else {
    // Two contributing planes, each possibly shifted by one sample.
    alignas(16) uint8_t pa[(H + 1) * kScr];
    alignas(16) uint8_t pb[(H + 1) * kScr];
    const uint8_t* a = nullptr;
    const uint8_t* b = nullptr;
    int as = kScr, bs = kScr;
    // b: horizontal half (with one extra row for s)
    auto hor = [&](uint8_t* o, int rows) { HalfHor<W>(o, kScr, src, ss, rows); };
    auto ver = [&](uint8_t* o) { HalfVert<H>(o, kScr, src, ss, W + 1); };
    auto cen = [&](uint8_t* o) { HalfCentre<W, H>(o, kScr, src, ss); };
    if constexpr (kPos == 1) { a = src; as = ss; hor(pb, H); b = pb; }
    else if constexpr (kPos == 3) { hor(pa, H); a = pa; b = src + 1; bs = ss; }
    else if constexpr (kPos == 4) { a = src; as = ss; ver(pb); b = pb; }
    else if constexpr (kPos == 5) { hor(pa, H); a = pa; ver(pb); b = pb; }
    else if constexpr (kPos == 6) { hor(pa, H); a = pa; cen(pb); b = pb; }
    else if constexpr (kPos == 7) { hor(pa, H); a = pa; ver(pb); b = pb + 1; }
    else if constexpr (kPos == 9) { ver(pa); a = pa; cen(pb); b = pb; }
    else if constexpr (kPos == 11) { cen(pa); a = pa; ver(pb); b = pb + 1; }
    else if constexpr (kPos == 12) { ver(pa); a = pa; b = src + ss; bs = ss; }
    else if constexpr (kPos == 13) { ver(pa); a = pa; hor(pb, H + 1); b = pb + kScr; }
    else if constexpr (kPos == 14) { cen(pa); a = pa; hor(pb, H + 1); b = pb + kScr; }
    AvgBlocks<W, H>(dst, ds, a, as, b, bs);
  }
}

template <int DX, int DY>
void McDispatch(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int h) {
  if (w == 16) {
    if (h == 16) McPos<DX, DY, 16, 16>(dst, ds, src, ss);
    else McPos<DX, DY, 16, 8>(dst, ds, src, ss);
  } else {
    if (h == 16) McPos<DX, DY, 8, 16>(dst, ds, src, ss);
    else McPos<DX, DY, 8, 8>(dst, ds, src, ss);
  }
}

}  // namespace

void CompensateLuma(uint8_t* dst, int ds, const uint8_t* ref, int rs, int mvx, int mvy, int w,
                    int h) {
  const Ref r{ref + (mvy >> 2) * rs + (mvx >> 2), rs};
  const int dx = mvx & 3, dy = mvy & 3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[y * ds + x] = static_cast<uint8_t>(QuarterSample(r, x, y, dx, dy));
}

// Named as the position each computes (dy, dx).
void _mcwxh_dydx00_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<0, 0>(d, ds, s, ss, w, h); }
void _mcwxh_dydx01_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<1, 0>(d, ds, s, ss, w, h); }
void _mcwxh_dydx02_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<2, 0>(d, ds, s, ss, w, h); }
void _mcwxh_dydx03_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<3, 0>(d, ds, s, ss, w, h); }
void _mcwxh_dydx10_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<0, 1>(d, ds, s, ss, w, h); }
void _mcwxh_dydx11_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<1, 1>(d, ds, s, ss, w, h); }
void _mcwxh_dydx12_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<2, 1>(d, ds, s, ss, w, h); }
void _mcwxh_dydx13_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<3, 1>(d, ds, s, ss, w, h); }
void _mcwxh_dydx20_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<0, 2>(d, ds, s, ss, w, h); }
void _mcwxh_dydx21_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<1, 2>(d, ds, s, ss, w, h); }
void _mcwxh_dydx22_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<2, 2>(d, ds, s, ss, w, h); }
void _mcwxh_dydx23_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<3, 2>(d, ds, s, ss, w, h); }
void _mcwxh_dydx30_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<0, 3>(d, ds, s, ss, w, h); }
void _mcwxh_dydx31_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<1, 3>(d, ds, s, ss, w, h); }
void _mcwxh_dydx32_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<2, 3>(d, ds, s, ss, w, h); }
void _mcwxh_dydx33_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<3, 3>(d, ds, s, ss, w, h); }

const McQuarterFn kMcQuarterKernels[16] = {
    _mcwxh_dydx00_8to8, _mcwxh_dydx01_8to8, _mcwxh_dydx02_8to8, _mcwxh_dydx03_8to8,
    _mcwxh_dydx10_8to8, _mcwxh_dydx11_8to8, _mcwxh_dydx12_8to8, _mcwxh_dydx13_8to8,
    _mcwxh_dydx20_8to8, _mcwxh_dydx21_8to8, _mcwxh_dydx22_8to8, _mcwxh_dydx23_8to8,
    _mcwxh_dydx30_8to8, _mcwxh_dydx31_8to8, _mcwxh_dydx32_8to8, _mcwxh_dydx33_8to8};

void CompensateLumaWith(const McQuarterFn* kernels, uint8_t* dst, int ds, const uint8_t* ref,
                        int rs, int mvx, int mvy, int w, int h) {
  kernels[(mvy & 3) * 4 + (mvx & 3)](dst, ds, ref + (mvy >> 2) * rs + (mvx >> 2), rs, w, h);
}

void CompensateLuma_new(uint8_t* dst, int ds, const uint8_t* ref, int rs, int mvx, int mvy, int w,
                        int h) {
  CompensateLumaWith(kMcQuarterKernels, dst, ds, ref, rs, mvx, mvy, w, h);
}

void CompensateChromaBlock(uint8_t* dst, int ds, const uint8_t* ref, int rs, int mvx, int mvy,
                           int w, int h) {
  const uint8_t* s = ref + (mvy >> 3) * rs + (mvx >> 3);
  const int f = (mvy & 7) * 8 + (mvx & 7);
  const int wa = A_offset[f], wb = B_offset[f], wc = C_offset[f], wd = D_offset[f];
  for (int y = 0; y < h; ++y) {
    const uint8_t* r0 = s + y * rs;
    const uint8_t* r1 = r0 + rs;
    for (int x = 0; x < w; ++x)
      dst[y * ds + x] = static_cast<uint8_t>((wa * r0[x] + wb * r0[x + 1] + wc * r1[x] + wd * r1[x + 1] + 32) >> 6);
  }
}

void ExpandPlaneBorder(uint8_t* origin, int stride, int width, int height, int margin) {
  for (int y = 0; y < height; ++y) {
    uint8_t* row = origin + y * stride;
    std::memset(row - margin, row[0], static_cast<size_t>(margin));
    std::memset(row + width, row[width - 1], static_cast<size_t>(margin));
  }
  const uint8_t* first = origin - margin;
  const uint8_t* last = origin + (height - 1) * stride - margin;
  for (int k = 1; k <= margin; ++k) {
    std::memcpy(origin - k * stride - margin, first, static_cast<size_t>(stride));
    std::memcpy(origin + (height - 1 + k) * stride - margin, last, static_cast<size_t>(stride));
  }
}

}  // namespace jv10
