// Motion estimation: predicted candidates, a small diamond walk over a
// cache of 16x16 SADs, partition searches over that cache, and half- and
// quarter-sample refinement on the reference's sub-sample planes.
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "enc_internal.h"
#include "jv10_mvpred.h"

namespace nameJV07Enc {
namespace {

// Bounds e->cacheCount; the cache array in Encoder must hold at least this many entries.
constexpr int kCacheSize = 600;
// Returned in place of a SAD once the cache is full, without reading any samples.
constexpr int kSadCapped = 32767;
constexpr int kLookBack = 18;  // cache entries a diamond point may reuse

// Sub-sample refinement thresholds by type (siNotCalSubSADTab,
// siNotCalQuarSADTab); 8x8 blocks get no quarter-sample step.
constexpr int siNotCalSubSADTab[4] = {800, 0, 200, 200};
// A cost must exceed its entry to be refined further, so INT_MAX can never be passed, while 0 lets
// every positive cost of type 2 through.
constexpr int siNotCalQuarSADTab[4] = {500, 300, 0, INT_MAX};

// Offsets are in quarter samples, so 2 is half a sample. On equal cost the earlier entry wins,
// which makes the order matter for the result.
constexpr int kHalfSteps[8][2] = {{2, 0}, {-2, 0}, {0, 2}, {0, -2}, {-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
constexpr int kQuarterSteps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// Offsets here are whole samples relative to the macroblock, and both limits are inclusive.
inline bool Inside(const MeContext& s, int x, int y) {
  return x >= s.minX && x <= s.maxX && y >= s.minY && y <= s.maxY;
}

// Takes differences in quarter samples. The bit cost depends on |d| alone, so callers may pass
// vector minus predictor or the reverse.
inline int VecCost(const MeContext& s, int dx, int dy) {
  return s.lambda2 * (C_MVBitsCost(dx) + C_MVBitsCost(dy));
}

// Stores a vector in both places that are read later: the macroblock's own 4x4 grid and the
// picture-wide field from which GeneralPredictMotionVectorV2 takes neighbours. Updating just one
// would make the following predictions disagree with the chosen vectors.
void SetPartMv(Encoder* e, const jv10::PartRect& p, Mv v) {
  MbState& mb = e->mb;
  const int w4 = e->mbW * 4;
  for (int y = p.y4; y < p.y4 + p.h4; ++y)
    for (int x = p.x4; x < p.x4 + p.w4; ++x) {
      mb.mv[y * 4 + x] = v;
      // Index in 4x4 blocks across the picture: with mbW 20, macroblock (2, 1) and block x 3, y 1
      // it is (4 + 1) * 80 + 8 + 3 = 411.
      const size_t i = static_cast<size_t>(mb.mbY * 4 + y) * w4 + mb.mbX * 4 + x;
      e->mvs[i] = v;
      e->refIdx[i] = 0;
    }
}

// SAD of a partition displaced by a quarter-sample vector. Positions held
// by one plane are compared in place; the others are built first.
int PartitionSad(Encoder* e, int type, int part, Mv v) {
  const jv10::PartRect& g = jv10::MBPartSizeTAB[type][part];
  const uint8_t* src = e->srcMbY + g.y4 * 4 * 16 + g.x4 * 4;
  // The mask and the arithmetic shift below split negative vectors consistently: -1 becomes whole
  // sample -1 plus fraction 3. For v = (-1, 2) pos is 2 * 4 + 3 = 11.
  const int pos = (v.y & 3) * 4 + (v.x & 3);
  const QuarterPixelPointers& q = e->qpel;
  const uint8_t* ref;
  int refStride;
  alignas(16) uint8_t block[16 * 16];
  // True for positions 0, 2, 8 and 10. Position 15 also has equal pointers but is an average of
  // four samples, so it has to be excluded explicitly.
  if (pos != 15 && q.first[pos] == q.second[pos]) {
    const int x = e->mb.mbX * 16 + g.x4 * 4 + (v.x >> 2), y = e->mb.mbY * 16 + g.y4 * 4 + (v.y >> 2);
    ref = q.first[pos] + static_cast<ptrdiff_t>(y) * q.stride + x;
    refStride = q.stride;
  } else {
    GetPartitionBlock(e, g, v, block, 16);
    ref = block;
    refStride = 16;
  }
  const EncFunctionTable& k = g_stEncFunPtr;
  switch (type) {
    case 0: return k.pfunPixelSad[kSad16x16](src, 16, ref, refStride);
    case 1: return k.pfunSimpleSAD16x8(src, ref, refStride);
    case 2: return k.pfunSimpleSAD8x16(src, ref, refStride);
    default: return k.pfunSimpleSAD8x8(src, ref, refStride);
  }
}

int Get8x8QuarterPixelSad(Encoder* e, int part, Mv v) { return PartitionSad(e, 3, part, v); }

// Cost function of a partition at a sub-sample vector, by type.
int QuarterSad(Encoder* e, int type, int part, Mv v) {
  switch (type) {
    case 0: return C_Get16X16IntQuarterSADV2(e, v);
    case 1: return C_Get16X8QuarterPixelSADV2(e, part, v);
    case 2: return C_Get8X16QuarterPixelSADV2(e, part, v);
    default: return Get8x8QuarterPixelSad(e, part, v);
  }
}

// The cheaper of `best` and the eight points around it at `steps`.
int RefineSteps(Encoder* e, int type, int part, const int (&steps)[8][2], Mv pred, Mv* best,
                int bestCost) {
  // The centre stays fixed while *best moves, so exactly the eight points around the starting
  // vector are tried. The search window is not tested again here.
  const Mv c0 = *best;
  for (const auto& d : steps) {
    const Mv v{static_cast<int16_t>(c0.x + d[0]), static_cast<int16_t>(c0.y + d[1])};
    const int c = QuarterSad(e, type, part, v) + VecCost(e->me, v.x - pred.x, v.y - pred.y);
    // Strict comparison keeps the starting vector on a tie; if nothing improves, *best and the
    // cost come back unchanged.
    if (c < bestCost) {
      bestCost = c;
      *best = v;
    }
  }
  return bestCost;
}

// Partition searches over the cached positions: each partition adds the
// quadrant SADs it covers and its own vector cost.
int SearchPartitions(Encoder* e, int type, int costs[4]) {
  // Reads no samples: it reuses the quadrant SADs left by the 16x16 search, which always leaves at
  // least one entry, so best is replaced for each partition.
  int total = 0;
  for (int i = 0; i < jv10::PartitionCountTAB[type]; ++i) {
    const jv10::PartRect& p = jv10::MBPartSizeTAB[type][i];
    // The predictor of a later partition may use the vector just stored for an earlier one, so
    // partitions must be handled in order, with SetPartMv run before the next prediction.
    const Mv pred = GeneralPredictMotionVectorV2(e, type, i).pred;
    const int quadMask = PartQuadMask(p);
    int best = INT_MAX, bx = 0, by = 0;
    for (int k = 0; k < e->cacheCount; ++k) {
      const Encoder::CacheEntry& c = e->cache[k];
      int sad = 0;
      for (int q = 0; q < 4; ++q)
        if (quadMask & (1 << q)) sad += c.sad[q];
      // Cached positions are whole samples and predictors quarter samples: c.x = 3 against pred.x
      // = 10 costs a difference of 2.
      const int cost = sad + VecCost(e->me, 4 * c.x - pred.x, 4 * c.y - pred.y);
      if (cost < best) {
        best = cost;
        bx = c.x;
        by = c.y;
      }
    }
    SetPartMv(e, p, Mv{static_cast<int16_t>(4 * bx), static_cast<int16_t>(4 * by)});
    costs[i] = best;
    total += best;
  }
  return total;
}

}  // namespace

// Signed Exp-Golomb code length of a vector difference by |d| below 64
// (d and -d code alike).
constexpr auto MV2cost_lo = [] {
  std::array<uint8_t, 64> t{};
  for (int a = 0; a < 64; ++a) t[a] = static_cast<uint8_t>(SeLength(a));
  return t;
}();

// From 64 on the length comes from coarse steps of 64: 200 gives i = 3 and 17 bits. Index 0 of the
// upper table is not reached, since smaller values return earlier.
int C_MVBitsCost(int d) {
  const int a = std::abs(d);
  if (a < 64) return MV2cost_lo[a];
  static const int MV2cost_hi[8] = {15, 15, 17, 17, 19, 19, 19, 19};
  const int i = a / 64;
  int bits = i < 8 ? MV2cost_hi[i] : i < 16 ? 20 : 21;
  if (a == 1024) ++bits;
  return bits;
}

// Fetches the neighbouring vectors from the picture-wide field, which includes partitions of this
// macroblock already stored by SetPartMv.
jv10::MvPrediction GeneralPredictMotionVectorV2(const Encoder* e, int type, int part) {
  const jv10::PartRect& g = jv10::MBPartSizeTAB[type][part];
  const int mbX = e->mb.mbX, mbY = e->mb.mbY;
  const int w4 = e->mbW * 4;
  const int x = mbX * 4 + g.x4, y = mbY * 4 + g.y4;
  // Does no bounds check; the conditions at each use keep the coordinates inside the picture.
  auto at = [&](int xx, int yy) {
    const size_t i = static_cast<size_t>(yy) * static_cast<size_t>(w4) + xx;
    return jv10::MvNeighbour{true, e->refIdx[i], e->mvs[i]};
  };
  const jv10::MvNeighbour none;
  // Above-right: coded in the row above; inside this macroblock's rows only
  // when it lies within this macroblock (the third 8x8 block).
  const bool availC = y > 0 && x + g.w4 < w4 && !(y - 1 >= mbY * 4 && x + g.w4 >= (mbX + 1) * 4);
  // For the third 8x8 block the above-right neighbour is the second block, already searched, so it
  // counts. For the lower 16x8 half it would lie in the macroblock to the right, so it is passed
  // as none.
  return jv10::PredictPartitionMv(x > 0 ? at(x - 1, y) : none, y > 0 ? at(x, y - 1) : none,
                                  availC ? at(x + g.w4, y - 1) : none,
                                  x > 0 && y > 0 ? at(x - 1, y - 1) : none, type, part);
}

// Returns the 16x16 SAD at a whole-sample offset and records its four quadrants for the partition
// searches. Without lookBack a position may be entered twice, which costs space but does not
// change their minimum.
int C_SimpleSAD16x16V2(Encoder* e, int x, int y, bool lookBack) {
  if (lookBack) {
    const int from = e->cacheCount > kLookBack ? e->cacheCount - kLookBack : 0;
    for (int i = e->cacheCount - 1; i >= from; --i)
      if (e->cache[i].x == x && e->cache[i].y == y) {
        const int* q = e->cache[i].sad;
        return q[0] + q[1] + q[2] + q[3];
      }
  }
  // A position refused here gets no entry, so the partition searches do not see it.
  if (e->cacheCount >= kCacheSize) return kSadCapped;
  Encoder::CacheEntry& c = e->cache[e->cacheCount++];
  c.x = static_cast<int16_t>(x);
  c.y = static_cast<int16_t>(y);
  const MeContext& s = e->me;
  // Near the picture edges this points into the reference's margins, which must have been filled
  // by ExpandPicture.
  const uint8_t* r = s.refOrigin + static_cast<ptrdiff_t>(s.py0 + y) * s.refStride + s.px0 + x;
  const PixelSadFn sad8 = g_stEncFunPtr.pfunPixelSad[kSad8x8];
  for (int q = 0; q < 4; ++q) {
    // Quadrants run left to right, then down: q = 2 gives (0, 8), the lower left. PartQuadMask
    // bits must follow the same order.
    const int ox = (q & 1) * 8, oy = (q >> 1) * 8;
    c.sad[q] = sad8(e->srcMbY + oy * 16 + ox, 16, r + oy * s.refStride + ox, s.refStride);
  }
  return c.sad[0] + c.sad[1] + c.sad[2] + c.sad[3];
}

// Tries four points at the given radius, not the centre. The winner goes to stepX and stepY; if
// all four lie outside the window, INT_MAX is returned and those fields keep their old values, so
// read them only after a better cost.
int C_SearchCircle16x16V2(Encoder* e, int radius, int x, int y, int pmvX, int pmvY) {
  static const int kDirs[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
  MeContext& s = e->me;
  int best = INT_MAX;
  for (const auto& d : kDirs) {
    const int px = x + radius * d[0], py = y + radius * d[1];
    if (!Inside(s, px, py)) continue;
    const int c = C_SimpleSAD16x16V2(e, px, py, true) + VecCost(s, 4 * px - pmvX, 4 * py - pmvY);
    if (c < best) {
      best = c;
      s.stepX = px;
      s.stepY = py;
    }
  }
  return best;
}

int C_Search16x16V2(Encoder* e, int steps) {
  MeContext& s = e->me;
  // Cached offsets are relative to the current macroblock, so entries of the previous one must be
  // dropped.
  e->cacheCount = 0;
  const jv10::MvPrediction mp = GeneralPredictMotionVectorV2(e, 0, 0);
  const Mv p = mp.pred;
  int best = INT_MAX, cx = 0, cy = 0;
  // Division rounds toward zero, unlike a shift: a predictor of (7, -3) starts at (1, 0).
  const int p4x = p.x / 4, p4y = p.y / 4;
  if (Inside(s, p4x, p4y)) {
    // The predictor gets a bonus instead of a vector cost: with lambda2 = 4, a SAD of 900 counts
    // as 844. The bonus stays in best, so every later candidate must beat the reduced value, and
    // the returned cost can be below the SAD.
    best = C_SimpleSAD16x16V2(e, p4x, p4y, false) - 14 * s.lambda2;
    cx = p4x;
    cy = p4y;
  }
  // With a zero predictor the zero vector was the previous candidate already.
  if (p.x != 0 || p.y != 0) {
    const int c = C_SimpleSAD16x16V2(e, 0, 0, false) + VecCost(s, p.x, p.y);
    if (c < best) {
      best = c;
      cx = cy = 0;
    }
  }
  if (mp.median) {
    // Neighbour vectors often round to a position already tried, hence the lookup in the cache.
    for (const jv10::MvNeighbour& n : mp.used) {
      const int nx = n.mv.x / 4, ny = n.mv.y / 4;
      if (!Inside(s, nx, ny)) continue;
      const int c = C_SimpleSAD16x16V2(e, nx, ny, true) + VecCost(s, p.x - n.mv.x, p.y - n.mv.y);
      if (c < best) {
        best = c;
        cx = nx;
        cy = ny;
      }
    }
  }
  if (best == INT_MAX)  // nothing inside the window: the zero vector is
    best = C_SimpleSAD16x16V2(e, 0, 0, false) + VecCost(s, p.x, p.y);
  // Moves by one sample where that helps, tries two samples otherwise, and stops when neither
  // improves. A step adds at most 8 entries, so 16 steps add at most 128.
  for (int step = 0; step < steps; ++step) {
    int c = C_SearchCircle16x16V2(e, 1, cx, cy, p.x, p.y);
    if (c >= best) c = C_SearchCircle16x16V2(e, 2, cx, cy, p.x, p.y);
    if (c >= best) break;
    best = c;
    // Set by whichever circle call produced c, because the second one runs only after the first
    // has failed.
    cx = s.stepX;
    cy = s.stepY;
  }
  SetPartMv(e, jv10::MBPartSizeTAB[0][0], Mv{static_cast<int16_t>(4 * cx), static_cast<int16_t>(4 * cy)});
  return best;
}

// These three scan e->cache, so C_Search16x16V2 must have run for the same macroblock first. Each
// overwrites the vectors of the whole macroblock.
int C_Search16x8V2(Encoder* e, int costs[4]) { return SearchPartitions(e, 1, costs); }
int C_Search8x16V2(Encoder* e, int costs[4]) { return SearchPartitions(e, 2, costs); }
int C_Search8x8V2(Encoder* e, int costs[4]) { return SearchPartitions(e, 3, costs); }

int C_SimpleSAD16x8V2(const uint8_t* src, const uint8_t* ref, int rs) {
  const PixelSadFn sad8 = g_stEncFunPtr.pfunPixelSad[kSad8x8];
  return sad8(src, 16, ref, rs) + sad8(src + 8, 16, ref + 8, rs);
}
int C_SimpleSAD8x16V2(const uint8_t* src, const uint8_t* ref, int rs) {
  const PixelSadFn sad8 = g_stEncFunPtr.pfunPixelSad[kSad8x8];
  // Eight rows down is 128 bytes in the source but 8 * rs in the reference.
  return sad8(src, 16, ref, rs) + sad8(src + 8 * 16, 16, ref + 8 * rs, rs);
}
int C_SimpleSAD8x8V2(const uint8_t* src, const uint8_t* ref, int rs) {
  return g_stEncFunPtr.pfunPixelSad[kSad8x8](src, 16, ref, rs);
}

int C_Get16X16IntQuarterSADV2(Encoder* e, Mv v) { return PartitionSad(e, 0, 0, v); }
int C_Get16X8QuarterPixelSADV2(Encoder* e, int part, Mv v) { return PartitionSad(e, 1, part, v); }
int C_Get8X16QuarterPixelSADV2(Encoder* e, int part, Mv v) { return PartitionSad(e, 2, part, v); }

int C_QuarterPixel16x16SearchV2(Encoder* e, int cost) {
  const jv10::Mv p = GeneralPredictMotionVectorV2(e, 0, 0).pred;
  // Starts from the vector stored by the half-sample step; any of the 16 entries would do, as they
  // are equal for this type.
  Mv best = e->mb.mv[0];
  cost = RefineSteps(e, 0, 0, kQuarterSteps, Mv{p.x, p.y}, &best, cost);
  SetPartMv(e, jv10::MBPartSizeTAB[0][0], best);
  return cost;
}

int C_SubpixelSearch16x16V2(Encoder* e, int cost) {
  const Mv pred = GeneralPredictMotionVectorV2(e, 0, 0).pred;
  Mv best = e->mb.mv[0];
  // The half-sample step counts against the cache of 16x16 evaluations.
  if (e->cacheCount <= kCacheSize - 8) cost = RefineSteps(e, 0, 0, kHalfSteps, pred, &best, cost);
  // Must come before the quarter-sample search, which reads its start from mb.mv and not from a
  // parameter.
  SetPartMv(e, jv10::MBPartSizeTAB[0][0], best);
  // A cost of 500 ends here, 501 goes on.
  if (cost > siNotCalQuarSADTab[0]) cost = C_QuarterPixel16x16SearchV2(e, cost);
  return cost;
}

int C_QuarterPixelSearchV2(Encoder* e, int type, int part, int cost) {
  const jv10::PartRect& g = jv10::MBPartSizeTAB[type][part];
  // Earlier partitions are already refined by now, so this predictor can differ from the one used
  // in the whole-sample search.
  const jv10::Mv p = GeneralPredictMotionVectorV2(e, type, part).pred;
  // The partition's top-left 4x4 block holds its vector; for the lower 16x8 half that is index 2 *
  // 4 + 0 = 8.
  Mv best = e->mb.mv[g.y4 * 4 + g.x4];
  cost = RefineSteps(e, type, part, kQuarterSteps, Mv{p.x, p.y}, &best, cost);
  SetPartMv(e, g, best);
  return cost;
}

int C_SubpixelSearchV2(Encoder* e, int type, int part, int cost) {
  if (type == 0) return g_stEncFunPtr.pfunSubpixelSearch16x16(e, cost);
  const jv10::PartRect& g = jv10::MBPartSizeTAB[type][part];
  const jv10::Mv p = GeneralPredictMotionVectorV2(e, type, part).pred;
  Mv best = e->mb.mv[g.y4 * 4 + g.x4];
  cost = RefineSteps(e, type, part, kHalfSteps, Mv{p.x, p.y}, &best, cost);
  SetPartMv(e, g, best);
  if (cost > siNotCalQuarSADTab[type]) cost = C_QuarterPixelSearchV2(e, type, part, cost);
  return cost;
}

// Chooses the partition type on whole-sample costs, then refines just that type. Needs the
// macroblock position, lambda2, source samples and quarter-sample pointers set beforehand; leaves
// mb.type and the vectors for compensation and returns the summed cost.
int C_MotionEstimationV2(Encoder* e) {
  MbState& mb = e->mb;
  MeContext& s = e->me;
  s.px0 = mb.mbX * 16;
  s.py0 = mb.mbY * 16;
  // The window lets a block hang over the picture edge but keeps two columns or rows inside. At
  // px0 = 32 minX is -46, which puts the left edge at -14; with width 176 maxX is 142, which puts
  // it at 174.
  s.minX = -(s.px0 + 14);
  s.maxX = e->width - s.px0 - 2;
  s.minY = -(s.py0 + 14);
  s.maxY = e->height - s.py0 - 2;
  s.refOrigin = e->ref->y.Origin();
  s.refStride = e->ref->y.stride;
  s.lambda2 = mb.lambda2;

  const EncFunctionTable& k = g_stEncFunPtr;
  const int c16 = k.pfunSearch16x16(e, 16);
  int bestType = 0, bestCost = c16;
  int costs[4][4] = {{c16}};
  Mv vecs[4][16];
  // Each search writes into the same mb.mv, so its result is saved before the next one runs.
  std::memcpy(vecs[0], mb.mv, sizeof vecs[0]);
  if (e->params->iSearchFlags & 1) {
    bool partitions = true;
    // Splitting into 8x8 serves as a probe for expensive macroblocks: if it does not beat 16x16,
    // the other two splits are skipped. At 2500 or less the probe is left out and they are tried
    // directly.
    if (c16 > 2500) {
      const int c8 = k.pfunSearch8x8(e, costs[3]);
      std::memcpy(vecs[3], mb.mv, sizeof vecs[3]);
      // Ties go to the later type, here and below, so an equal cost selects the split.
      if (c8 <= bestCost) {
        bestType = 3;
        bestCost = c8;
      }
      if (c8 >= c16) partitions = false;
    }
    if (partitions && bestCost > 760) {
      const int c = k.pfunSearch16x8(e, costs[1]);
      std::memcpy(vecs[1], mb.mv, sizeof vecs[1]);
      if (c <= bestCost) {
        bestType = 1;
        bestCost = c;
      }
    }
    // bestCost may have dropped in the 16x8 search, so a good result there can make this one
    // unnecessary.
    if (partitions && bestCost > 700) {
      const int c = k.pfunSearch8x16(e, costs[2]);
      std::memcpy(vecs[2], mb.mv, sizeof vecs[2]);
      if (c <= bestCost) {
        bestType = 2;
        bestCost = c;
      }
    }
  }
  // Restore the chosen type's vectors (later searches overwrote them).
  for (int i = 0; i < jv10::PartitionCountTAB[bestType]; ++i) {
    const jv10::PartRect& g = jv10::MBPartSizeTAB[bestType][i];
    SetPartMv(e, g, vecs[bestType][g.y4 * 4 + g.x4]);
  }
  // All vectors are back in place before any refinement, since each partition's start and
  // predictor are read from them.
  int total = 0;
  for (int i = 0; i < jv10::PartitionCountTAB[bestType]; ++i) {
    int c = costs[bestType][i];
    // Cheap partitions keep their whole-sample vector: a 16x16 cost of 800 is left alone, while
    // 801 is refined.
    if (c > siNotCalSubSADTab[bestType]) c = k.pfunSubpixelSearch(e, bestType, i, c);
    total += c;
  }
  mb.type = bestType;
  return total;
}

}  // namespace nameJV07Enc
