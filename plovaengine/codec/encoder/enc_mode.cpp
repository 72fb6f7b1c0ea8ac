// Macroblock mode decision: skip, inter partitions, Intra 16x16, Intra 4x4
// and the chroma intra mode; then the coding of the chosen mode.
#include <climits>
#include <cstring>

#include "enc_internal.h"
#include "jv10_dsp.h"
#include "jv10_tables.h"

namespace nameJV07Enc {
namespace {

const jv10::Jv10Kernels& K() { return *Kernels().shared; }

unsigned MbAvail(const Encoder* e) {
  unsigned a = 0;
  if (e->mb.mbX > 0) a |= jv10::kAvailLeft;
  if (e->mb.mbY > 0) a |= jv10::kAvailTop;
  return a;
}

uint8_t* ReconY(Encoder* e) {
  return e->recon->y.Origin() + static_cast<size_t>(e->mb.mbY) * 16 * e->recon->y.stride +
         e->mb.mbX * 16;
}
uint8_t* ReconC(Encoder* e, int p) {
  Plane& pl = p == 0 ? e->recon->u : e->recon->v;
  return pl.Origin() + static_cast<size_t>(e->mb.mbY) * 8 * pl.stride + e->mb.mbX * 8;
}

// Intra 16x16: cheapest of the modes the neighbours allow; keeps its
// prediction in e->predY.
int AnalyseLuma16x16(Encoder* e) {
  static const int kBoth[4] = {1, 0, 2, 3}, kLeft[2] = {0, 2}, kTop[2] = {1, 2}, kNone[1] = {2};
  const unsigned av = MbAvail(e);
  const bool l = av & jv10::kAvailLeft, t = av & jv10::kAvailTop;
  const int* modes = l && t ? kBoth : l ? kLeft : t ? kTop : kNone;
  const int n = l && t ? 4 : (l || t) ? 2 : 1;
  uint8_t* nb = ReconY(e);
  const int ns = e->recon->y.stride;
  int best = INT_MAX;
  uint8_t pred[256];
  for (int i = 0; i < n; ++i) {
    const int m = modes[i];
    K().predict16x16[m](pred, 16, nb, ns, av);
    const int cost = Kernels().sad16x16(e->srcMbY, 16, pred, 16) + m * e->mb.lambda;
    if (cost < best) {
      best = cost;
      e->mb.i16Mode = m;
      std::memcpy(e->predY, pred, sizeof pred);
    }
  }
  return best;
}

// Intra 4x4: chooses and codes block by block into the reconstruction;
// returns INT_MAX when abandoned against bestSoFar.
int AnalyseLuma4x4(Encoder* e, int bestSoFar) {
  MbState& mb = e->mb;
  const int w4 = e->mbW * 4;
  const int lambda = mb.lambda;
  int running = 24 * lambda;
  uint8_t* rec = ReconY(e);
  const int rs = e->recon->y.stride;
  const bool dbl = e->entropyMode == 0 && mb.qp <= 35;
  mb.c.doubleScan = dbl;
  const int cap = LevelCap(e, dbl ? 1 : 0);
  const bool lastColumn = mb.mbX == e->mbW - 1;
  for (int blk = 0; blk < 16; ++blk) {
    const int x4 = jv10::kBlk4x4X[blk], y4 = jv10::kBlk4x4Y[blk];
    const int gx = mb.mbX * 4 + x4, gy = mb.mbY * 4 + y4;
    unsigned av = 0;
    if (gx > 0) av |= jv10::kAvailLeft;
    if (gy > 0) av |= jv10::kAvailTop;
    if ((av & jv10::kAvailTop) && jv10::Luma4x4TopRightFromPicture(blk, lastColumn) &&
        !(y4 == 0 && x4 == 3 && mb.mbY == 0))
      av |= jv10::kAvailTopRight;
    // Mode context: modes of this macroblock's earlier blocks or of the
    // neighbours' (0 outside Intra 4x4 macroblocks, -1 outside the picture).
    auto modeAt = [&](int xx, int yy) -> int {
      if (xx < 0 || yy < 0) return -1;
      if (xx >= mb.mbX * 4 && yy >= mb.mbY * 4) {
        const int lx = xx - mb.mbX * 4, ly = yy - mb.mbY * 4;
        return mb.i4Modes[(ly / 2) * 8 + (lx / 2) * 4 + (ly % 2) * 2 + (lx % 2)];
      }
      return e->i4Mode[static_cast<size_t>(yy) * w4 + xx];
    };
    const int up = modeAt(gx, gy - 1), left = modeAt(gx - 1, gy);
    const bool l = av & jv10::kAvailLeft, t = av & jv10::kAvailTop;
    static const int kAll[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8}, kL[2] = {0, 2}, kT[2] = {0, 1};
    const int* modes = l && t ? kAll : l ? kL : t ? kT : kAll;
    const int n = l && t ? 9 : (l || t) ? 2 : 1;
    uint8_t* dst = rec + y4 * 4 * rs + x4 * 4;
    const uint8_t* src = e->srcMbY + y4 * 4 * 16 + x4 * 4;
    int best = INT_MAX, bestMode = 0;
    uint8_t bestPred[16];
    for (int i = 0; i < n; ++i) {
      const int m = modes[i];
      uint8_t pred[16];
      K().predict4x4[m](pred, 4, dst, rs, av);
      const int order = Intra4x4Order(up, left, m);
      if (order < 0) continue;
      const int cost = Kernels().sad4x4(src, 16, pred, 4) + 2 * lambda * order;
      if (cost < best) {
        best = cost;
        bestMode = m;
        std::memcpy(bestPred, pred, 16);
      }
    }
    mb.i4Modes[blk] = static_cast<int8_t>(bestMode);
    for (int y = 0; y < 4; ++y) std::memcpy(dst + y * rs, bestPred + y * 4, 4);
    CodeLuma4x4(e, src, 16, bestPred, 4, false, dbl, mb.c.luma[blk], &mb.c.lumaCount[blk], nullptr,
                cap);
    ReconLuma4x4(mb.c.luma[blk], dbl, mb.qp, 0, false, dst, rs);
    running += best;
    if (running > bestSoFar) return INT_MAX;
  }
  return running;
}

// Chooses the chroma intra mode; leaves the predictions in predU/predV.
void AnalyseIntraChroma(Encoder* e) {
  static const int kBoth[4] = {1, 0, 2, 3}, kLeft[2] = {0, 2}, kTop[2] = {1, 2}, kNone[1] = {2};
  const unsigned av = MbAvail(e);
  const bool l = av & jv10::kAvailLeft, t = av & jv10::kAvailTop;
  const int* modes = l && t ? kBoth : l ? kLeft : t ? kTop : kNone;
  const int n = l && t ? 4 : (l || t) ? 2 : 1;
  uint8_t* nbU = ReconC(e, 0);
  uint8_t* nbV = ReconC(e, 1);
  const int ns = e->recon->u.stride;
  int best = INT_MAX;
  for (int i = 0; i < n; ++i) {
    const int m = modes[i];
    uint8_t pu[64], pv[64];
    K().predictChroma[m](pu, 8, nbU, ns, av);
    K().predictChroma[m](pv, 8, nbV, ns, av);
    const int cost = Kernels().sad8x8(e->srcMbU, 8, pu, 8) + Kernels().sad8x8(e->srcMbV, 8, pv, 8) +
                     m * e->mb.lambda;
    if (cost < best) {
      best = cost;
      e->mb.chromaMode = m;
      std::memcpy(e->predU, pu, 64);
      std::memcpy(e->predV, pv, 64);
    }
  }
}

// Intra luma analysis by the intra flags; returns the best intra cost and
// sets the type. I4x4 levels and reconstruction stay when it wins.
int AnalyseIntraLuma(Encoder* e) {
  const int flags = e->params->iIntraFlags;
  const bool try16 = (flags & 1) || (flags & 3) == 0;
  const bool try4 = flags & 2;
  int c16 = INT_MAX, c4 = INT_MAX;
  uint8_t pred16[256];
  int mode16 = 2;
  if (try16) {
    c16 = AnalyseLuma16x16(e);
    std::memcpy(pred16, e->predY, sizeof pred16);
    mode16 = e->mb.i16Mode;
  }
  if (try4) c4 = AnalyseLuma4x4(e, c16);
  // Equal costs go to Intra 16x16 in I pictures and to Intra 4x4 in P.
  if (e->isP ? c4 <= c16 && c4 != INT_MAX : c4 < c16) {
    e->mb.type = kMbI4x4;
    return c4;
  }
  e->mb.type = kMbI16x16;
  e->mb.i16Mode = mode16;
  std::memcpy(e->predY, pred16, sizeof pred16);
  e->mb.c.doubleScan = false;
  return c16;
}

}  // namespace

void UpdateIntraThreshold(Encoder* e) {
  if (e->intraMbCount == 0) {
    e->intraThreshold = 3000;
  } else {
    int n = 0;
    for (int k = 5; k >= 0; --k)
      if (e->hist[k] * 10 >= e->intraMbCount * 9) {
        n = k;
        break;
      }
    e->intraThreshold = 500 * n;
  }
  std::memset(e->hist, 0, sizeof e->hist);
  e->intraMbCount = 0;
}

// A macroblock whose bits hold no long run of zeros: a skip where the slice
// allows one, else Intra 16x16 DC with DC chroma and (by the level cap) no
// residual.
void AnalyseSafeMB(Encoder* e, bool mayUseSkip) {
  MbState& mb = e->mb;
  for (Mv& v : mb.mv) v = Mv{};
  mb.c.doubleScan = false;
  if (mayUseSkip) {
    mb.skip = true;
    mb.type = kMb16x16;
    return;
  }
  const unsigned av = MbAvail(e);
  mb.type = kMbI16x16;
  mb.i16Mode = 2;
  K().predict16x16[2](e->predY, 16, ReconY(e), e->recon->y.stride, av);
  mb.chromaMode = 2;
  K().predictChroma[2](e->predU, 8, ReconC(e, 0), e->recon->u.stride, av);
  K().predictChroma[2](e->predV, 8, ReconC(e, 1), e->recon->v.stride, av);
}

void RDOAnalyseMB(Encoder* e) {
  MbState& mb = e->mb;
  mb.skip = false;
  if (mb.safe) {
    const bool last = mb.mbX == e->mbW - 1 && mb.mbY == e->mbH - 1;
    AnalyseSafeMB(e, e->isP && !last && !e->safeAll);
    return;
  }
  if (!e->isP) {
    AnalyseIntraLuma(e);
    AnalyseIntraChroma(e);
    return;
  }
  const Picture& ref = *e->ref;
  const size_t offY = static_cast<size_t>(mb.mbY) * 16 * ref.y.stride + mb.mbX * 16;
  const size_t offC = static_cast<size_t>(mb.mbY) * 8 * ref.u.stride + mb.mbX * 8;
  if (DetectSkip(e, ref.y.Origin() + offY, ref.u.Origin() + offC, ref.v.Origin() + offC,
                 ref.y.stride, ref.u.stride)) {
    mb.skip = true;
    mb.type = kMb16x16;
    for (Mv& v : mb.mv) v = Mv{};
    return;
  }
  const int ci = MotionEstimation(e);
  if (ci >= e->intraThreshold) {
    const int flags = e->params->iIntraFlags;
    MbState saved = mb;  // inter choice, in case intra loses
    const int cIntra = AnalyseIntraLuma(e);
    if (ci < cIntra) {
      const int keepType = saved.type;
      mb = saved;
      mb.type = keepType;
    } else {
      (void)flags;
      static const int kBounds[6] = {0, 500, 1000, 1500, 2000, 2500};
      for (int k = 0; k < 6; ++k)
        if (cIntra >= kBounds[k]) ++e->hist[k];
      for (Mv& v : mb.mv) v = Mv{};
      AnalyseIntraChroma(e);
    }
  }
}

void EncodeMBV2(Encoder* e) {
  MbState& mb = e->mb;
  uint8_t* recY = ReconY(e);
  uint8_t* recU = ReconC(e, 0);
  uint8_t* recV = ReconC(e, 1);
  const int rsY = e->recon->y.stride, rsC = e->recon->u.stride;
  if (mb.skip) {
    const Picture& ref = *e->ref;
    const size_t offY = static_cast<size_t>(mb.mbY) * 16 * ref.y.stride + mb.mbX * 16;
    const size_t offC = static_cast<size_t>(mb.mbY) * 8 * ref.u.stride + mb.mbX * 8;
    for (int y = 0; y < 16; ++y) std::memcpy(recY + y * rsY, ref.y.Origin() + offY + y * ref.y.stride, 16);
    for (int y = 0; y < 8; ++y) {
      std::memcpy(recU + y * rsC, ref.u.Origin() + offC + y * ref.u.stride, 8);
      std::memcpy(recV + y * rsC, ref.v.Origin() + offC + y * ref.v.stride, 8);
    }
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        e->predY[y * 16 + x] = ref.y.Origin()[offY + static_cast<size_t>(y) * ref.y.stride + x];
    return;
  }
  if (mb.type == kMbI16x16) {
    EncodeMBIntra16x16LumaV2(e, recY, rsY);
  } else if (!IsIntra(mb.type)) {
    // Motion-compensated prediction of every partition.
    const Picture& ref = *e->ref;
    struct P {
      int bx, by, bw, bh;
    };
    static const P parts[4][4] = {{{0, 0, 4, 4}},
                                  {{0, 0, 4, 2}, {0, 2, 4, 2}},
                                  {{0, 0, 2, 4}, {2, 0, 2, 4}},
                                  {{0, 0, 2, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 2, 2}}};
    const int n = mb.type == kMb16x16 ? 1 : mb.type == kMb8x8 ? 4 : 2;
    for (int i = 0; i < n; ++i) {
      const P& p = parts[mb.type][i];
      const Mv v = mb.mv[p.by * 4 + p.bx];
      const int px = mb.mbX * 16 + p.bx * 4, py = mb.mbY * 16 + p.by * 4;
      K().compensateLuma(e->predY + p.by * 4 * 16 + p.bx * 4, 16,
                         ref.y.Origin() + static_cast<size_t>(py) * ref.y.stride + px, ref.y.stride,
                         v.x, v.y, p.bw * 4, p.bh * 4);
      const size_t offC = static_cast<size_t>(py / 2) * ref.u.stride + px / 2;
      K().compensateChroma(e->predU + p.by * 2 * 8 + p.bx * 2, 8, ref.u.Origin() + offC,
                           ref.u.stride, v.x, v.y, p.bw * 2, p.bh * 2);
      K().compensateChroma(e->predV + p.by * 2 * 8 + p.bx * 2, 8, ref.v.Origin() + offC,
                           ref.v.stride, v.x, v.y, p.bw * 2, p.bh * 2);
    }
    EncodeMBInterLumaV2(e, recY, rsY);
  }
  // Intra 4x4 luma was coded during the analysis.
  TransformMBChromaV2(e, 0, e->srcMbU, e->predU, recU, rsC);
  TransformMBChromaV2(e, 1, e->srcMbV, e->predV, recV, rsC);
}

}  // namespace nameJV07Enc
