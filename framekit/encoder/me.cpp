// Integer motion search, quarter-pel refinement, vector prediction and the
// per-QP vector bit-cost tables.
#include <cstdlib>
#include <initializer_list>

#include "common/mb_predict.h"
#include "common/xx_mem.h"
#include "encoder/enc_internal.h"
#include "encoder/me_search.h"
#include "kernels/kernels.h"

namespace {

// Entry kTabZero stands for a vector difference of 0. The builder fills differences -255 to 255,
// which are entries 3 to 513 of the 516.
constexpr int kTabLen = 516;
constexpr int kTabZero = 258;
// One pointer per QP, but QPs of equal lambda share a table, so a pointer here does not own its
// memory alone. Both functions that change this array are plain global writes with no lock.
uint16_t* g_mv_tab[52];
bool g_mv_tab_built = false;

// Length of the signed Exp-Golomb code of d, 2n+1 bits where n is floor(log2(code+1)). For d = 0
// code is 0 and the length 1; d = 1 and d = -1 give codes 1 and 2, both 3 bits; d = 2 gives code 3
// and 5 bits.
int se_len(int d) {
  const unsigned code = d > 0 ? static_cast<unsigned>(2 * d - 1) : static_cast<unsigned>(-2 * d);
  int n = 0;
  while ((code + 1) >> (n + 1)) n++;
  return 2 * n + 1;
}

}  // namespace

extern "C" {

const uint8_t lumo_enc_qstep_tab[52] = {1,  1,  1,  1,  1,  1,  1,  1,   2,   2,   2,   2,  3,
                                        3,  3,  4,  4,  5,  5,  6,  7,   7,   8,   9,   10, 11,
                                        13, 14, 16, 18, 20, 22, 26, 28,  32,  36,  40,  44, 52,
                                        56, 64, 72, 80, 88, 104, 112, 128, 144, 160, 176, 208, 224};
// Equal values must stay next to each other: the tables are shared between QPs of equal lambda,
// and lumo_mv_weight_tab_delete detects sharing by looking only at the previous QP. Scattering a
// value would make it free one table twice.
const uint8_t lumo_enc_lambda_tab[52] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
                                         1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  4,  4,  4,
                                         5,  6,  6,  7,  8,  9,  10, 11, 13, 14, 16, 18, 20,
                                         23, 25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};

// Builds one cost table per distinct lambda and does nothing when they already exist. Failure is
// not returned; it shows as lumo_mv_weight giving null for every QP.
void lumo_mv_weight_tab_init(void) {
  if (g_mv_tab_built) return;
  for (int q = 0; q < 52; q++) {
    g_mv_tab[q] = nullptr;
    // Reuse the table of an earlier QP with the same lambda: QPs 0 to 15 all have lambda 1 and
    // point to the table made for QP 0.
    for (int e = 0; e < q; e++)
      if (lumo_enc_lambda_tab[e] == lumo_enc_lambda_tab[q]) {
        g_mv_tab[q] = g_mv_tab[e];
        break;
      }
    if (g_mv_tab[q]) continue;
    auto* t = static_cast<uint16_t*>(xx_malloc_aligned(kTabLen * sizeof(uint16_t), 64));
    // The flag is raised first because the delete function returns at once while it is false;
    // delete then lowers it again, so a later init can retry. Entry q is still null here and is
    // skipped.
    if (!t) {
      // Leave nothing half built: free what exists, stay unbuilt.
      g_mv_tab_built = true;
      lumo_mv_weight_tab_delete();
      return;
    }
    // The largest product is 91 * 17 = 1547, as a difference of 255 takes 17 bits, so the cast to
    // 16 bits loses nothing.
    for (int d = -255; d <= 255; d++)
      t[kTabZero + d] = static_cast<uint16_t>(lumo_enc_lambda_tab[q] * se_len(d));
    g_mv_tab[q] = t;
  }
  g_mv_tab_built = true;
}

void lumo_mv_weight_tab_delete(void) {
  if (!g_mv_tab_built) return;
  for (int q = 0; q < 52; q++) {
    // Free a shared table once, at the first QP of its run. The pointers are cleared only after
    // this loop, since clearing them on the way would break the comparison with the previous
    // entry.
    if (g_mv_tab[q] && (q == 0 || g_mv_tab[q] != g_mv_tab[q - 1])) xx_free_aligned(g_mv_tab[q]);
  }
  for (auto& t : g_mv_tab) t = nullptr;
  g_mv_tab_built = false;
}

// The result points to the middle of the table, so it is indexed directly by a signed difference,
// negative ones included. It is null for a QP outside 0..51 or before the tables are built, and it
// dangles once they are deleted.
const uint16_t* lumo_mv_weight(int qp) {
  if (qp < 0 || qp > 51 || !g_mv_tab[qp]) return nullptr;
  return g_mv_tab[qp] + kTabZero;
}

// The init function returns nothing, so the hook probes QP 0 to learn the outcome: a failed build
// leaves every entry null and yields -1.
const lumo_side_tables lumo_enc_side_tables = {
    [] {
      lumo_mv_weight_tab_init();
      return lumo_mv_weight(0) ? 0 : -1;
    },
    lumo_mv_weight_tab_delete};

}  // extern "C"

namespace framekit::enc {

// Being inside the picture is not enough: the MB must also carry this slice's index in mb_slice,
// so prediction does not cross slice borders.
bool mb_available(const Ctx* c, const Slice* s, int mbx, int mby) {
  if (mbx < 0 || mby < 0 || mbx >= c->mb_width || mby >= c->mb_height) return false;
  return c->mb_slice[mby * c->mb_width + mbx] == s->index;
}

namespace {

using framekit::MvNb;

// Block (x4, y4) of MB (mbx, mby) as the shared predictors read it.
MvNb neighbour(const Ctx* c, const Slice* s, int mbx, int mby, int x4, int y4) {
  if (!mb_available(c, s, mbx, mby)) return MvNb{-2, 0, 0};
  if (c->mb_type[mby * c->mb_width + mbx] < LUMO_MB_P16x16) return MvNb{-1, 0, 0};
  // Vectors are stored one per 4x4 block in picture raster order, so a row is 4 * mb_width entries
  // long.
  const Mv v = c->mv[(4 * mby + y4) * 4 * c->mb_width + 4 * mbx + x4];
  return MvNb{0, v.x, v.y};
}

// Neighbour block at 4x4 position (gx, gy) relative to the MB (-1..4);
// blocks inside the MB come from the partitions decided so far.
struct EncodedNeighbours {
  const Ctx* c;
  const Slice* s;
  MvNb operator()(int gx, int gy) const {
    const MbState& m = s->mb;
    // Inside blocks are reported as usable without a check that they were decided in this pass.
    // Partitions therefore have to be handled in coding order, each stored by set_part before the
    // next one is predicted.
    if (gx >= 0 && gx < 4 && gy >= 0 && gy < 4) {
      const Mv v = m.blk_mv[4 * gy + gx];
      return MvNb{0, v.x, v.y};
    }
    const int dx = gx < 0 ? -1 : (gx > 3 ? 1 : 0), dy = gy < 0 ? -1 : 0;
    // Masking with 3 wraps the position into the neighbouring MB: -1 becomes 3, its last column or
    // row, and 4 becomes 0, its first column.
    return neighbour(c, s, m.mbx + dx, m.mby + dy, gx & 3, gy & 3);
  }
};

Mv mv_of(const int16_t v[2]) { return Mv{v[0], v[1]}; }

}  // namespace

// Indexed by XX_SIZE_*. integer_search stops after the candidates when the best cost is below
// three fifths of the entry, so 1280 means a limit of 768.
const int kExitCost[7] = {1280, 768, 768, 512, 384, 384, 256};

// SAD of the block at quarter-pel vector (x, y) plus the cost of coding its difference from pmv;
// the table entries already include lambda. The window test has to come first, before any pixel or
// table entry is read. A point outside costs kUnset, which is how the searches stay within the
// window.
int Search::eval(int x, int y) const {
  if (!inside(x, y)) return kUnset;
  return lumo_sad_subpel(src, src_stride, planes, stride, x, y, size) + cost[x - pmv.x] +
         cost[y - pmv.y];
}

// Gathers what eval needs for the block at pixel offset (ox, oy) in the current MB. One offset and
// the fref stride serve all four planes, so the three fhpel planes must share the layout of fref.
// The cost tables must be built before this runs, and the result keeps a pointer to the slice's MB
// state, so it must not outlive it.
Search make_search(Ctx* c, Slice* s, int ox, int oy, int size, Mv pmv) {
  MbState& m = s->mb;
  Search q{};
  q.size = size;
  q.src = plane_at(c->fenc, 0, m.px + ox, m.py + oy);
  q.src_stride = c->fenc.stride[0];
  q.stride = c->fref.stride[0];
  const ptrdiff_t off = static_cast<ptrdiff_t>(m.py + oy) * q.stride + m.px + ox;
  q.planes[0] = c->fref.plane[0] + off;
  for (int k = 1; k < 4; k++) q.planes[k] = c->fhpel.plane[k] + off;
  q.cost = lumo_mv_weight(m.qp);
  q.pmv = pmv;
  q.m = &m;
  return q;
}

// Picks the cheapest candidate, then walks in full-pel steps if that is not yet good enough. Equal
// costs keep the earlier candidate, so list order matters. With no candidate inside the window the
// walk starts from (0, 0).
int integer_search(const Search& q, const Mv* cand, int n, int exit_cost, Mv* out) {
  int best = kUnset;
  Mv bv{0, 0};
  for (int i = 0; i < n; i++) {
    const int cst = q.eval(cand[i].x, cand[i].y);
    if (cst < best) {
      best = cst;
      bv = cand[i];
    }
  }
  if (best >= 3 * exit_cost / 5) {
    // Small diamond from the nearest full pel, never stepping back.
    int cx = (bv.x + 2) & ~3, cy = (bv.y + 2) & ~3;
    int centre = q.eval(cx, cy);
    bool allow_l = true, allow_d = true, allow_r = true, allow_u = true;
    // Ends: every move strictly lowers the cost.
    for (;;) {
      int step_best = centre, dir = -1;
      if (allow_l) {
        const int v = q.eval(cx - 4, cy);
        if (v < step_best) step_best = v, dir = 0;
      }
      if (allow_d) {
        const int v = q.eval(cx, cy + 4);
        if (v < step_best) step_best = v, dir = 1;
      }
      if (allow_r) {
        const int v = q.eval(cx + 4, cy);
        if (v < step_best) step_best = v, dir = 2;
      }
      if (allow_u) {
        const int v = q.eval(cx, cy - 4);
        if (v < step_best) step_best = v, dir = 3;
      }
      if (dir < 0) break;
      centre = step_best;
      // Only the way back is closed after a move, since that point is known to cost more than the
      // new centre. The other three are probed afresh.
      allow_l = allow_d = allow_r = allow_u = true;
      if (dir == 0) cx -= 4, allow_r = false;
      if (dir == 1) cy += 4, allow_u = false;
      if (dir == 2) cx += 4, allow_l = false;
      if (dir == 3) cy -= 4, allow_d = false;
    }
    // Rounding to full pel may have started the walk at a worse point than the candidate itself,
    // so the candidate, possibly fractional, stays unless the walk beat it.
    if (centre < best) {
      best = centre;
      bv = Mv{static_cast<int16_t>(cx), static_cast<int16_t>(cy)};
    }
  }
  *out = bv;
  return best;
}

Mv predict_pmv(const Ctx* c, const Slice* s, int bx, int by, int w4, int size) {
  int16_t v[2];
  framekit::predict_pmv(EncodedNeighbours{c, s}, bx, by, w4, size, v);
  return mv_of(v);
}

namespace {

bool is_zero(Mv v) { return v.x == 0 && v.y == 0; }

// The candidates of the partition at (bx, by), w4 blocks wide, whose
// predictor is pmv; before the repeats are dropped.
int list_candidates(const Ctx* c, const Slice* s, int bx, int by, int w4, Mv pmv,
                    bool always_below, Mv* list) {
  const MbState& m = s->mb;
  const int bw = 4 * c->mb_width;
  int n = 0;
  list[n++] = Mv{0, 0};
  if (!is_zero(pmv)) list[n++] = pmv;
  // Not yet overwritten in this frame: the previous frame's vectors.
  const int gx = 4 * m.mbx + bx, gy = 4 * m.mby + by;
  list[n++] = c->mv[gy * bw + gx];
  // The block one MB to the right and one down, if inside the picture. Unless always_below is set,
  // its row must also belong to this slice. With mb_width 22, bw is 88 and a block at gx = 84 has
  // no such neighbour.
  if (gx + 4 < bw && gy + 4 < 4 * c->mb_height && (always_below || m.mby + 1 < s->end_row))
    list[n++] = c->mv[(gy + 4) * bw + gx + 4];
  const framekit::PmvNeighbours nb = framekit::pmv_neighbours(EncodedNeighbours{c, s}, bx, by, w4);
  for (const MvNb* v : {&nb.a, &nb.b, &nb.c})
    if (v->ref == 0 && (v->x != 0 || v->y != 0)) list[n++] = Mv{static_cast<int16_t>(v->x), static_cast<int16_t>(v->y)};
  return lumo_mv_list_unique(list, n);
}

// The 16x16 predictor and the P_Skip vector through the shared rule.
void p16x16_and_skip(const Slice* s, Mv* pmv, Mv* skip) {
  int16_t p[2], k[2];
  framekit::predict_p16x16_and_skip(EncodedNeighbours{s->ctx, s}, p, k);
  *pmv = mv_of(p);
  *skip = mv_of(k);
}

int shape_list(const Slice* s, Mv* pmv, int bx, int by, int w4, int size, Mv* list) {
  *pmv = predict_pmv(s->ctx, s, bx, by, w4, size);
  return list_candidates(s->ctx, s, bx, by, w4, *pmv, false, list);
}

}  // namespace

// Fills every 4x4 block the partition covers, because later partitions may read any of them as a
// neighbour.
void set_part(MbState& m, const Part& p, Mv v, Mv pmv) {
  for (int y = p.by; y < p.by + p.h4; y++)
    for (int x = p.bx; x < p.bx + p.w4; x++) {
      m.blk_mv[4 * y + x] = v;
      m.blk_pmv[4 * y + x] = pmv;
    }
}

// The returned cost holds SAD and vector bits only; callers add lambda for the partitioning. The
// chosen vector is stored before returning so the next partition can predict from it.
int search_part(Ctx* c, Slice* s, const Part& p) {
  MbState& m = s->mb;
  Mv pmv, cand[kMaxCandidates];
  const int n = lumo_predict_pmvs(s, &pmv, p.w4, p.size, blk_index(p.bx, p.by), cand);
  const Search q = make_search(c, s, 4 * p.bx, 4 * p.by, p.size, pmv);
  Mv v;
  const int cost = integer_search(q, cand, n, kExitCost[p.size], &v);
  set_part(m, p, v, pmv);
  return cost;
}

// The predictor is computed again because refining earlier partitions may have moved the vectors
// it derives from. The start cost is evaluated again for the same reason, as the search cost was
// relative to the old predictor.
int refine_part(Ctx* c, Slice* s, const Part& p) {
  MbState& m = s->mb;
  const Mv pmv = predict_pmv(c, s, p.bx, p.by, p.w4, p.size);
  const Search q = make_search(c, s, 4 * p.bx, 4 * p.by, p.size, pmv);
  const Mv start = m.blk_mv[4 * p.by + p.bx];
  int x = start.x, y = start.y;
  const int cost = refine(q, &x, &y, q.eval(x, y));
  set_part(m, p, Mv{static_cast<int16_t>(x), static_cast<int16_t>(y)}, pmv);
  return cost;
}

// Width and height are in 4-pel units, so (2, 1) is 8x4. Only legal partition shapes may be
// passed; others fall into a neighbouring case, such as (4, 1) giving 16x8.
int size_of(int w4, int h4) {
  if (w4 == 4) return h4 == 4 ? XX_SIZE_16x16 : XX_SIZE_16x8;
  if (w4 == 2) return h4 == 4 ? XX_SIZE_8x16 : (h4 == 2 ? XX_SIZE_8x8 : XX_SIZE_8x4);
  return h4 == 2 ? XX_SIZE_4x8 : XX_SIZE_4x4;
}

// Splits quadrant k, counted in raster order, so k = 3 starts at block (2, 2). Only as many
// entries of out are written as the returned count, and an unlisted type counts as one 8x8.
int sub_parts(int k, int sub_type, Part out[4]) {
  const int bx = (k & 1) * 2, by = (k >> 1) * 2;
  switch (sub_type) {
    case XX_SIZE_8x4:
      out[0] = Part{bx, by, 2, 1, XX_SIZE_8x4};
      out[1] = Part{bx, by + 1, 2, 1, XX_SIZE_8x4};
      return 2;
    case XX_SIZE_4x8:
      out[0] = Part{bx, by, 1, 2, XX_SIZE_4x8};
      out[1] = Part{bx + 1, by, 1, 2, XX_SIZE_4x8};
      return 2;
    case XX_SIZE_4x4:
      for (int i = 0; i < 4; i++) out[i] = Part{bx + (i & 1), by + (i >> 1), 1, 1, XX_SIZE_4x4};
      return 4;
    default:
      out[0] = Part{bx, by, 2, 2, XX_SIZE_8x8};
      return 1;
  }
}

// Lists the partitions in coding order. Four quadrants of 4x4 fill all 16 entries; a type without
// a case of its own is treated as one 16x16 block.
int mb_parts(const MbState& m, Part out[16]) {
  switch (m.type) {
    case LUMO_MB_P16x8:
      out[0] = Part{0, 0, 4, 2, XX_SIZE_16x8};
      out[1] = Part{0, 2, 4, 2, XX_SIZE_16x8};
      return 2;
    case LUMO_MB_P8x16:
      out[0] = Part{0, 0, 2, 4, XX_SIZE_8x16};
      out[1] = Part{2, 0, 2, 4, XX_SIZE_8x16};
      return 2;
    case LUMO_MB_P8x8: {
      int n = 0;
      for (int k = 0; k < 4; k++) n += sub_parts(k, m.sub_type[k], out + n);
      return n;
    }
    default:
      out[0] = Part{0, 0, 4, 4, XX_SIZE_16x16};
      return 1;
  }
}

namespace {

// P_Skip in the MB-type array here or left, above, below or right of the
// MB (here, below and right still hold the previous frame's types).
bool skip_nearby(const Ctx* c, const MbState& m) {
  const int at[5][2] = {{0, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, 0}};
  for (const auto& d : at) {
    const int x = m.mbx + d[0], y = m.mby + d[1];
    // Only the picture border is tested, not the slice, since this is a hint for the early-skip
    // test and not a vector prediction.
    if (x < 0 || y < 0 || x >= c->mb_width || y >= c->mb_height) continue;
    if (c->mb_type[y * c->mb_width + x] == LUMO_MB_PSKIP) return true;
  }
  return false;
}

}  // namespace

// Returns 1 when the MB is settled as P_Skip, in which case no search runs and p16_cost is not
// updated. Returns 0 after a search, with mv and p16_cost set for subrefine_16x16.
int me_p16x16(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  Mv cand[kMaxCandidates];
  const int n = lumo_predict_mvs_p16x16(s, &m.pmv, &m.skip_mv, cand);
  if (m.early_skip && skip_nearby(c, m) && lumo_prob_pskip(c, s) == 1) {
    m.type = LUMO_MB_PSKIP;
    m.mv = m.skip_mv;
    c->early_skip_count++;
    return 1;
  }
  const Search q = make_search(c, s, 0, 0, XX_SIZE_16x16, m.pmv);
  const int best = integer_search(q, cand, n, kExitCost[XX_SIZE_16x16], &m.mv);
  m.type = LUMO_MB_P16x16;
  m.p16_cost = best + m.lambda;
  return 0;
}

// One 8x8 quadrant as a single partition: search + lambda.
int me_l1_p8x8(Ctx* c, Slice* s, int k) {
  MbState& m = s->mb;
  Part p[4];
  sub_parts(k, XX_SIZE_8x8, p);
  const int cost = search_part(c, s, p[0]) + m.lambda;
  m.p8_pmv[k] = m.blk_pmv[4 * p[0].by + p[0].bx];
  return cost;
}

// Quadrants go in order 0 to 3, as each predicts from those before it. The total is the four
// search costs plus 9 lambda: 5 here and one inside each p8_cost.
int me_p8x8(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  m.p8_total = 5 * m.lambda;
  for (int k = 0; k < 4; k++) {
    m.sub_type[k] = XX_SIZE_8x8;
    m.p8_cost[k] = me_l1_p8x8(c, s, k);
    m.p8_total += m.p8_cost[k];
  }
  return 0;
}

// The half-pel then quarter-pel pattern around (x, y) whose cost is best.
int refine(const Search& q, int* px_io, int* py_io, int best) {
  const MbState& m = *q.m;
  int x = *px_io, y = *py_io;
  for (int step = 2; step >= 1; step /= 2) {
    // The pattern stays centred here for the whole step, even after x and y move. From (8, 4), a
    // win for the left half pel (6, 4) leads to the diagonals (6, 2) and (6, 6).
    const int sx = x, sy = y;
    // Cross (left, right, up, down for half pels; left, down, right, up for
    // quarter pels), then the two diagonals on the winning side.
    const int order_h[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    const int order_q[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
    const int(*order)[2] = step == 2 ? order_h : order_q;
    int won = -1;
    for (int k = 0; k < 4; k++) {
      const int px = sx + step * order[k][0], py = sy + step * order[k][1];
      if (order[k][1] != 0 && step == 2 && !(sx >= m.mv_min_x && sx <= m.mv_max_x)) continue;
      const int v = q.eval(px, py);
      if (v < best) best = v, x = px, y = py, won = k;
    }
    // If no cross point improved the cost, the diagonals are not tried at this step.
    if (won >= 0) {
      const int dx = order[won][0], dy = order[won][1];
      int diag[2][2];
      if (dx != 0) {
        diag[0][0] = dx, diag[0][1] = -1;
        diag[1][0] = dx, diag[1][1] = 1;
      } else {
        diag[0][0] = -1, diag[0][1] = dy;
        diag[1][0] = 1, diag[1][1] = dy;
      }
      // Probe order: up-left, down-left, down-right, up-right.
      const int rank[2] = {diag[0][0] < 0 ? (diag[0][1] < 0 ? 0 : 1) : (diag[0][1] > 0 ? 2 : 3),
                           diag[1][0] < 0 ? (diag[1][1] < 0 ? 0 : 1) : (diag[1][1] > 0 ? 2 : 3)};
      // The order decides ties, since the first of two equal costs is kept. Only a win on the
      // right swaps the pair: its down-right has rank 2 and its up-right rank 3.
      const int first = rank[0] <= rank[1] ? 0 : 1;
      for (int k = 0; k < 2; k++) {
        const int* d = diag[k == 0 ? first : 1 - first];
        const int px = sx + step * d[0], py = sy + step * d[1];
        const int v = q.eval(px, py);
        if (v < best) best = v, x = px, y = py;
      }
    }
  }
  *px_io = x;
  *py_io = y;
  return best;
}

// Needs a completed me_p16x16 search: p16_cost less its lambda is the eval cost at m.mv, which
// refine takes as its start, and lambda is put back afterwards.
int subrefine_16x16(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  const Search q = make_search(c, s, 0, 0, XX_SIZE_16x16, m.pmv);
  int x = m.mv.x, y = m.mv.y;
  const int best = refine(q, &x, &y, m.p16_cost - m.lambda);
  m.mv = Mv{static_cast<int16_t>(x), static_cast<int16_t>(y)};
  m.p16_cost = best + m.lambda;
  return m.p16_cost;
}

int subrefine_8x8(Ctx* c, Slice* s) {
  MbState& m = s->mb;
  int total = 5 * m.lambda;
  for (int k = 0; k < 4; k++) {
    // Each sub-block is predicted from the partitions already refined.
    Part p[4];
    const int n = sub_parts(k, m.sub_type[k], p);
    // Splitting a quadrant has its own price: nothing for one part, 3 lambda for two parts and 5
    // for four.
    int cost = n == 1 ? 0 : (n == 2 ? 3 : 5) * m.lambda;
    for (int i = 0; i < n; i++) cost += refine_part(c, s, p[i]);
    m.p8_pmv[k] = m.blk_pmv[4 * p[0].by + p[0].bx];
    m.p8_cost[k] = cost;
    total += cost;
  }
  m.p8_total = total;
  return total;
}

}  // namespace framekit::enc

extern "C" {

using framekit::enc::Mv;
using framekit::enc::Slice;

// Works in place and keeps the first of each set of equal vectors in the original order: (0,0),
// (4,0), (0,0), (8,4) becomes (0,0), (4,0), (8,4) with a count of 3. Writing never overtakes
// reading, as n cannot exceed i.
int lumo_mv_list_unique(Mv* list, int count) {
  int n = 0;
  for (int i = 0; i < count; i++) {
    bool seen = false;
    for (int j = 0; j < n && !seen; j++) seen = list[j].x == list[i].x && list[j].y == list[i].y;
    if (!seen) list[n++] = list[i];
  }
  return n;
}

void lumo_predict_mv_p16x16_and_skip(const Slice* s, Mv* pmv, Mv* skip) {
  framekit::enc::p16x16_and_skip(s, pmv, skip);
}

// The predictor is written first because the list is built from it. Unlike the smaller shapes,
// this one takes the below-right vector even when that row lies outside the slice.
int lumo_predict_mvs_p16x16(const Slice* s, Mv* pmv, Mv* skip, Mv* list) {
  framekit::enc::p16x16_and_skip(s, pmv, skip);
  return framekit::enc::list_candidates(s->ctx, s, 0, 0, 4, *pmv, true, list);
}

int lumo_predict_mvs_p16x8(const Slice* s, Mv* pmv, int part, Mv* list) {
  return framekit::enc::shape_list(s, pmv, 0, part ? 2 : 0, 4, XX_SIZE_16x8, list);
}

int lumo_predict_mvs_p8x16(const Slice* s, Mv* pmv, int part, Mv* list) {
  return framekit::enc::shape_list(s, pmv, part ? 2 : 0, 0, 2, XX_SIZE_8x16, list);
}

// Just the low two bits of quadrant count: bit 0 picks the right half and bit 1 the lower half.
int lumo_predict_mvs_p8x8(const Slice* s, Mv* pmv, int quadrant, Mv* list) {
  return framekit::enc::shape_list(s, pmv, 2 * (quadrant & 1), 2 * ((quadrant >> 1) & 1), 2,
                                   XX_SIZE_8x8, list);
}

// Returns the candidate count, or -1 with pmv and list untouched when shape or block is out of
// range. For 16x16 the width and block have no effect and the skip vector is dropped.
int lumo_predict_pmvs(const Slice* s, Mv* pmv, int w4, int shape, int block, Mv* list) {
  if (shape < XX_SIZE_16x16 || shape > XX_SIZE_4x4 || block < 0 || block > 15) return -1;
  switch (shape) {
    case XX_SIZE_16x16: {
      Mv skip;
      return lumo_predict_mvs_p16x16(s, pmv, &skip, list);
    }
    default:
      return framekit::enc::shape_list(s, pmv, framekit::blk_x(block),
                                       framekit::blk_y(block), w4, shape, list);
  }
}

}  // extern "C"
