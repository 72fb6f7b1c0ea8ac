// Deblocking edge kernels against 8.7.2.3 and 8.7.2.4, every direction and
// plane, on random edges with alpha, beta and tC0 from Tables 8-16/8-17.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base_test_util.h"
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
