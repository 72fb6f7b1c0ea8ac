// Motion-vector prediction of a partition from its neighbours, for a single
// reference (median, directional 16x8/8x16 rules, single match, left only
// above the picture). Encoder and decoder gather the neighbours from their
// own context and share this rule.
#pragma once

#include <cstdint>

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

// partCode: 0 16x16, 1 16x8, 2 8x16, 3 and 4 8x8; part: index within it.
// a left, b above, c above-right, d above-left of the partition.
MvPrediction PredictPartitionMv(MvNeighbour a, MvNeighbour b, MvNeighbour c, const MvNeighbour& d,
                                int partCode, int part);

}  // namespace jv10
