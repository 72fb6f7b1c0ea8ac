// Macroblock mode decision: skip, inter partitions, Intra 16x16, Intra 4x4
// and the chroma intra mode; then the coding of the chosen mode.
#include <climits>
#include <cstring>

#include "enc_internal.h"
#include "jv10_tables.h"

namespace nameJV07Enc {
namespace {

// Chooses how a macroblock is coded, then produces its coefficients and reconstruction.
// RDOAnalyseMB leaves its choice in e->mb, with intra predictions in predY, predU and predV, and
// EncodeMBV2 must run after it to act on that choice. Costs are a SAD plus a lambda-weighted mode
// term, which lets the intra searches drop a candidate before predicting it. Intra prediction
// reads its neighbours from e->work, so LoadIntraWorkArea has to fill that area before the
// analysis. Intra 4x4 is transformed and reconstructed during the search itself, and EncodeMBV2
// only copies the result out.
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

// Candidate modes of the 16x16 luma and the chroma predictors by the
// neighbours available.
struct ModeList {
  // Points into a static table of BlockModes, so the list is returned by value and nothing has to
  // be freed.
  const int* modes;
  int count;
};
ModeList BlockModes(unsigned av) {
  // Mode 0 is listed only with a left neighbour, mode 1 only with a top one, mode 3 only with
  // both, and mode 2 in every list. The searches replace the best only on a lower cost, so the
  // listing order breaks ties: with both neighbours, mode 1 beats mode 0 at equal cost.
  static const int kBoth[4] = {1, 0, 2, 3}, kLeft[2] = {0, 2}, kTop[2] = {1, 2}, kNone[1] = {2};
  const bool l = av & jv10::kAvailLeft, t = av & jv10::kAvailTop;
  if (l && t) return {kBoth, 4};
  if (l) return {kLeft, 2};
  if (t) return {kTop, 2};
  return {kNone, 1};
}

// Mode context of a 4x4 block at picture position (x4, y4): this
// macroblock's earlier blocks or the neighbours' (0 outside Intra 4x4
// macroblocks, -1 outside the picture).
int ModeAt(const Encoder* e, int x4, int y4) {
  const MbState& mb = e->mb;
  if (x4 < 0 || y4 < 0) return -1;
  // Callers ask only for the block above or to the left, so a position at or past the macroblock's
  // origin on both axes lies inside this macroblock.
  if (x4 >= mb.mbX * 4 && y4 >= mb.mbY * 4) {
    const int lx = x4 - mb.mbX * 4, ly = y4 - mb.mbY * 4;
    // Raster position to coding order: lx = 3, ly = 1 gives 0 + 4 + 2 + 1 = block 7.
    return mb.i4Modes[(ly / 2) * 8 + (lx / 2) * 4 + (ly % 2) * 2 + (lx % 2)];
  }
  // OutputMB stored these modes when it wrote the earlier macroblocks, so analysis and output have
  // to alternate macroblock by macroblock.
  return e->i4Mode[static_cast<size_t>(y4) * (e->mbW * 4) + x4];
}

// The nine 4x4 predictors by JV10 mode number.
const jv10::IntraPredFn kPredict4x4[9] = {
    jv10::PredictLuma4x4dc,  jv10::PredictLuma4x4Vert, jv10::PredictLuma4x4Hor,
    jv10::PredictLuma4x4SE,  jv10::PredictLuma4x4NE,   jv10::PredictLuma4x4SSE,
    jv10::PredictLuma4x4NNE, jv10::PredictLuma4x4ENE,  jv10::PredictLuma4x4ESE};

// The cheapest of `modes` for 4x4 block blk, predicted from the work area:
// SAD + 2 lambda x the mode's order in its context.
template <int N>
int Predict4x4Among(Encoder* e, int blk, const int (&modes)[N], unsigned av, uint8_t pred[16],
                    int* mode) {
  const MbState& mb = e->mb;
  const int x4 = jv10::kBlk4x4X[blk], y4 = jv10::kBlk4x4Y[blk];
  const int gx = mb.mbX * 4 + x4, gy = mb.mbY * 4 + y4;
  const int up = ModeAt(e, gx, gy - 1), left = ModeAt(e, gx - 1, gy);
  // The flag is added per block, because the above-right samples depend on the block's place and
  // on the last macroblock column. It goes into a by-value copy of av and does not leak into the
  // next block.
  if ((av & jv10::kAvailTop) && jv10::Luma4x4TopRightFromPicture(blk, mb.mbX == e->mbW - 1))
    av |= jv10::kAvailTopRight;
  // The predictors find their neighbours at negative offsets from nb, so nb must point into the
  // work area, where earlier blocks are already reconstructed.
  const uint8_t* nb = e->work.Luma() + y4 * 4 * IntraWorkArea::kStride + x4 * 4;
  const uint8_t* src = e->srcMbY + y4 * 4 * 16 + x4 * 4;
  const EncFunctionTable& k = g_stEncFunPtr;
  const int8_t* orders = Intra4x4Orders(up, left);
  int best = INT_MAX;
  for (const int m : modes) {
    const int order = orders[m];
    // A negative order means the mode is not listed in this context and has no code to write.
    if (order < 0) continue;
    // The SAD is never negative: a mode whose order alone costs as much as
    // the best so far cannot win, so it is not predicted.
    const int penalty = 2 * mb.lambda * order;
    if (penalty >= best) continue;
    uint8_t cand[16];
    kPredict4x4[m](cand, 4, nb, IntraWorkArea::kStride, av);
    // With lambda 3, a mode of order 2 and SAD 40 costs 40 + 2 * 3 * 2 = 52.
    const int cost = k.pfunPixelSad[kSad4x4](src, 16, cand, 4) + penalty;
    if (cost < best) {
      best = cost;
      *mode = m;
      std::memcpy(pred, cand, 16);
    }
  }
  return best;
}

}  // namespace

// Mode 0 alone with no availability flags, for a block that has neither neighbour.
int C_Predict4x4Case0(Encoder* e, int blk, uint8_t pred[16], int* mode) {
  static const int kModes[1] = {0};
  return Predict4x4Among(e, blk, kModes, 0, pred, mode);
}
int C_Predict4x4Case1(Encoder* e, int blk, uint8_t pred[16], int* mode) {
  static const int kModes[2] = {0, 2};
  return Predict4x4Among(e, blk, kModes, jv10::kAvailLeft, pred, mode);
}
int C_Predict4x4Case2(Encoder* e, int blk, uint8_t pred[16], int* mode) {
  static const int kModes[2] = {0, 1};
  return Predict4x4Among(e, blk, kModes, jv10::kAvailTop, pred, mode);
}
// With both neighbours all nine modes are tried, and the order table drops those that the context
// does not list.
int C_Predict4x4Case3(Encoder* e, int blk, uint8_t pred[16], int* mode) {
  static const int kModes[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  return Predict4x4Among(e, blk, kModes, jv10::kAvailLeft | jv10::kAvailTop, pred, mode);
}

// Needs the left and upper macroblocks already reconstructed. Borders outside the picture are not
// written and keep whatever the work area held, so predictors must go by the availability flags.
void LoadIntraWorkArea(Encoder* e) {
  IntraWorkArea& w = e->work;
  const MbState& mb = e->mb;
  const bool left = mb.mbX > 0, top = mb.mbY > 0;
  const int rs = e->recon->y.stride, cs = e->recon->u.stride;
  const uint8_t* ry = ReconY(e);
  const uint8_t* rc[2] = {ReconC(e, 0), ReconC(e, 1)};
  constexpr int S = IntraWorkArea::kStride;
  if (top) {
    // Corner, the row above and the four samples above-right (the last of
    // the row repeated in the last macroblock column).
    const int n = mb.mbX < e->mbW - 1 ? 20 : 16;
    std::memcpy(w.Luma() - S, ry - rs, static_cast<size_t>(n));
    for (int i = n; i < 20; ++i) w.Luma()[i - S] = ry[15 - rs];
    for (int p = 0; p < 2; ++p) std::memcpy(w.Chroma(p) - S, rc[p] - cs, 8);
    // The corner sample belongs to the macroblock diagonally above-left, which exists only when
    // both neighbours do.
    if (left) {
      w.Luma()[-S - 1] = ry[-rs - 1];
      for (int p = 0; p < 2; ++p) w.Chroma(p)[-S - 1] = rc[p][-cs - 1];
    }
  }
  if (left) {
    for (int y = 0; y < 16; ++y) w.Luma()[y * S - 1] = ry[y * rs - 1];
    for (int p = 0; p < 2; ++p)
      for (int y = 0; y < 8; ++y) w.Chroma(p)[y * S - 1] = rc[p][y * cs - 1];
  }
}

// Records mode, prediction and cost in e->rdo only. e->mb stays untouched until
// RDOAnalyseIntraLuma has compared the two intra types.
int RDOAnalyseLuma16x16(Encoder* e) {
  _RDOAnalysisStruct& r = e->rdo;
  const unsigned av = MbAvail(e);
  const ModeList ml = BlockModes(av);
  const EncFunctionTable& k = g_stEncFunPtr;
  int best = INT_MAX;
  uint8_t pred[256];
  for (int i = 0; i < ml.count; ++i) {
    const int m = ml.modes[i];
    // With lambda 10, mode 3 is predicted only while the best cost is above 30.
    if (m * e->mb.lambda >= best) continue;  // cannot win whatever its SAD
    k.pfunPredictLuma16x16[m](pred, 16, e->work.Luma(), IntraWorkArea::kStride, av);
    const int cost = k.pfunPixelSad[kSad16x16](e->srcMbY, 16, pred, 16) + m * e->mb.lambda;
    if (cost < best) {
      best = cost;
      r.i16Mode = m;
      std::memcpy(r.i16Pred, pred, sizeof pred);
    }
  }
  r.i16Cost = best;
  return best;
}

// Goes through the blocks in coding order: predict, transform, reconstruct, next. On giving up it
// returns INT_MAX and leaves modes and coefficients half written in e->mb, so the caller must then
// choose another type.
int RDOAnalyseLuma4x4(Encoder* e, int bestSoFar) {
  MbState& mb = e->mb;
  const EncFunctionTable& k = g_stEncFunPtr;
  // A fixed starting cost for this type: with lambda 5 the sum begins at 120 before any block is
  // added.
  int running = 24 * mb.lambda;
  // Double scan is used only with run-level coding (entropyMode 0) and QP up to 35. OutputMB reads
  // the same flag to split each block into two halves.
  const bool dbl = e->entropyMode == 0 && mb.qp <= 35;
  mb.c.doubleScan = dbl;
  const int cap = LevelCap(e, dbl ? 1 : 0);
  constexpr int S = IntraWorkArea::kStride;
  for (int blk = 0; blk < 16; ++blk) {
    const int x4 = jv10::kBlk4x4X[blk], y4 = jv10::kBlk4x4Y[blk];
    // Bit 0 is set with a left neighbour, bit 1 with a top one, counted in picture positions. In
    // the picture's first macroblock, block (1, 0) gives 1 and block (1, 1) gives 3.
    const int caseIndex = (mb.mbX * 4 + x4 > 0 ? 1 : 0) | (mb.mbY * 4 + y4 > 0 ? 2 : 0);
    uint8_t pred[16];
    int mode = 0;
    running += k.pfunPredict4x4[caseIndex](e, blk, pred, &mode);
    mb.i4Modes[blk] = static_cast<int8_t>(mode);
    // Coded at once: later blocks predict from this reconstruction.
    uint8_t* dst = e->work.Luma() + y4 * 4 * S + x4 * 4;
    // ReconLuma4x4 is handed no separate prediction, so the prediction must already lie in dst
    // when it runs.
    for (int y = 0; y < 4; ++y) std::memcpy(dst + y * S, pred + y * 4, 4);
    int16_t res[16];
    k.pfunCalculateResidualIntraBlock(e->srcMbY + y4 * 4 * 16 + x4 * 4, 16, pred, 4, res);
    Transform4x4LumaUnlessZero(e, res, 4, dbl, mb.c.luma[blk], &mb.c.lumaCount[blk], cap);
    ReconLuma4x4(mb.c.luma[blk], dbl, mb.qp, 0, false, dst, S);
    // The test is strict because P pictures give an equal cost to Intra 4x4. When Intra 16x16 was
    // not tried the bound is INT_MAX and never stops the loop.
    if (running > bestSoFar) return e->rdo.i4Cost = INT_MAX;
  }
  return e->rdo.i4Cost = running;
}

// One mode serves both planes, so their SADs are summed: 30 for U and 25 for V, with mode 1 and
// lambda 4, make 59.
void RDOAnalyseIntraChroma(Encoder* e) {
  _RDOAnalysisStruct& r = e->rdo;
  const unsigned av = MbAvail(e);
  const ModeList ml = BlockModes(av);
  const EncFunctionTable& k = g_stEncFunPtr;
  constexpr int S = IntraWorkArea::kStride;
  int best = INT_MAX;
  for (int i = 0; i < ml.count; ++i) {
    const int m = ml.modes[i];
    if (m * e->mb.lambda >= best) continue;  // cannot win whatever its SAD
    uint8_t pu[64], pv[64];
    k.pfunPredictChroma8x8[ChromaPredSlot(m, av)](pu, 8, e->work.Chroma(0), S, av);
    k.pfunPredictChroma8x8[ChromaPredSlot(m, av)](pv, 8, e->work.Chroma(1), S, av);
    const int cost = k.pfunPixelSad[kSad8x8](e->srcMbU, 8, pu, 8) +
                     k.pfunPixelSad[kSad8x8](e->srcMbV, 8, pv, 8) + m * e->mb.lambda;
    if (cost < best) {
      best = cost;
      e->mb.chromaMode = m;
      std::memcpy(r.predU, pu, 64);
      std::memcpy(r.predV, pv, 64);
    }
  }
  // The candidate list holds at least one mode and the first always beats INT_MAX, so both
  // predictions are set here.
  std::memcpy(e->predU, r.predU, 64);
  std::memcpy(e->predV, r.predV, 64);
}

int RDOAnalyseIntraLuma(Encoder* e) {
  _RDOAnalysisStruct& r = e->rdo;
  const int flags = e->params->iIntraFlags;
  // Bit 0 enables Intra 16x16 and bit 1 Intra 4x4. With neither set, Intra 16x16 is tried anyway,
  // so some type always gets searched.
  const bool try16 = (flags & 1) || (flags & 3) == 0;
  const bool try4 = flags & 2;
  r.i16Cost = r.i4Cost = INT_MAX;
  if (try16) RDOAnalyseLuma16x16(e);
  r.bestIntraCost = r.i16Cost;
  if (try4) RDOAnalyseLuma4x4(e, r.i16Cost);
  // Equal costs go to Intra 16x16 in I pictures and to Intra 4x4 in P.
  const int c4 = r.i4Cost, c16 = r.i16Cost;
  if (e->isP ? c4 <= c16 && c4 != INT_MAX : c4 < c16) {
    e->mb.type = kMbI4x4;
    r.bestIntraCost = c4;
    return c4;
  }
  e->mb.type = kMbI16x16;
  e->mb.i16Mode = r.i16Mode;
  std::memcpy(e->predY, r.i16Pred, sizeof r.i16Pred);
  // The Intra 4x4 search may have set this flag before losing.
  e->mb.c.doubleScan = false;
  return c16;
}

// hist[k] counts macroblocks whose intra cost reached 500 * k. The new threshold is the highest
// such bound reached by at least nine tenths of the intra macroblocks. With 100 of them and counts
// 100, 98, 95, 91, 60, 20, k = 3 is the first to pass from the top (910 >= 900), giving 1500.
void UpdateIntraThreshold(Encoder* e) {
  if (e->intraMbCount == 0) {
    // Above the 2500 that the histogram can give, so fewer macroblocks go on to the intra search.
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
  // Both counts restart, so the next update sees only macroblocks coded since this one.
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
  // Mode 2 works with any set of neighbours, so no search is needed.
  mb.i16Mode = 2;
  const EncFunctionTable& k = g_stEncFunPtr;
  constexpr int S = IntraWorkArea::kStride;
  k.pfunPredictLuma16x16[2](e->predY, 16, e->work.Luma(), S, av);
  mb.chromaMode = 2;
  k.pfunPredictChroma8x8[ChromaPredSlot(2, av)](e->predU, 8, e->work.Chroma(0), S, av);
  k.pfunPredictChroma8x8[ChromaPredSlot(2, av)](e->predV, 8, e->work.Chroma(1), S, av);
}

void RDOAnalyseMB(Encoder* e) {
  MbState& mb = e->mb;
  mb.skip = false;
  if (mb.safe) {
    // OutputMB never counts the last macroblock into a skip run, so a safe one is not offered a
    // skip.
    const bool last = mb.mbX == e->mbW - 1 && mb.mbY == e->mbH - 1;
    AnalyseSafeMB(e, e->isP && !last && !e->safeAll);
    return;
  }
  if (!e->isP) {
    RDOAnalyseIntraLuma(e);
    RDOAnalyseIntraChroma(e);
    return;
  }
  const EncFunctionTable& k = g_stEncFunPtr;
  const Picture& ref = *e->ref;
  // Offsets of the same position in the reference: a skip means zero motion.
  const size_t offY = static_cast<size_t>(mb.mbY) * 16 * ref.y.stride + mb.mbX * 16;
  const size_t offC = static_cast<size_t>(mb.mbY) * 8 * ref.u.stride + mb.mbX * 8;
  if (k.pfunDetectSkip(e, ref.y.Origin() + offY, ref.u.Origin() + offC, ref.v.Origin() + offC,
                       ref.y.stride, ref.u.stride)) {
    mb.skip = true;
    mb.type = kMb16x16;
    for (Mv& v : mb.mv) v = Mv{};
    return;
  }
  const int ci = k.pfunMotionEstimation(e);
  // A low inter cost ends the decision without the intra search. With a threshold of 1500, an
  // inter cost of 1200 returns here.
  if (ci < e->intraThreshold) return;
  const MbState saved = mb;  // the inter choice, in case intra loses
  const int cIntra = RDOAnalyseIntraLuma(e);
  if (ci < cIntra) {
    // The intra search has overwritten type, modes and coefficients, so the whole state goes back,
    // not just the type.
    mb = saved;
    return;
  }
  static const int kBounds[6] = {0, 500, 1000, 1500, 2000, 2500};
  // A cost of 1200 counts in the first three bins (0, 500 and 1000), which makes the histogram
  // cumulative, as UpdateIntraThreshold expects.
  for (int b = 0; b < 6; ++b)
    if (cIntra >= kBounds[b]) ++e->hist[b];
  for (Mv& v : mb.mv) v = Mv{};
  // Chroma takes no part in the inter and intra comparison, so its search waits until intra has
  // won.
  RDOAnalyseIntraChroma(e);
}

// Compensation comes first, as the transform is passed no prediction and needs it in place.
void EncodeMBInterLumaV2(Encoder* e, uint8_t* recon, int rs) {
  CompensateLumaV2(e);
  g_stEncFunPtr.pfunTransformMBLumaInter(e, recon, rs);
}

void EncodeMBInterChromaV2(Encoder* e, int plane, uint8_t* recon, int rs) {
  const MbState& mb = e->mb;
  const Plane& ref = plane == 0 ? e->ref->u : e->ref->v;
  uint8_t* pred = plane == 0 ? e->predU : e->predV;
  const EncFunctionTable& k = g_stEncFunPtr;
  for (int i = 0; i < jv10::PartitionCountTAB[mb.type]; ++i) {
    const jv10::PartRect& g = jv10::MBPartSizeTAB[mb.type][i];
    // Vectors are kept per 4x4 block in raster order, and the partition's first block stands for
    // all of it.
    const Mv v = mb.mv[g.y4 * 4 + g.x4];
    // A 4x4 luma block covers 2x2 chroma samples. In macroblock column 3, a partition at x4 = 2
    // starts at chroma column 24 + 4 = 28.
    const int cx = mb.mbX * 8 + g.x4 * 2, cy = mb.mbY * 8 + g.y4 * 2;
    k.pfunCompensateChroma(pred + g.y4 * 2 * 8 + g.x4 * 2, 8,
                           ref.Origin() + static_cast<ptrdiff_t>(cy) * ref.stride + cx, ref.stride,
                           v.x, v.y, g.w4 * 2, g.h4 * 2);
  }
  // Runs once after the loop, since it takes the prediction of the whole 8x8 plane.
  k.pfunTransformMBChroma(e, plane, plane == 0 ? e->srcMbU : e->srcMbV, pred, recon, rs);
}

void EncodeMBIntra16x16LumaV2(Encoder* e, uint8_t* recon, int rs) {
  g_stEncFunPtr.pfunTransformMBLumaI16(e, recon, rs);
}

void EncodeMBV2(Encoder* e) {
  MbState& mb = e->mb;
  uint8_t* recY = ReconY(e);
  uint8_t* recU = ReconC(e, 0);
  uint8_t* recV = ReconC(e, 1);
  const int rsY = e->recon->y.stride, rsC = e->recon->u.stride;
  const EncFunctionTable& k = g_stEncFunPtr;
  // A skip is a plain copy of the same position in the reference, with no residual. Later
  // macroblocks and pictures predict from this reconstruction, so it must still be written.
  if (mb.skip) {
    const Picture& ref = *e->ref;
    const size_t offY = static_cast<size_t>(mb.mbY) * 16 * ref.y.stride + mb.mbX * 16;
    const size_t offC = static_cast<size_t>(mb.mbY) * 8 * ref.u.stride + mb.mbX * 8;
    k.pfunLoadOriginalBlock(ref.y.Origin() + offY, ref.y.stride, e->predY);
    for (int y = 0; y < 16; ++y) std::memcpy(recY + y * rsY, e->predY + y * 16, 16);
    for (int y = 0; y < 8; ++y) {
      std::memcpy(recU + y * rsC, ref.u.Origin() + offC + y * ref.u.stride, 8);
      std::memcpy(recV + y * rsC, ref.v.Origin() + offC + y * ref.v.stride, 8);
    }
    return;
  }
  if (mb.type == kMbI4x4) {
    // Coded during the analysis, into the work area.
    for (int y = 0; y < 16; ++y)
      std::memcpy(recY + y * rsY, e->work.Luma() + y * IntraWorkArea::kStride, 16);
  } else if (mb.type == kMbI16x16) {
    EncodeMBIntra16x16LumaV2(e, recY, rsY);
  } else {
    EncodeMBInterLumaV2(e, recY, rsY);
    EncodeMBInterChromaV2(e, 0, recU, rsC);
    EncodeMBInterChromaV2(e, 1, recV, rsC);
    // The inter path has coded its chroma already. Falling through would transform it a second
    // time.
    return;
  }
  // Shared by both intra types, with the chroma predictions that the analysis left in predU and
  // predV.
  k.pfunTransformMBChroma(e, 0, e->srcMbU, e->predU, recU, rsC);
  k.pfunTransformMBChroma(e, 1, e->srcMbV, e->predV, recV, rsC);
}

}  // namespace nameJV07Enc
