/*
 * Scrambles and unscrambles byte buffers in place, in blocks of 32. Each byte is replaced through
 * kTable and XORed with the key byte at its position; unscrambling XORs first and then looks up
 * kInverse. After a full block the key becomes that block's scrambled bytes in reverse, so blocks
 * must be handled in order from the start. The whole-buffer functions begin with a fresh copy of
 * kInitialKey, so no state passes from one call to the next.
 */
#include "locengines/common/scrambler.h"

#include <algorithm>

#include "scrambler_constants.inc"

namespace locengines {
namespace {

constexpr std::array<uint8_t, 256> kTable = LOCENGINES_SCRAMBLER_TABLE;
constexpr ScrambleKey kInitialKey = LOCENGINES_SCRAMBLER_KEY;

// A value seen twice among 256 entries means another is missing; two bytes would then scramble
// alike and kInverse could not tell them apart.
constexpr bool IsPermutation(const std::array<uint8_t, 256>& t) {
  std::array<bool, 256> seen{};
  for (uint8_t v : t) {
    if (seen[v]) return false;
    seen[v] = true;
  }
  return true;
}
static_assert(IsPermutation(kTable), "the scrambler table must be a permutation of 0..255");

constexpr std::array<uint8_t, 256> Invert(const std::array<uint8_t, 256>& t) {
  std::array<uint8_t, 256> inv{};
  for (int b = 0; b < 256; ++b) inv[t[static_cast<size_t>(b)]] = static_cast<uint8_t>(b);
  return inv;
}
constexpr std::array<uint8_t, 256> kInverse = Invert(kTable);

}  // namespace

const std::array<uint8_t, 256>& ScrambleTable() { return kTable; }
const std::array<uint8_t, 256>& UnscrambleTable() { return kInverse; }
ScrambleKey InitialScrambleKey() { return kInitialKey; }

}  // namespace locengines

using locengines::kScrambleBlock;
using locengines::ScrambleKey;

void AS_Encrypt_Encrypt(uint8_t* block, int32_t n, ScrambleKey& key) {
  if (block == nullptr || n <= 0) return;
  n = std::min(n, kScrambleBlock);
  for (int32_t i = 0; i < n; ++i) {
    block[i] = static_cast<uint8_t>(locengines::kTable[block[i]] ^ key[static_cast<size_t>(i)]);
  }
  if (n == kScrambleBlock) {
    for (int32_t i = 0; i < kScrambleBlock; ++i) key[static_cast<size_t>(i)] = block[kScrambleBlock - 1 - i];
  }
}

void AS_Encrypt_UnEncrypt(uint8_t* block, int32_t n, ScrambleKey& key) {
  if (block == nullptr || n <= 0) return;
  n = std::min(n, kScrambleBlock);
  // Keeps the scrambled bytes, which the loop overwrites, because the next key is built from them,
  // just as when scrambling.
  ScrambleKey scrambled{};
  for (int32_t i = 0; i < n; ++i) {
    scrambled[static_cast<size_t>(i)] = block[i];
    block[i] = locengines::kInverse[static_cast<uint8_t>(block[i] ^ key[static_cast<size_t>(i)])];
  }
  if (n == kScrambleBlock) {
    for (int32_t i = 0; i < kScrambleBlock; ++i) key[static_cast<size_t>(i)] = scrambled[static_cast<size_t>(kScrambleBlock - 1 - i)];
  }
}

void AS_Encrypt_EncryptCode(uint8_t* buffer, int32_t length) {
  if (buffer == nullptr || length <= 0) return;
  ScrambleKey key = locengines::kInitialKey;
  // The 64-bit index can step past INT32_MAX on a very long buffer without overflow. A length of
  // 70 gives blocks of 32, 32 and 6.
  for (int64_t at = 0; at < length; at += kScrambleBlock) {
    AS_Encrypt_Encrypt(buffer + at, static_cast<int32_t>(std::min<int64_t>(kScrambleBlock, length - at)), key);
  }
}

void AS_Encrypt_UnEncryptCode(uint8_t* buffer, int32_t length) {
  if (buffer == nullptr || length <= 0) return;
  ScrambleKey key = locengines::kInitialKey;
  for (int64_t at = 0; at < length; at += kScrambleBlock) {
    AS_Encrypt_UnEncrypt(buffer + at, static_cast<int32_t>(std::min<int64_t>(kScrambleBlock, length - at)), key);
  }
}

int32_t AS_Encrypt_Code(uint8_t* buffer, int32_t length, uint16_t flag) {
  if (flag == 0) {
    AS_Encrypt_EncryptCode(buffer, length);
  } else {
    AS_Encrypt_UnEncryptCode(buffer, length);
  }
  return 0;
}
