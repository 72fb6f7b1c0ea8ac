// Searches and refinement of the 16x8, 8x16 and sub-8x8 partitions, the
// exported search entry points, and the test hook that forces partition
// shapes onto P macroblocks.
#include <initializer_list>

#include "common/xx_mem.h"
#include "encoder/enc_internal.h"
#include "encoder/me_search.h"
#include "kernels/kernels.h"

namespace framekit::enc {

namespace {

// Offsets and sizes are in 4x4 blocks, so the lower 16x8 half starts at by = 2, eight pixels down.
// Any type other than LUMO_MB_P16x8 gets the 8x16 layout.
void halves(int type, Part p[2]) {
  if (type == LUMO_MB_P16x8) {
    p[0] = Part{0, 0, 4, 2, XX_SIZE_16x8};
    p[1] = Part{0, 2, 4, 2, XX_SIZE_16x8};
  } else {
    p[0] = Part{0, 0, 2, 4, XX_SIZE_8x16};
    p[1] = Part{2, 0, 2, 4, XX_SIZE_8x16};
  }
}

// Both halves of a 16x8 or 8x16 MB through `each` (a search or a
// refinement), the second predicted from the first; the MB vector is the
// first half's.
int both_halves(Ctx* c, Slice* s, int type, int (*each)(Ctx*, Slice*, const Part&)) {
  MbState& m = s->mb;
  Part p[2];
  halves(type, p);
  int total = 3 * m.lambda;
  for (int i = 0; i < 2; i++) {
    m.half_cost[i] = each(c, s, p[i]);
    total += m.half_cost[i];
  }
  m.mv = m.blk_mv[0];
  if (type == LUMO_MB_P16x8)
    m.p16x8_cost = total;
  else
    m.p8x16_cost = total;
  return total;
}

int me_halves(Ctx* c, Slice* s, int type) { return both_halves(c, s, type, search_part); }

// Quadrant k searched as the sub-blocks of one sub type.
int me_sub(Ctx* c, Slice* s, int k, int sub_type) {
  MbState& m = s->mb;
  Part p[4];
  const int n = sub_parts(k, sub_type, p);
  // The charge grows with the number of vectors: one lambda for one block, three for two, five for
  // four. A lambda of 4 thus adds 4, 12 or 20 to the searched costs.
  int cost = (n == 1 ? 1 : (n == 2 ? 3 : 5)) * m.lambda;
  // The sub-blocks go in order because each leaves its vector in blk_mv for the next one's
  // predictor. The quadrant's earlier vectors are overwritten, so a caller comparing sub types
  // must save them first.
  for (int i = 0; i < n; i++) cost += search_part(c, s, p[i]);
  m.p8_pmv[k] = m.blk_pmv[4 * p[0].by + p[0].bx];
  return cost;
}

// The vectors and predictors of quadrant k, to keep a sub type's result
// while others are tried.
struct QuadSave {
  Mv mv[4], pmv[4];
};
QuadSave save_quad(const MbState& m, int k) {
  QuadSave q{};
  const int bx = (k & 1) * 2, by = (k >> 1) * 2;
  for (int i = 0; i < 4; i++) {
    // blk_mv is in raster order, four blocks to a row: quadrant 3 has bx = by = 2 and covers
    // entries 10, 11, 14 and 15.
    const int at = 4 * (by + (i >> 1)) + bx + (i & 1);
    q.mv[i] = m.blk_mv[at];
    q.pmv[i] = m.blk_pmv[at];
  }
  return q;
}
void load_quad(MbState& m, int k, const QuadSave& q) {
  const int bx = (k & 1) * 2, by = (k >> 1) * 2;
  for (int i = 0; i < 4; i++) {
    const int at = 4 * (by + (i >> 1)) + bx + (i & 1);
    m.blk_mv[at] = q.mv[i];
    m.blk_pmv[at] = q.pmv[i];
  }
}

int me_psub8x8(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  int total = 5 * m.lambda;
  for (int k = 0; k < 4; k++) {
    const int c8 = me_sub(c, s, k, XX_SIZE_8x8);
    const QuadSave s8 = save_quad(m, k);
    const Mv pmv8 = m.p8_pmv[k];
    int best = me_sub(c, s, k, XX_SIZE_4x4), type = XX_SIZE_4x4;
    // 8x4 and 4x8 are searched only when 4x4 is strictly cheaper than 8x8, which otherwise spares
    // two searches per quadrant. With both at 300 the quadrant stays 8x8.
    if (best < c8) {
      QuadSave keep = save_quad(m, k);
      Mv keep_pmv = m.p8_pmv[k];
      for (int t : {XX_SIZE_8x4, XX_SIZE_4x8}) {
        const int v = me_sub(c, s, k, t);
        if (v < best) {
          best = v;
          type = t;
          keep = save_quad(m, k);
          keep_pmv = m.p8_pmv[k];
        }
      }
      // The blocks now hold the last sub type tried, 4x8, which need not be the best. The best
      // one's vectors must be back before the next quadrant is searched, as its prediction can
      // read them.
      load_quad(m, k, keep);
      m.p8_pmv[k] = keep_pmv;
    } else {
      best = c8;
      type = XX_SIZE_8x8;
      load_quad(m, k, s8);
      m.p8_pmv[k] = pmv8;
    }
    m.sub_type[k] = type;
    m.p8_cost[k] = best;
    total += best;
  }
  m.p8_total = total;
  return total;
}

// Refinement of the two halves: the second half's predictor follows the
// refined first half.
int subrefine_halves(Ctx* c, Slice* s, int type) { return both_halves(c, s, type, refine_part); }

// The halves are refined from the vectors in blk_mv, so the search of the same type must be the
// last one run.
int subrefine(Ctx* c, Slice* s, int type) {
  switch (type) {
    case LUMO_MB_P16x16: return subrefine_16x16(c, s);
    case LUMO_MB_P16x8:
    case LUMO_MB_P8x16: return subrefine_halves(c, s, type);
    case LUMO_MB_P8x8: return subrefine_8x8(c, s);
    default: return s->mb.p8_total;
  }
}

bool valid_quad(int k) { return k >= 0 && k < 4; }

}  // namespace

// Returns false, with nothing searched, when no shape is forced or mixed mode reaches its free
// fifth MB; the caller then has to decide normally. On true the type, candidate and cost are set.
bool mode_decision_forced(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  int shape = c->force_part;
  // Mixed: the shapes rotate with the MB address, every fifth MB keeps the
  // normal decision (intra, P16x16, P8x8 or P_Skip next to the others).
  static constexpr int kRotate[5] = {LUMO_MB_P16x8, LUMO_MB_P8x16, LUMO_MB_P8x8, LUMO_MB_P16x16, 0};
  const bool mixed = shape == LUMO_ENC_FORCE_MIXED;
  if (mixed) shape = kRotate[m.addr % 5];
  if (shape == 0) return false;
  // The 16x16 search runs whatever the shape, because m.cost is taken from p16_cost at the end.
  me_p16x16(c, s);
  if (shape == LUMO_MB_P16x8 || shape == LUMO_MB_P8x16) {
    me_halves(c, s, shape);
  } else if (shape == LUMO_MB_P8x8 && !mixed) {
    me_psub8x8(c, s);
  } else if (shape == LUMO_MB_P8x8) {
    // Every sub type, each quadrant another, shifted per MB.
    static constexpr int kSub[4] = {XX_SIZE_8x8, XX_SIZE_8x4, XX_SIZE_4x8, XX_SIZE_4x4};
    m.p8_total = 5 * m.lambda;
    for (int k = 0; k < 4; k++) {
      // Mixed mode gets here when addr % 5 is 2. MB 7 has 7 / 5 = 1, so its quadrants take 8x4,
      // 4x8, 4x4 and 8x8; MB 12 starts one further on, at 4x8.
      m.sub_type[k] = kSub[(m.addr / 5 + k) % 4];
      m.p8_cost[k] = me_sub(c, s, k, m.sub_type[k]);
      m.p8_total += m.p8_cost[k];
    }
  }
  m.candidate = shape;
  subrefine(c, s, shape);
  m.type = shape;
  m.cost = m.p16_cost;
  return true;
}

}  // namespace framekit::enc

using namespace framekit::enc;

extern "C" {

int lumo_me_search(lumo_enc_context* c, Slice* s, Mv* out, const Mv* pmv, const Mv* cand, int count,
                   int size, int block) {
  // A null candidate list is accepted when count is 0. The upper limit on size also keeps the
  // kExitCost lookup below inside its seven entries.
  if (!c || !s || !out || !pmv || (!cand && count > 0) || count < 0 || size < 0 ||
      size > XX_SIZE_4x4 || block < 0 || block > 15)
    return kUnset;
  const Search q = make_search(c, s, 4 * blk_x(block), 4 * blk_y(block), size, *pmv);
  return integer_search(q, cand, count, kExitCost[size], out);
}

int lumo_me_p16x16(lumo_enc_context* c, Slice* s) { return me_p16x16(c, s); }
int lumo_me_p8x8(lumo_enc_context* c, Slice* s) { return me_p8x8(c, s); }
int lumo_me_p16x8(lumo_enc_context* c, Slice* s) { return me_halves(c, s, LUMO_MB_P16x8); }
int lumo_me_p8x16(lumo_enc_context* c, Slice* s) { return me_halves(c, s, LUMO_MB_P8x16); }
int lumo_me_psub8x8(lumo_enc_context* c, Slice* s) { return me_psub8x8(c, s); }

// The quadrant's vectors and p8_pmv are overwritten on each call, but sub_type and p8_cost are not
// set here, so a caller comparing sub types records the winner itself.
int lumo_me_l1_p8x8(lumo_enc_context* c, Slice* s, int part) {
  return valid_quad(part) ? me_sub(c, s, part, XX_SIZE_8x8) : -1;
}
int lumo_me_l1_p8x4(lumo_enc_context* c, Slice* s, int part) {
  return valid_quad(part) ? me_sub(c, s, part, XX_SIZE_8x4) : -1;
}
int lumo_me_l1_p4x8(lumo_enc_context* c, Slice* s, int part) {
  return valid_quad(part) ? me_sub(c, s, part, XX_SIZE_4x8) : -1;
}
int lumo_me_l1_p4x4(lumo_enc_context* c, Slice* s, int part) {
  return valid_quad(part) ? me_sub(c, s, part, XX_SIZE_4x4) : -1;
}

int lumo_subrefine(lumo_enc_context* c, Slice* s, int type) { return subrefine(c, s, type); }

int lumo_subrefine_block(lumo_enc_context* c, Slice* s, Mv* mv, const Mv* pmv, int size, int block) {
  if (!c || !s || !mv || !pmv || size < 0 || size > XX_SIZE_4x4 || block < 0 || block > 15)
    return kUnset;
  const Search q = make_search(c, s, 4 * blk_x(block), 4 * blk_y(block), size, *pmv);
  int x = mv->x, y = mv->y;
  // The pattern needs the cost of its starting vector as the figure to improve on, so that vector
  // is evaluated first.
  const int cost = refine(q, &x, &y, q.eval(x, y));
  *mv = Mv{static_cast<int16_t>(x), static_cast<int16_t>(y)};
  return cost;
}

int lumo_enc_force_partition(void* context, int shape) {
  if (!context) return -1;
  // LUMO_MB_P16x16 alone is refused; it is forced only through the mixed rotation. A refused value
  // leaves the earlier setting in place.
  if (shape != 0 && shape != LUMO_ENC_FORCE_MIXED && shape != LUMO_MB_P16x8 &&
      shape != LUMO_MB_P8x16 && shape != LUMO_MB_P8x8)
    return -1;
  static_cast<Ctx*>(context)->force_part = shape;
  return 0;
}

int lumo_enc_early_skip(void* context, int on) {
  if (!context) return -1;
  Ctx* c = static_cast<Ctx*>(context);
  c->early_skip_on = on != 0;
  // The count restarts on switching off as well, so read it before that call.
  c->early_skip_count = 0;
  return 0;
}

int lumo_enc_early_skip_count(const void* context) {
  return context ? static_cast<const Ctx*>(context)->early_skip_count : -1;
}

int lumo_enc_mb_type(const void* context, int mbx, int mby) {
  const Ctx* c = static_cast<const Ctx*>(context);
  if (!c || mbx < 0 || mby < 0 || mbx >= c->mb_width || mby >= c->mb_height) return -1;
  // Raster order: MB (3, 2) in a picture 10 MBs wide is entry 23.
  return c->mb_type[mby * c->mb_width + mbx];
}

}  // extern "C"
