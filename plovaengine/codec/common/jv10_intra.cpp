/*
 * Builds intra predictions for 16x16 and 4x4 luma and 8x8 chroma from the samples left of and
 * above the block. The directional 4x4 modes copy those samples into an Edge4 with LoadEdge4, work
 * out each sample from its position in a lambda, and let Write4 store the block. The luma DC modes
 * adapt to avail, but the horizontal, vertical and plane modes read their neighbours regardless,
 * so the mode checks at the end have to pass first. Those checks use the mode numbers by which the
 * kernel table orders the predictors.
 */
#include "jv10_intra.h"

#include <cstring>

#include "jv10_clip.h"

namespace jv10 {
namespace {

inline void Fill(uint8_t* dst, int stride, int w, int h, uint8_t v) {
  for (int y = 0; y < h; ++y) std::memset(dst + y * stride, v, static_cast<size_t>(w));
}

// Neighbours of a 4x4 block: t[1] is the corner, t[2..9] the row above
// (with the above-right four), l[1] the corner, l[2..5] the left column.
// Slot 0 of each is never read: it keeps every index the unrolled
// predictors could form, even on paths that cannot run, inside the array.
struct Edge4 {
  uint8_t t[10];
  uint8_t l[6];
  // T(0) is the first sample above the block, T(-1) the corner and T(7) the last one stored; L
  // runs from the corner L(-1) down to L(3).
  int T(int i) const { return t[i + 2]; }
  int L(int j) const { return l[j + 2]; }
};

// Bytes, copied a row at a time: the predictors run once per mode tried.
// Those that read one side only load that side.
template <bool kTop = true, bool kLeft = true>
Edge4 LoadEdge4(const uint8_t* nb, int s, unsigned avail) {
  // Zeroed, so a side that is absent or not asked for reads as 0. The DC mode adds such a side to
  // its sums and then picks a formula that leaves it out.
  Edge4 e{};
  if (!kLeft) avail &= ~static_cast<unsigned>(kAvailLeft);
  if (!kTop) avail &= ~static_cast<unsigned>(kAvailTop);
  if (avail & kAvailTop) {
    const uint8_t* above = nb - s;
    std::memcpy(e.t + 2, above, 4);
    // The top-right flag counts only together with the top flag, so it may be set for blocks in
    // the first picture row without causing a read above the picture.
    if (avail & kAvailTopRight) std::memcpy(e.t + 6, above + 4, 4);
    else std::memset(e.t + 6, above[3], 4);
  }
  if (avail & kAvailLeft) {
    for (int j = 0; j < 4; ++j) e.l[j + 2] = nb[j * s - 1];
  }
  // The corner is loaded only when both sides are, and goes into both arrays so that T(-1) and
  // L(-1) agree. One-sided loads leave it 0, and the modes using them never read it.
  if ((avail & kAvailTop) && (avail & kAvailLeft)) e.t[1] = e.l[1] = nb[-s - 1];
  return e;
}

}  // namespace

// ---- 16x16 luma ------------------------------------------------------------

void PredictLuma16x16Hor(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned) {
  // Reads column -1 and writes columns 0 to 15, so no source sample is overwritten when dst equals
  // nb.
  for (int y = 0; y < 16; ++y) std::memset(dst + y * ds, nb[y * ns - 1], 16);
}

void PredictLuma16x16Vert(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned) {
  uint8_t top[16];
  std::memcpy(top, nb - ns, 16);
  for (int y = 0; y < 16; ++y) std::memcpy(dst + y * ds, top, 16);
}

void PredictLuma16x16dc(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned avail) {
  int sum = 0;
  int v = 128;
  const bool left = avail & kAvailLeft, top = avail & kAvailTop;
  if (top)
    for (int i = 0; i < 16; ++i) sum += nb[i - ns];
  if (left)
    for (int j = 0; j < 16; ++j) sum += nb[j * ns - 1];
  // Two sides give 32 samples and one side 16; half the divisor is added to round to nearest. With
  // neither side v stays at mid-grey, 128.
  if (left && top) v = (sum + 16) >> 5;
  else if (left || top) v = (sum + 8) >> 4;
  Fill(dst, ds, 16, 16, static_cast<uint8_t>(v));
}

void PredictLuma16x16Plane(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned) {
  const uint8_t* top = nb - ns;
  int h = 0, v = 0;
  for (int i = 0; i < 8; ++i) {
    // At i = 7 the lower index is -1, the corner, so both sides must be present. A top row rising
    // by 4 per sample from the corner on gives h = 1632 and b = 128, which is 4 per column after
    // the final shift by 5.
    h += (i + 1) * (top[8 + i] - top[6 - i]);
    v += (i + 1) * (nb[(8 + i) * ns - 1] - nb[(6 - i) * ns - 1]);
  }
  const int a = 16 * (nb[15 * ns - 1] + top[15]);
  const int b = (5 * h + 32) >> 6;
  const int c = (5 * v + 32) >> 6;
  uint8_t out[16][16];
  // The plane is centred on column 7, row 7, and extends the slopes from there. Steep slopes can
  // leave 0..255, hence the clip.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) out[y][x] = Clip255((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
  for (int y = 0; y < 16; ++y) std::memcpy(dst + y * ds, out[y], 16);
}

// ---- 4x4 luma --------------------------------------------------------------

void PredictLuma4x4dc(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned avail) {
  const Edge4 e = LoadEdge4(nb, ns, avail);
  const bool left = avail & kAvailLeft, top = avail & kAvailTop;
  int st = 0, sl = 0;
  for (int i = 0; i < 4; ++i) {
    st += e.T(i);
    sl += e.L(i);
  }
  int v = 128;
  // With 10 along the left and 30 above, sl = 40 and st = 120, so v = (160 + 4) >> 3 = 20.
  if (left && top) v = (st + sl + 4) >> 3;
  else if (left) v = (sl + 2) >> 2;
  else if (top) v = (st + 2) >> 2;
  Fill(dst, ds, 4, 4, static_cast<uint8_t>(v));
}

void PredictLuma4x4Vert(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned) {
  uint8_t top[4];
  std::memcpy(top, nb - ns, 4);
  for (int y = 0; y < 4; ++y) std::memcpy(dst + y * ds, top, 4);
}

void PredictLuma4x4Hor(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned) {
  uint8_t left[4];
  for (int y = 0; y < 4; ++y) left[y] = nb[y * ns - 1];
  for (int y = 0; y < 4; ++y) std::memset(dst + y * ds, left[y], 4);
}

namespace {
template <typename F>
void Write4(uint8_t* dst, int ds, F f) {
  // The formulas passed in are weighted means of bytes whose weights add up to the divisor, so the
  // cast needs no clipping.
  uint8_t out[4][4];
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) out[y][x] = static_cast<uint8_t>(f(x, y));
  for (int y = 0; y < 4; ++y) std::memcpy(dst + y * ds, out[y], 4);
}
}  // namespace

void PredictLuma4x4SE(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned avail) {
  const Edge4 e = LoadEdge4(nb, ns, avail);
  Write4(dst, ds, [&](int x, int y) {
    // The value depends only on x - y, so it repeats along each down-right diagonal. Position (3,
    // 0) filters T(1), T(2) and T(3); the main diagonal is centred on the corner, where the two
    // sides meet.
    if (x > y) return (e.T(x - y - 2) + 2 * e.T(x - y - 1) + e.T(x - y) + 2) >> 2;
    if (x < y) return (e.L(y - x - 2) + 2 * e.L(y - x - 1) + e.L(y - x) + 2) >> 2;
    return (e.T(0) + 2 * e.T(-1) + e.L(0) + 2) >> 2;
  });
}

void PredictLuma4x4NE(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned avail) {
  const Edge4 e = LoadEdge4<true, false>(nb, ns, avail);
  Write4(dst, ds, [&](int x, int y) {
    // Here the general formula would need T(8), past the end of the edge, so T(7) stands in for it
    // and gets weight 3.
    if (x == 3 && y == 3) return (e.T(6) + 3 * e.T(7) + 2) >> 2;
    return (e.T(x + y) + 2 * e.T(x + y + 1) + e.T(x + y + 2) + 2) >> 2;
  });
}

void PredictLuma4x4SSE(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned avail) {
  const Edge4 e = LoadEdge4<true, false>(nb, ns, avail);
  Write4(dst, ds, [&](int x, int y) {
    // Even rows average two samples and odd rows filter three; every second row starts one sample
    // further right. Row 2 therefore begins with the mean of T(1) and T(2).
    const int i = x + (y >> 1);
    if ((y & 1) == 0) return (e.T(i) + e.T(i + 1) + 1) >> 1;
    return (e.T(i) + 2 * e.T(i + 1) + e.T(i + 2) + 2) >> 2;
  });
}

void PredictLuma4x4NNE(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned avail) {
  const Edge4 e = LoadEdge4(nb, ns, avail);
  Write4(dst, ds, [&](int x, int y) {
    // z tells which side the direction line meets: zero or more is the row above, -1 is the
    // corner, less is the left column. Position (1, 1) has z = 1 and i = 1 and filters T(-1), T(0)
    // and T(1), while (0, 3) has z = -3 and filters L(0), L(1) and L(2).
    const int z = 2 * x - y;
    const int i = x - (y >> 1);
    if (z >= 0 && (z & 1) == 0) return (e.T(i - 1) + e.T(i) + 1) >> 1;
    if (z >= 0) return (e.T(i - 2) + 2 * e.T(i - 1) + e.T(i) + 2) >> 2;
    if (z == -1) return (e.L(0) + 2 * e.L(-1) + e.T(0) + 2) >> 2;
    return (e.L(y - 1) + 2 * e.L(y - 2) + e.L(y - 3) + 2) >> 2;
  });
}

void PredictLuma4x4ENE(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned avail) {
  const Edge4 e = LoadEdge4<false, true>(nb, ns, avail);
  Write4(dst, ds, [&](int x, int y) {
    // z counts half-sample steps down the left column. At z = 5 the third tap would fall below
    // L(3), so L(3) is weighted 3; beyond that the block is flat L(3).
    const int z = x + 2 * y;
    const int j = y + (x >> 1);
    if (z > 5) return e.L(3);
    if (z == 5) return (e.L(2) + 3 * e.L(3) + 2) >> 2;
    if ((z & 1) == 0) return (e.L(j) + e.L(j + 1) + 1) >> 1;
    return (e.L(j) + 2 * e.L(j + 1) + e.L(j + 2) + 2) >> 2;
  });
}

void PredictLuma4x4ESE(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned avail) {
  const Edge4 e = LoadEdge4(nb, ns, avail);
  Write4(dst, ds, [&](int x, int y) {
    // The mirror image of PredictLuma4x4NNE: x and y, and the top and left edges, change places.
    const int z = 2 * y - x;
    const int j = y - (x >> 1);
    if (z >= 0 && (z & 1) == 0) return (e.L(j - 1) + e.L(j) + 1) >> 1;
    if (z >= 0) return (e.L(j - 2) + 2 * e.L(j - 1) + e.L(j) + 2) >> 2;
    if (z == -1) return (e.L(0) + 2 * e.L(-1) + e.T(0) + 2) >> 2;
    return (e.T(x - 1) + 2 * e.T(x - 2) + e.T(x - 3) + 2) >> 2;
  });
}

// ---- 8x8 chroma ------------------------------------------------------------

void PredictChroma8x8Hor(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned) {
  uint8_t left[8];
  for (int y = 0; y < 8; ++y) left[y] = nb[y * ns - 1];
  for (int y = 0; y < 8; ++y) std::memset(dst + y * ds, left[y], 8);
}

void PredictChroma8x8Vert(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned) {
  uint8_t top[8];
  std::memcpy(top, nb - ns, 8);
  for (int y = 0; y < 8; ++y) std::memcpy(dst + y * ds, top, 8);
}

namespace {
void FillQuadrants(uint8_t* dst, int ds, const int q[4]) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * ds + x] = static_cast<uint8_t>(q[(y >> 2) * 2 + (x >> 2)]);
}
int Sum4Top(const uint8_t* nb, int ns, int from) {
  int s = 0;
  for (int i = 0; i < 4; ++i) s += nb[from + i - ns];
  return s;
}
int Sum4Left(const uint8_t* nb, int ns, int from) {
  int s = 0;
  for (int j = 0; j < 4; ++j) s += nb[(from + j) * ns - 1];
  return s;
}
}  // namespace

void PredictChroma8x8dc_128(uint8_t* dst, int ds, const uint8_t*, int, unsigned) {
  Fill(dst, ds, 8, 8, 128);
}

void PredictChroma8x8dc_left(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned) {
  const int a = (Sum4Left(nb, ns, 0) + 2) >> 2, b = (Sum4Left(nb, ns, 4) + 2) >> 2;
  const int q[4] = {a, a, b, b};
  FillQuadrants(dst, ds, q);
}

void PredictChroma8x8dc_top(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned) {
  const int a = (Sum4Top(nb, ns, 0) + 2) >> 2, b = (Sum4Top(nb, ns, 4) + 2) >> 2;
  const int q[4] = {a, b, a, b};
  FillQuadrants(dst, ds, q);
}

void PredictChroma8x8dc_full(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned) {
  const int t0 = Sum4Top(nb, ns, 0), t1 = Sum4Top(nb, ns, 4);
  const int l0 = Sum4Left(nb, ns, 0), l1 = Sum4Left(nb, ns, 4);
  // Quadrants in raster order. The two on the diagonal average both sides, eight samples; top
  // right uses only the row above it and bottom left only the column beside it, four samples each.
  const int q[4] = {(t0 + l0 + 4) >> 3, (t1 + 2) >> 2, (l1 + 2) >> 2, (t1 + l1 + 4) >> 3};
  FillQuadrants(dst, ds, q);
}

void PredictChroma8x8Plane(uint8_t* dst, int ds, const uint8_t* nb, int ns, unsigned) {
  const uint8_t* top = nb - ns;  // top[-1] is the corner
  auto left = [&](int j) { return static_cast<int>(nb[j * ns - 1]); };  // left(-1) = corner
  int h = 0, v = 0;
  for (int i = 1; i <= 4; ++i) {
    // At i = 4 the lower index is -1, the corner, for the row and the column alike.
    h += i * (top[3 + i] - top[3 - i]);
    v += i * (left(3 + i) - left(3 - i));
  }
  const int b = (17 * h + 16) >> 5;
  const int c = (17 * v + 16) >> 5;
  uint8_t out[8][8];
  for (int y = 0; y < 8; ++y) {
    // The running value is itself shifted after each sample; only the
    // first sample of a row is the textbook plane value. Peers rely on it.
    int run = 16 * (left(7) + top[7]) + 16 - 3 * b - 3 * c + y * c;
    for (int x = 0; x < 8; ++x) {
      out[y][x] = Clip255(run >> 5);
      // With every neighbour at 100, b and c are 0 and each row comes out as 100, 3, 0 and zeros
      // after that. Rewriting this as a plain plane formula would change the output.
      run = (run >> 5) + b;
    }
  }
  for (int y = 0; y < 8; ++y) std::memcpy(dst + y * ds, out[y], 8);
}

// ---- mode checks -----------------------------------------------------------

bool ValidLuma16x16PredMode(int mode, unsigned avail) {
  const bool left = avail & kAvailLeft, top = avail & kAvailTop;
  switch (mode) {
    case 0: return left;
    case 1: return top;
    case 2: return true;
    case 3: return left && top;
    default: return false;
  }
}

bool ValidLuma4x4PredMode(int mode, unsigned avail) {
  const bool left = avail & kAvailLeft, top = avail & kAvailTop;
  if (mode < 0 || mode > 8) return false;
  // DC copes with any combination of sides. Modes 3 to 8 need both, even those whose predictor
  // loads one side only.
  if (mode == 0) return true;
  if (left && top) return true;
  if (!left) return mode == 1 && top;
  return mode == 2;  // left present, top missing
}

// Chroma numbers its modes like 16x16 luma: horizontal, vertical, DC, plane.
bool ValidChroma8x8PredMode(int mode, unsigned avail) { return ValidLuma16x16PredMode(mode, avail); }

bool Luma4x4TopRightFromPicture(int blk, bool lastColumn) {
  switch (blk) {
    // For these blocks the samples above-right belong to a block decoded later, in this macroblock
    // or the next one. Block 5 is the top right corner of the macroblock and looks into the one
    // above and to the right, which the last column lacks.
    case 3: case 7: case 11: case 13: case 15: return false;
    case 5: return !lastColumn;
    default: return true;
  }
}

}  // namespace jv10
