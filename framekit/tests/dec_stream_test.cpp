// Every stream of the fixture table decodes to ffmpeg's pictures, frame by
// frame (committed MD5s of its I420 output), fed in two ways: the whole rest
// of the stream per call, advancing by the bytes consumed; and one buffer
// per parameter set, SEI or picture, with extra SEI buffers between pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/lumo_decoder.h"
#include "dec_test_util.h"

namespace {

using framekit::test::Md5;

struct Stream {
  const char* name;
  int width, height;
};

constexpr Stream kStreams[] = {
    {"qcif_qp26", 176, 144},        {"qcif_qp14", 176, 144},     {"qcif_qp44", 176, 144},
    {"qcif_slices4_lf2", 176, 144}, {"qcif_nofilter", 176, 144}, {"qcif_rc60k", 176, 144},
    {"cif_idr4_rc", 352, 288},      {"cif_slices3_rc", 352, 288}, {"crop_200x120", 200, 120},
    // Main profile, CABAC.
    {"cabac_qcif_qp26", 176, 144},  {"cabac_qcif_qp14", 176, 144},
    {"cabac_qcif_qp40", 176, 144},  {"cabac_qcif_slices4_lf2", 176, 144},
    {"cabac_qcif_rc60k", 176, 144}, {"cabac_cif_idr4_rc", 352, 288},
    {"cabac_cif_slices3_rc", 352, 288}, {"cabac_crop_200x120", 200, 120},
    {"cabac_vga_slices2_qp34", 640, 480},
};

// A user-data-unregistered SEI message.
const std::vector<uint8_t> kSei = {0, 0, 0, 1, 6, 5, 18, 0xdc, 0x45, 0xe9, 0xbd, 0xe6, 0xd9,
                                   0x48, 0xb7, 0x96, 0x2c, 0xd8, 0x20, 0xd9, 0x23, 0xee, 0xef,
                                   'f', 'k', 0x80};

std::string fixture(const std::string& name, const char* ext) {
  return std::string(FK_DEC_FIXTURES) + "/" + name + ext;
}

class Decoder {
 public:
  Decoder(int w, int h) {
    EXPECT_EQ(lumo_decoder_global_init(), 0);
    dec_.width = w;
    dec_.height = h;
    EXPECT_EQ(lumo_decoder_open(&dec_), 0);
    lumo_picture_malloc(&pic_, w, h, XX_CSP_I420);
  }
  ~Decoder() {
    lumo_picture_free(&pic_);
    lumo_decoder_close(&dec_);
    lumo_decoder_global_delete();
  }
  // Returns whether a picture came out; its MD5 is appended to md5s.
  bool decode(const uint8_t* p, size_t n, int* consumed) {
    EXPECT_EQ(lumo_decoder_decode(&dec_, &pic_, consumed, p, static_cast<int>(n)), 0);
    if (!framekit::decoder_delivered(dec_)) return false;
    Md5 m;
    for (int y = 0; y < dec_.height; y++)
      m.update(pic_.plane[0] + y * pic_.stride[0], static_cast<size_t>(dec_.width));
    for (int c = 1; c < 3; c++)
      for (int y = 0; y < dec_.height / 2; y++)
        m.update(pic_.plane[c] + y * pic_.stride[c], static_cast<size_t>(dec_.width / 2));
    md5s.push_back(m.hex());
    qps.push_back(dec_.qp);
    return true;
  }
  lumo_decoder dec_{};
  lumo_picture pic_{};
  std::vector<std::string> md5s;
  std::vector<int> qps;
};

class StreamTest : public ::testing::TestWithParam<Stream> {};

TEST_P(StreamTest, WholeStreamAdvancingByConsumed) {
  const Stream& s = GetParam();
  const auto bytes = framekit::test::read_file(fixture(s.name, ".264"));
  const auto expect = framekit::test::read_lines(fixture(s.name, ".md5"));
  ASSERT_FALSE(bytes.empty());
  ASSERT_FALSE(expect.empty());
  Decoder d(s.width, s.height);
  size_t pos = 0;
  int calls = 0;
  while (pos < bytes.size() && calls++ < 1000) {
    int used = -1;
    d.decode(bytes.data() + pos, bytes.size() - pos, &used);
    ASSERT_GT(used, 0) << "at byte " << pos;
    ASSERT_LE(static_cast<size_t>(used), bytes.size() - pos);
    // Every call but the last stops at the start of the next picture's slice.
    if (pos + static_cast<size_t>(used) < bytes.size()) {
      const int t = framekit::test::nal_type_at(bytes, pos + static_cast<size_t>(used));
      EXPECT_TRUE(t == 1 || t == 5 || t == 7 || t == 8) << "next unit type " << t;
    }
    pos += static_cast<size_t>(used);
  }
  EXPECT_EQ(d.md5s, expect);
  EXPECT_EQ(d.dec_.frames, calls);
}

TEST_P(StreamTest, OneBufferPerUnitGroupWithSeiBetweenPictures) {
  const Stream& s = GetParam();
  const auto bytes = framekit::test::read_file(fixture(s.name, ".264"));
  const auto expect = framekit::test::read_lines(fixture(s.name, ".md5"));
  ASSERT_FALSE(bytes.empty());
  auto starts = framekit::test::nal_starts(bytes);
  starts.push_back(bytes.size());
  Decoder d(s.width, s.height);
  // Parameter sets one per call; the slices of a picture (consecutive slice
  // units until the next non-slice unit or first_mb_in_slice 0) together.
  size_t i = 0;
  while (i + 1 < starts.size()) {
    const int t = framekit::test::nal_type_at(bytes, starts[i]);
    size_t j = i + 1;
    if (t == 1 || t == 5) {
      while (j + 1 < starts.size()) {
        const int tj = framekit::test::nal_type_at(bytes, starts[j]);
        size_t h = starts[j];
        while (bytes[h] == 0) h++;
        // first_mb_in_slice == 0 is the ue(v) "1": the byte after the header
        // starts with a 1 bit.
        if ((tj != 1 && tj != 5) || (bytes[h + 2] & 0x80)) break;
        j++;
      }
    }
    const size_t before = d.md5s.size();
    int used = 0;
    d.decode(bytes.data() + starts[i], starts[j] - starts[i], &used);
    EXPECT_EQ(static_cast<size_t>(used), starts[j] - starts[i]);
    EXPECT_EQ(d.md5s.size() - before, (t == 1 || t == 5) ? 1u : 0u) << "unit type " << t;
    if (t == 1 || t == 5) {
      const int frame_type = d.dec_.frame_type, qp = d.dec_.qp;
      EXPECT_FALSE(d.decode(kSei.data(), kSei.size(), &used));
      EXPECT_EQ(used, static_cast<int>(kSei.size()));
      EXPECT_EQ(d.dec_.frame_type, frame_type);
      EXPECT_EQ(d.dec_.qp, 0);
      (void)qp;
    }
    i = j;
  }
  EXPECT_EQ(d.md5s, expect);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StreamTest, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<Stream>& p) {
                           return std::string(p.param.name);
                         });

// The table spans the QP range: the mean QPs reported reach below 20 and above 40.
TEST(StreamTable, QpsSpanTheRange) {
  int lo = 99, hi = -1;
  for (const Stream& s : kStreams) {
    const auto bytes = framekit::test::read_file(fixture(s.name, ".264"));
    Decoder d(s.width, s.height);
    size_t pos = 0;
    while (pos < bytes.size()) {
      int used = 0;
      d.decode(bytes.data() + pos, bytes.size() - pos, &used);
      if (used <= 0) break;
      pos += static_cast<size_t>(used);
    }
    for (int q : d.qps) {
      lo = std::min(lo, q);
      hi = std::max(hi, q);
    }
  }
  EXPECT_LT(lo, 20);
  EXPECT_GT(hi, 40);
}

}  // namespace
