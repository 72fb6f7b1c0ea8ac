// Light-weight store of a single-vector inter MB: only the four corner
// blocks carry its vector (enough for the neighbours the predictors read),
// plus running sums of the MB costs and of the vector-difference bits.
#include "encoder/enc_internal.h"

using namespace framekit::enc;

namespace {

// Bits of the signed Exp-Golomb code of d.
int se_bits(int d) {
  const uint32_t code = d > 0 ? 2u * static_cast<uint32_t>(d) - 1u : 2u * static_cast<uint32_t>(-d);
  int n = 0;
  while ((code + 1) >> (n + 1)) n++;
  return 2 * n + 1;
}

// Above this cost an MB is taken to carry residual bits too.
constexpr int kResidualCost = 768;

}  // namespace

extern "C" {

void lumo_mb_save1(lumo_enc_context* c, Slice* s) {
  if (!c || !s) return;
  const MbState& m = s->mb;
  const int bw = 4 * c->mb_width;
  const int x4 = 4 * m.mbx, y4 = 4 * m.mby;
  for (int cy = 0; cy < 4; cy += 3)
    for (int cx = 0; cx < 4; cx += 3) c->mv[(y4 + cy) * bw + x4 + cx] = m.mv;
  // Coded (inter) in this slice: neighbours may now read it.
  c->mb_slice[m.addr] = static_cast<int8_t>(s->index);
  const int cost = m.cost < 0 ? 0 : m.cost;
  c->mb_cost[m.addr] = static_cast<uint16_t>(cost > 0xffff ? 0xffff : cost);
  s->save1_cost_sum += cost;
  s->save1_bits_sum += se_bits(m.mv.x - m.pmv.x) + se_bits(m.mv.y - m.pmv.y) +
                       (m.cost > kResidualCost ? 3 : 0);
}

}  // extern "C"
