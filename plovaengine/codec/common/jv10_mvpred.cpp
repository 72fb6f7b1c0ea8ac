/*
 * Predicts a partition's vector by first filling in missing neighbours, then zeroing vectors that
 * do not use reference 0, then trying the directional pick, the single match and finally the
 * component-wise median; each step works on the neighbours as the earlier steps left them.
 */
#include "jv10_mvpred.h"

#include <algorithm>

namespace jv10 {
namespace {

inline int16_t Median(int a, int b, int c) {
  return static_cast<int16_t>(std::max(std::min(a, b), std::min(std::max(a, b), c)));
}

}  // namespace

MvPrediction PredictPartitionMv(MvNeighbour a, MvNeighbour b, MvNeighbour c, const MvNeighbour& d,
                                int partCode, int part) {
  if (!c.avail) c = d;
  // Tested after C has fallen back to D, so an available D keeps A from being copied over B and C.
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
  r.pred = Mv{Median(a.mv.x, b.mv.x, c.mv.x), Median(a.mv.y, b.mv.y, c.mv.y)};
  r.median = true;
  return r;
}

}  // namespace jv10
