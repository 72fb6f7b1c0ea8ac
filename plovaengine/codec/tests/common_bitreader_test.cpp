/*
 * Checks the bit reader on literal byte arrays: plain reads, the two Exp-Golomb forms, the zero
 * limit of a codeword and the start code scan. The table-driven tests build a fresh reader per
 * decode, so no bit position carries over between cases.
 */
#include <gtest/gtest.h>

#include <vector>

#include "jv10_bitreader.h"

namespace jv10 {
namespace {

TEST(Jv10BitReader, ReadsMsbFirstAndRefusesOddWidths) {
  const uint8_t d[] = {0xA5, 0x0F, 0xFF, 0x00, 0x12};
  BitReader r(d, sizeof d);
  EXPECT_EQ(r.ReadBits(0), 0u);
  EXPECT_EQ(r.ReadBits(33), 0u);
  EXPECT_EQ(r.bit_pos(), 0u);
  EXPECT_EQ(r.ReadBits(1), 1u);
  EXPECT_EQ(r.ReadBits(3), 2u);
  EXPECT_EQ(r.ReadBits(8), 0x50u);
  // Twelve bits are read so far; the half-read second byte already counts as used.
  EXPECT_EQ(r.bytes_used(), 2u);
  EXPECT_EQ(r.ReadBits(28), 0xFFF0012u);
  EXPECT_FALSE(r.overrun());
  // The 28-bit read ended exactly at bit 40 without an overrun; one bit more gives 0 and sets the
  // flag.
  EXPECT_EQ(r.ReadBits(1), 0u);
  EXPECT_TRUE(r.overrun());
}

struct GolombCase {
  std::vector<uint8_t> bytes;
  bool ok;
  uint32_t ue;
  int32_t se;
};

TEST(Jv10BitReader, ExpGolombCodes) {
  // With z zeros and info bits n, ue is 2^z - 1 + n; odd values map to positive se, even ones to
  // negative. For 00111, z = 2 and n = 3 give ue 6 and se -3.
  const GolombCase cases[] = {
      {{0x80}, true, 0, 0},                    // 1
      {{0x40}, true, 1, 1},                    // 010
      {{0x60}, true, 2, -1},                   // 011
      {{0x20}, true, 3, 2},                    // 00100
      {{0x38}, true, 6, -3},                   // 00111
      {{0x00, 0x01, 0x00, 0x00}, true, 32767, 16384},  // 15 zeros, 15 info bits
      {{0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, true, 0xFFFFFFFEu, -2147483647},
      {{0x00, 0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0}, false, 0, 0},  // 32 zeros
      {{0x00, 0x00}, false, 0, 0},             // runs off the end
  };
  for (const GolombCase& c : cases) {
    BitReader r(c.bytes.data(), c.bytes.size());
    uint32_t v = 99;
    const bool ok = r.ReadUe(&v);
    EXPECT_EQ(ok, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(v, c.ue);
    BitReader r2(c.bytes.data(), c.bytes.size());
    int32_t s = 0;
    EXPECT_TRUE(r2.ReadSe(&s));
    EXPECT_EQ(s, c.se);
  }
}

// The limit is inclusive: 15 zeros fail under 14 and pass under 15.
TEST(Jv10BitReader, CodewordZeroLimit) {
  const uint8_t d[] = {0x00, 0x01, 0xFF, 0xFF};  // 15 zeros
  BitReader r(d, sizeof d);
  int z = 0;
  uint32_t info = 0;
  EXPECT_FALSE(r.ReadCodeword(14, &z, &info));
  BitReader r2(d, sizeof d);
  EXPECT_TRUE(r2.ReadCodeword(15, &z, &info));
  EXPECT_EQ(z, 15);
  EXPECT_EQ(info, 0x7FFFu);
}

struct StartCase {
  std::vector<uint8_t> bytes;
  long header;
};

TEST(Jv10BitReader, StartCodeScan) {
  const StartCase cases[] = {
      {{0x00, 0x01, 0x00, 0x01, 0xC2}, 4},
      {{0x00, 0x00, 0x01, 0x00, 0x01, 0xC4}, 5},
      {{0x00, 0x01, 0x01, 0x00, 0x01, 0xC4}, -1},
      {{0x7F, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x86}, 7},
      {{0x00, 0x01, 0x00, 0x01}, -1},  // no header byte
      {{0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x86}, 7},
      {{}, -1},
  };
  for (const StartCase& c : cases) EXPECT_EQ(FindStartCode(c.bytes.data(), c.bytes.size(), 0), c.header);
  // Starting at 5 skips the first code, so the result is the second header's index.
  const uint8_t two[] = {0, 1, 0, 1, 0xC2, 0x55, 0, 1, 0, 1, 0xC4};
  EXPECT_EQ(FindStartCode(two, sizeof two, 5), 10);
}

}  // namespace
}  // namespace jv10
