// Motion-vector prediction of a partition from its neighbours, for a single
// reference (median, directional 16x8/8x16 rules, single match, left only
// above the picture). Encoder and decoder gather the neighbours from their
// own context and share this rule.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "jv10_deblock.h"

namespace jv10 {

// One neighbour block: avail false outside the picture or not yet coded;
// ref -1 for intra (its vector counts as 0), 0 for the reference.
struct MvNeighbour {
  bool avail = false;
  int ref = -1;
  Mv mv{0, 0};
};

struct MvPrediction {
  Mv pred;
  bool median;  // the median of three was taken (no directional or single pick)
  // A, B and C as the rule used them (C replaced by D, B and C by A above
  // the picture); vectors of non-matching neighbours are 0.
  MvNeighbour used[3];
};

inline int16_t MedianMv(int a, int b, int c) {
  return static_cast<int16_t>(std::max(std::min(a, b), std::min(std::max(a, b), c)));
}

// partCode: 0 16x16, 1 16x8, 2 8x16, 3 and 4 8x8; part: index within it.
// a left, b above, c above-right, d above-left of the partition. Inline:
// both codecs call it for every partition.
inline MvPrediction PredictPartitionMv(MvNeighbour a, MvNeighbour b, MvNeighbour c,
                                       const MvNeighbour& d, int partCode, int part) {
  if (!c.avail) c = d;
  if (!b.avail && !c.avail && a.avail) b = c = a;
  for (MvNeighbour* n : {&a, &b, &c})
    if (n->ref != 0) n->mv = Mv{0, 0};
  MvPrediction r{{0, 0}, false, {a, b, c}};
  auto pick = [&r](const MvNeighbour& n) {
    r.pred = n.mv;
    return r;
  };
  if (partCode == 1) {
    if (part == 0 && b.ref == 0) return pick(b);
    if (part == 1 && a.ref == 0) return pick(a);
  } else if (partCode == 2) {
    if (part == 0 && a.ref == 0) return pick(a);
    if (part == 1 && c.ref == 0) return pick(c);
  }
  const int matches = (a.ref == 0) + (b.ref == 0) + (c.ref == 0);
  if (matches == 1) return pick(a.ref == 0 ? a : b.ref == 0 ? b : c);
  r.pred = Mv{MedianMv(a.mv.x, b.mv.x, c.mv.x), MedianMv(a.mv.y, b.mv.y, c.mv.y)};
  r.median = true;
  return r;
}

}  // namespace jv10
