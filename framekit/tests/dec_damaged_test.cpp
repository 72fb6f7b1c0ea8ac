// Damaged input: truncated and bit-flipped fixtures, and garbage, decode to
// damaged pictures without reading or writing outside any buffer (the asan
// preset checks that) and without stalling.
#include <gtest/gtest.h>

#include <vector>

#include "api/lumo_decoder.h"
#include "dec_test_util.h"

namespace {

struct Case {
  const char* name;
  int width, height;
};

void decode_all(const std::vector<uint8_t>& s, int w, int h) {
  ASSERT_EQ(lumo_decoder_global_init(), 0);
  lumo_decoder d{};
  d.width = w;
  d.height = h;
  ASSERT_EQ(lumo_decoder_open(&d), 0);
  lumo_picture pic{};
  lumo_picture_malloc(&pic, w, h, XX_CSP_I420);
  size_t pos = 0;
  int calls = 0;
  while (pos < s.size()) {
    int used = -1;
    lumo_decoder_decode(&d, &pic, &used, s.data() + pos, static_cast<int>(s.size() - pos));
    ASSERT_GE(used, 0);
    ASSERT_LE(static_cast<size_t>(used), s.size() - pos);
    if (used == 0) break;
    pos += static_cast<size_t>(used);
    ASSERT_LT(++calls, 10000);
  }
  lumo_picture_free(&pic);
  lumo_decoder_close(&d);
  lumo_decoder_global_delete();
}

uint32_t next_random(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

class Damaged : public ::testing::TestWithParam<Case> {};

TEST_P(Damaged, TruncatedAtManyPoints) {
  const auto s = framekit::test::read_file(std::string(FK_DEC_FIXTURES) + "/" + GetParam().name +
                                           ".264");
  ASSERT_FALSE(s.empty());
  for (size_t cut = 1; cut < s.size(); cut += s.size() / 23 + 1) {
    std::vector<uint8_t> t(s.begin(), s.begin() + static_cast<long>(cut));
    decode_all(t, GetParam().width, GetParam().height);
  }
}

TEST_P(Damaged, BitFlips) {
  const auto s = framekit::test::read_file(std::string(FK_DEC_FIXTURES) + "/" + GetParam().name +
                                           ".264");
  ASSERT_FALSE(s.empty());
  uint32_t rnd = 12345;
  for (int round = 0; round < 12; round++) {
    auto t = s;
    const int flips = 1 + round * 3;
    for (int i = 0; i < flips; i++) {
      const size_t at = next_random(&rnd) % t.size();
      t[at] = static_cast<uint8_t>(t[at] ^ (1u << (next_random(&rnd) % 8)));
    }
    decode_all(t, GetParam().width, GetParam().height);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Damaged,
                         ::testing::Values(Case{"qcif_qp26", 176, 144},
                                           Case{"qcif_slices4_lf2", 176, 144},
                                           Case{"crop_200x120", 200, 120},
                                           Case{"cabac_qcif_qp26", 176, 144},
                                           Case{"cabac_qcif_slices4_lf2", 176, 144},
                                           Case{"cabac_crop_200x120", 200, 120}),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.name);
                         });

TEST(DamagedInput, GarbageAndWrongSizes) {
  uint32_t rnd = 99;
  std::vector<uint8_t> g(20000);
  for (auto& b : g) b = static_cast<uint8_t>(next_random(&rnd));
  // Sprinkle start codes of every unit type.
  for (size_t i = 0; i + 5 < g.size(); i += 997) {
    g[i] = 0;
    g[i + 1] = 0;
    g[i + 2] = 1;
    g[i + 3] = static_cast<uint8_t>(0x60 | (i % 32));
  }
  decode_all(g, 176, 144);
  // A stream decoded at a size other than its own.
  const auto s = framekit::test::read_file(std::string(FK_DEC_FIXTURES) + "/cif_idr4_rc.264");
  decode_all(s, 176, 144);
  decode_all(framekit::test::read_file(std::string(FK_DEC_FIXTURES) + "/qcif_qp26.264"), 352, 288);
  decode_all(s, 16, 16);
}

}  // namespace
