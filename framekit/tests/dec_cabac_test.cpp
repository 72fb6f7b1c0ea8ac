// The CABAC syntax-element readers against bins written with the engine's
// encoding half, following the binarisations of H.264 9.3.2 literally: the
// values come back, and the decoder ends with every context where the
// writer left it (so it chose the same context for every bin).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "api/lumo_decoder.h"
#include "cabac/cabac.h"
#include "common/headers.h"
#include "common/nal.h"
#include "decoder/cabac_mb.h"
#include "decoder/decoder.h"

namespace {

constexpr uint8_t kZigzag[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};

// Writes with `write`, then decodes with `read`, both from the same initial
// contexts; returns false when the contexts differ at the end.
class Bins {
 public:
  explicit Bins(int qp = 26) : buf_(1 << 16, 0) {
    lumo_bs_init_write(&w_, buf_.data());
    lumo_write_bits(&w_, 0xff, 8);  // stands in for the slice header
    lumo_cabac_context_init(&enc_, 0, qp, 0);
    start_ = enc_;
    EXPECT_EQ(lumo_cabac_encode_init(&enc_, &w_), 0);
  }
  lumo_cabac* enc() { return &enc_; }
  // Ends the slice and starts the decoder on it.
  lumo_cabac* finish() {
    lumo_cabac_encode_terminal(&enc_, 1);
    lumo_cabac_encode_flush(&enc_);
    const int32_t bytes = lumo_bs_bits_written(&w_) / 8;
    lumo_write_flush(&w_);
    dec_ = start_;
    lumo_cabac_decode_init_bytes(&dec_, buf_.data() + 1, buf_.data() + bytes);
    return &dec_;
  }
  // After reading everything: the end-of-slice bin is next, and the contexts agree.
  void check_end() {
    EXPECT_EQ(lumo_cabac_decode_terminal(&dec_), 1);
    EXPECT_EQ(0, std::memcmp(dec_.state, enc_.state, sizeof dec_.state));
  }

 private:
  std::vector<uint8_t> buf_;
  lumo_bitstream w_{};
  lumo_cabac enc_{}, dec_{}, start_{};
};

// UEGk suffix (9.3.2.3), bypass.
void write_eg(lumo_cabac* c, int k, int v) {
  while (v >= (1 << k)) {
    lumo_cabac_encode_bypass(c, 1);
    v -= 1 << k;
    k++;
  }
  lumo_cabac_encode_bypass(c, 0);
  while (k--) lumo_cabac_encode_bypass(c, (v >> k) & 1);
}

// mvd: TU prefix cMax 9 with ctxIdxInc 0-2 (by the sum), 3, 4, 5, 6, 6, ...;
// UEG3 suffix; sign.
void write_mvd(lumo_cabac* c, int v, int sum, int base) {
  const int a = std::abs(v);
  const int inc0 = sum < 3 ? 0 : (sum > 32 ? 2 : 1);
  const int prefix = std::min(a, 9);
  for (int i = 0; i < prefix; i++) {
    const int inc = i == 0 ? inc0 : std::min(i + 2, 6);
    lumo_cabac_encode_decision(c, base + inc, 1);
  }
  if (a < 9) lumo_cabac_encode_decision(c, base + (a == 0 ? inc0 : std::min(a + 2, 6)), 0);
  if (a >= 9) write_eg(c, 3, a - 9);
  if (a) lumo_cabac_encode_bypass(c, v < 0);
}

TEST(CabacMvd, ValuesAndContextsByNeighbourSum) {
  const int values[] = {0, 1, -1, 2, 8, -8, 9, -9, 10, 16, 17, -100, 1000, 8191, -16000};
  const int sums[] = {0, 2, 3, 32, 33, 500};
  for (int base : {40, 47}) {
    Bins b;
    for (int sum : sums)
      for (int v : values) write_mvd(b.enc(), v, sum, base);
    lumo_cabac* d = b.finish();
    for (int sum : sums)
      for (int v : values) ASSERT_EQ(lumo_read_mvd_cabac(d, sum, base), v) << sum << " " << v;
    b.check_end();
  }
}

// One P8x8 sub-partition at a time: each reads its mvd with the sums of
// the |mvd| already stored left and above it, adds it to its prediction
// and fills only its own blocks.
TEST(CabacSubMv, SubPartitionsReadInOrderIntoTheirBlocks) {
  ASSERT_EQ(lumo_decoder_global_init(), 0);
  lumo_dec_context* ctx = nullptr;
  ASSERT_EQ(lumo_dec_open(&ctx, 32, 32), 0);
  auto* s = new lumo_slice{};
  s->ctx = ctx;
  s->index = 0;
  lumo_dec_mb_setup(ctx, s, 0);
  // Quadrant 0 as four 4x4, quadrant 1 as two 8x4, quadrant 2 as two 4x8.
  s->mb.sub_type[0] = 6;
  s->mb.sub_type[1] = 4;
  s->mb.sub_type[2] = 5;
  s->mb.sub_type[3] = 3;
  struct Sub {
    int block, x4, y4, w4, h4, dx, dy;
  };
  const Sub subs[] = {{0, 0, 0, 1, 1, 5, -3},  {1, 1, 0, 1, 1, -40, 2}, {2, 0, 1, 1, 1, 0, 1},
                      {3, 1, 1, 1, 1, 9, 33},  {4, 2, 0, 2, 1, 1, -1},  {6, 2, 1, 2, 1, -2, 0},
                      {8, 0, 2, 1, 2, 7, 7},   {9, 1, 2, 1, 2, -1, -60}};
  const int bw = ctx->b_stride;
  auto absd = [&](int x4, int y4, int k) {
    if (x4 < 0 || y4 < 0) return 0;
    return static_cast<int>(ctx->mvd[2 * (y4 * bw + x4) + k]);
  };
  Bins b;
  // The writer follows the same order, with the sums the stored |mvd| give.
  int store[4][4][2] = {};
  for (const Sub& u : subs) {
    const int sx = (u.x4 > 0 ? store[u.y4][u.x4 - 1][0] : 0) + (u.y4 > 0 ? store[u.y4 - 1][u.x4][0] : 0);
    const int sy = (u.x4 > 0 ? store[u.y4][u.x4 - 1][1] : 0) + (u.y4 > 0 ? store[u.y4 - 1][u.x4][1] : 0);
    write_mvd(b.enc(), u.dx, sx, 40);
    write_mvd(b.enc(), u.dy, sy, 47);
    for (int y = u.y4; y < u.y4 + u.h4; y++)
      for (int x = u.x4; x < u.x4 + u.w4; x++) {
        store[y][x][0] = std::abs(u.dx);
        store[y][x][1] = std::abs(u.dy);
      }
  }
  lumo_cabac* d = b.finish();
  for (const Sub& u : subs) {
    SCOPED_TRACE(u.block);
    int16_t pmv[2];
    lumo_predict_pmv(s, u.x4, u.y4, u.w4, 0, pmv);
    const int16_t* before = ctx->mv + 2 * (3 * bw + 3);  // a block no one here writes
    const int16_t keep[2] = {before[0], before[1]};
    lumo_read_sub_mv_cabac(ctx, s, d, u.block);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) {
        const bool in = x >= u.x4 && x < u.x4 + u.w4 && y >= u.y4 && y < u.y4 + u.h4;
        if (!in) continue;
        EXPECT_EQ(ctx->mv[2 * (y * bw + x)], pmv[0] + u.dx);
        EXPECT_EQ(ctx->mv[2 * (y * bw + x) + 1], pmv[1] + u.dy);
        EXPECT_EQ(absd(x, y, 0), std::abs(u.dx));
        EXPECT_EQ(absd(x, y, 1), std::abs(u.dy));
      }
    EXPECT_EQ(before[0], keep[0]);
    EXPECT_EQ(before[1], keep[1]);
  }
  b.check_end();
  delete s;
  lumo_dec_close(ctx);
  lumo_decoder_global_delete();
}

TEST(CabacMvd, NineOnesAndAZeroSuffixIsNine) {
  // Nine prefix 1s, then the UEG3 suffix of 0 (bypass 0, 0, 0, 0), then a
  // positive sign.
  Bins b;
  lumo_cabac* e = b.enc();
  lumo_cabac_encode_decision(e, 40, 1);
  for (int i = 1; i < 9; i++) lumo_cabac_encode_decision(e, 40 + std::min(i + 2, 6), 1);
  for (int i = 0; i < 5; i++) lumo_cabac_encode_bypass(e, 0);
  lumo_cabac* d = b.finish();
  EXPECT_EQ(lumo_read_mvd_cabac(d, 0, 40), 9);
  b.check_end();
}

TEST(CabacEg, LongRunOfOnesEnds) {
  Bins b;
  for (int i = 0; i < 200; i++) lumo_cabac_encode_bypass(b.enc(), 1);
  lumo_cabac* d = b.finish();
  const int v = lumo_cabac_read_eg(d, 0);
  EXPECT_GE(v, (1 << 24) - 1);
  EXPECT_LT(v, 1 << 25);
}

// mb_qp_delta: the mapped value in unary, contexts 60 + inc, 62, 63, 63, ...
void write_qp_delta(lumo_cabac* c, int d, int inc) {
  const int k = d > 0 ? 2 * d - 1 : -2 * d;
  for (int i = 0; i <= k; i++) {
    const int ctx = i == 0 ? 60 + inc : (i == 1 ? 62 : 63);
    lumo_cabac_encode_decision(c, ctx, i < k);
  }
}

TEST(CabacQpDelta, EveryValueWithBothFirstContexts) {
  Bins b;
  for (int inc = 0; inc < 2; inc++)
    for (int d = -26; d <= 25; d++) write_qp_delta(b.enc(), d, inc);
  lumo_cabac* dec = b.finish();
  for (int inc = 0; inc < 2; inc++)
    for (int d = -26; d <= 25; d++) ASSERT_EQ(lumo_read_qp_delta_cabac(dec, inc), d) << d;
  b.check_end();
}

TEST(CabacQpDelta, AllOnesIsCapped) {
  // An unending run of ones (damaged data) stops after 53 bins and gives a
  // value inside the range; the bins after the cap are still there to read.
  Bins b;
  lumo_cabac* e = b.enc();
  lumo_cabac_encode_decision(e, 60, 1);
  lumo_cabac_encode_decision(e, 62, 1);
  for (int i = 0; i < 51; i++) lumo_cabac_encode_decision(e, 63, 1);
  lumo_cabac_encode_bypass(e, 1);
  lumo_cabac_encode_bypass(e, 0);
  lumo_cabac* d = b.finish();
  EXPECT_EQ(lumo_read_qp_delta_cabac(d, 0), 25);
  EXPECT_EQ(lumo_cabac_decode_bypass(d), 1);
  EXPECT_EQ(lumo_cabac_decode_bypass(d), 0);
  b.check_end();

  // Whatever the bins, the value stays in -26..25.
  std::vector<uint8_t> ones(4096, 0xff);
  lumo_cabac c{};
  lumo_cabac_context_init(&c, 0, 26, 0);
  lumo_cabac_decode_init_bytes(&c, ones.data(), ones.data() + ones.size());
  for (int i = 0; i < 50; i++) {
    const int v = lumo_read_qp_delta_cabac(&c, i & 1);
    ASSERT_GE(v, -26);
    ASSERT_LE(v, 25);
  }
}

// residual_block_cabac (7.3.5.3.3) of `levels` in scan order.
constexpr int kCbf[5] = {85, 89, 93, 97, 101};
constexpr int kSig[5] = {105, 120, 134, 149, 152};
constexpr int kLast[5] = {166, 181, 195, 210, 213};
constexpr int kAbs[5] = {227, 237, 247, 257, 266};

void write_block(lumo_cabac* c, int cat, int cbf_inc, const std::vector<int>& levels) {
  const int max = static_cast<int>(levels.size());
  int last = -1;
  for (int i = 0; i < max; i++)
    if (levels[static_cast<size_t>(i)]) last = i;
  lumo_cabac_encode_decision(c, kCbf[cat] + cbf_inc, last >= 0);
  if (last < 0) return;
  for (int i = 0; i < max - 1; i++) {
    const int sig = levels[static_cast<size_t>(i)] != 0;
    lumo_cabac_encode_decision(c, kSig[cat] + i, sig);
    if (sig) {
      lumo_cabac_encode_decision(c, kLast[cat] + i, i == last);
      if (i == last) break;
    }
  }
  int gt1 = 0, eq1 = 0;
  for (int i = last; i >= 0; i--) {
    const int v = levels[static_cast<size_t>(i)];
    if (!v) continue;
    const int m1 = std::abs(v) - 1;
    const int ctx0 = kAbs[cat] + (gt1 ? 0 : std::min(4, 1 + eq1));
    const int ctx1 = kAbs[cat] + 5 + std::min(4 - (cat == 3 ? 1 : 0), gt1);
    const int prefix = std::min(m1, 14);
    for (int b = 0; b < prefix; b++) lumo_cabac_encode_decision(c, b == 0 ? ctx0 : ctx1, 1);
    if (m1 < 14) lumo_cabac_encode_decision(c, m1 == 0 ? ctx0 : ctx1, 0);
    if (m1 >= 14) write_eg(c, 0, m1 - 14);
    lumo_cabac_encode_bypass(c, v < 0);
    if (m1 == 0)
      eq1++;
    else
      gt1++;
  }
}

struct BlockCase {
  const char* name;
  int cat;
  std::vector<int> levels;  // in scan order, the block's maximum count long
};

const std::vector<BlockCase>& block_cases() {
  static const std::vector<BlockCase> cases = {
      {"empty luma", 2, std::vector<int>(16, 0)},
      {"luma dc only", 2, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"luma last position", 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1}},
      {"luma full", 2, {1, -1, 2, -2, 3, 14, 15, -16, 17, 100, -3000, 1, 1, -1, 1, 2}},
      {"luma mixed", 2, {0, 3, 0, 0, -1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"i16 dc", 0, {40, -20, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1}},
      {"i16 ac", 1, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0}},
      {"chroma dc", 3, {-7, 2, 2, 2}},
      {"chroma dc last", 3, {0, 0, 0, 1}},
      // The map reaches index 13 without a last flag: the fifteenth
      // coefficient is significant without a flag of its own.
      {"chroma ac fifteenth", 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4}},
      {"chroma ac first", 4, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"large suffix", 2, {32767, -32768, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  return cases;
}

TEST(CabacResidual, BlocksOfEveryCategory) {
  for (int cbf_inc = 0; cbf_inc < 4; cbf_inc++) {
    Bins b;
    for (const BlockCase& k : block_cases()) write_block(b.enc(), k.cat, cbf_inc, k.levels);
    lumo_cabac* d = b.finish();
    for (const BlockCase& k : block_cases()) {
      SCOPED_TRACE(k.name);
      const int max = static_cast<int>(k.levels.size());
      // AC blocks fill positions 1-15 of the block; chroma DC its 2x2 layout.
      static constexpr uint8_t kDc[4] = {0, 2, 1, 3};
      const uint8_t* scan = k.cat == 3 ? kDc : (max == 15 ? kZigzag + 1 : kZigzag);
      int16_t coef[16];
      std::memset(coef, 0x55, sizeof coef);
      int16_t expect[16];
      std::memcpy(expect, coef, sizeof coef);
      int count = 0;
      for (int i = 0; i < max; i++) {
        const int v = k.levels[static_cast<size_t>(i)];
        if (v) {
          expect[scan[i]] = static_cast<int16_t>(v);
          count++;
        }
      }
      ASSERT_EQ(lumo_read_residual_block_cabac(d, coef, k.cat, cbf_inc, max, scan), count);
      EXPECT_EQ(0, std::memcmp(coef, expect, sizeof coef));
    }
    b.check_end();
  }
}

// A one-row I picture written bin by bin: an Intra16x16 macroblock without
// residual, an I_PCM macroblock, and an Intra16x16 one predicting from the
// I_PCM samples, with the deblocking filter off.
struct PcmPicture {
  std::vector<uint8_t> stream;
  uint8_t pcm[384];
};

PcmPicture pcm_picture() {
  PcmPicture out;
  for (int i = 0; i < 384; i++) out.pcm[i] = static_cast<uint8_t>((i * 37 + 11) & 0xff);
  lumo_enc_sps sps;
  lumo_enc_pps pps;
  lumo_slice_header sh;
  lumo_sps_init(&sps, 1, 0, 48, 16);
  lumo_pps_init(&pps, 1, 0, 26);
  lumo_slice_header_init(&sh, &sps, &pps, LUMO_SLICE_I, 0, 0, 26);
  sh.deblock = 0;
  std::vector<uint8_t> rbsp(4096, 0);
  auto unit = [&](int type, const std::function<void(lumo_bitstream*)>& body) {
    lumo_bitstream bs{};
    lumo_bs_init_write(&bs, rbsp.data());
    lumo_nal nal{};
    lumo_write_nal_start(&nal, &bs, type, 3);
    body(&bs);
    lumo_write_nal_end(&nal, &bs);
    std::vector<uint8_t> esc(static_cast<size_t>(2 * nal.size + 16));
    const int n = lumo_nal_encode(esc.data(), static_cast<int>(esc.size()), 1, &nal);
    EXPECT_GT(n, 0);
    out.stream.insert(out.stream.end(), esc.begin(), esc.begin() + n);
  };
  unit(LUMO_NAL_SPS, [&](lumo_bitstream* bs) { lumo_write_sps(bs, &sps); });
  unit(LUMO_NAL_PPS, [&](lumo_bitstream* bs) { lumo_write_pps(bs, &pps); });
  unit(LUMO_NAL_SLICE_IDR, [&](lumo_bitstream* bs) {
    lumo_slice_header_write(&sh, bs);
    while (lumo_bs_bits_written(bs) & 7) lumo_write_bit(bs, 1);  // cabac_alignment_one_bit
    lumo_cabac c{};
    lumo_cabac_context_init(&c, 2, 26, 0);
    ASSERT_EQ(lumo_cabac_encode_init(&c, bs), 0);
    // Intra16x16, DC prediction, no residual: mb_type 3 (bins 1, terminate 0,
    // 0, 0, 1, 0), chroma DC, mb_qp_delta 0, an empty DC block.
    auto i16_dc = [&](int type_ctx, int dc_cbf_ctx) {
      lumo_cabac_encode_decision(&c, type_ctx, 1);
      lumo_cabac_encode_terminal(&c, 0);
      lumo_cabac_encode_decision(&c, 6, 0);
      lumo_cabac_encode_decision(&c, 7, 0);
      lumo_cabac_encode_decision(&c, 9, 1);
      lumo_cabac_encode_decision(&c, 10, 0);
      lumo_cabac_encode_decision(&c, 64, 0);
      lumo_cabac_encode_decision(&c, 60, 0);
      lumo_cabac_encode_decision(&c, dc_cbf_ctx, 0);
    };
    // No neighbours: both count as coded for an intra macroblock.
    i16_dc(3, 85 + 3);
    lumo_cabac_encode_terminal(&c, 0);
    // I_PCM: mb_type (left neighbour not I4x4), the terminating 1, flush,
    // the samples at the byte boundary, then a fresh encoder.
    lumo_cabac_encode_decision(&c, 4, 1);
    lumo_cabac_encode_terminal(&c, 1);
    lumo_cabac_encode_flush(&c);
    for (uint8_t b : out.pcm) lumo_write_bits(bs, b, 8);
    ASSERT_EQ(lumo_cabac_encode_init(&c, bs), 0);
    lumo_cabac_encode_terminal(&c, 0);
    // The left I_PCM neighbour counts as coded; the missing upper one too.
    i16_dc(4, 85 + 3);
    lumo_cabac_encode_terminal(&c, 1);
    lumo_cabac_encode_flush(&c);
  });
  return out;
}

TEST(CabacPcm, SamplesAtTheByteBoundaryAndTheDecoderRestarts) {
  const PcmPicture p = pcm_picture();
  ASSERT_EQ(lumo_decoder_global_init(), 0);
  lumo_decoder d{};
  d.width = 48;
  d.height = 16;
  ASSERT_EQ(lumo_decoder_open(&d), 0);
  lumo_picture pic{};
  lumo_picture_malloc(&pic, 48, 16, XX_CSP_I420);
  int used = 0;
  lumo_decoder_decode(&d, &pic, &used, p.stream.data(), static_cast<int>(p.stream.size()));
  EXPECT_EQ(used, static_cast<int>(p.stream.size()));
  // Luma: 128 (no neighbours), the samples, then DC from the left column.
  int left_sum = 0;
  for (int y = 0; y < 16; y++) left_sum += p.pcm[16 * y + 15];
  const int dc_left = (left_sum + 8) >> 4;
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 48; x++) {
      const int want = x < 16 ? 128 : (x < 32 ? p.pcm[16 * y + x - 16] : dc_left);
      ASSERT_EQ(pic.plane[0][y * pic.stride[0] + x], want) << x << "," << y;
    }
  }
  // Chroma: each 4x4 block of the last macroblock averages its four left samples.
  for (int pl = 0; pl < 2; pl++) {
    const uint8_t* c = p.pcm + 256 + 64 * pl;
    for (int y = 0; y < 8; y++) {
      int s4 = 0;
      for (int r = y & ~3; r < (y & ~3) + 4; r++) s4 += c[8 * r + 7];
      for (int x = 0; x < 24; x++) {
        const int want = x < 8 ? 128 : (x < 16 ? c[8 * y + x - 8] : (s4 + 2) >> 2);
        ASSERT_EQ(pic.plane[1 + pl][y * pic.stride[1 + pl] + x], want) << pl << " " << x << "," << y;
      }
    }
  }
  lumo_picture_free(&pic);
  lumo_decoder_close(&d);
  lumo_decoder_global_delete();
}

}  // namespace
