// Partition searches (16x8, 8x16, 8x8 and its sub-blocks): known motion per
// partition is recovered, costs are the vector bits plus the type's lambda
// share, vectors stay in the window, and streams forced onto those shapes
// decode to the encoder's reconstruction in ffmpeg and in the own decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <random>
#include <set>

#include "api/lumo_decoder.h"
#include "enc_test_util.h"
#include "encoder/enc_internal.h"
#include "encoder/me_search.h"
#include "kernels/interpolate.h"
#include "kernels/kernels.h"

namespace {

using framekit::enc::Ctx;
using framekit::enc::MbState;
using framekit::enc::Mv;
using framekit::enc::Slice;
using fk_enc_test::Frame;

class Globals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(lumo_encoder_global_init(), 0);
    ASSERT_EQ(lumo_decoder_global_init(), 0);
  }
  static void TearDownTestSuite() {
    lumo_decoder_global_delete();
    lumo_encoder_global_delete();
  }
};

// Bit length of the signed Exp-Golomb code of d, worked out by counting.
int se_bits(int d) {
  const int code = d > 0 ? 2 * d - 1 : -2 * d;
  int lead = 0;  // leading zeros: codes 2^k - 1 .. 2^(k+1) - 2 have k
  while ((1 << (lead + 1)) - 1 <= code) lead++;
  return 2 * lead + 1;
}

int lambda_of(int qp) { return lumo_enc_lambda_tab[qp]; }

// Bits of a vector against its predictor at the QP's weight.
int mv_cost(int qp, Mv v, Mv p) { return lambda_of(qp) * (se_bits(v.x - p.x) + se_bits(v.y - p.y)); }

bool same(Mv a, Mv b) { return a.x == b.x && a.y == b.y; }

// An opened encoder context whose pictures the test paints; no MB of the
// frame is coded yet, so neighbours outside the MB under test are absent.
class Bench {
 public:
  Bench(int w, int h, int qp) : qp_(qp) {
    p_.width = w;
    p_.height = h;
    p_.qp = qp;
    p_.fps = 25;
    p_.bitrate = 100000;
    p_.keyint = 30;
    p_.threads = 1;
    EXPECT_EQ(lumo_enc_open(&p_), 0);
    c = static_cast<Ctx*>(p_.context);
    s = &c->slice[0];
    s->index = 0;
    s->first_row = 0;
    s->end_row = c->mb_height;
    s->sh.qp = qp;
    using SliceTag = std::remove_pointer_t<decltype(c->mb_slice)>;
    std::fill_n(c->mb_slice, c->mb_width * c->mb_height, static_cast<SliceTag>(-1));
  }
  ~Bench() { lumo_enc_close(&p_); }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // Reference luma from f(x, y); chroma flat. The source starts as a copy.
  template <typename F>
  void reference(F f) {
    for (int y = 0; y < c->height16; y++)
      for (int x = 0; x < c->width16; x++) {
        const int v = f(x, y);
        framekit::enc::plane_at(c->fref, 0, x, y)[0] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    for (int pl = 1; pl < 3; pl++)
      for (int y = 0; y < c->height16 / 2; y++) {
        std::memset(framekit::enc::plane_at(c->fref, pl, 0, y), 128, static_cast<size_t>(c->width16 / 2));
        std::memset(framekit::enc::plane_at(c->fenc, pl, 0, y), 128, static_cast<size_t>(c->width16 / 2));
      }
    lumo_interpolate_hpel(&c->fhpel, &c->fref, 1);
    for (int y = 0; y < c->height16; y++)
      std::memcpy(framekit::enc::plane_at(c->fenc, 0, 0, y), framekit::enc::plane_at(c->fref, 0, 0, y),
                  static_cast<size_t>(c->width16));
  }
  // The source block (4x4 units, inside MB (mbx, mby)) moved by v: the
  // reference predicted at v, so that v costs no SAD at all.
  void move(int mbx, int mby, int bx, int by, int w4, int h4, Mv v) {
    const int st = c->fref.stride[0];
    for (int y = by; y < by + h4; y++)
      for (int x = bx; x < bx + w4; x++) {
        const int px = 16 * mbx + 4 * x, py = 16 * mby + 4 * y;
        uint8_t* planes[4];
        const ptrdiff_t off = static_cast<ptrdiff_t>(py) * st + px;
        planes[0] = c->fref.plane[0] + off;
        for (int k = 1; k < 4; k++) planes[k] = c->fhpel.plane[k] + off;
        uint8_t blk[16];
        lumo_mc_luma(blk, 4, planes, st, v.x, v.y, XX_SIZE_4x4);
        for (int r = 0; r < 4; r++) std::memcpy(framekit::enc::plane_at(c->fenc, 0, px, py + r), blk + 4 * r, 4);
      }
  }
  // Last frame's vector of the blocks: one pel off the motion painted, so
  // that the search starts close to it (a temporal candidate) and still
  // has to step onto it.
  void prime(int mbx, int mby, int bx, int by, int w4, int h4, Mv v, int k) {
    const Mv off = (k & 1) ? Mv{0, -4} : Mv{4, 0};
    const Mv full{static_cast<int16_t>(((v.x + 2) & ~3) + off.x), static_cast<int16_t>(((v.y + 2) & ~3) + off.y)};
    const int bw = 4 * c->mb_width;
    for (int y = by; y < by + h4; y++)
      for (int x = bx; x < bx + w4; x++) c->mv[(4 * mby + y) * bw + 4 * mbx + x] = full;
  }
  // MB (mbx, mby) as coded earlier in this frame: inter, vector v.
  void coded_inter(int mbx, int mby, Mv v) {
    const int addr = mby * c->mb_width + mbx, bw = 4 * c->mb_width;
    c->mb_slice[addr] = 0;
    c->mb_type[addr] = LUMO_MB_P16x16;
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) c->mv[(4 * mby + y) * bw + 4 * mbx + x] = v;
  }
  void fill_source(uint8_t v) {
    for (int y = 0; y < c->height16; y++)
      std::memset(framekit::enc::plane_at(c->fenc, 0, 0, y), v, static_cast<size_t>(c->width16));
  }
  MbState& mb(int mbx, int mby) {
    framekit::enc::lumo_enc_mb_init(c, s, mbx, mby);
    return s->mb;
  }
  int qp() const { return qp_; }

  Ctx* c = nullptr;
  Slice* s = nullptr;

 private:
  lumo_enc_params p_{};
  int qp_;
};

// Triangle waves: a texture whose SAD grows steadily away from a match.
int tri(int t, int period, int amp) {
  const int m = ((t % period) + period) % period;
  return (std::abs(2 * m - period) * 2 * amp) / period - amp;
}
// Noise blurred over 5x5: the SAD of any block, even 4x4, grows steadily
// for a few pixels away from its match.
int texture(int x, int y) {
  constexpr int kSide = 192;
  static const std::vector<uint8_t> tab = [] {
    std::mt19937 rng(5);
    std::vector<int> raw(kSide * kSide);
    for (int& v : raw) v = static_cast<int>(rng() % 256);
    std::vector<uint8_t> t(kSide * kSide);
    for (int yy = 0; yy < kSide; yy++)
      for (int xx = 0; xx < kSide; xx++) {
        int sum = 0;
        for (int dy = -2; dy <= 2; dy++)
          for (int dx = -2; dx <= 2; dx++)
            sum += raw[((yy + dy + kSide) % kSide) * kSide + (xx + dx + kSide) % kSide];
        // Contrast stretched back after the blur.
        const int v = 128 + 4 * (sum / 25 - 128);
        t[yy * kSide + xx] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    return t;
  }();
  return tab[((y % kSide + kSide) % kSide) * kSide + (x % kSide + kSide) % kSide];
}

enum Fn { kP16x8, kP8x16, kL1_8x8, kL1_8x4, kL1_4x8, kL1_4x4 };

struct MotionCase {
  const char* name;
  Fn fn;
  int n;        // partitions
  Mv v[4];      // true vector per partition, in order
  Mv pmv[4];    // the H.264 predictor of each (neighbours outside absent)
  int lambdas;  // the type's share: 1, 3 or 5 lambda
  // When set, the left, top and top-right MBs are coded inter MBs with
  // these vectors; otherwise no neighbour MB exists.
  bool neighbours = false;
  Mv left{}, top{}, topright{};
};

// Partitions of quadrant 0 or of the halves, in order, as (bx, by, w4, h4).
struct Rect {
  int bx, by, w4, h4;
};
int rects(Fn fn, Rect* r) {
  switch (fn) {
    case kP16x8: r[0] = {0, 0, 4, 2}, r[1] = {0, 2, 4, 2}; return 2;
    case kP8x16: r[0] = {0, 0, 2, 4}, r[1] = {2, 0, 2, 4}; return 2;
    case kL1_8x8: r[0] = {0, 0, 2, 2}; return 1;
    case kL1_8x4: r[0] = {0, 0, 2, 1}, r[1] = {0, 1, 2, 1}; return 2;
    case kL1_4x8: r[0] = {0, 0, 1, 2}, r[1] = {1, 0, 1, 2}; return 2;
    case kL1_4x4:
      for (int i = 0; i < 4; i++) r[i] = {i & 1, i >> 1, 1, 1};
      return 4;
  }
  return 0;
}

int run(Fn fn, Ctx* c, Slice* s) {
  switch (fn) {
    case kP16x8: return lumo_me_p16x8(c, s);
    case kP8x16: return lumo_me_p8x16(c, s);
    case kL1_8x8: return lumo_me_l1_p8x8(c, s, 0);
    case kL1_8x4: return lumo_me_l1_p8x4(c, s, 0);
    case kL1_4x8: return lumo_me_l1_p4x8(c, s, 0);
    case kL1_4x4: return lumo_me_l1_p4x4(c, s, 0);
  }
  return -1;
}

// The later partitions' predictors follow H.264's rules inside the MB: the
// lower 16x8 half takes the upper one (B), the right 8x16 half its left
// one (A, as C and D are absent), the second 8x4 its upper (B), the second
// 4x8 its left (A); 4x4 blocks 2 and 3 take the median of A, B and C (D).
const MotionCase kMotion[] = {
    {"16x8", kP16x8, 2, {{8, -4}, {-8, 8}}, {{0, 0}, {8, -4}}, 3},
    {"8x16", kP8x16, 2, {{-8, 4}, {12, 0}}, {{0, 0}, {-8, 4}}, 3},
    {"8x8", kL1_8x8, 1, {{8, 8}}, {{0, 0}}, 1},
    {"8x4", kL1_8x4, 2, {{8, 0}, {-4, 8}}, {{0, 0}, {8, 0}}, 3},
    {"4x8", kL1_4x8, 2, {{0, 8}, {8, -8}}, {{0, 0}, {0, 8}}, 3},
    {"4x4", kL1_4x4, 4, {{8, 0}, {0, 8}, {-8, 4}, {4, -8}}, {{0, 0}, {8, 0}, {0, 0}, {0, 4}}, 5},
    // With neighbours the halves take their direction: 16x8 upper B (top),
    // lower A (left); 8x16 left A (left), right C (top-right).
    {"16x8 neighbours", kP16x8, 2, {{8, -4}, {-8, 8}}, {{4, 4}, {-4, 0}}, 3, true, {-4, 0}, {4, 4}, {8, -8}},
    {"8x16 neighbours", kP8x16, 2, {{-8, 4}, {12, 0}}, {{-4, 0}, {8, -8}}, 3, true, {-4, 0}, {4, 4}, {8, -8}},
    // Quadrant 0: the median of left, top and C, which also lies in the top
    // MB (the top-right MB is not C's).
    {"8x8 neighbours", kL1_8x8, 1, {{8, 8}}, {{4, 4}}, 1, true, {-4, 0}, {4, 4}, {8, -8}},
};

class EncPartitionSearch : public Globals {};

TEST_F(EncPartitionSearch, RecoversEachPartitionsMotionAndCostsItsBits) {
  for (const MotionCase& k : kMotion) {
    SCOPED_TRACE(k.name);
    Bench b(64, 64, 28);
    b.reference(texture);
    if (k.neighbours) {
      b.coded_inter(0, 1, k.left);
      b.coded_inter(1, 0, k.top);
      b.coded_inter(2, 0, k.topright);
    }
    Rect r[4];
    ASSERT_EQ(rects(k.fn, r), k.n);
    for (int i = 0; i < k.n; i++) {
      b.move(1, 1, r[i].bx, r[i].by, r[i].w4, r[i].h4, k.v[i]);
      b.prime(1, 1, r[i].bx, r[i].by, r[i].w4, r[i].h4, k.v[i], i);
    }
    MbState& m = b.mb(1, 1);
    const int cost = run(k.fn, b.c, b.s);
    int want = k.lambdas * lambda_of(b.qp());
    for (int i = 0; i < k.n; i++) {
      const int at = 4 * r[i].by + r[i].bx;
      EXPECT_TRUE(same(m.blk_mv[at], k.v[i])) << "partition " << i << ": " << m.blk_mv[at].x << ","
                                              << m.blk_mv[at].y;
      EXPECT_TRUE(same(m.blk_pmv[at], k.pmv[i])) << "predictor " << i << ": " << m.blk_pmv[at].x
                                                 << "," << m.blk_pmv[at].y;
      // Every block of the partition carries its vector.
      for (int y = r[i].by; y < r[i].by + r[i].h4; y++)
        for (int x = r[i].bx; x < r[i].bx + r[i].w4; x++) EXPECT_TRUE(same(m.blk_mv[4 * y + x], k.v[i]));
      want += mv_cost(b.qp(), k.v[i], k.pmv[i]);
    }
    EXPECT_EQ(cost, want);
    if (k.fn == kP16x8 || k.fn == kP8x16) {
      EXPECT_TRUE(same(m.mv, k.v[0]));
    }
  }
}

// Each quadrant moves in the pattern of one sub type; the 8x8 search keeps
// the cheapest sub type with its vectors.
TEST_F(EncPartitionSearch, SubTypeSearchKeepsTheCheapestShapePerQuadrant) {
  Bench b(64, 64, 28);
  b.reference(texture);
  const Mv q0 = {8, -4};
  const Mv q1[2] = {{-8, 0}, {4, 8}};    // rows: 8x4
  const Mv q2[2] = {{0, -8}, {8, 4}};    // columns: 4x8
  const Mv q3[4] = {{8, 8}, {-8, 0}, {0, 12}, {-4, -8}};
  auto both = [&](int bx, int by, int w4, int h4, Mv v, int k) {
    b.move(1, 1, bx, by, w4, h4, v);
    b.prime(1, 1, bx, by, w4, h4, v, k);
  };
  both(0, 0, 2, 2, q0, 0);
  both(2, 0, 2, 1, q1[0], 1);
  both(2, 1, 2, 1, q1[1], 2);
  both(0, 2, 1, 2, q2[0], 3);
  both(1, 2, 1, 2, q2[1], 4);
  for (int i = 0; i < 4; i++) both(2 + (i & 1), 2 + (i >> 1), 1, 1, q3[i], i);
  MbState& m = b.mb(1, 1);
  const int total = lumo_me_psub8x8(b.c, b.s);
  EXPECT_EQ(m.sub_type[0], XX_SIZE_8x8);
  EXPECT_EQ(m.sub_type[1], XX_SIZE_8x4);
  EXPECT_EQ(m.sub_type[2], XX_SIZE_4x8);
  EXPECT_EQ(m.sub_type[3], XX_SIZE_4x4);
  const Mv want[16] = {q0,    q0,    q1[0], q1[0], q0,    q0,    q1[1], q1[1],
                       q2[0], q2[1], q3[0], q3[1], q2[0], q2[1], q3[2], q3[3]};
  for (int i = 0; i < 16; i++)
    EXPECT_TRUE(same(m.blk_mv[i], want[i])) << "block " << i << ": " << m.blk_mv[i].x << "," << m.blk_mv[i].y;
  // With no SAD left, each quadrant costs its sub-blocks' vector bits plus
  // its sub type's lambda share; the MB adds 5 lambda.
  const int lam = lambda_of(b.qp());
  const int share[4] = {1, 3, 3, 5};
  const int first[4][4] = {{0, -1}, {2, 6, -1}, {8, 9, -1}, {10, 11, 14, 15}};
  int sum = 0;
  for (int k = 0; k < 4; k++) {
    int want_k = share[k] * lam;
    for (int j = 0; j < 4 && first[k][j] >= 0; j++) {
      const int at = first[k][j];
      want_k += mv_cost(b.qp(), m.blk_mv[at], m.blk_pmv[at]);
    }
    EXPECT_EQ(m.p8_cost[k], want_k) << "quadrant " << k;
    sum += m.p8_cost[k];
  }
  EXPECT_EQ(total, sum + 5 * lam);
  EXPECT_EQ(m.p8_total, total);
}

// Quarter-pel motion per partition: the integer search lands next to it
// and the refinement of the partition type reaches it exactly.
struct RefineCase {
  const char* name;
  int type;
  int sub[4];
  Mv v[16];  // per block (raster inside the MB)
};

Mv at4(const RefineCase& k, int bx, int by) { return k.v[4 * by + bx]; }

const RefineCase kRefine[] = {
    {"16x8", LUMO_MB_P16x8, {}, {{9, -6}, {9, -6}, {9, -6}, {9, -6}, {9, -6}, {9, -6}, {9, -6}, {9, -6},
                                 {-5, 7}, {-5, 7}, {-5, 7}, {-5, 7}, {-5, 7}, {-5, 7}, {-5, 7}, {-5, 7}}},
    {"8x16", LUMO_MB_P8x16, {}, {{6, 3}, {6, 3}, {-7, -2}, {-7, -2}, {6, 3}, {6, 3}, {-7, -2}, {-7, -2},
                                 {6, 3}, {6, 3}, {-7, -2}, {-7, -2}, {6, 3}, {6, 3}, {-7, -2}, {-7, -2}}},
    {"8x8 sub types",
     LUMO_MB_P8x8,
     {XX_SIZE_8x8, XX_SIZE_8x4, XX_SIZE_4x8, XX_SIZE_4x4},
     {{5, -3}, {5, -3}, {-6, 2}, {-6, 2}, {5, -3}, {5, -3}, {3, 9}, {3, 9},
      {1, -7}, {10, 5}, {7, 7}, {-9, 1}, {1, -7}, {10, 5}, {2, 11}, {-3, -6}}},
};

TEST_F(EncPartitionSearch, RefinementReachesQuarterPelMotionPerPartition) {
  for (const RefineCase& k : kRefine) {
    SCOPED_TRACE(k.name);
    Bench b(64, 64, 28);
    b.reference(texture);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) {
        b.move(1, 1, x, y, 1, 1, at4(k, x, y));
        b.prime(1, 1, x, y, 1, 1, at4(k, x, y), x + y);
      }
    MbState& m = b.mb(1, 1);
    const int lam = lambda_of(b.qp());
    int share;
    framekit::enc::Part parts[16];
    if (k.type == LUMO_MB_P8x8) {
      for (int q = 0; q < 4; q++) m.sub_type[q] = k.sub[q];
      lumo_me_l1_p8x8(b.c, b.s, 0);
      lumo_me_l1_p8x4(b.c, b.s, 1);
      lumo_me_l1_p4x8(b.c, b.s, 2);
      lumo_me_l1_p4x4(b.c, b.s, 3);
      share = 5 * lam + (0 + 3 + 3 + 5) * lam;
    } else {
      k.type == LUMO_MB_P16x8 ? lumo_me_p16x8(b.c, b.s) : lumo_me_p8x16(b.c, b.s);
      share = 3 * lam;
    }
    m.type = k.type;
    const int n = framekit::enc::mb_parts(m, parts);
    const int cost = lumo_subrefine(b.c, b.s, k.type);
    int want = share;
    for (int i = 0; i < n; i++) {
      const int at = 4 * parts[i].by + parts[i].bx;
      const Mv v = m.blk_mv[at];
      EXPECT_TRUE(same(v, k.v[at])) << "partition " << i << ": " << v.x << "," << v.y;
      // The predictor is the one of the refined neighbours: recompute it.
      const Mv p = framekit::enc::predict_pmv(b.c, b.s, parts[i].bx, parts[i].by, parts[i].w4, parts[i].size);
      EXPECT_TRUE(same(m.blk_pmv[at], p)) << "partition " << i;
      want += mv_cost(b.qp(), v, p);
    }
    EXPECT_EQ(cost, want);
    if (k.type != LUMO_MB_P8x8) {
      EXPECT_TRUE(same(m.mv, k.v[0]));
    }
  }
}

TEST_F(EncPartitionSearch, RefinementOfOtherTypesReturnsTheP8x8Total) {
  Bench b(64, 64, 28);
  b.reference(texture);
  MbState& m = b.mb(1, 1);
  lumo_me_p8x8(b.c, b.s);
  const int total = m.p8_total;
  const Mv before = m.blk_mv[5];
  for (int t : {0, 2, 3, 11, -1}) EXPECT_EQ(lumo_subrefine(b.c, b.s, t), total) << t;
  EXPECT_TRUE(same(m.blk_mv[5], before));
}

// A ramp of the reference with a black source pulls every search towards
// one side: each vector stops on the window's edge, never beyond it.
struct Pull {
  const char* name;
  int dir;  // 0 left, 1 right, 2 up, 3 down
};
const Pull kPulls[] = {{"left", 0}, {"right", 1}, {"up", 2}, {"down", 3}};

TEST_F(EncPartitionSearch, EverySearchStopsAtTheWindowEdge) {
  for (const Pull& pl : kPulls) {
    SCOPED_TRACE(pl.name);
    for (int fn = 0; fn < 8; fn++) {
      SCOPED_TRACE(fn);
      Bench b(128, 128, 10);
      b.reference([&](int x, int y) {
        switch (pl.dir) {
          case 0: return 2 * x;
          case 1: return 254 - 2 * x;
          case 2: return 2 * y;
          default: return 254 - 2 * y;
        }
      });
      b.fill_source(0);
      MbState& m = b.mb(3, 3);
      const int lo_x = m.mv_min_x, hi_x = m.mv_max_x, lo_y = m.mv_min_y, hi_y = m.mv_max_y;
      ASSERT_EQ(lo_x, -128);
      ASSERT_EQ(hi_x, 124);
      bool whole = false;
      switch (fn) {
        case 0: lumo_me_p16x16(b.c, b.s), lumo_subrefine(b.c, b.s, LUMO_MB_P16x16), whole = true; break;
        case 1: lumo_me_p16x8(b.c, b.s), lumo_subrefine(b.c, b.s, LUMO_MB_P16x8); break;
        case 2: lumo_me_p8x16(b.c, b.s), lumo_subrefine(b.c, b.s, LUMO_MB_P8x16); break;
        case 3: lumo_me_p8x8(b.c, b.s), lumo_subrefine(b.c, b.s, LUMO_MB_P8x8); break;
        case 4: lumo_me_psub8x8(b.c, b.s), lumo_subrefine(b.c, b.s, LUMO_MB_P8x8); break;
        case 5: for (int q = 0; q < 4; q++) lumo_me_l1_p8x4(b.c, b.s, q); break;
        case 6: for (int q = 0; q < 4; q++) lumo_me_l1_p4x8(b.c, b.s, q); break;
        default: for (int q = 0; q < 4; q++) lumo_me_l1_p4x4(b.c, b.s, q); break;
      }
      for (int i = 0; i < 16; i++) {
        const Mv v = whole ? m.mv : m.blk_mv[i];
        EXPECT_GE(v.x, lo_x);
        EXPECT_LE(v.x, hi_x);
        EXPECT_GE(v.y, lo_y);
        EXPECT_LE(v.y, hi_y);
        const Mv edge = pl.dir == 0 ? Mv{static_cast<int16_t>(lo_x), 0}
                      : pl.dir == 1 ? Mv{static_cast<int16_t>(hi_x), 0}
                      : pl.dir == 2 ? Mv{0, static_cast<int16_t>(lo_y)}
                                    : Mv{0, static_cast<int16_t>(hi_y)};
        EXPECT_TRUE(same(v, edge)) << "block " << i << ": " << v.x << "," << v.y;
      }
    }
  }
}

TEST_F(EncPartitionSearch, SearchEntryPointChecksItsArguments) {
  Bench b(64, 64, 28);
  b.reference(texture);
  const Mv pmv{0, 0}, cand[1] = {{0, 0}};
  Mv out{1, 1};
  b.mb(1, 1);
  // A static scene: the zero candidate costs only its bits, no diamond.
  EXPECT_EQ(lumo_me_search(b.c, b.s, &out, &pmv, cand, 1, XX_SIZE_16x16, 0), 2 * lambda_of(28));
  EXPECT_TRUE(same(out, Mv{0, 0}));
  EXPECT_EQ(lumo_me_search(b.c, b.s, &out, &pmv, cand, 1, 7, 0), framekit::enc::kUnset);
  EXPECT_EQ(lumo_me_search(b.c, b.s, &out, &pmv, cand, 1, XX_SIZE_4x4, 16), framekit::enc::kUnset);
  EXPECT_EQ(lumo_me_search(b.c, b.s, nullptr, &pmv, cand, 1, XX_SIZE_4x4, 0), framekit::enc::kUnset);
  for (int q : {-1, 4}) {
    EXPECT_EQ(lumo_me_l1_p8x8(b.c, b.s, q), -1);
    EXPECT_EQ(lumo_me_l1_p8x4(b.c, b.s, q), -1);
    EXPECT_EQ(lumo_me_l1_p4x8(b.c, b.s, q), -1);
    EXPECT_EQ(lumo_me_l1_p4x4(b.c, b.s, q), -1);
  }
  EXPECT_EQ(lumo_enc_force_partition(nullptr, LUMO_MB_P16x8), -1);
  EXPECT_EQ(lumo_enc_force_partition(b.c, LUMO_MB_P16x16), -1);
  EXPECT_EQ(lumo_enc_force_partition(b.c, 99), -1);
}

// The early P_Skip test of the 16x16 search: it needs the switch, a P_Skip
// MB in the type array here or next to the MB, and a residual that would
// be dropped anyway.
struct EarlyCase {
  const char* name;
  bool on;
  int skip_dx, skip_dy;  // where a P_Skip MB sits relative to MB (1, 1); 9: none
  bool changed;          // the source differs from the reference
  int want;              // 1: taken as P_Skip
};
const EarlyCase kEarly[] = {
    {"left skipped", true, -1, 0, false, 1},
    {"own previous entry", true, 0, 0, false, 1},
    {"below, previous frame", true, 0, 1, false, 1},
    {"right, previous frame", true, 1, 0, false, 1},
    {"top-left does not count", true, -1, -1, false, 0},
    {"switch off", false, -1, 0, false, 0},
    {"no skipped MB", true, 9, 9, false, 0},
    {"residual too large", true, -1, 0, true, 0},
};

TEST_F(EncPartitionSearch, EarlySkipTestInTheSixteenBySixteenSearch) {
  for (const EarlyCase& k : kEarly) {
    SCOPED_TRACE(k.name);
    Bench b(64, 64, 28);
    b.reference(texture);
    if (k.changed) b.move(1, 1, 0, 0, 4, 4, Mv{12, -8});
    if (k.skip_dx != 9) {
      const int x = 1 + k.skip_dx, y = 1 + k.skip_dy;
      b.coded_inter(x, y, Mv{0, 0});
      b.c->mb_type[y * b.c->mb_width + x] = LUMO_MB_PSKIP;
      // Entries at or after the MB are last frame's: not coded yet.
      if (y * b.c->mb_width + x >= b.c->mb_width + 1) b.c->mb_slice[y * b.c->mb_width + x] = -1;
    }
    ASSERT_EQ(lumo_enc_early_skip(b.c, k.on), 0);
    MbState& m = b.mb(1, 1);
    EXPECT_FALSE(m.early_skip);  // the set-up turns it off
    framekit::enc::lumo_mode_decision_p(b.c, b.s);
    EXPECT_EQ(lumo_enc_early_skip_count(b.c), k.want);
    if (k.want) {
      EXPECT_EQ(m.type, LUMO_MB_PSKIP);
      EXPECT_TRUE(same(m.mv, m.skip_mv));
      EXPECT_EQ(m.cost, 512);
    } else {
      EXPECT_NE(m.type, LUMO_MB_PSKIP);
    }
    // Direct calls: the switch on the MB alone decides whether it runs.
    b.mb(1, 1);
    EXPECT_EQ(lumo_me_p16x16(b.c, b.s), 0);
    EXPECT_EQ(m.type, LUMO_MB_P16x16);
    if (k.on) {
      b.mb(1, 1);
      m.early_skip = true;
      EXPECT_EQ(lumo_me_p16x16(b.c, b.s), k.want);
    }
  }
}

// An MB taken by the early test is coded as the prediction at its P_Skip
// vector, without residual.
TEST_F(EncPartitionSearch, EarlySkipMbIsReconstructedFromThePrediction) {
  Bench b(64, 64, 28);
  b.reference(texture);
  b.coded_inter(0, 1, Mv{0, 0});
  b.c->mb_type[b.c->mb_width] = LUMO_MB_PSKIP;
  // A little noise the decimation drops.
  uint8_t* src = framekit::enc::plane_at(b.c->fenc, 0, 20, 21);
  src[0] = static_cast<uint8_t>(src[0] ^ 1);
  ASSERT_EQ(lumo_enc_early_skip(b.c, 1), 0);
  MbState& m = b.mb(1, 1);
  framekit::enc::lumo_mode_decision_p(b.c, b.s);
  ASSERT_EQ(m.type, LUMO_MB_PSKIP);
  framekit::enc::lumo_encode_mb(b.c, b.s);
  EXPECT_EQ(m.type, LUMO_MB_PSKIP);
  EXPECT_EQ(m.bitmap, 0u);
  EXPECT_EQ(m.cbp_luma | m.cbp_chroma, 0);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      ASSERT_EQ(framekit::enc::plane_at(b.c->fenc, 0, 16 + x, 16 + y)[0],
                framekit::enc::plane_at(b.c->fref, 0, 16 + x, 16 + y)[0])
          << x << "," << y;
  for (int p = 1; p < 3; p++)
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) ASSERT_EQ(framekit::enc::plane_at(b.c->fenc, p, 8 + x, 8 + y)[0], 128);
}

// ---- streams forced onto the partition shapes ----------------------------

// Two textures moving apart: a background pan and a window with its own
// motion, so that MBs on its edges hold partitions moving differently.
std::vector<Frame> split_clip(int w, int h, int frames, int pan = 3) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> nd(-3, 3);
  std::vector<Frame> out;
  for (int f = 0; f < frames; f++) {
    Frame fr;
    fr.w = w;
    fr.h = h;
    fr.data.resize(fr.bytes());
    const int wx = w / 4 + 2 * f, wy = h / 4 - f;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const bool fg = x >= wx && x < wx + w / 2 && y >= wy && y < wy + h / 2 + 5;
        const int v = fg ? 90 + tri(x - 2 * f, 14, 40) + tri(y + f, 10, 30)
                         : texture(x + pan * f, y - (pan ? f : 0)) - 20;
        const int n = v + nd(rng);
        fr.data[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
      }
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int p = 0; p < 2; p++)
      for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++)
          fr.data[fr.luma() + p * fr.chroma() + static_cast<size_t>(y) * cw + x] =
              static_cast<uint8_t>(128 + (p ? 1 : -1) * tri(2 * x + pan * f + (p ? 7 : 0), 30, 25));
    out.push_back(std::move(fr));
  }
  return out;
}

struct StreamCase {
  int w, h, qp, threads, cabac, shape;
  const char* source;  // lavfi source (host only), or nullptr for split_clip
  int frames;
  bool early_skip = false;  // the early P_Skip test on, over a still background
};

std::string name(const StreamCase& k) {
  return std::to_string(k.w) + "x" + std::to_string(k.h) + " qp" + std::to_string(k.qp) + " slices" +
         std::to_string(k.threads) + (k.cabac ? " cabac" : " cavlc") + " shape" + std::to_string(k.shape) +
         " " + (k.source ? k.source : "split") + (k.early_skip ? " early-skip" : "");
}

struct Coded {
  std::vector<uint8_t> stream;
  std::vector<Frame> recon;
  std::vector<int> types;          // per P-frame MB, in order
  int sub8x8_quadrants = 0;        // quadrants whose blocks move apart
  int early_skips = 0;
};

Coded encode(const StreamCase& k, const std::vector<Frame>& clip) {
  Coded r;
  lumo_encoder e{};
  e.width = k.w;
  e.height = k.h;
  e.qp = k.qp;
  e.fps = 25;
  e.bitrate = 300000;
  e.keyint = 30;
  e.threads = k.threads;
  e.cabac = k.cabac;
  EXPECT_EQ(lumo_encoder_open(&e), 0);
  if (!e.context) return r;
  EXPECT_EQ(lumo_enc_force_partition(e.context, k.shape), 0);
  EXPECT_EQ(lumo_enc_early_skip(e.context, k.early_skip), 0);
  std::vector<uint8_t> out(static_cast<size_t>(k.w) * k.h * 4 + 100000);
  const int mbw = (k.w + 15) / 16, mbh = (k.h + 15) / 16;
  for (const Frame& f : clip) {
    fk_enc_test::Nv21 in(f);
    const int n = lumo_encoder_encode(&e, out.data(), static_cast<int>(out.size()), &in.pic);
    EXPECT_GT(n, 0);
    if (n <= 0) break;
    r.stream.insert(r.stream.end(), out.begin(), out.begin() + n);
    r.recon.push_back(fk_enc_test::recon_frame(e.context, k.w, k.h));
    if (e.last_type == LUMO_SLICE_I) continue;
    for (int my = 0; my < mbh; my++)
      for (int mx = 0; mx < mbw; mx++) {
        r.types.push_back(lumo_enc_mb_type(e.context, mx, my));
        for (int q = 0; q < 4; q++) {
          std::set<std::pair<int, int>> vs;
          for (int i = 0; i < 4; i++) {
            int vx, vy;
            lumo_enc_block_mv(e.context, 4 * mx + 2 * (q & 1) + (i & 1), 4 * my + 2 * (q >> 1) + (i >> 1), &vx, &vy);
            vs.insert({vx, vy});
          }
          if (vs.size() > 1) r.sub8x8_quadrants++;
        }
      }
  }
  r.early_skips = lumo_enc_early_skip_count(e.context);
  lumo_encoder_close(&e);
  return r;
}

// The shapes the stream must show: every P MB of the forced shape, or the
// rotation of the mixed hook (every fifth MB decided normally).
void check_types(const StreamCase& k, const Coded& r) {
  ASSERT_FALSE(r.types.empty());
  if (k.early_skip) {
    EXPECT_GT(r.early_skips, 0);
  } else {
    EXPECT_EQ(r.early_skips, 0);
  }
  const int mbs = ((k.w + 15) / 16) * ((k.h + 15) / 16);
  static constexpr int kRotate[5] = {LUMO_MB_P16x8, LUMO_MB_P8x16, LUMO_MB_P8x8, LUMO_MB_P16x16, -1};
  for (size_t i = 0; i < r.types.size(); i++) {
    const int addr = static_cast<int>(i) % mbs;
    int want = k.shape;
    if (k.shape == LUMO_ENC_FORCE_MIXED) want = kRotate[addr % 5];
    if (want <= 0) continue;
    if (want == LUMO_MB_P16x16 && r.types[i] == LUMO_MB_PSKIP) continue;
    ASSERT_EQ(r.types[i], want) << "MB " << addr;
  }
  if (k.shape == LUMO_MB_P8x8 || k.shape == LUMO_ENC_FORCE_MIXED) {
    EXPECT_GT(r.sub8x8_quadrants, 0);
  }
}

void check_own(const Coded& r, int w, int h) {
  const std::vector<Frame> own = fk_enc_test::own_decode(r.stream, w, h);
  ASSERT_EQ(own.size(), r.recon.size());
  for (size_t f = 0; f < own.size(); f++) {
    EXPECT_EQ(own[f].data, r.recon[f].data) << "own decoder, frame " << f;
    if (own[f].data != r.recon[f].data) break;
  }
}

const StreamCase kStreams[] = {
    {176, 144, 26, 1, 0, LUMO_MB_P16x8, nullptr, 5},
    {176, 144, 22, 2, 1, LUMO_MB_P16x8, "mandelbrot", 4},
    {176, 144, 30, 3, 0, LUMO_MB_P8x16, "testsrc2", 4},
    {176, 144, 24, 1, 1, LUMO_MB_P8x16, nullptr, 5},
    {176, 144, 20, 1, 0, LUMO_MB_P8x8, "mandelbrot", 4},
    {176, 144, 32, 2, 1, LUMO_MB_P8x8, nullptr, 5},
    {352, 288, 26, 4, 0, LUMO_ENC_FORCE_MIXED, "mandelbrot", 4},
    {352, 288, 18, 4, 1, LUMO_ENC_FORCE_MIXED, "testsrc2", 4},
    {176, 144, 36, 1, 0, LUMO_ENC_FORCE_MIXED, nullptr, 6},
    {176, 144, 12, 3, 1, LUMO_ENC_FORCE_MIXED, nullptr, 4},
    {176, 144, 26, 2, 0, 0, nullptr, 5, true},
    {176, 144, 30, 1, 1, 0, nullptr, 5, true},
    {176, 144, 36, 3, 1, 0, nullptr, 5, true},
};

class EncPartitionStream : public Globals {};

TEST_F(EncPartitionStream, ForcedShapesDecodeBitExactInFfmpegAndTheOwnDecoder) {
#if !HANDSET_HOST_TESTS
  GTEST_SKIP() << "needs ffmpeg on the host";
#else
  for (const StreamCase& k : kStreams) {
    SCOPED_TRACE(name(k));
    const std::vector<Frame> clip =
        k.source ? fk_enc_test::lavfi_clip(k.source, k.w, k.h, k.frames)
                 : split_clip(k.w, k.h, k.frames, k.early_skip ? 0 : 3);
    ASSERT_EQ(static_cast<int>(clip.size()), k.frames);
    const Coded r = encode(k, clip);
    ASSERT_EQ(r.recon.size(), clip.size());
    check_types(k, r);
    std::vector<uint8_t> yuv;
    std::string log;
    ASSERT_TRUE(fk_enc_test::ffmpeg_decode(r.stream, &yuv, &log)) << log;
    ASSERT_EQ(yuv.size(), r.recon[0].bytes() * r.recon.size());
    const int bad = fk_enc_test::first_mismatch(yuv, r.recon);
    EXPECT_EQ(bad, -1) << "ffmpeg, frame " << bad;
    check_own(r, k.w, k.h);
  }
#endif
}

// Everywhere (also emulated): the own decoder agrees on the synthetic clip.
TEST_F(EncPartitionStream, ForcedShapesDecodeBitExactInTheOwnDecoder) {
  for (const StreamCase& k : kStreams) {
    if (k.source) continue;
    SCOPED_TRACE(name(k));
    const std::vector<Frame> clip = split_clip(k.w, k.h, k.frames, k.early_skip ? 0 : 3);
    const Coded r = encode(k, clip);
    ASSERT_EQ(r.recon.size(), clip.size());
    check_types(k, r);
    check_own(r, k.w, k.h);
  }
}

// Stream and reconstruction MD5s of the synthetic cases of kStreams, in
// their order: forced shapes and the early P_Skip test must keep every bit.
const fk_enc_test::PinnedMd5 kPinned[] = {
    {"1e6986d714effa9b87f17ebac989b303", "9f393f0e2c1eafee87bdef39fd4067d7"},  // 176x144 qp26 slices1 cavlc shape5 split
    {"f1170c01a90361ad0daad866c4afeecf", "ba795e6a63fd5cfd13e10728dfb0ed45"},  // 176x144 qp24 slices1 cabac shape6 split
    {"40cd073d3b258876f815fb7d39583716", "2bc751d98d93b642e385b923544e731a"},  // 176x144 qp32 slices2 cabac shape7 split
    {"d044ba8eadb503097710e61f9b6fb942", "6d255ad8e58f4decb490edaee513504f"},  // 176x144 qp36 slices1 cavlc shape1 split
    {"1ad4c75d19e27954f3546a2a34907de2", "6aa91dd72cf03e894aa3f7c2d8057ee8"},  // 176x144 qp12 slices3 cabac shape1 split
    {"ef209417ea33b8f85ad1baf3512d6e37", "f401ebfbfcaf88a8a69b4c949c932dc5"},  // 176x144 qp26 slices2 cavlc shape0 split early-skip
    {"aa9010298e7e29f49c5e4faf07192caf", "e50736056fe2c8a3c55a74a38c8747ed"},  // 176x144 qp30 slices1 cabac shape0 split early-skip
    {"4f6a83b01b1f96782a3be85df6323790", "569eacf0ccec53967ecec0d38d2ead7a"},  // 176x144 qp36 slices3 cabac shape0 split early-skip
};

TEST_F(EncPartitionStream, OutputDigestsArePinned) {
  size_t n = 0;
  for (const StreamCase& k : kStreams) {
    if (k.source) continue;
    ASSERT_LT(n, std::size(kPinned));
    const fk_enc_test::PinnedMd5& want = kPinned[n++];
    const Coded r = encode(k, split_clip(k.w, k.h, k.frames, k.early_skip ? 0 : 3));
    ASSERT_EQ(static_cast<int>(r.recon.size()), k.frames) << name(k);
    EXPECT_EQ(fk_enc_test::pinned_mismatch(want, r.stream, r.recon, name(k)), "");
  }
  EXPECT_EQ(n, std::size(kPinned));
}

}  // namespace
