// Motion estimation: predicted candidates, a small diamond walk over a
// cache of 16x16 SADs, partition searches over that cache, and half- and
// quarter-sample refinement.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "enc_internal.h"
#include "jv10_dsp.h"

namespace nameJV07Enc {
namespace {

constexpr int kCacheSize = 600;
constexpr int kSadCapped = 32767;

struct Part {
  int bx, by, bw, bh;  // 4x4 units
  int quadMask;        // 8x8 quadrants covered (bit k = quadrant k)
};
const Part kParts[4][4] = {{{0, 0, 4, 4, 15}},
                           {{0, 0, 4, 2, 3}, {0, 2, 4, 2, 12}},
                           {{0, 0, 2, 4, 5}, {2, 0, 2, 4, 10}},
                           {{0, 0, 2, 2, 1}, {2, 0, 2, 2, 2}, {0, 2, 2, 2, 4}, {2, 2, 2, 2, 8}}};
const int kPartCount[4] = {1, 2, 2, 4};
// Sub-sample refinement thresholds by type.
const int kNotCalSub[4] = {800, 0, 200, 200};
const int kNotCalQuar[4] = {500, 300, 0, INT_MAX};

struct Search {
  Encoder* e;
  int px0, py0;  // macroblock position in samples
  int minX, maxX, minY, maxY;
  const uint8_t* refOrigin;
  int refStride;
  int lambda2;
};

int Sad16Cached(Search& s, int x, int y, bool lookBack) {
  Encoder* e = s.e;
  if (lookBack) {
    const int from = e->cacheCount > 18 ? e->cacheCount - 18 : 0;
    for (int i = e->cacheCount - 1; i >= from; --i)
      if (e->cache[i].x == x && e->cache[i].y == y) {
        const int* q = e->cache[i].sad;
        return q[0] + q[1] + q[2] + q[3];
      }
  }
  if (e->cacheCount >= kCacheSize) return kSadCapped;
  Encoder::CacheEntry& c = e->cache[e->cacheCount++];
  c.x = static_cast<int16_t>(x);
  c.y = static_cast<int16_t>(y);
  const uint8_t* r = s.refOrigin + static_cast<ptrdiff_t>(s.py0 + y) * s.refStride + s.px0 + x;
  for (int q = 0; q < 4; ++q) {
    const int ox = (q & 1) * 8, oy = (q >> 1) * 8;
    c.sad[q] = Kernels().sad8x8(e->srcMbY + oy * 16 + ox, 16, r + oy * s.refStride + ox, s.refStride);
  }
  return c.sad[0] + c.sad[1] + c.sad[2] + c.sad[3];
}

bool Inside(const Search& s, int x, int y) {
  return x >= s.minX && x <= s.maxX && y >= s.minY && y <= s.maxY;
}

inline int VecCost(const Search& s, int dx, int dy) {
  return s.lambda2 * (MvBitsCost(dx) + MvBitsCost(dy));
}

void SetPartMv(Encoder* e, const Part& p, Mv v) {
  MbState& mb = e->mb;
  const int w4 = e->mbW * 4;
  for (int y = p.by; y < p.by + p.bh; ++y)
    for (int x = p.bx; x < p.bx + p.bw; ++x) {
      mb.mv[y * 4 + x] = v;
      const size_t i = static_cast<size_t>(mb.mbY * 4 + y) * w4 + mb.mbX * 4 + x;
      e->mvs[i] = v;
      e->refIdx[i] = 0;
    }
}

Mv PredFor(Encoder* e, const Part& p, bool* median, Mv nb[3], bool valid[3]) {
  Mv pred;
  PredictMv(e, e->mb.mbX, e->mb.mbY, p.bx, p.by, p.bw, p.bh, &pred, median, nb, valid);
  return pred;
}

// Integer 16x16 search; returns the cost and the full-sample vector.
int Search16x16(Search& s, int steps, int* bx, int* by) {
  Encoder* e = s.e;
  e->cacheCount = 0;
  bool median;
  Mv nb[3];
  bool valid[3];
  const Mv p = PredFor(e, kParts[0][0], &median, nb, valid);
  int best = INT_MAX, cx = 0, cy = 0;
  const int p4x = p.x / 4, p4y = p.y / 4;
  if (Inside(s, p4x, p4y)) {
    best = Sad16Cached(s, p4x, p4y, false) - 14 * s.lambda2;
    cx = p4x;
    cy = p4y;
  }
  if (p.x != 0 || p.y != 0) {
    const int c = Sad16Cached(s, 0, 0, false) + VecCost(s, p.x, p.y);
    if (c < best) {
      best = c;
      cx = cy = 0;
    }
  }
  if (median) {
    for (int i = 0; i < 3; ++i) {
      const int nx = nb[i].x / 4, ny = nb[i].y / 4;
      if (!Inside(s, nx, ny)) continue;
      const int c = Sad16Cached(s, nx, ny, true) + VecCost(s, p.x - nb[i].x, p.y - nb[i].y);
      if (c < best) {
        best = c;
        cx = nx;
        cy = ny;
      }
    }
  }
  if (best == INT_MAX) {  // nothing inside the window: the zero vector is
    best = Sad16Cached(s, 0, 0, false) + VecCost(s, p.x, p.y);
  }
  static const int kD1[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
  static const int kD2[4][2] = {{-2, 0}, {0, 2}, {2, 0}, {0, -2}};
  for (int step = 0; step < steps; ++step) {
    int nbest = best, nx = cx, ny = cy;
    for (int ring = 0; ring < 2 && nbest == best; ++ring) {
      const int(*d)[2] = ring == 0 ? kD1 : kD2;
      for (int k = 0; k < 4; ++k) {
        const int x = cx + d[k][0], y = cy + d[k][1];
        if (!Inside(s, x, y)) continue;
        const int c = Sad16Cached(s, x, y, true) + VecCost(s, 4 * x - p.x, 4 * y - p.y);
        if (c < nbest) {
          nbest = c;
          nx = x;
          ny = y;
        }
      }
    }
    if (nbest == best) break;
    best = nbest;
    cx = nx;
    cy = ny;
  }
  *bx = cx;
  *by = cy;
  return best;
}

// Partition search over the cached positions; leaves vectors in the
// macroblock and returns the total cost and per-partition costs.
int SearchPartitions(Search& s, int type, int costs[4]) {
  Encoder* e = s.e;
  int total = 0;
  for (int i = 0; i < kPartCount[type]; ++i) {
    const Part& p = kParts[type][i];
    bool median;
    const Mv pred = PredFor(e, p, &median, nullptr, nullptr);
    int best = INT_MAX, bx = 0, by = 0;
    for (int k = 0; k < e->cacheCount; ++k) {
      const Encoder::CacheEntry& c = e->cache[k];
      int sad = 0;
      for (int q = 0; q < 4; ++q)
        if (p.quadMask & (1 << q)) sad += c.sad[q];
      const int cost = sad + VecCost(s, 4 * c.x - pred.x, 4 * c.y - pred.y);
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

int BlockSad(Search& s, const Part& p, Mv v) {
  Encoder* e = s.e;
  uint8_t buf[256];
  const int w = p.bw * 4, h = p.bh * 4;
  const int x = s.px0 + p.bx * 4, y = s.py0 + p.by * 4;
  Kernels().shared->compensateLuma(buf, 16,
                                   s.refOrigin + static_cast<ptrdiff_t>(y) * s.refStride + x,
                                   s.refStride, v.x, v.y, w, h);
  const uint8_t* src = e->srcMbY + p.by * 4 * 16 + p.bx * 4;
  int sad = 0;
  for (int yy = 0; yy < h; yy += 8)
    for (int xx = 0; xx < w; xx += 8) sad += Kernels().sad8x8(src + yy * 16 + xx, 16, buf + yy * 16 + xx, 16);
  return sad;
}

// Half- then quarter-sample refinement of one partition.
int Refine(Search& s, int type, int idx, int cost) {
  Encoder* e = s.e;
  const Part& p = kParts[type][idx];
  bool median;
  const Mv pred = PredFor(e, p, &median, nullptr, nullptr);
  Mv best = e->mb.mv[p.by * 4 + p.bx];
  // Re-cost the integer vector against the (possibly refined) prediction.
  int bestCost = cost;
  static const int kHalf[8][2] = {{2, 0}, {-2, 0}, {0, 2}, {0, -2}, {-2, -2}, {2, -2}, {-2, 2}, {2, 2}};
  static const int kQuar[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  const bool halfOk = !(type == 0 && e->cacheCount > kCacheSize - 8);
  if (halfOk) {
    const Mv c0 = best;
    for (const auto& d : kHalf) {
      const Mv v{static_cast<int16_t>(c0.x + d[0]), static_cast<int16_t>(c0.y + d[1])};
      const int c = BlockSad(s, p, v) + VecCost(s, v.x - pred.x, v.y - pred.y);
      if (c < bestCost) {
        bestCost = c;
        best = v;
      }
    }
  }
  if (bestCost > kNotCalQuar[type]) {
    const Mv c0 = best;
    for (const auto& d : kQuar) {
      const Mv v{static_cast<int16_t>(c0.x + d[0]), static_cast<int16_t>(c0.y + d[1])};
      const int c = BlockSad(s, p, v) + VecCost(s, v.x - pred.x, v.y - pred.y);
      if (c < bestCost) {
        bestCost = c;
        best = v;
      }
    }
  }
  SetPartMv(e, p, best);
  return bestCost;
}

}  // namespace

int MvBitsCost(int d) {
  const int a = std::abs(d);
  if (a < 64) return SeLength(d);
  static const int kHi[8] = {15, 15, 17, 17, 19, 19, 19, 19};
  const int i = a / 64;
  int bits = i < 8 ? kHi[i] : i < 16 ? 20 : 21;
  if (a == 1024) ++bits;
  return bits;
}

int MotionEstimation(Encoder* e) {
  MbState& mb = e->mb;
  Search s;
  s.e = e;
  s.px0 = mb.mbX * 16;
  s.py0 = mb.mbY * 16;
  s.minX = -(s.px0 + 14);
  s.maxX = e->width - s.px0 - 2;
  s.minY = -(s.py0 + 14);
  s.maxY = e->height - s.py0 - 2;
  s.refOrigin = e->ref->y.Origin();
  s.refStride = e->ref->y.stride;
  s.lambda2 = mb.lambda2;

  int ix, iy;
  const int c16 = Search16x16(s, 16, &ix, &iy);
  const Mv v16{static_cast<int16_t>(4 * ix), static_cast<int16_t>(4 * iy)};
  int bestType = 0, bestCost = c16;
  int costs[4][4] = {{c16}};
  Mv vecs[4][16];
  SetPartMv(e, kParts[0][0], v16);
  std::memcpy(vecs[0], mb.mv, sizeof vecs[0]);
  if (e->params->iSearchFlags & 1) {
    bool partitions = true;
    if (c16 > 2500) {
      const int c8 = SearchPartitions(s, 3, costs[3]);
      std::memcpy(vecs[3], mb.mv, sizeof vecs[3]);
      if (c8 <= bestCost) {
        bestType = 3;
        bestCost = c8;
      }
      if (c8 >= c16) partitions = false;
    }
    if (partitions && bestCost > 760) {
      const int c = SearchPartitions(s, 1, costs[1]);
      std::memcpy(vecs[1], mb.mv, sizeof vecs[1]);
      if (c <= bestCost) {
        bestType = 1;
        bestCost = c;
      }
    }
    if (partitions && bestCost > 700) {
      const int c = SearchPartitions(s, 2, costs[2]);
      std::memcpy(vecs[2], mb.mv, sizeof vecs[2]);
      if (c <= bestCost) {
        bestType = 2;
        bestCost = c;
      }
    }
  }
  // Restore the chosen type's vectors (later searches overwrote them).
  for (int i = 0; i < kPartCount[bestType]; ++i)
    SetPartMv(e, kParts[bestType][i], vecs[bestType][kParts[bestType][i].by * 4 + kParts[bestType][i].bx]);
  int total = 0;
  for (int i = 0; i < kPartCount[bestType]; ++i) {
    int c = costs[bestType][i];
    if (c > kNotCalSub[bestType]) c = Refine(s, bestType, i, c);
    total += c;
  }
  mb.type = bestType;
  return total;
}

}  // namespace nameJV07Enc
