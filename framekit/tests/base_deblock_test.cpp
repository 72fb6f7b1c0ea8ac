// Deblocking edge kernels against 8.7.2.3 and 8.7.2.4, every direction and
// plane, on random edges with alpha, beta and tC0 from Tables 8-16/8-17;
// then the slice filter over whole pictures against H.264 clause 8.7.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base_test_util.h"
#include "deblock/deblock.h"
#include "kernels/kernels.h"

namespace {

using fk_test::clip1;

struct Tables {
  int alpha[52], beta[52], tc0[52][3];
};

Tables load_tables() {
  Tables t{};
  std::ifstream in(std::string(FK_H264_TABLES) + "/deblock.txt");
  std::string line;
  int section = 0, rows = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (rows > 0 && section == 0) section = 1;
      continue;
    }
    std::istringstream f(line);
    int idx;
    f >> idx;
    if (section == 0) {
      f >> t.alpha[idx] >> t.beta[idx];
    } else {
      f >> t.tc0[idx][0] >> t.tc0[idx][1] >> t.tc0[idx][2];
    }
    rows++;
  }
  return t;
}

// One line across the edge: p[0] = p0 (next to the edge) .. p[3], q likewise.
void filter_line_ref(int* p, int* q, bool chroma, int bS, int alpha, int beta, int tc0) {
  if (bS == 0) return;
  if (!(std::abs(p[0] - q[0]) < alpha && std::abs(p[1] - p[0]) < beta && std::abs(q[1] - q[0]) < beta))
    return;
  const int P[4] = {p[0], p[1], p[2], p[3]}, Q[4] = {q[0], q[1], q[2], q[3]};
  const int ap = std::abs(P[2] - P[0]), aq = std::abs(Q[2] - Q[0]);
  if (bS < 4) {
    const int tc = chroma ? tc0 + 1 : tc0 + (ap < beta) + (aq < beta);
    const int delta = std::clamp((((Q[0] - P[0]) * 4) + (P[1] - Q[1]) + 4) >> 3, -tc, tc);
    p[0] = clip1(P[0] + delta);
    q[0] = clip1(Q[0] - delta);
    if (!chroma && ap < beta) p[1] = P[1] + std::clamp((P[2] + ((P[0] + Q[0] + 1) >> 1) - (P[1] * 2)) >> 1, -tc0, tc0);
    if (!chroma && aq < beta) q[1] = Q[1] + std::clamp((Q[2] + ((P[0] + Q[0] + 1) >> 1) - (Q[1] * 2)) >> 1, -tc0, tc0);
    return;
  }
  auto strong = [&](const int* x, const int* y, int* out, int a) {
    if (!chroma && a < beta && std::abs(P[0] - Q[0]) < ((alpha >> 2) + 2)) {
      out[0] = (x[2] + 2 * x[1] + 2 * x[0] + 2 * y[0] + y[1] + 4) >> 3;
      out[1] = (x[2] + x[1] + x[0] + y[0] + 2) >> 2;
      out[2] = (2 * x[3] + 3 * x[2] + x[1] + x[0] + y[0] + 4) >> 3;
    } else {
      out[0] = (2 * x[1] + x[0] + y[1] + 2) >> 2;
    }
  };
  strong(P, Q, p, ap);
  strong(Q, P, q, aq);
}

struct Kernel {
  const char* name;
  bool chroma, horizontal, intra;
  int index;
};

class DeblockTest : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override { fk_test::init_kernels(); }
};

TEST_P(DeblockTest, MatchesRecommendation) {
  const Kernel k = GetParam();
  const Tables t = load_tables();
  std::mt19937 rng(static_cast<unsigned>(k.index * 7 + k.intra));
  const int lines = k.chroma ? 8 : 16, per = k.chroma ? 2 : 4;
  int changed = 0;  // lines the filter actually altered
  for (int round = 0; round < 400; round++) {
    const int indexA = 15 + static_cast<int>(rng() % 37), indexB = 15 + static_cast<int>(rng() % 37);
    const int alpha = t.alpha[indexA], beta = t.beta[indexB];
    int bS[4], tc[4];
    for (int s = 0; s < 4; s++) {
      bS[s] = k.intra ? 4 : static_cast<int>(rng() % 4);
      const int c0 = bS[s] == 0 ? -1 : (bS[s] < 4 ? t.tc0[indexA][bS[s] - 1] : 0);
      tc[s] = k.chroma ? c0 + 1 : c0;  // as the edge chooser hands them over
    }
    // 8 samples across, lines along; small steps so that lines do filter.
    std::vector<int> lp(static_cast<size_t>(lines) * 8);
    const int base = static_cast<int>(rng() % 256);
    const int spread = 1 + static_cast<int>(rng() % 24);
    for (auto& v : lp) v = clip1(base + static_cast<int>(rng() % (2 * spread + 1)) - spread);
    // Lay the lines out in a 16 x 16 block: across x for a vertical edge.
    uint8_t blk[16 * 16];
    auto at = [&](int line, int i) -> uint8_t& {  // i = 0..7, edge between 3 and 4
      return k.horizontal ? blk[16 * i + line] : blk[16 * line + i];
    };
    for (int l = 0; l < lines; l++)
      for (int i = 0; i < 8; i++) at(l, i) = static_cast<uint8_t>(lp[static_cast<size_t>(8 * l + i)]);
    uint8_t* edge = k.horizontal ? blk + 16 * 4 : blk + 4;
    if (k.intra)
      xx_deblock_intra[k.index](edge, 16, alpha, beta);
    else
      xx_deblock_inter[k.index](edge, 16, alpha, beta, tc);
    for (int l = 0; l < lines; l++) {
      int p[4], q[4];
      for (int i = 0; i < 4; i++) {
        p[i] = lp[static_cast<size_t>(8 * l + 3 - i)];
        q[i] = lp[static_cast<size_t>(8 * l + 4 + i)];
      }
      const int seg = l / per;
      const int c0 = bS[seg] == 0 ? -1 : (bS[seg] < 4 ? t.tc0[indexA][bS[seg] - 1] : 0);
      const int p0 = p[0], q0 = q[0];
      filter_line_ref(p, q, k.chroma, bS[seg], alpha, beta, c0);
      changed += p0 != p[0] || q0 != q[0];
      for (int i = 0; i < 4; i++) {
        ASSERT_EQ(at(l, 3 - i), p[i]) << k.name << " line " << l << " p" << i << " round " << round;
        ASSERT_EQ(at(l, 4 + i), q[i]) << k.name << " line " << l << " q" << i << " round " << round;
      }
    }
  }
  EXPECT_GT(changed, 400);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, DeblockTest,
    ::testing::Values(Kernel{"inter_luma_v", false, false, false, 0}, Kernel{"inter_chro_v", true, false, false, 1},
                      Kernel{"inter_luma_h", false, true, false, 2}, Kernel{"inter_chro_h", true, true, false, 3},
                      Kernel{"intra_luma_v", false, false, true, 0}, Kernel{"intra_chro_v", true, false, true, 1},
                      Kernel{"intra_luma_h", false, true, true, 2}, Kernel{"intra_chro_h", true, true, true, 3}),
    [](const ::testing::TestParamInfo<Kernel>& p) { return std::string(p.param.name); });

TEST(Deblock, NamedPointersAreTheTableSlots) {
  fk_test::init_kernels();
  EXPECT_EQ(xx_deblock_inter[0], xx_deblock_inter_luma_v);
  EXPECT_EQ(xx_deblock_inter[1], xx_deblock_inter_chro_v);
  EXPECT_EQ(xx_deblock_inter[2], xx_deblock_inter_luma_h);
  EXPECT_EQ(xx_deblock_inter[3], xx_deblock_inter_chro_h);
  EXPECT_EQ(xx_deblock_intra[0], xx_deblock_intra_luma_v);
  EXPECT_EQ(xx_deblock_intra[1], xx_deblock_intra_chro_v);
  EXPECT_EQ(xx_deblock_intra[2], xx_deblock_intra_luma_h);
  EXPECT_EQ(xx_deblock_intra[3], xx_deblock_intra_chro_h);
}

}  // namespace

// ---- the slice filter over a picture -------------------------------------

namespace {

int load_chroma_qp(int qpi) {
  static const std::vector<int> tab = [] {
    std::vector<int> t(52, -1);
    std::ifstream in(std::string(FK_H264_TABLES) + "/chroma_qp.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream f(line);
      int i, v;
      if (f >> i >> v && i >= 0 && i < 52) t[static_cast<size_t>(i)] = v;
    }
    return t;
  }();
  return tab[static_cast<size_t>(std::clamp(qpi, 0, 51))];
}

enum : int8_t { kI4 = 0, kI16 = 2, kP16 = 4, kP8 = 7, kSkip = 11 };

// A picture with its maps, sized in macroblocks.
struct Scene {
  int mbw, mbh;
  std::vector<uint8_t> plane[3];
  std::vector<int8_t> type;
  std::vector<int16_t> tag;
  std::vector<uint8_t> qp, nz;
  std::vector<int16_t> mv;
  Scene(int w, int h)
      : mbw(w), mbh(h), type(static_cast<size_t>(w * h), kP16), tag(static_cast<size_t>(w * h), 0),
        qp(static_cast<size_t>(w * h), 30), nz(static_cast<size_t>(16 * w * h), 0),
        mv(static_cast<size_t>(32 * w * h), 0) {
    plane[0].assign(static_cast<size_t>(256 * w * h), 128);
    plane[1].assign(static_cast<size_t>(64 * w * h), 128);
    plane[2].assign(static_cast<size_t>(64 * w * h), 128);
  }
  int lw() const { return 16 * mbw; }
  int cw() const { return 8 * mbw; }
  uint8_t& luma(int x, int y) { return plane[0][static_cast<size_t>(y * lw() + x)]; }
  uint8_t& chroma(int p, int x, int y) { return plane[1 + p][static_cast<size_t>(y * cw() + x)]; }
  size_t blk(int x4, int y4) const { return static_cast<size_t>(y4 * 4 * mbw + x4); }
  // Same vector in every 4x4 block of macroblock mb.
  void set_mv(int mb, int x, int y) {
    for (int j = 0; j < 4; j++)
      for (int i = 0; i < 4; i++) {
        const size_t b = blk(4 * (mb % mbw) + i, 4 * (mb / mbw) + j);
        mv[2 * b] = static_cast<int16_t>(x);
        mv[2 * b + 1] = static_cast<int16_t>(y);
      }
  }
  // Luma sample value by a function of (x, y); chroma by the same at half size.
  template <class F>
  void paint(F f) {
    for (int y = 0; y < 16 * mbh; y++)
      for (int x = 0; x < lw(); x++) luma(x, y) = static_cast<uint8_t>(f(x, y));
    for (int p = 0; p < 2; p++)
      for (int y = 0; y < 8 * mbh; y++)
        for (int x = 0; x < cw(); x++) chroma(p, x, y) = static_cast<uint8_t>(f(2 * x, 2 * y));
  }
  lumo_deblock_maps maps() const {
    lumo_deblock_maps m{};
    m.mb_width = mbw;
    m.mb_height = mbh;
    m.mb_type = type.data();
    m.mb_slice = tag.data();
    m.mb_qp = qp.data();
    m.nz = nz.data();
    m.mv = mv.data();
    return m;
  }
  xx_picture picture() {
    xx_picture p{};
    p.csp = XX_CSP_I420;
    p.width = lw();
    p.height = 16 * mbh;
    for (int k = 0; k < 3; k++) p.plane[k] = plane[k].data();
    p.stride[0] = lw();
    p.stride[1] = p.stride[2] = cw();
    return p;
  }
  int filter(const lumo_deblock_slice& s) {
    const lumo_deblock_maps m = maps();
    xx_picture p = picture();
    return lumo_deblocking_filter_slice(&s, &m, &p);
  }
};

lumo_deblock_slice slice_of(int tag, int first, int end, int idc, int alpha = 0, int beta = 0) {
  lumo_deblock_slice s{};
  s.tag = tag;
  s.first_mb = first;
  s.end_mb = end;
  s.idc = idc;
  s.alpha_offset = alpha;
  s.beta_offset = beta;
  return s;
}

bool is_intra(int t) { return t >= 0 && t <= 3; }

// The filter as H.264 clause 8.7 words it: macroblocks in raster order, each
// plane's vertical then horizontal edges, a bS for every sample line.
void reference_filter(const Tables& t, Scene* sc, const std::vector<lumo_deblock_slice>& slices) {
  for (int mb = 0; mb < sc->mbw * sc->mbh; mb++) {
    const int tag = sc->tag[static_cast<size_t>(mb)];
    if (tag < 0) continue;
    const lumo_deblock_slice& s = slices[static_cast<size_t>(tag)];
    if (s.idc == 1) continue;
    const int mbx = mb % sc->mbw, mby = mb / sc->mbw;
    for (int plane = 0; plane < 3; plane++) {
      const bool chroma = plane > 0;
      const int size = chroma ? 8 : 16;
      for (int dir = 0; dir < 2; dir++) {
        for (int e = 0; e < 4; e += chroma ? 2 : 1) {  // chroma edges sit on luma edges 0 and 2
          if (e == 0) {
            if (dir == 0 ? mbx == 0 : mby == 0) continue;
            const int nb = dir == 0 ? mb - 1 : mb - sc->mbw;
            const int ntag = sc->tag[static_cast<size_t>(nb)];
            if (ntag < 0 || (s.idc == 2 && ntag != tag)) continue;
          }
          for (int line = 0; line < size; line++) {
            // Luma position of q0 and p0 for this line (chroma line k maps to luma line 2k).
            const int luma_line = chroma ? 2 * line : line;
            const int qx = dir == 0 ? 16 * mbx + 4 * e : 16 * mbx + luma_line;
            const int qy = dir == 0 ? 16 * mby + luma_line : 16 * mby + 4 * e;
            const int px = dir == 0 ? qx - 1 : qx, py = dir == 0 ? qy : qy - 1;
            const int mbp = (py / 16) * sc->mbw + px / 16;
            const size_t bp = sc->blk(px / 4, py / 4), bq = sc->blk(qx / 4, qy / 4);
            int bS;
            if (is_intra(sc->type[static_cast<size_t>(mbp)]) || is_intra(sc->type[static_cast<size_t>(mb)]))
              bS = e == 0 ? 4 : 3;
            else if (sc->nz[bp] || sc->nz[bq])
              bS = 2;
            else
              bS = (std::abs(sc->mv[2 * bp] - sc->mv[2 * bq]) >= 4 || std::abs(sc->mv[2 * bp + 1] - sc->mv[2 * bq + 1]) >= 4)
                       ? 1
                       : 0;
            int qpp = sc->qp[static_cast<size_t>(mbp)], qpq = sc->qp[static_cast<size_t>(mb)];
            if (chroma) {
              qpp = load_chroma_qp(qpp + s.chroma_qp_offset[plane - 1]);
              qpq = load_chroma_qp(qpq + s.chroma_qp_offset[plane - 1]);
            }
            const int av = (qpp + qpq + 1) >> 1;
            const int ia = std::clamp(av + s.alpha_offset, 0, 51), ib = std::clamp(av + s.beta_offset, 0, 51);
            const int tc0 = bS > 0 && bS < 4 ? t.tc0[ia][bS - 1] : 0;
            // Sample k steps from the edge on the p (k < 0) or q side, in plane units.
            const int cx = chroma ? (dir == 0 ? 8 * mbx + 2 * e : 8 * mbx + line) : qx;
            const int cy = chroma ? (dir == 0 ? 8 * mby + line : 8 * mby + 2 * e) : qy;
            auto at = [&](int k) -> uint8_t& {
              const int x = dir == 0 ? cx + k : cx, y = dir == 0 ? cy : cy + k;
              return chroma ? sc->chroma(plane - 1, x, y) : sc->luma(x, y);
            };
            int p[4], q[4];
            for (int k = 0; k < 4; k++) {
              p[k] = at(-1 - k);
              q[k] = at(k);
            }
            filter_line_ref(p, q, chroma, bS, t.alpha[ia], t.beta[ib], tc0);
            for (int k = 0; k < 4; k++) {
              at(-1 - k) = static_cast<uint8_t>(p[k]);
              at(k) = static_cast<uint8_t>(q[k]);
            }
          }
        }
      }
    }
  }
}

class DeblockSlice : public ::testing::Test {
 protected:
  void SetUp() override { fk_test::init_kernels(); }
};

// Random pictures, macroblock kinds, vectors, counts, QPs, slice cuts,
// modes and offsets (a missing slice now and then): the slice filter run
// slice after slice equals the reference run over the picture.
TEST_F(DeblockSlice, MatchesH264OverRandomPictures) {
  const Tables t = load_tables();
  ASSERT_EQ(load_chroma_qp(51), 39);
  std::mt19937 rng(1234);
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
  long changed = 0;
  for (int round = 0; round < 60; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    Scene sc(5, 4);
    const int mbs = 20;
    const int cut1 = pick(1, 12), cut2 = pick(cut1 + 1, 19);
    const int cuts[4] = {0, cut1, cut2, mbs};
    std::vector<lumo_deblock_slice> slices;
    for (int i = 0; i < 3; i++) {
      lumo_deblock_slice s = slice_of(i, cuts[i], cuts[i + 1], pick(0, 9) < 2 ? pick(1, 2) : 0,
                                      2 * pick(-6, 6), 2 * pick(-6, 6));
      s.chroma_qp_offset[0] = pick(-12, 12);
      s.chroma_qp_offset[1] = pick(-12, 12);
      slices.push_back(s);
    }
    const bool missing = pick(0, 3) == 0;  // slice 1 never arrived
    const int16_t vecs[6][2] = {{0, 0}, {0, 0}, {2, 1}, {4, 0}, {-3, 5}, {1, -4}};
    for (int mb = 0; mb < mbs; mb++) {
      const size_t m = static_cast<size_t>(mb);
      const int slice = mb < cut1 ? 0 : (mb < cut2 ? 1 : 2);
      sc.tag[m] = static_cast<int16_t>(missing && slice == 1 ? -1 : slice);
      const int k = pick(0, 9);
      sc.type[m] = k == 0 ? kI4 : k == 1 ? kI16 : k < 5 ? kP16 : k < 7 ? kP8 : kSkip;
      sc.qp[m] = static_cast<uint8_t>(pick(12, 51));
      const auto& mv = vecs[pick(0, 5)];
      sc.set_mv(mb, mv[0], mv[1]);
      for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
          const size_t b = sc.blk(4 * (mb % 5) + i, 4 * (mb / 5) + j);
          if (sc.type[m] == kP8 && i % 2 == 0 && j % 2 == 0) {  // one vector per 8x8 quadrant
            const auto& q = vecs[pick(0, 5)];
            for (int dj = 0; dj < 2; dj++)
              for (int di = 0; di < 2; di++) {
                const size_t bb = sc.blk(4 * (mb % 5) + i + di, 4 * (mb / 5) + j + dj);
                sc.mv[2 * bb] = q[0];
                sc.mv[2 * bb + 1] = q[1];
              }
          }
          if (is_intra(sc.type[m])) {  // vectors of intra blocks must not matter
            sc.mv[2 * b] = static_cast<int16_t>(pick(-300, 300));
            sc.mv[2 * b + 1] = static_cast<int16_t>(pick(-300, 300));
          }
          // P_Skip blocks never carry coefficients.
          sc.nz[b] = static_cast<uint8_t>(sc.type[m] == kSkip || pick(0, 9) < 7 ? 0 : pick(1, 16));
        }
    }
    // Per-macroblock levels with a little noise: edges of every height.
    std::vector<int> level(mbs);
    for (int& l : level) l = pick(40, 210);
    std::vector<int> noise(static_cast<size_t>(80 * 64));
    for (int& n : noise) n = pick(-3, 3);
    sc.paint([&](int x, int y) {
      return std::clamp(level[static_cast<size_t>((y / 16) * 5 + x / 16)] + noise[static_cast<size_t>(y * 80 + x)], 0,
                        255);
    });
    Scene want = sc;
    reference_filter(t, &want, slices);
    const Scene before = sc;
    // The older whole-slice entry and the per-macroblock one, macroblock by
    // macroblock in raster order, give the same picture.
    Scene old = sc, per_mb = sc;
    const lumo_deblock_maps maps = sc.maps();
    for (const auto& s : slices) {
      if (!(missing && s.tag == 1)) {
        ASSERT_EQ(sc.filter(s), 0);
        xx_picture po = old.picture();
        ASSERT_EQ(lumo_deblocking_filter_slice_old(&s, &maps, &po), 0);
        xx_picture pm = per_mb.picture();
        for (int mb = s.first_mb; mb < s.end_mb; mb++) ASSERT_EQ(lumo_deblock_mb(&s, &maps, &pm, mb), 0);
      }
    }
    for (int p = 0; p < 3; p++) {
      ASSERT_EQ(sc.plane[p], want.plane[p]) << "plane " << p;
      ASSERT_EQ(old.plane[p], want.plane[p]) << "old entry, plane " << p;
      ASSERT_EQ(per_mb.plane[p], want.plane[p]) << "per macroblock, plane " << p;
      for (size_t i = 0; i < sc.plane[p].size(); i++) changed += sc.plane[p][i] != before.plane[p][i];
    }
  }
  EXPECT_GT(changed, 20000);  // the filter did real work
}

// Two macroblocks side by side, flat at a and b with the edge between them
// at x = 16; which luma columns of a row the filter changes.
struct PairCase {
  const char* name;
  int8_t left, right;
  int mv_left[2], mv_right[2];
  int nz_left, nz_right;  // coefficient counts of the blocks beside the edge
  int qp, a, b;
  int alpha, beta, idc;
  std::vector<int> changed;
};

std::vector<int> changed_columns(const PairCase& c) {
  Scene sc(2, 1);
  sc.type = {c.left, c.right};
  sc.qp = {static_cast<uint8_t>(c.qp), static_cast<uint8_t>(c.qp)};
  sc.set_mv(0, c.mv_left[0], c.mv_left[1]);
  sc.set_mv(1, c.mv_right[0], c.mv_right[1]);
  for (int y4 = 0; y4 < 4; y4++) {
    sc.nz[sc.blk(3, y4)] = static_cast<uint8_t>(c.nz_left);
    sc.nz[sc.blk(4, y4)] = static_cast<uint8_t>(c.nz_right);
  }
  sc.paint([&](int x, int) { return x < 16 ? c.a : c.b; });
  const Scene before = sc;
  EXPECT_EQ(sc.filter(slice_of(0, 0, 2, c.idc, c.alpha, c.beta)), 0);
  std::vector<int> cols;
  for (int x = 0; x < 32; x++)
    if (sc.luma(x, 5) != before.plane[0][static_cast<size_t>(5 * 32 + x)]) cols.push_back(x);
  return cols;
}

TEST_F(DeblockSlice, StrengthsAndThresholdsAtAMacroblockEdge) {
  // bS 4 moves p2..q2; bS 1..3 move p1..q1 on flat sides.
  const std::vector<int> strong = {13, 14, 15, 16, 17, 18}, normal = {14, 15, 16, 17}, none = {};
  const PairCase cases[] = {
      // An intra side: bS 4, three samples each side on a small step.
      {"intra_inter", kI4, kP16, {0, 0}, {0, 0}, 0, 0, 40, 100, 110, 0, 0, 0, strong},
      {"inter_intra16", kP16, kI16, {0, 0}, {0, 0}, 0, 0, 40, 100, 110, 0, 0, 0, strong},
      {"inter_equal", kP16, kP16, {0, 0}, {0, 0}, 0, 0, 40, 100, 110, 0, 0, 0, none},
      {"vectors_3_apart", kP16, kP16, {0, 0}, {3, 0}, 0, 0, 40, 100, 110, 0, 0, 0, none},
      {"vectors_4_apart", kP16, kP16, {0, 0}, {4, 0}, 0, 0, 40, 100, 110, 0, 0, 0, normal},
      {"vertical_4_apart", kP16, kP16, {1, -2}, {1, 2}, 0, 0, 40, 100, 110, 0, 0, 0, normal},
      {"coefficients_left", kP16, kP16, {0, 0}, {0, 0}, 3, 0, 40, 100, 110, 0, 0, 0, normal},
      // ... and the right block's coefficients also filter its inner edge at x = 20.
      {"coefficients_right", kSkip, kP8, {0, 0}, {0, 0}, 0, 1, 40, 100, 110, 0, 0, 0, {14, 15, 16, 17, 18}},
      {"skip_beside_skip", kSkip, kSkip, {2, 2}, {2, 2}, 0, 0, 40, 100, 110, 0, 0, 0, none},
      {"mode_off", kI4, kI4, {0, 0}, {0, 0}, 0, 0, 40, 100, 110, 0, 0, 1, none},
      // QP 26, a step of 16: alpha(26) = 15 stops it, alpha(28) = 20 lets it through.
      {"alpha_index_26", kI4, kP16, {0, 0}, {0, 0}, 0, 0, 26, 100, 116, 0, 0, 0, none},
      {"alpha_offset_plus2", kI4, kP16, {0, 0}, {0, 0}, 0, 0, 26, 100, 116, 2, 0, 0, {15, 16}},
      {"alpha_offset_minus2", kI4, kP16, {0, 0}, {0, 0}, 0, 0, 28, 100, 116, -2, 0, 0, none},
      {"index_clamped_low", kI4, kP16, {0, 0}, {0, 0}, 0, 0, 20, 100, 103, -40, 0, 0, none},
  };
  for (const PairCase& c : cases) EXPECT_EQ(changed_columns(c), c.changed) << c.name;
}

// beta: a ramp of 6 per sample on the p side. beta(26) = 6 fails the
// |p1 - p0| < beta test, beta(28) = 7 passes it.
TEST_F(DeblockSlice, BetaOffsetMovesIndexB) {
  for (int beta_offset : {0, 2}) {
    Scene sc(2, 1);
    sc.type = {kI4, kP16};
    sc.qp = {26, 26};
    sc.paint([](int x, int) { return x < 16 ? 100 + 6 * x - 90 : 110; });  // p0 = 100, p1 = 94
    const Scene before = sc;
    ASSERT_EQ(sc.filter(slice_of(0, 0, 2, 0, 0, beta_offset)), 0);
    const bool moved = sc.luma(16, 0) != before.plane[0][16];  // q0
    EXPECT_EQ(moved, beta_offset == 2) << "beta offset " << beta_offset;
  }
}

// Inner edges: bS 3 inside an intra macroblock, 0 inside an inter one
// without coefficients, and a P_Skip macroblock keeps its inside whatever
// its maps say. A step at x = 8 moves columns 6..9, and the edge at x = 12
// then nudges column 10.
TEST_F(DeblockSlice, InnerEdges) {
  struct Inner {
    const char* name;
    int8_t type;
    int nz;
    std::vector<int> changed;
  };
  const Inner cases[] = {
      {"intra_bs3", kI16, 0, {6, 7, 8, 9, 10}},
      {"inter_no_coefficients", kP16, 0, {}},
      {"inter_coefficients", kP16, 2, {6, 7, 8, 9, 10}},
      {"skip", kSkip, 5, {}},
  };
  for (const Inner& c : cases) {
    Scene sc(1, 1);
    sc.type = {c.type};
    sc.qp = {40};
    for (int y4 = 0; y4 < 4; y4++) sc.nz[sc.blk(2, y4)] = static_cast<uint8_t>(c.nz);
    sc.paint([](int x, int) { return x < 8 ? 100 : 108; });
    const Scene before = sc;
    ASSERT_EQ(sc.filter(slice_of(0, 0, 1, 0)), 0);
    std::vector<int> cols;
    for (int x = 0; x < 16; x++)
      if (sc.luma(x, 3) != before.plane[0][static_cast<size_t>(3 * 16 + x)]) cols.push_back(x);
    EXPECT_EQ(cols, c.changed) << c.name;
  }
}

// Two slices stacked, intra, flat at 100 over 110: the rows across their
// boundary change unless the lower slice keeps to itself or the upper one
// was never coded; the boundary pass then does what mode 0 does.
TEST_F(DeblockSlice, SliceBoundaries) {
  auto scene = [] {
    Scene sc(1, 2);
    sc.type = {kI4, kI4};
    sc.tag = {0, 1};
    sc.qp = {40, 40};
    sc.paint([](int, int y) { return y < 16 ? 100 : 110; });
    return sc;
  };
  auto rows_changed = [](const Scene& a, const Scene& b) {
    std::vector<int> rows;
    for (int y = 0; y < 32; y++)
      if (a.plane[0][static_cast<size_t>(16 * y + 4)] != b.plane[0][static_cast<size_t>(16 * y + 4)]) rows.push_back(y);
    return rows;
  };
  const Scene flat = scene();
  const std::vector<int> boundary = {13, 14, 15, 16, 17, 18};

  Scene all = scene();
  ASSERT_EQ(all.filter(slice_of(0, 0, 1, 0)), 0);
  ASSERT_EQ(all.filter(slice_of(1, 1, 2, 0)), 0);
  EXPECT_EQ(rows_changed(flat, all), boundary);

  Scene inside = scene();
  ASSERT_EQ(inside.filter(slice_of(0, 0, 1, 2)), 0);
  ASSERT_EQ(inside.filter(slice_of(1, 1, 2, 2)), 0);
  EXPECT_TRUE(rows_changed(flat, inside).empty());

  Scene lost = scene();
  lost.tag = {-1, 1};
  ASSERT_EQ(lost.filter(slice_of(1, 1, 2, 0)), 0);
  EXPECT_TRUE(rows_changed(flat, lost).empty());

  // Upper slice off: its own edges stay, the lower slice still filters
  // its top edge into it.
  Scene upper_off = scene();
  ASSERT_EQ(upper_off.filter(slice_of(0, 0, 1, 1)), 0);
  ASSERT_EQ(upper_off.filter(slice_of(1, 1, 2, 0)), 0);
  EXPECT_EQ(rows_changed(flat, upper_off), boundary);

  const lumo_deblock_slice up = slice_of(0, 0, 1, 2), low = slice_of(1, 1, 2, 2);
  const lumo_deblock_maps m = inside.maps();
  xx_picture p = inside.picture();
  ASSERT_EQ(lumo_deblocking_filter_slice_edge(&up, &low, &m, &p), 0);
  for (int k = 0; k < 3; k++) EXPECT_EQ(inside.plane[k], all.plane[k]) << "plane " << k;
}

// Records that do not fit the maps or the picture are refused untouched.
TEST_F(DeblockSlice, BadRecordsAreRefused) {
  Scene sc(2, 2);
  sc.type.assign(4, kI4);
  sc.paint([](int x, int y) { return (x / 16 + y / 16) % 2 ? 100 : 110; });
  const Scene before = sc;
  const lumo_deblock_slice bad[] = {
      slice_of(0, 0, 5, 0), slice_of(0, 3, 2, 0), slice_of(0, -1, 4, 0), slice_of(0, 0, 4, 3),
      slice_of(0, 0, 4, -1),
  };
  for (const auto& s : bad) EXPECT_EQ(sc.filter(s), -1);
  lumo_deblock_maps m = sc.maps();
  xx_picture p = sc.picture();
  const lumo_deblock_slice ok = slice_of(0, 0, 4, 0);
  EXPECT_EQ(lumo_deblocking_filter_slice(&ok, nullptr, &p), -1);
  EXPECT_EQ(lumo_deblocking_filter_slice(nullptr, &m, &p), -1);
  EXPECT_EQ(lumo_deblocking_filter_slice(&ok, &m, nullptr), -1);
  xx_picture small = p;
  small.height = 16;
  EXPECT_EQ(lumo_deblocking_filter_slice(&ok, &m, &small), -1);
  m.nz = nullptr;
  EXPECT_EQ(lumo_deblocking_filter_slice(&ok, &m, &p), -1);
  EXPECT_EQ(lumo_deblocking_filter_slice_edge(&ok, &ok, &m, &p), -1);
  EXPECT_EQ(lumo_deblocking_filter_slice_old(&ok, &m, &p), -1);
  EXPECT_EQ(lumo_deblock_mb(&ok, &m, &p, 0), -1);
  m.nz = sc.nz.data();
  for (const int mb : {-1, 4, 100}) EXPECT_EQ(lumo_deblock_mb(&ok, &m, &p, mb), -1) << mb;
  const lumo_deblock_slice part = slice_of(0, 1, 3, 0);
  EXPECT_EQ(lumo_deblock_mb(&part, &m, &p, 0), -1);  // before the slice
  EXPECT_EQ(lumo_deblock_mb(&part, &m, &p, 3), -1);  // after it
  sc.tag[2] = 1;
  EXPECT_EQ(lumo_deblock_mb(&part, &m, &p, 2), -1);  // another slice's
  sc.tag[2] = 0;
  for (int k = 0; k < 3; k++) EXPECT_EQ(sc.plane[k], before.plane[k]);
  // The same record on sound maps does filter.
  EXPECT_EQ(sc.filter(ok), 0);
  EXPECT_NE(sc.plane[0], before.plane[0]);
}

}  // namespace
