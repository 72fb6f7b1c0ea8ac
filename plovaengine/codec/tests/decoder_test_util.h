// Stream building and decoding helpers for the decoder tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder_test_writer.h"
#include "jv10_decoder.h"

namespace jv10test {

// The run-level mapping rule, used by the writer to find the codeword of
// a (level, run) pair by search.
enum class Map { kSingle, kDouble, kChromaDc };

// Bit 0 of `i` is the sign and the bits above it choose magnitude and run, from a table while `z`
// is small and by formula beyond that. False means the table entry has magnitude 0, so that bit
// pattern stands for no pair; level and run are still written.
inline bool MapPair(Map m, int z, uint32_t i, int* level, int* run) {
  const int col = static_cast<int>(i >> 1);
  int mag = 0;
  const int limit = m == Map::kChromaDc ? 2 : 4;
  if (z <= limit) {
    if (m == Map::kSingle) { mag = jv10::NTAB1_LEVEL[z][col]; *run = jv10::NTAB1_RUN[z][col]; }
    if (m == Map::kDouble) { mag = jv10::NTAB2_LEVEL[z][col]; *run = jv10::NTAB2_RUN[z][col]; }
    if (m == Map::kChromaDc) { mag = jv10::NTAB3_LEVEL[z][col]; *run = jv10::NTAB3_RUN[z][col]; }
  } else if (m == Map::kSingle) {
    *run = static_cast<int>((i >> 1) & 15);
    // For kSingle, z=5 with i=3 gives run 1 and level -(LEVRUN1[1] + 0 + 1). z=6 then adds 2 or 3
    // and z=7 adds 4 to 7, so the magnitudes of one run continue without gap or overlap as z
    // grows.
    mag = jv10::LEVRUN1[*run] + static_cast<int>(i >> 5) + (1 << (z - 5));
  } else if (m == Map::kDouble) {
    *run = static_cast<int>((i >> 1) & 7);
    mag = jv10::LEVRUN2[*run] + static_cast<int>(i >> 4) + (1 << (z - 4)) - 1;
  } else {
    *run = static_cast<int>((i >> 1) & 3);
    mag = jv10::LEVRUN3[*run] + static_cast<int>(i >> 3) + (1 << (z - 3));
  }
  *level = (i & 1) ? -mag : mag;
  return mag != 0;
}

// Tries the codewords from the shortest up and writes the first that maps to the pair. z starts at
// 1 because the z=0 codeword, a lone 1 bit, is the end code. A pair without a codeword fails the
// test and writes nothing.
inline void WritePair(BitWriter* w, Map m, int level, int run) {
  for (int z = 1; z <= 14; ++z)
    for (uint32_t i = 0; i < (1u << z); ++i) {
      int l = 0, r = 0;
      if (MapPair(m, z, i, &l, &r) && l == level && r == run) {
        WriteCodeword(w, z, i);
        return;
      }
    }
  ADD_FAILURE() << "no codeword for level " << level << " run " << run;
}

// Writes the pairs of coefficients given in scan order from position
// `start`, then the end code.
inline void WriteRunLevelBlock(BitWriter* w, Map m, const int* coef, int start, int n) {
  // Counts the zeros since the last coefficient. {3, 0, 0, -1, 0} from position 0 gives the pairs
  // (3, 0) and (-1, 2); the zero at the end produces no pair.
  int run = 0;
  for (int i = start; i < n; ++i) {
    if (coef[i] == 0) {
      ++run;
      continue;
    }
    WritePair(w, m, coef[i], run);
    run = 0;
  }
  w->Bit(1);
}

// After a failed decode only `consumed`, `field` and `error` are filled in; the sizes stay 0 and
// the planes empty.
struct Decoded {
  int ok = 0;
  int width = 0, height = 0, consumed = 0, field = -1;
  std::string error;
  std::vector<uint8_t> y, cb, cr;  // pictures without margins
};

class Decoder {
 public:
  // `first` goes to DecInitV3 only and is not added to `fed_`, so a seed holds just the bytes
  // later passed to Decode.
  explicit Decoder(const std::vector<uint8_t>& first, int cpuType = 1, int w = 0, int h = 0) {
    param_.width = static_cast<uint16_t>(w);
    param_.height = static_cast<uint16_t>(h);
    param_.cpuType = cpuType;
    int len = static_cast<int>(first.size());
    init_ = DecInitV3(&param_, &handle_, first.data(), &len);
  }
  ~Decoder() {
    DecUnInitV3(handle_);
    SaveSeed();
  }
  // The destructor releases `handle_`, so a copy would release it a second time.
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  bool ok() const { return init_ == 1; }
  const _VDecParamV3Struct& param() const { return param_; }
  void* handle() const { return handle_; }

  Decoded Decode(const std::vector<uint8_t>& data, size_t from = 0) {
    Decoded d;
    fed_.insert(fed_.end(), data.begin() + static_cast<long>(from), data.end());
    unsigned char* pic = nullptr;
    unsigned short w = 0, h = 0;
    int len = static_cast<int>(data.size() - from);
    char err[256];
    // The non-zero fill makes a message the decoder never wrote show up as x's instead of an empty
    // string, and strnlen below stops at 256 bytes if there is no terminator.
    std::memset(err, 'x', sizeof err);
    int field = -1;
    // `len` goes in as the number of bytes offered and is read back as the number consumed.
    d.ok = DecodeV3(handle_, &pic, &w, &h, data.data() + from, &len, err, &field);
    d.consumed = len;
    d.field = field;
    if (!d.ok) {
      d.error = std::string(err, strnlen(err, sizeof err));
      EXPECT_EQ(pic, nullptr);
      return d;
    }
    d.width = w;
    d.height = h;
    // Luma has a margin of 32 on each side and chroma one of 16. For a 32x32 picture s is 96 and
    // cs is 48, so the visible luma starts at offset 3104, cb at 10000 and cr at 12304.
    const int s = w + 64, cs = s / 2;
    d.y.resize(static_cast<size_t>(w) * h);
    d.cb.resize(static_cast<size_t>(w / 2) * (h / 2));
    d.cr.resize(d.cb.size());
    const uint8_t* luma = pic + 32 * s + 32;
    const uint8_t* cb = pic + static_cast<size_t>(s) * (h + 64) + 16 * cs + 16;
    const uint8_t* cr = cb + static_cast<size_t>(cs) * (h / 2 + 32);
    for (int y = 0; y < h; ++y) std::memcpy(&d.y[static_cast<size_t>(y) * w], luma + y * s, w);
    for (int y = 0; y < h / 2; ++y) {
      std::memcpy(&d.cb[static_cast<size_t>(y) * (w / 2)], cb + y * cs, w / 2);
      std::memcpy(&d.cr[static_cast<size_t>(y) * (w / 2)], cr + y * cs, w / 2);
    }
    return d;
  }

 private:
  // With JV10_SEED_DIR set, every stream the tests feed a decoder becomes a
  // fuzzing seed (first byte: kernel set; then the units).
  void SaveSeed() const {
    const char* dir = std::getenv("JV10_SEED_DIR");
    if (!dir || fed_.empty()) return;
    // FNV-1a over the fed bytes names the file, so the same stream fed by several tests ends up as
    // one seed.
    uint32_t h = 2166136261u;
    for (uint8_t b : fed_) h = (h ^ b) * 16777619u;
    const std::string path = std::string(dir) + "/seed_" + std::to_string(h);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      const uint8_t first = static_cast<uint8_t>(param_.cpuType & 1);
      std::fwrite(&first, 1, 1, f);
      std::fwrite(fed_.data(), 1, fed_.size(), f);
      std::fclose(f);
    }
  }

  std::vector<uint8_t> fed_;
  _VDecParamV3Struct param_{};
  void* handle_ = nullptr;
  int init_ = 0;
};

}  // namespace jv10test
