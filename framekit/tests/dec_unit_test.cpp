// Bit reading, size probing, the call contract of lumo_decoder_decode and
// the full-range converter.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/lumo_decoder.h"
#include "dec_test_util.h"
#include "decoder/bitreader.h"
#include "decoder/decoder.h"
#include "deblock/deblock.h"
#include "decoder/tables.h"

namespace {

std::string fixture(const char* name) { return std::string(FK_DEC_FIXTURES) + "/" + name; }

// Bits "b..." packed MSB first into bytes.
std::vector<uint8_t> bits(const std::string& s) {
  std::vector<uint8_t> out((s.size() + 7) / 8, 0);
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return out;
}

TEST(BitReader, ExpGolombCodes) {
  struct Case {
    const char* code;
    uint32_t ue;
    int32_t se;
  } cases[] = {
      {"1", 0, 0},
      {"010", 1, 1},
      {"011", 2, -1},
      {"00111", 6, -3},
      {"000000001" "00000101", 255 + 5, -130},
      {"0000000000000000" "1" "0000000000000011", 65535 + 3, -32769},
  };
  for (const Case& c : cases) {
    const auto b = bits(c.code);
    lumo_bitstream bs;
    lumo_bs_init_read(&bs, b.data(), static_cast<int>(b.size()));
    EXPECT_EQ(lumo_read_ue(&bs), c.ue) << c.code;
    EXPECT_EQ(lumo_bs_bits_read(&bs), static_cast<int>(std::strlen(c.code))) << c.code;
    lumo_bs_init_read(&bs, b.data(), static_cast<int>(b.size()));
    EXPECT_EQ(lumo_read_se(&bs), c.se) << c.code;
  }
}

TEST(BitReader, StartsAtAnyAddressAndReadsZerosPastTheEnd) {
  uint8_t buf[16] = {0xff, 0xff, 0xff, 0xa5, 0x3c, 0xff, 0xff, 0xff};
  for (int off = 0; off < 4; off++) {
    std::vector<uint8_t> b(16, 0xff);
    b[off] = 0xa5;
    b[off + 1] = 0x3c;
    lumo_bitstream bs;
    lumo_bs_init_read(&bs, b.data() + off, 2);
    EXPECT_EQ(lumo_read_bits(&bs, 4), 0xau) << off;
    EXPECT_EQ(lumo_read_bits(&bs, 12), 0x53cu) << off;
    // The 0xff bytes after the two-byte payload are never seen.
    EXPECT_EQ(lumo_read_bits(&bs, 32), 0u) << off;
    EXPECT_EQ(lumo_read_ue(&bs), 0u) << off;  // 32 zero bits: no code
    EXPECT_EQ(lumo_bs_bits_read(&bs), 16 + 32 + 32) << off;
  }
  lumo_bitstream bs;
  lumo_bs_init_read(&bs, buf + 3, 2);
  lumo_bs_rbsp_trailing(&bs);
  EXPECT_EQ(lumo_bs_bits_read(&bs), 8);
  EXPECT_EQ(lumo_read_bits(&bs, 8), 0x3cu);
  EXPECT_EQ(lumo_bs_stop_bit(buf + 3, 2), 13);
}

TEST(GetSize, NeedsAFourByteStartCodeBeforeTheSps) {
  auto s = framekit::test::read_file(fixture("cif_idr4_rc.264"));
  ASSERT_GT(s.size(), 16u);
  int w = -7, h = -7;
  EXPECT_EQ(lumo_get_size(s.data(), static_cast<int>(s.size()), &w, &h), 0);
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 288);
  // Cropped streams report the coded size.
  auto c = framekit::test::read_file(fixture("crop_200x120.264"));
  EXPECT_EQ(decoder_get_size(c.data(), static_cast<int>(c.size()), &w, &h), 1);
  EXPECT_EQ(w, 208);
  EXPECT_EQ(h, 128);
  // 00 00 01 67 is not taken.
  std::vector<uint8_t> three(s.begin() + 1, s.end());
  ASSERT_EQ(three[2], 1);
  w = h = -7;
  EXPECT_EQ(lumo_get_size(three.data(), 40, &w, &h), 0);
  EXPECT_EQ(w, -7);
  EXPECT_EQ(h, -7);
  EXPECT_EQ(decoder_get_size(s.data(), 5, &w, &h), -1);
  EXPECT_EQ(decoder_get_size(s.data(), 3, &w, &h), -1);
}

class Api : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lumo_decoder_global_init(), 0);
    dec_.width = 176;
    dec_.height = 144;
    ASSERT_EQ(lumo_decoder_open(&dec_), 0);
    lumo_picture_malloc(&pic_, 176, 144, XX_CSP_I420);
  }
  void TearDown() override {
    lumo_picture_free(&pic_);
    EXPECT_EQ(lumo_decoder_close(&dec_), 0);
    EXPECT_EQ(dec_.context, nullptr);
    lumo_decoder_global_delete();
  }
  lumo_decoder dec_{};
  lumo_picture pic_{};
};

TEST_F(Api, ShortBufferDecodesNothingAndTouchesNothing) {
  const auto s = framekit::test::read_file(fixture("qcif_qp26.264"));
  std::memset(pic_.plane[0], 0x5a, 176 * 144);
  int used = -1;
  EXPECT_EQ(lumo_decoder_decode(&dec_, &pic_, &used, s.data(), 5), 0);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(dec_.qp, 0);
  EXPECT_EQ(dec_.frames, 1);
  EXPECT_FALSE(framekit::decoder_delivered(dec_));
  EXPECT_EQ(pic_.plane[0][0], 0x5a);
  EXPECT_EQ(pic_.plane[0][176 * 144 - 1], 0x5a);
  // Null input and null output are survivable too.
  EXPECT_EQ(lumo_decoder_decode(&dec_, nullptr, &used, nullptr, 100), 0);
  EXPECT_EQ(used, 0);
}

TEST_F(Api, BackToBackPicturesDecodeOnlyTheFirst) {
  const auto s = framekit::test::read_file(fixture("qcif_qp26.264"));
  const auto starts = framekit::test::nal_starts(s);
  // SPS, PPS, IDR slice, then the first P picture's slice.
  ASSERT_GE(starts.size(), 4u);
  ASSERT_EQ(framekit::test::nal_type_at(s, starts[2]), 5);
  ASSERT_EQ(framekit::test::nal_type_at(s, starts[3]), 1);
  int used = 0;
  lumo_decoder_decode(&dec_, &pic_, &used, s.data(), static_cast<int>(s.size()));
  EXPECT_TRUE(framekit::decoder_delivered(dec_));
  EXPECT_EQ(used, static_cast<int>(starts[3]));
  EXPECT_EQ(dec_.frame_type, 2);
  EXPECT_GT(dec_.qp, 0);
  lumo_decoder_decode(&dec_, &pic_, &used, s.data() + starts[3],
                      static_cast<int>(s.size() - starts[3]));
  EXPECT_EQ(dec_.frame_type, 0);
  EXPECT_EQ(used, static_cast<int>(starts[4] - starts[3]));
}

TEST_F(Api, ParameterSetAfterASliceEndsThePicture) {
  const auto s = framekit::test::read_file(fixture("qcif_qp26.264"));
  const auto starts = framekit::test::nal_starts(s);
  // IDR slice followed by a copy of the SPS.
  std::vector<uint8_t> buf(s.begin(), s.begin() + static_cast<long>(starts[3]));
  buf.insert(buf.end(), s.begin(), s.begin() + static_cast<long>(starts[1]));
  int used = 0;
  lumo_decoder_decode(&dec_, &pic_, &used, buf.data(), static_cast<int>(buf.size()));
  EXPECT_TRUE(framekit::decoder_delivered(dec_));
  EXPECT_EQ(used, static_cast<int>(starts[3]));
}

TEST(ApiOpen, RefusesSizesOutOfRange) {
  ASSERT_EQ(lumo_decoder_global_init(), 0);
  const int sizes[][2] = {{0, 144}, {176, 0}, {-16, 16}, {16, -16}, {8192, 16}, {16, 1 << 30}};
  for (const auto& s : sizes) {
    lumo_decoder d{};
    d.width = s[0];
    d.height = s[1];
    EXPECT_LT(lumo_decoder_open(&d), 0) << s[0] << "x" << s[1];
    EXPECT_EQ(d.context, nullptr);
    EXPECT_EQ(lumo_decoder_close(&d), 0);
  }
  lumo_decoder_global_delete();
  // A delete without an outstanding init is harmless.
  EXPECT_EQ(lumo_decoder_global_delete(), 0);
}

// Decoding into a caller's picture of any size, colour space and flip stays
// inside what lumo_picture_malloc gave it (ASan watches the blocks); the
// odd sizes are one short of the stream's in each direction.
TEST(ApiDecode, IntoPicturesOfEveryColourSpaceAndOddSize) {
  ASSERT_EQ(lumo_decoder_global_init(), 0);
  const auto s = framekit::test::read_file(fixture("qcif_qp26.264"));
  ASSERT_FALSE(s.empty());
  const int sizes[][2] = {{175, 143}, {176, 144}, {175, 144}, {33, 17}};
  for (const auto& sz : sizes)
    for (int code = 0; code < 16; code++)
      for (int flip : {0, int{XX_CSP_VFLIP}}) {
        SCOPED_TRACE(::testing::Message() << sz[0] << "x" << sz[1] << " csp " << code << " " << flip);
        lumo_decoder d{};
        d.width = sz[0];
        d.height = sz[1];
        ASSERT_EQ(lumo_decoder_open(&d), 0);
        lumo_picture pic;
        lumo_picture_malloc(&pic, sz[0], sz[1], code | flip);
        size_t pos = 0;
        int pictures = 0;
        for (int calls = 0; pos < s.size() && calls < 3; calls++) {
          int used = 0;
          EXPECT_EQ(lumo_decoder_decode(&d, &pic, &used, s.data() + pos, static_cast<int>(s.size() - pos)), 0);
          ASSERT_GT(used, 0);
          pos += static_cast<size_t>(used);
          pictures += framekit::decoder_delivered(d);
        }
        EXPECT_EQ(pictures, 3);
        lumo_picture_free(&pic);
        lumo_decoder_close(&d);
      }
  lumo_decoder_global_delete();
}

TEST(Convert, FullRangeFormula) {
  struct Case {
    uint8_t y, u, v;
    uint32_t pixel;
  } cases[] = {
      {128, 128, 128, 0x808080},
      {0, 128, 128, 0x000000},
      {255, 128, 128, 0xffffff},
      // v = 127: R = 100 + 178, G = 100 - 90, B = 100 - 0.
      {100, 128, 255, (255u << 16) | (10u << 8) | 100u},
      // u = -128: B = 50 - 227 clamps, G = 50 + 44.
      {50, 0, 128, (50u << 16) | (94u << 8) | 0u},
  };
  for (const Case& c : cases) {
    uint8_t y[4] = {c.y, c.y, c.y, c.y};
    uint8_t u[1] = {c.u}, v[1] = {c.v};
    uint32_t out[4] = {1, 1, 1, 1};
    convert(2, 2, y, u, v, out);
    for (uint32_t px : out) EXPECT_EQ(px, c.pixel) << int(c.y) << " " << int(c.u) << " " << int(c.v);
  }
}

// ---- picture deblocking by disable_deblocking_filter_idc ---------------------

// Two slices of intra macroblocks, one above the other, on a picture whose
// macroblocks are flat at different levels: every macroblock edge is one
// the filter moves.
struct DeblockPicture {
  lumo_dec_context* ctx = nullptr;
  lumo_pps pps{};
  explicit DeblockPicture(int idc_upper, int idc_lower) {
    EXPECT_EQ(lumo_dec_open(&ctx, 32, 48), 0);
    if (!ctx) return;
    const int8_t tag[6] = {0, 0, 1, 1, 1, 1};
    for (int m = 0; m < 6; m++) {
      ctx->mb_type[m] = LUMO_MB_I16x16;
      ctx->mb_slice[m] = tag[m];
      ctx->mb_qp[m] = 32;
    }
    ctx->slice_count = 2;
    const int idc[2] = {idc_upper, idc_lower};
    for (int i = 0; i < 2; i++) {
      ctx->slices[i].pps = &pps;
      ctx->slices[i].deblock_mode = idc[i];
      ctx->slices[i].first_mb = i == 0 ? 0 : 2;
    }
    for (int p = 0; p < 3; p++) {
      const int w = p ? 16 : 32, h = p ? 24 : 48, sub = p ? 8 : 16;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
          ctx->rec.plane[p][y * ctx->rec.stride[p] + x] =
              static_cast<uint8_t>(80 + 9 * ((x / sub + 2 * (y / sub)) % 5) + (x * y) % 3);
    }
  }
  ~DeblockPicture() { lumo_dec_close(ctx); }
  std::vector<uint8_t> planes() const {
    std::vector<uint8_t> v;
    for (int p = 0; p < 3; p++) {
      const int w = p ? 16 : 32, h = p ? 24 : 48;
      for (int y = 0; y < h; y++)
        v.insert(v.end(), ctx->rec.plane[p] + y * ctx->rec.stride[p],
                 ctx->rec.plane[p] + y * ctx->rec.stride[p] + w);
    }
    return v;
  }
  lumo_deblock_maps maps() const {
    lumo_deblock_maps m{};
    m.mb_width = 2;
    m.mb_height = 3;
    m.mb_type = ctx->mb_type;
    m.mb_slice = ctx->mb_slice;
    m.mb_qp = ctx->mb_qp;
    m.nz = ctx->nz;
    m.mv = ctx->mv;
    return m;
  }
};

lumo_deblock_slice record(int tag, int first, int end, int idc) {
  lumo_deblock_slice d{};
  d.tag = tag;
  d.first_mb = first;
  d.end_mb = end;
  d.idc = idc;
  return d;
}

// idc 3 filters each slice inside, then the boundary with the slice above
// once both are filtered; larger values keep to the slice like 2.
TEST(DecoderDeblocking, IdcThreeFiltersTheSliceBoundaryAfterwards) {
  ASSERT_EQ(lumo_decoder_global_init(), 0);  // the edge kernels
  auto run = [](int up, int low) {
    DeblockPicture d(up, low);
    lumo_deblock_picture(d.ctx);
    return d.planes();
  };
  const std::vector<uint8_t> all = run(0, 0), inside = run(2, 2), three = run(2, 3), four = run(4, 4);
  DeblockPicture want(2, 3);
  const lumo_deblock_maps maps = want.maps();
  const lumo_deblock_slice up = record(0, 0, 2, LUMO_DEBLOCK_INSIDE_SLICE);
  const lumo_deblock_slice low = record(1, 2, 6, LUMO_DEBLOCK_INSIDE_SLICE);
  ASSERT_EQ(lumo_deblocking_filter_slice(&up, &maps, &want.ctx->rec), 0);
  ASSERT_EQ(lumo_deblocking_filter_slice(&low, &maps, &want.ctx->rec), 0);
  ASSERT_EQ(lumo_deblocking_filter_slice_edge(&up, &low, &maps, &want.ctx->rec), 0);
  EXPECT_EQ(three, want.planes());
  EXPECT_NE(three, inside);  // the boundary was filtered
  EXPECT_NE(three, all);     // but after the slices, not in macroblock order
  EXPECT_EQ(four, inside);
  // Only the lower slice's own idc asks for its top edge.
  EXPECT_EQ(run(3, 2), inside);
  lumo_decoder_global_delete();
}

// ---- the CAVLC reader table ----------------------------------------------------

// Every code of a (code, length) source table, followed by filler bits,
// read through one slot: the value comes back and exactly its bits are
// taken.
void expect_slot_reads(int slot, const uint8_t (*src)[2], int count, const char* what) {
  SCOPED_TRACE(std::string(what) + " slot " + std::to_string(slot));
  int codes = 0;
  for (int v = 0; v < count; v++) {
    const int code = src[v][0], len = src[v][1];
    if (len == 0) continue;
    for (const uint32_t filler : {0u, 0xffffffffu, 0x5a5a5a5au}) {
      // code in the top len bits of a 64-bit window, the filler after it.
      const uint64_t w = (static_cast<uint64_t>(code) << (64 - len)) | (static_cast<uint64_t>(filler) << (32 - len));
      uint8_t buf[8];
      for (int i = 0; i < 8; i++) buf[i] = static_cast<uint8_t>(w >> (56 - 8 * i));
      lumo_bitstream bs;
      lumo_bs_init_read(&bs, buf, 8);
      ASSERT_EQ(lumo_cavlc_readers[slot](&bs), v) << "code of length " << len;
      ASSERT_EQ(lumo_bs_bits_read(&bs), len) << "value " << v;
    }
    codes++;
  }
  EXPECT_GT(codes, 0);
}

TEST(CavlcReaders, EverySlotReadsItsTable) {
  ASSERT_EQ(lumo_decoder_global_init(), 0);  // the direct lookup tables
  const int ct_table[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  for (int nc = 0; nc <= 16; nc++) expect_slot_reads(nc, lumo_coeff_token_tab[ct_table[nc]], 68, "coeff_token");
  for (int tc = 1; tc <= 3; tc++) expect_slot_reads(16 + tc, lumo_total_zeros_dc_tab[tc - 1], 4, "chroma DC total_zeros");
  for (int zl = 1; zl <= 16; zl++)
    expect_slot_reads(20 + zl, lumo_run_before_tab[std::min(zl, 7) - 1], std::min(zl, 14) + 1, "run_before");
  for (int tc = 1; tc <= 15; tc++) expect_slot_reads(36 + tc, lumo_total_zeros_tab[tc - 1], 17 - tc, "total_zeros");
  // No zeros left: nothing is read.
  uint8_t ones[4] = {0xff, 0xff, 0xff, 0xff};
  lumo_bitstream bs;
  lumo_bs_init_read(&bs, ones, 4);
  EXPECT_EQ(lumo_cavlc_readers[20](&bs), 0);
  EXPECT_EQ(lumo_bs_bits_read(&bs), 0);
  // The named total_zeros readers are the slots.
  EXPECT_EQ(lumo_cavlc_readers[37], &read_total_zero1);
  EXPECT_EQ(lumo_cavlc_readers[50], &read_total_zero14);
  EXPECT_EQ(lumo_cavlc_readers[51], &read_total_zero15);
  lumo_decoder_global_delete();
}

}  // namespace
