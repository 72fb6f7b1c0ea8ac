// Sub-sample planes of the reference, motion compensation read from them,
// boundary strengths and the in-loop deblocking of the reconstruction.
#include <cstring>

#include "enc_internal.h"
#include "jv10_clip.h"

namespace nameJV07Enc {
namespace {

inline int Tap6(int e, int f, int g, int h, int i, int j) {
  return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// The planes are filtered 16 samples at a time from local copies, so the
// compiler vectorises the fixed-size loops.
constexpr int kChunk = 16;

// Horizontal half samples and their unrounded sums at r[0..15].
void HorizontalChunk(const uint8_t* r, uint8_t* hp, int16_t* t) {
  uint8_t in[kChunk + 5];
  std::memcpy(in, r - 2, sizeof in);
  int16_t sum[kChunk];
  uint8_t half[kChunk];
  for (int x = 0; x < kChunk; ++x) {
    sum[x] = static_cast<int16_t>(Tap6(in[x], in[x + 1], in[x + 2], in[x + 3], in[x + 4], in[x + 5]));
    half[x] = jv10::Clip255((sum[x] + 16) >> 5);
  }
  std::memcpy(t, sum, sizeof sum);
  std::memcpy(hp, half, sizeof half);
}

// Vertical half samples and centre samples at column 0..15 of row r.
void VerticalChunk(const uint8_t* r, const int16_t* t, int s, uint8_t* vp, uint8_t* hvp) {
  uint8_t g[6][kChunk];
  int16_t h[6][kChunk];
  for (int k = 0; k < 6; ++k) {
    std::memcpy(g[k], r + (k - 2) * s, sizeof g[k]);
    std::memcpy(h[k], t + (k - 2) * s, sizeof h[k]);
  }
  // The filter is symmetric: the three pair sums of the sums (each within
  // -5100..21420) are formed in 16 bits and only they are widened.
  uint8_t v[kChunk], c[kChunk];
  for (int x = 0; x < kChunk; ++x) {
    v[x] = jv10::Clip255((Tap6(g[0][x], g[1][x], g[2][x], g[3][x], g[4][x], g[5][x]) + 16) >> 5);
    const int16_t outer = static_cast<int16_t>(h[0][x] + h[5][x]);
    const int16_t mid = static_cast<int16_t>(h[1][x] + h[4][x]);
    const int16_t inner = static_cast<int16_t>(h[2][x] + h[3][x]);
    c[x] = jv10::Clip255((outer - 5 * mid + 20 * inner + 512) >> 10);
  }
  std::memcpy(vp, v, sizeof v);
  std::memcpy(hvp, c, sizeof c);
}

// The chunks cover columns -16 .. end - 1 of a row, end - 1 >= width + 1:
// every column whose taps reach the picture, with at most 16 to spare.
constexpr int kFirstColumn = -kChunk;
static_assert(kLumaPad >= kChunk + 3, "the outermost chunks read 3 samples beyond themselves");

int ChunkedEnd(int width) {
  int x = kFirstColumn;
  while (x <= width + 1) x += kChunk;
  return x;
}

template <typename T>
void RepeatOuterColumns(T* row, int left, int end, int right) {
  for (int x = left; x < kFirstColumn; ++x) row[x] = row[kFirstColumn];
  for (int x = end; x < right; ++x) row[x] = row[end - 1];
}

// Truncating average of two blocks; equal pointers copy.
template <int W, int H>
void AverageBlock(const uint8_t* a, const uint8_t* b, int s, uint8_t* dst, int ds) {
  for (int y = 0; y < H; ++y) {
    uint8_t pa[W], pb[W], d[W];
    std::memcpy(pa, a + y * s, W);
    std::memcpy(pb, b + y * s, W);
    for (int x = 0; x < W; ++x) d[x] = static_cast<uint8_t>((pa[x] + pb[x]) >> 1);
    std::memcpy(dst + y * ds, d, W);
  }
}

template <int W, int H>
void FourSampleBlock(const uint8_t* g, int s, uint8_t* dst, int ds) {
  for (int y = 0; y < H; ++y) {
    uint8_t r0[W + 1], r1[W + 1], d[W];
    std::memcpy(r0, g + y * s, W + 1);
    std::memcpy(r1, g + (y + 1) * s, W + 1);
    for (int x = 0; x < W; ++x)
      d[x] = static_cast<uint8_t>((r0[x] + r0[x + 1] + r1[x] + r1[x + 1] + 2) >> 2);
    std::memcpy(dst + y * ds, d, W);
  }
}

template <int W, int H>
void QuarterBlock(const QuarterPixelPointers& p, int x, int y, int mvx, int mvy, uint8_t* dst,
                  int ds) {
  const int pos = (mvy & 3) * 4 + (mvx & 3);
  const ptrdiff_t off = static_cast<ptrdiff_t>(y + (mvy >> 2)) * p.stride + x + (mvx >> 2);
  if (pos == 15)
    FourSampleBlock<W, H>(p.first[15] + off, p.stride, dst, ds);
  else
    AverageBlock<W, H>(p.first[pos] + off, p.second[pos] + off, p.stride, dst, ds);
}

}  // namespace

// The reference's margins repeat its edge samples (ExpandPicture), so a
// sample whose six taps all fall on repeated samples equals the nearest one
// whose taps do not: columns and rows up to -3 equal -3, those from width + 1
// (height + 1) on equal width + 1 (height + 1). Only those between are
// filtered; the rest are copies, exactly as if filtered.
void C_interpolateFrameV2(const uint8_t* ref, int s, int width, int height, uint8_t* hPlane,
                          uint8_t* vPlane, uint8_t* hvPlane, int16_t* horSums) {
  const int m = kLumaPad;
  const int left = -m, right = width + m;
  const int end = ChunkedEnd(width);
  const size_t rowBytes = static_cast<size_t>(right - left);
  auto row = [s](auto* plane, int y) { return plane + static_cast<ptrdiff_t>(y) * s; };
  // Picture rows of the horizontal plane and sums; rows above and below it
  // are copies of its first and last.
  for (int y = 0; y < height; ++y) {
    for (int x = kFirstColumn; x < end; x += kChunk)
      HorizontalChunk(row(ref, y) + x, row(hPlane, y) + x, row(horSums, y) + x);
    RepeatOuterColumns(row(hPlane, y), left, end, right);
    RepeatOuterColumns(row(horSums, y), left, end, right);
  }
  for (int y = -m; y < 0; ++y) std::memcpy(row(hPlane, y) + left, row(hPlane, 0) + left, rowBytes);
  for (int y = height; y < height + m; ++y)
    std::memcpy(row(hPlane, y) + left, row(hPlane, height - 1) + left, rowBytes);
  // The sums only as far as the vertical pass below reads them.
  for (int k = 1; k <= 5; ++k) {
    std::memcpy(row(horSums, -k) + left, row(horSums, 0) + left, rowBytes * sizeof(int16_t));
    std::memcpy(row(horSums, height - 1 + k) + left, row(horSums, height - 1) + left,
                rowBytes * sizeof(int16_t));
  }
  const int y0 = -3, y1 = height + 1;
  for (int y = y0; y <= y1; ++y) {
    for (int x = kFirstColumn; x < end; x += kChunk)
      VerticalChunk(row(ref, y) + x, row(horSums, y) + x, s, row(vPlane, y) + x,
                    row(hvPlane, y) + x);
    RepeatOuterColumns(row(vPlane, y), left, end, right);
    RepeatOuterColumns(row(hvPlane, y), left, end, right);
  }
  for (uint8_t* plane : {vPlane, hvPlane}) {
    for (int y = -m; y < y0; ++y) std::memcpy(row(plane, y) + left, row(plane, y0) + left, rowBytes);
    for (int y = y1 + 1; y < height + m; ++y)
      std::memcpy(row(plane, y) + left, row(plane, y1) + left, rowBytes);
  }
}

void SetQuarterPixelPointers(const uint8_t* g, const uint8_t* h, const uint8_t* v,
                             const uint8_t* hv, int s, QuarterPixelPointers* p) {
  // Index fy * 4 + fx: the two samples whose truncating average it is
  // (G integer, H/V/HV the half-sample planes; + 1 right, + s below).
  const uint8_t* const first[16] = {
      g, g, h, h,   // fy 0
      g, h, h, h,   // fy 1
      v, v, hv, hv,  // fy 2
      v, v, hv, g};  // fy 3; (3, 3) averages four integer samples
  const uint8_t* const second[16] = {
      g, h, h, g + 1,
      v, v, hv, v + 1,
      v, hv, hv, v + 1,
      g + s, h + s, h + s, g};
  for (int i = 0; i < 16; ++i) {
    p->first[i] = first[i];
    p->second[i] = second[i];
  }
  p->stride = s;
}

void InterpolateReference(Encoder* e) {
  Picture& ref = *e->ref;
  SubPixelPlanes& sp = e->subPixel;
  if (sp.source == &ref && sp.sourceStamp == ref.stamp && sp.width == e->width &&
      sp.height == e->height)
    return;  // already built for this reference
  // Margins as the decoder fills them, then the three planes.
  ExpandPicture(ref, e->width, e->height);
  g_stEncFunPtr.pfunInterpolateFrame(ref.y.Origin(), ref.y.stride, e->width, e->height,
                                     sp.h.Origin(), sp.v.Origin(), sp.hv.Origin(),
                                     sp.HorSumsOrigin());
  sp.source = &ref;
  sp.sourceStamp = ref.stamp;
  sp.width = e->width;
  sp.height = e->height;
}

void InitialQuarterPixelPointerV2(Encoder* e) {
  SubPixelPlanes& sp = e->subPixel;
  SetQuarterPixelPointers(e->ref->y.Origin(), sp.h.Origin(), sp.v.Origin(), sp.hv.Origin(),
                          e->ref->y.stride, &e->qpel);
}

void C_GetQuarterPixelBlock16V2(const QuarterPixelPointers& p, int x, int y, int mvx, int mvy,
                                int h, uint8_t* dst, int ds) {
  if (h == 16) QuarterBlock<16, 16>(p, x, y, mvx, mvy, dst, ds);
  else QuarterBlock<16, 8>(p, x, y, mvx, mvy, dst, ds);
}

void C_GetQuarterPixelBlock8V2(const QuarterPixelPointers& p, int x, int y, int mvx, int mvy,
                               int h, uint8_t* dst, int ds) {
  if (h == 16) QuarterBlock<8, 16>(p, x, y, mvx, mvy, dst, ds);
  else QuarterBlock<8, 8>(p, x, y, mvx, mvy, dst, ds);
}

void GetPartitionBlock(const Encoder* e, const jv10::PartRect& g, Mv v, uint8_t* dst, int ds) {
  const int x = e->mb.mbX * 16 + g.x4 * 4, y = e->mb.mbY * 16 + g.y4 * 4;
  const QuarterPixelBlockFn fn = g.w4 == 4 ? g_stEncFunPtr.pfunGetQuarterPixelBlock16
                                           : g_stEncFunPtr.pfunGetQuarterPixelBlock8;
  fn(e->qpel, x, y, v.x, v.y, g.h4 * 4, dst, ds);
}

void CompensateLumaV2(Encoder* e) {
  const MbState& mb = e->mb;
  for (int i = 0; i < jv10::PartitionCountTAB[mb.type]; ++i) {
    const jv10::PartRect& g = jv10::MBPartSizeTAB[mb.type][i];
    GetPartitionBlock(e, g, mb.mv[g.y4 * 4 + g.x4], e->predY + g.y4 * 4 * 16 + g.x4 * 4, 16);
  }
}

void C_CompensateChromaBlockV2(uint8_t* dst, int ds, const uint8_t* ref, int rs, int mvx, int mvy,
                               int w, int h) {
  jv10::CompensateChromaBlock(dst, ds, ref, rs, mvx, mvy, w, h);
}

void C_CalculateBoundaryStrengthV2(Encoder* e, int mbIndex) {
  const int mbX = mbIndex % e->mbW, mbY = mbIndex / e->mbW;
  jv10::MbEdgeInfo& ei = e->edge[static_cast<size_t>(mbIndex)];
  ei.intra = e->mbIntra[static_cast<size_t>(mbIndex)] != 0;
  for (int i = 0; i < 16; ++i) {
    const size_t p = static_cast<size_t>(mbY * 4 + i / 4) * (e->mbW * 4) + mbX * 4 + i % 4;
    ei.nnz[i] = e->nzCount[p];
    ei.mv[i] = jv10::Mv{e->mvs[p].x, e->mvs[p].y};
  }
  jv10::CalculateBSV2(ei, mbY > 0 ? &e->edge[static_cast<size_t>(mbIndex - e->mbW)] : nullptr,
                      mbX > 0 ? &e->edge[static_cast<size_t>(mbIndex - 1)] : nullptr,
                      &e->strength[static_cast<size_t>(mbIndex)]);
}

void C_deblockIntra_MBV2(uint8_t* luma, int stride, int qp, int qpLeft, int qpTop) {
  jv10::deblockMB_Intra(luma, stride, qp, qpLeft, qpTop);
}

void C_deblockInter_MBV2(uint8_t* luma, int stride, int qp, int qpLeft, int qpTop,
                         const jv10::MbStrength& bs) {
  jv10::deblockMB_Inter(luma, stride, qp, qpLeft, qpTop, bs);
}


}  // namespace nameJV07Enc
