// Damaged input: truncated and bit-flipped fixtures, and garbage, decode to
// damaged pictures without reading or writing outside any buffer (the asan
// preset checks that) and without stalling.
#include <gtest/gtest.h>

#include <vector>

#include "api/lumo_decoder.h"
#include "common/headers.h"
#include "common/nal.h"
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

// One NAL unit of type `type` whose RBSP `write` produces, with its start code.
template <class F>
void append_nal(std::vector<uint8_t>* out, int type, F write) {
  std::vector<uint8_t> rbsp(4096, 0);
  lumo_bitstream bs;
  lumo_bs_init_write(&bs, rbsp.data());
  lumo_nal nal{};
  lumo_write_nal_start(&nal, &bs, type, 3);
  write(&bs);
  lumo_write_nal_end(&nal, &bs);
  std::vector<uint8_t> framed(static_cast<size_t>(2 * nal.size + 16));
  const int n = lumo_nal_encode(framed.data(), static_cast<int>(framed.size()), 1, &nal);
  ASSERT_GT(n, 0);
  out->insert(out->end(), framed.begin(), framed.begin() + n);
}

// A CAVLC stream of 32 x 16 pixels: an IDR picture of two I_PCM macroblocks,
// then a P picture of two P_L0_16x16 macroblocks with the given motion
// vector differences (x of the first, x of the second).
std::vector<uint8_t> two_mb_stream(int32_t mvd0, int32_t mvd1) {
  std::vector<uint8_t> s;
  lumo_enc_sps sps;
  lumo_enc_pps pps;
  lumo_sps_init(&sps, 0, 30, 32, 16);
  lumo_pps_init(&pps, 0, 0, 26);
  append_nal(&s, LUMO_NAL_SPS, [&](lumo_bitstream* bs) { lumo_write_sps(bs, &sps); });
  append_nal(&s, LUMO_NAL_PPS, [&](lumo_bitstream* bs) { lumo_write_pps(bs, &pps); });
  append_nal(&s, LUMO_NAL_SLICE_IDR, [&](lumo_bitstream* bs) {
    lumo_slice_header sh;
    lumo_slice_header_init(&sh, &sps, &pps, 2, 0, 0, 26);
    lumo_slice_header_write(&sh, bs);
    for (int mb = 0; mb < 2; mb++) {
      lumo_write_ue(bs, 25);  // I_PCM
      lumo_write_align_zero(bs);
      for (int i = 0; i < 384; i++) lumo_write_bits(bs, static_cast<uint32_t>(40 + i % 150), 8);
    }
    lumo_write_trailing_bits(bs);
  });
  append_nal(&s, LUMO_NAL_SLICE, [&](lumo_bitstream* bs) {
    lumo_slice_header sh;
    lumo_slice_header_init(&sh, &sps, &pps, 0, 1, 0, 26);
    lumo_slice_header_write(&sh, bs);
    for (int32_t mvd : {mvd0, mvd1}) {
      lumo_write_ue(bs, 0);  // mb_skip_run
      lumo_write_ue(bs, 0);  // P_L0_16x16, one reference
      lumo_write_se(bs, mvd);
      lumo_write_se(bs, 0);
      lumo_write_ue(bs, 0);  // coded_block_pattern 0
    }
    lumo_write_trailing_bits(bs);
  });
  return s;
}

// An mvd whose sum with the predictor leaves 32 bits (the predictor of the
// second macroblock is the first one's vector) decodes on with a clamped
// vector; UBSan in the asan preset checks the arithmetic.
TEST(DamagedInput, MotionVectorDifferencesAtTheLimitsOfTheCode) {
  const int32_t extremes[][2] = {{4, 2147483647}, {-4, -2147483647 - 1}, {2147483647, 2147483647},
                                 {-2147483647 - 1, -2147483647 - 1}, {4, 8}};
  for (const auto& e : extremes) {
    SCOPED_TRACE(::testing::Message() << e[0] << " " << e[1]);
    const auto s = two_mb_stream(e[0], e[1]);
    ASSERT_EQ(lumo_decoder_global_init(), 0);
    lumo_decoder d{};
    d.width = 32;
    d.height = 16;
    ASSERT_EQ(lumo_decoder_open(&d), 0);
    lumo_picture pic;
    lumo_picture_malloc(&pic, 32, 16, XX_CSP_I420);
    size_t pos = 0;
    int pictures = 0;
    for (int calls = 0; pos < s.size() && calls < 4; calls++) {
      int used = 0;
      lumo_decoder_decode(&d, &pic, &used, s.data() + pos, static_cast<int>(s.size() - pos));
      ASSERT_GT(used, 0);
      pos += static_cast<size_t>(used);
      pictures += framekit::decoder_delivered(d);
    }
    EXPECT_EQ(pictures, 2);
    EXPECT_EQ(d.frame_type, 0);
    lumo_picture_free(&pic);
    lumo_decoder_close(&d);
    lumo_decoder_global_delete();
  }
}

}  // namespace
