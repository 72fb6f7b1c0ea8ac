/*
 * Pins down the scrambler's format. Each byte is substituted through a table and XORed with a
 * 32-byte key, and a full block's output, reversed, is the key for the next block. The tests check
 * the tables first, then the round trip, the chaining and the edge cases. Most go through
 * Scrambled, which returns a scrambled copy so the plain bytes stay at hand for comparison.
 */
#include "locengines/common/scrambler.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The fixed seed makes a failing run repeatable.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

Bytes Scrambled(Bytes b) {
  AS_Encrypt_EncryptCode(b.data(), static_cast<int32_t>(b.size()));
  return b;
}

TEST(ScramblerTables, InverseIsDerivedFromTheTable) {
  const auto& table = locengines::ScrambleTable();
  std::array<int, 256> inverse;
  // -1 marks a value not seen yet. 256 inputs without a repeat must fill all 256 slots, so the
  // second loop never compares against -1.
  inverse.fill(-1);
  for (int b = 0; b < 256; ++b) {
    ASSERT_EQ(inverse[table[static_cast<size_t>(b)]], -1) << "value " << int(table[static_cast<size_t>(b)]) << " appears twice";
    inverse[table[static_cast<size_t>(b)]] = b;
  }
  const auto& given = locengines::UnscrambleTable();
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(given[static_cast<size_t>(c)], inverse[static_cast<size_t>(c)]) << "byte " << c;
  }
}

class ScramblerRoundTrip : public ::testing::TestWithParam<size_t> {};

TEST_P(ScramblerRoundTrip, UnscrambleGivesTheBufferBack) {
  const Bytes plain = RandomBytes(GetParam(), static_cast<uint32_t>(GetParam()) + 7);
  Bytes b = Scrambled(plain);
  if (!plain.empty()) {
    EXPECT_NE(b, plain);
  }
  EXPECT_EQ(AS_Encrypt_Code(b.data(), static_cast<int32_t>(b.size()), 1), 0);
  EXPECT_EQ(b, plain);
}

// The lengths sit around the 32-byte block: 31, 32 and 33 straddle its edge, 100 is three blocks
// and 4 bytes, 140 is four blocks and 12.
INSTANTIATE_TEST_SUITE_P(Lengths, ScramblerRoundTrip, ::testing::Values(0, 1, 31, 32, 33, 64, 100, 140));

TEST(Scrambler, ShortRecordIsSubstitutionXorInitialKey) {
  const Bytes plain = RandomBytes(12, 1);
  const Bytes c = Scrambled(plain);
  const auto key = locengines::InitialScrambleKey();
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(c[i], locengines::ScrambleTable()[plain[i]] ^ key[i]) << "byte " << i;
  }
}

TEST(Scrambler, FullBlockChainsIntoTheNextWithItsBytesReversed) {
  const Bytes plain = RandomBytes(64, 2);
  const Bytes whole = Scrambled(plain);
  const Bytes first = Scrambled(Bytes(plain.begin(), plain.begin() + 32));
  const Bytes second = Scrambled(Bytes(plain.begin() + 32, plain.end()));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.begin()));
  // Scrambled alone, the second half starts from the initial key, so it must differ from the same
  // bytes in the chain.
  EXPECT_FALSE(std::equal(second.begin(), second.end(), whole.begin() + 32));
  for (size_t i = 0; i < 32; ++i) {
    // Byte 32 is keyed by output byte 31, and byte 63 by output byte 0.
    EXPECT_EQ(whole[32 + i], locengines::ScrambleTable()[plain[32 + i]] ^ whole[31 - i]) << "byte " << 32 + i;
  }
}

TEST(Scrambler, ShortLastBlockUsesTheChainedKeyAndLeavesNoTrace) {
  const Bytes plain = RandomBytes(33, 3);
  const Bytes c = Scrambled(plain);
  EXPECT_EQ(c[32], locengines::ScrambleTable()[plain[32]] ^ c[31]);
  // A short block does not move the key: scrambling it block by block with a
  // carried key ends with the key of the last full block.
  auto key = locengines::InitialScrambleKey();
  Bytes b = plain;
  AS_Encrypt_Encrypt(b.data(), 32, key);
  const auto after_full = key;
  AS_Encrypt_Encrypt(b.data() + 32, 1, key);
  EXPECT_EQ(key, after_full);
  EXPECT_EQ(b, c);
}

TEST(Scrambler, EqualRecordsScrambleEquallyAndEachCallStartsAfresh) {
  const Bytes plain = RandomBytes(140, 4);
  EXPECT_EQ(Scrambled(plain), Scrambled(plain));
}

TEST(Scrambler, ZeroLengthAndNullChangeNothing) {
  Bytes b = RandomBytes(8, 5);
  const Bytes before = b;
  AS_Encrypt_EncryptCode(b.data(), 0);
  AS_Encrypt_UnEncryptCode(b.data(), -3);
  AS_Encrypt_Code(nullptr, 8, 0);
  EXPECT_EQ(b, before);
}

// 70 bytes make two full blocks and a short one of 6. Flag 0 scrambles, while 2 and 0xFFFF undo it
// just as 1 does in the round trip.
TEST(Scrambler, AllThreePrefixesAndFlagsAgree) {
  const Bytes plain = RandomBytes(70, 6);
  const Bytes ref = Scrambled(plain);
  Bytes a = plain, d = plain, e = plain;
  AS_Encrypt_Code(a.data(), 70, 0);
  DSP_Encrypt_Code(d.data(), 70, 0);
  Expo_Encrypt_EncryptCode(e.data(), 70);
  EXPECT_EQ(a, ref);
  EXPECT_EQ(d, ref);
  EXPECT_EQ(e, ref);
  DSP_Encrypt_Code(d.data(), 70, 0xFFFF);
  Expo_Encrypt_Code(e.data(), 70, 2);
  EXPECT_EQ(d, plain);
  EXPECT_EQ(e, plain);
}

}  // namespace
