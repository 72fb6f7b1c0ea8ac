/*
 * Builds inter-predicted blocks from a reference plane, luma at quarter-sample and chroma at
 * eighth-sample positions, and pads a plane's borders so that reads past the picture edge find
 * samples. CompensateLuma looks the luma position up in MCTypeTAB, filters one or two planes for
 * it and averages them, cutting blocks larger than 16 into tiles. The _mcwxh functions compute the
 * same positions with position and block size fixed at compile time, and _set_mc_func lists them
 * in dy * 4 + dx order. Both routes follow the same formulas, so a change to a filter, a rounding
 * or a table entry has to be made in both.
 */
#include "jv10_mc.h"

#include <cstring>

#include "jv10_clip.h"
#include "jv10_tables.h"

namespace jv10 {
namespace {

// The taps add up to 32, so one pass is undone by (sum + 16) >> 5. A step of 0, 0, 0, 255, 255,
// 255 sums to 4080 and gives 128. For byte input the sum lies between -2550 and 10710, so results
// need clipping but the raw sum fits an int16_t.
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

}  // namespace

// ---- plain kernels (any size) ------------------------------------------------

void MC_Copy(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int h) {
  for (int y = 0; y < h; ++y) std::memcpy(dst + y * ds, src + y * ss, static_cast<size_t>(w));
}

// Reads two columns left of the block and three to its right, which must exist in the reference or
// its border. MC_HalfVert needs the same margin in rows.
void MC_HalfHor(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int h) {
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src + y * ss;
    for (int x = 0; x < w; ++x)
      dst[y * ds + x] = Clip255((Tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5);
  }
}

void MC_HalfVert(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int h) {
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src + y * ss;
    for (int x = 0; x < w; ++x)
      dst[y * ds + x] =
          Clip255((Tap6(s[x - 2 * ss], s[x - ss], s[x], s[x + ss], s[x + 2 * ss], s[x + 3 * ss]) + 16) >> 5);
  }
}

void MC_HalfHorPre(int16_t* tmp, int ts, const uint8_t* src, int ss, int w, int h) {
  // Five extra rows feed the vertical pass: row 0 of tmp is source row -2, and the last one is
  // source row h + 2.
  for (int y = 0; y < h + 5; ++y) {
    const uint8_t* s = src + (y - 2) * ss;
    for (int x = 0; x < w; ++x)
      tmp[y * ts + x] = static_cast<int16_t>(Tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]));
  }
}

void MC_HalfCenterV(uint8_t* dst, int ds, const int16_t* tmp, int ts, int w, int h) {
  for (int y = 0; y < h; ++y) {
    // Row y of tmp is source row y - 2, so the six taps from t on are centred between source rows
    // y and y + 1. Neither pass has been scaled yet, so the gain is 32 * 32 = 1024, removed by the
    // shift of 10. Rounding once at the end gives other values than rounding after each pass.
    const int16_t* t = tmp + y * ts;
    for (int x = 0; x < w; ++x)
      dst[y * ds + x] =
          Clip255((Tap6(t[x], t[x + ts], t[x + 2 * ts], t[x + 3 * ts], t[x + 4 * ts], t[x + 5 * ts]) + 512) >> 10);
  }
}

// Turns sums from MC_HalfHorPre into the samples MC_HalfHor would give. The caller has to point
// tmp at the row it wants, as the first two rows lie above the block.
void MC_HalfHorPost(uint8_t* dst, int ds, const int16_t* tmp, int ts, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[y * ds + x] = Clip255((tmp[y * ts + x] + 16) >> 5);
}

// The mean is truncated, unlike the rounded filters: 10 and 11 give 10. Adding 1 here would make
// the prediction drift from the unrolled kernels.
void MC_Avg(uint8_t* dst, int ds, const uint8_t* a, int as, const uint8_t* b, int bs, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[y * ds + x] = static_cast<uint8_t>((a[y * as + x] + b[y * bs + x]) >> 1);
}

// Position dx 3, dy 3 is the rounded mean of the four whole samples around it, not a mean of two
// filtered planes. It reads one column and one row past the block.
void MC_QuarterFunny(uint8_t* dst, int ds, const uint8_t* src, int ss, int w, int h) {
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src + y * ss;
    for (int x = 0; x < w; ++x)
      dst[y * ds + x] = static_cast<uint8_t>((s[x] + s[x + 1] + s[x + ss] + s[x + ss + 1] + 2) >> 2);
  }
}

// Indexed by dy * 4 + dx. An entry names the first plane, the second plane, and the whole-sample
// shift of the second in x and y. Entry 7, dx 3 and dy 1, averages B with the H plane one column
// to the right.
const McType MCTypeTAB[16] = {
    {kMcG, kMcNone, 0, 0}, {kMcG, kMcB, 0, 0}, {kMcB, kMcNone, 0, 0}, {kMcB, kMcG, 1, 0},
    {kMcG, kMcH, 0, 0},    {kMcB, kMcH, 0, 0}, {kMcB, kMcJ, 0, 0},    {kMcB, kMcH, 1, 0},
    {kMcH, kMcNone, 0, 0}, {kMcH, kMcJ, 0, 0}, {kMcJ, kMcNone, 0, 0}, {kMcJ, kMcH, 1, 0},
    {kMcH, kMcG, 0, 1},    {kMcH, kMcB, 0, 1}, {kMcJ, kMcB, 0, 1},    {kMcFour, kMcNone, 0, 0}};

namespace {

constexpr int kPlainMax = 16;  // partitions are at most 16 x 16

// A half-sample plane of the block at src (offset already applied) into
// out. sums, when given, holds the block's unrounded horizontal sums (row 0
// is source row -2): the centre needs them and B is then rounded from them.
void FilterPlane(uint8_t plane, uint8_t* out, int os, const uint8_t* src, int ss, const int16_t* sums,
                 int rowOffset, int w, int h) {
  switch (plane) {
    case kMcB:
      // Skips the two rows above the block. With rowOffset 1, for the plane one row down, reading
      // starts at row 3 of sums, and src is not used.
      if (sums) MC_HalfHorPost(out, os, sums + (2 + rowOffset) * kPlainMax, kPlainMax, w, h);
      else MC_HalfHor(out, os, src, ss, w, h);
      break;
    case kMcH: MC_HalfVert(out, os, src, ss, w, h); break;
    // The centre plane comes from sums alone, so sums must not be null here. rowOffset is ignored,
    // which holds because the table never shifts J.
    default: MC_HalfCenterV(out, os, sums, kPlainMax, w, h); break;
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

// The height is fixed here and the width is an argument, because McPos asks for one column more
// than the block has.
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
  // Same row layout as MC_HalfHorPre, but packed with stride W and private to this call.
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
      // Works on four samples at a time, so W must be a multiple of 4. The memcpy calls allow
      // block addresses with no particular alignment.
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
  // Only the branch for this position is compiled in. Positions 2 and 8 have none and must not be
  // instantiated, since a and b would stay null; _mcwxh_dydx02_8to8 and _mcwxh_dydx20_8to8 handle
  // them instead.
  constexpr int kPos = DY * 4 + DX;
  if constexpr (kPos == 0) {
    for (int y = 0; y < H; ++y) std::memcpy(dst + y * ds, src + y * ss, W);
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
    // The extra row is for positions 13 and 14, which filter H + 1 rows and then start at the
    // second. The extra column of positions 7 and 11 fits within the stride.
    alignas(16) uint8_t pb[(H + 1) * kScr];
    const uint8_t* a = nullptr;
    const uint8_t* b = nullptr;
    int as = kScr, bs = kScr;
    // b: horizontal half (with one extra row for s)
    auto hor = [&](uint8_t* o, int rows) { HalfHor<W>(o, kScr, src, ss, rows); };
    // Filters W + 1 columns whatever the position, so that b = pb + 1 still has W valid columns.
    auto ver = [&](uint8_t* o) { HalfVert<H>(o, kScr, src, ss, W + 1); };
    auto cen = [&](uint8_t* o) { HalfCentre<W, H>(o, kScr, src, ss); };
    // These branches spell out MCTypeTAB: a is the first plane, b the second with its shift
    // applied to the pointer. A whole-sample plane is read straight from the reference with its
    // own stride. The order of a and b does not affect the mean.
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
  // Sizes are not checked: a width or height other than 16 is treated as 8, so callers must pass
  // only 8 or 16.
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
  // The scratch buffers below hold 16 x 16 samples. A block of 24 x 16 becomes one tile of 16 x 16
  // and one of 8 x 16, both with the same vector, and each call then takes the path below.
  if (w > kPlainMax || h > kPlainMax) {
    // Larger blocks in tiles of the scratch size; each sample depends only
    // on the reference.
    for (int y = 0; y < h; y += kPlainMax)
      for (int x = 0; x < w; x += kPlainMax)
        CompensateLuma(dst + y * ds + x, ds, ref + y * rs + x, rs, mvx, mvy,
                       w - x < kPlainMax ? w - x : kPlainMax, h - y < kPlainMax ? h - y : kPlainMax);
    return;
  }
  // The shift rounds towards minus infinity and the mask gives the matching fraction from 0 to 3.
  // A vector of -1 thus means one sample back plus three quarters.
  const uint8_t* src = ref + (mvy >> 2) * rs + (mvx >> 2);
  const McType& t = MCTypeTAB[(mvy & 3) * 4 + (mvx & 3)];
  if (t.first == kMcFour) {
    MC_QuarterFunny(dst, ds, src, rs, w, h);
    return;
  }
  int16_t sums[(kPlainMax + 5) * kPlainMax];
  const bool centre = t.first == kMcJ || t.second == kMcJ;
  // The sums are computed once and serve both J and, where the position also needs it, B. Without
  // J they stay uninitialised, so s is null and FilterPlane filters from the source.
  if (centre) MC_HalfHorPre(sums, kPlainMax, src, rs, w, h);
  const int16_t* s = centre ? sums : nullptr;
  // A single plane goes straight to dst, with no scratch buffer and no averaging.
  if (t.second == kMcNone) {
    if (t.first == kMcG) MC_Copy(dst, ds, src, rs, w, h);
    else FilterPlane(t.first, dst, ds, src, rs, s, 0, w, h);
    return;
  }
  uint8_t bufA[kPlainMax * kPlainMax], bufB[kPlainMax * kPlainMax];
  const uint8_t* a = src;
  int as = rs;
  if (t.first != kMcG) {
    FilterPlane(t.first, bufA, kPlainMax, src, rs, s, 0, w, h);
    a = bufA;
    as = kPlainMax;
  }
  // Only the second plane is ever shifted. For G and H the pointer carries the shift; B taken from
  // sums ignores the pointer, which is why dy is also passed to FilterPlane.
  const uint8_t* b = src + t.dy * rs + t.dx;
  int bs = rs;
  if (t.second != kMcG) {
    FilterPlane(t.second, bufB, kPlainMax, b, rs, s, t.dy, w, h);
    b = bufB;
    bs = kPlainMax;
  }
  MC_Avg(dst, ds, a, as, b, bs, w, h);
}

// Unrolled rows of the horizontal half sample, by width.
void _mc8xh_dydx02_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int h) { HalfHor<8>(d, ds, s, ss, h); }
void _mc16xh_dydx02_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int h) { HalfHor<16>(d, ds, s, ss, h); }
// Unrolled columns of the vertical half sample, by height.
void _mcwx8_dydx20_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w) { HalfVert<8>(d, ds, s, ss, w); }
void _mcwx16_dydx20_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w) { HalfVert<16>(d, ds, s, ss, w); }

// Named as the position each computes (dy, dx).
void _mcwxh_dydx00_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<0, 0>(d, ds, s, ss, w, h); }
// The template arguments are DX, then DY, the reverse of the name: dydx01 is McDispatch<1, 0>.
void _mcwxh_dydx01_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<1, 0>(d, ds, s, ss, w, h); }
void _mcwxh_dydx02_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) {
  // A width other than 8 is taken as 16; the height is free here. For _mcwxh_dydx20_8to8 it is the
  // other way round.
  if (w == 8) _mc8xh_dydx02_8to8(d, ds, s, ss, h);
  else _mc16xh_dydx02_8to8(d, ds, s, ss, h);
}
void _mcwxh_dydx03_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<3, 0>(d, ds, s, ss, w, h); }
void _mcwxh_dydx10_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<0, 1>(d, ds, s, ss, w, h); }
void _mcwxh_dydx11_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<1, 1>(d, ds, s, ss, w, h); }
void _mcwxh_dydx12_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<2, 1>(d, ds, s, ss, w, h); }
void _mcwxh_dydx13_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<3, 1>(d, ds, s, ss, w, h); }
void _mcwxh_dydx20_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) {
  if (h == 8) _mcwx8_dydx20_8to8(d, ds, s, ss, w);
  else _mcwx16_dydx20_8to8(d, ds, s, ss, w);
}
void _mcwxh_dydx21_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<1, 2>(d, ds, s, ss, w, h); }
void _mcwxh_dydx22_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<2, 2>(d, ds, s, ss, w, h); }
void _mcwxh_dydx23_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<3, 2>(d, ds, s, ss, w, h); }
void _mcwxh_dydx30_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<0, 3>(d, ds, s, ss, w, h); }
void _mcwxh_dydx31_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<1, 3>(d, ds, s, ss, w, h); }
void _mcwxh_dydx32_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<2, 3>(d, ds, s, ss, w, h); }
void _mcwxh_dydx33_8to8(uint8_t* d, int ds, const uint8_t* s, int ss, int w, int h) { McDispatch<3, 3>(d, ds, s, ss, w, h); }

// The list must stay in dy * 4 + dx order, because CompensateLuma_new indexes it directly with the
// vector's fraction bits.
void _set_mc_func(McQuarterFn mc[16]) {
  static const McQuarterFn kSet[16] = {
      _mcwxh_dydx00_8to8, _mcwxh_dydx01_8to8, _mcwxh_dydx02_8to8, _mcwxh_dydx03_8to8,
      _mcwxh_dydx10_8to8, _mcwxh_dydx11_8to8, _mcwxh_dydx12_8to8, _mcwxh_dydx13_8to8,
      _mcwxh_dydx20_8to8, _mcwxh_dydx21_8to8, _mcwxh_dydx22_8to8, _mcwxh_dydx23_8to8,
      _mcwxh_dydx30_8to8, _mcwxh_dydx31_8to8, _mcwxh_dydx32_8to8, _mcwxh_dydx33_8to8};
  for (int i = 0; i < 16; ++i) mc[i] = kSet[i];
}

void CompensateChromaBlock(uint8_t* dst, int ds, const uint8_t* ref, int rs, int mvx, int mvy,
                           int w, int h) {
  // Chroma vectors count eighths of a sample: mvx = -3 is column -1 plus five eighths. The
  // fraction pair selects one weight from each of the four tables.
  const uint8_t* s = ref + (mvy >> 3) * rs + (mvx >> 3);
  const int f = (mvy & 7) * 8 + (mvx & 7);
  const int wa = A_offset[f], wb = B_offset[f], wc = C_offset[f], wd = D_offset[f];
  for (int y = 0; y < h; ++y) {
    const uint8_t* r0 = s + y * rs;
    // The row below and the column to the right are read even for a whole-sample vector, so the
    // reference must have w + 1 columns and h + 1 rows readable.
    const uint8_t* r1 = r0 + rs;
    for (int x = 0; x < w; ++x)
      dst[y * ds + x] = static_cast<uint8_t>((wa * r0[x] + wb * r0[x + 1] + wc * r1[x] + wd * r1[x + 1] + 32) >> 6);
  }
}

void ExpandPlaneBorder(uint8_t* origin, int stride, int width, int height, int margin) {
  // Left and right go first. The rows copied above and below afterwards already contain their side
  // margins, which fills the corners with the nearest corner sample.
  for (int y = 0; y < height; ++y) {
    uint8_t* row = origin + y * stride;
    std::memset(row - margin, row[0], static_cast<size_t>(margin));
    std::memset(row + width, row[width - 1], static_cast<size_t>(margin));
  }
  const uint8_t* first = origin - margin;
  const uint8_t* last = origin + (height - 1) * stride - margin;
  for (int k = 1; k <= margin; ++k) {
    // Copies a full stride starting at the left margin, so the stride must cover width plus both
    // margins, and the buffer needs margin rows above and below the picture.
    std::memcpy(origin - k * stride - margin, first, static_cast<size_t>(stride));
    std::memcpy(origin + (height - 1 + k) * stride - margin, last, static_cast<size_t>(stride));
  }
}

}  // namespace jv10
