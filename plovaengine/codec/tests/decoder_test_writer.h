// A small JV10 syntax writer for the decoder tests: bits, Exp-Golomb,
// parameter sets, slice headers and macroblocks with CAVLC or run-level
// residuals. It writes exactly what the format asks and nothing clever.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jv10_tables.h"

namespace jv10test {

// Bits go out most significant first. `bits_` counts them and `bytes_` holds just enough bytes for
// that count, the unused low bits of the last one being zero.
class BitWriter {
 public:
  void U(int n, uint32_t v) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
  }
  void Bit(uint32_t b) {
    // A fresh zero byte is added on each byte boundary, which is why a 0 bit only needs the
    // counter to move.
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> (bits_ % 8)));
    ++bits_;
  }
  void Ue(uint32_t v) {
    // 64 bits keep v + 1 from wrapping to 0 at the largest v, where the loop below would give a
    // one-bit code. For v=4, x is 101 in binary and len is 2, so 00101 is written.
    const uint64_t x = uint64_t{v} + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    for (int i = 0; i < len; ++i) Bit(0);
    for (int i = len; i >= 0; --i) Bit(static_cast<uint32_t>((x >> i) & 1));
  }
  // Signed values alternate: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4.
  void Se(int32_t v) { Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * int64_t{v})); }
  void Code(jv10::VlcCode c) { U(c.len, c.code); }
  // The stop bit and zero bits to the byte boundary.
  void Trailing() {
    // On a byte boundary this still adds a whole byte, 0x80.
    Bit(1);
    while (bits_ % 8) Bit(0);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t bits() const { return bits_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// The payload is copied in whole bytes, so it should have gone through Trailing first; otherwise
// the zero filler bits of its last byte look like data.
inline void AppendNal(std::vector<uint8_t>* out, uint8_t header, const BitWriter& payload) {
  const uint8_t sc[] = {0x00, 0x01, 0x00, 0x01};
  out->insert(out->end(), sc, sc + 4);
  out->push_back(header);
  out->insert(out->end(), payload.bytes().begin(), payload.bytes().end());
}

// The defaults describe a picture of 2x2 macroblocks with an initial QP of 16. Nothing is checked,
// so a test can set values a decoder ought to refuse.
struct PpsFields {
  uint32_t ppsId = 0, profile = 0, log2MaxFrameNumMinus4 = 4, pocType = 0, reserved1 = 0;
  uint32_t widthMbs = 2, heightMbs = 2;
  uint32_t interpolation = 1, entropy = 1, globalMotion = 0, crop = 0, sliceGroup = 0;
  uint32_t weightedP = 0, weightedB = 0;
  int32_t initQpMinus26 = -10, chromaQpOffset = 0;
  uint32_t deblock = 1, deblockType = 1;
  int32_t alphaDiv2 = 0, betaDiv2 = 0;
  uint32_t t8x8 = 0, scaling = 0, svc = 0, mdc = 0, vui = 0, reservedFlag = 0;
};

// The order and widths of these calls are the syntax itself. U keeps only the low bits, so a
// profile of 16 would go out as 0 in its 4 bits.
inline BitWriter WritePps(const PpsFields& p) {
  BitWriter w;
  w.Ue(p.ppsId);
  w.U(4, p.profile);
  w.Ue(p.log2MaxFrameNumMinus4);
  w.U(1, p.pocType);
  w.U(1, p.reserved1);
  w.Ue(p.widthMbs - 1);
  w.Ue(p.heightMbs - 1);
  w.U(1, p.interpolation);
  w.U(2, p.entropy);
  w.U(1, p.globalMotion);
  w.U(1, p.crop);
  w.U(1, p.sliceGroup);
  w.U(1, p.weightedP);
  w.U(2, p.weightedB);
  w.Se(p.initQpMinus26);
  w.Se(p.chromaQpOffset);
  w.U(1, p.deblock);
  w.U(1, p.deblockType);
  w.Se(p.alphaDiv2);
  w.Se(p.betaDiv2);
  w.U(1, p.t8x8);
  w.Ue(p.scaling);
  w.U(1, p.svc);
  w.U(1, p.mdc);
  w.U(1, p.vui);
  w.U(1, p.reservedFlag);
  w.Trailing();
  return w;
}

// The field members are written only when sliceType is 1, and the reference members only
// otherwise.
struct SliceFields {
  uint32_t ppsId = 0;
  uint32_t sliceType = 1;  // 1 I, 0 P
  uint32_t frameNum = 0;
  uint32_t reservedCode = 0;
  uint32_t fieldMode = 0, fieldIndex = 0;
  uint32_t refType = 0, refDistanceMinus1 = 0;
  int32_t qpDelta = 0;
  uint32_t reservedFlag = 0;
};

// Leaves the writer in mid-byte, since macroblock data follows directly; the caller adds the
// trailing bits after that data.
inline void WriteSliceHeader(BitWriter* w, const SliceFields& s) {
  w->Ue(s.ppsId);
  w->Ue(s.sliceType);
  // The width is fixed at 8 bits and does not follow log2MaxFrameNumMinus4, whose default of 4
  // amounts to the same 8.
  w->U(8, s.frameNum);
  w->Ue(s.reservedCode);
  if (s.sliceType == 1) {
    w->Ue(s.fieldMode);
    if (s.fieldMode == 1) w->U(1, s.fieldIndex);
  } else {
    w->Ue(s.refType);
    if (s.refType == 0) w->Ue(s.refDistanceMinus1);
  }
  w->Se(s.qpDelta);
  w->U(1, s.reservedFlag);
}

// Inverse lookup: gives the index whose entry equals `pattern`, or -1. The table must have 48
// entries.
inline int CodeOf(const uint8_t* table, int pattern) {
  for (int i = 0; i < 48; ++i)
    if (table[i] == pattern) return i;
  return -1;
}

// CAVLC residual_block for coefficients in scan order (coef[0] = first
// scan position of the block, maxNum entries), with the given nC (-1 for
// chroma DC). Returns the total coefficient count.
inline int WriteCavlcBlock(BitWriter* w, const int* coef, int maxNum, int nC) {
  // Room for 16 coefficients, so maxNum may not exceed that. {3, 0, -1, 1} gives levels 1, -1, 3
  // and runs 0, 1, 0, with two trailing ones and one zero in total.
  int levels[16], runs[16];
  int tc = 0, lastPos = -1;
  for (int i = maxNum - 1; i >= 0; --i) {
    if (coef[i] == 0) continue;
    if (lastPos < 0) lastPos = i;
    levels[tc++] = coef[i];  // highest frequency first
  }
  // runs[k]: zeros before levels[k] going down in scan.
  int k = 0;
  for (int i = lastPos; i >= 0 && k < tc; --i) {
    if (coef[i] == 0) continue;
    int z = 0;
    for (int j = i - 1; j >= 0 && coef[j] == 0; --j) ++z;
    runs[k++] = z;
  }
  int t1 = 0;
  while (t1 < tc && t1 < 3 && std::abs(levels[t1]) == 1) ++t1;
  if (nC < 0) w->Code(jv10::kCoeffTokenChromaDc[tc][t1]);
  else w->Code(jv10::kCoeffToken[jv10::CoeffTokenTable(nC)][tc][t1]);
  // An empty block is the token alone; going on would index the tables with tc - 1 = -1.
  if (tc == 0) return 0;
  for (int i = 0; i < t1; ++i) w->Bit(levels[i] < 0);
  int suffixLength = (tc > 10 && t1 < 3) ? 1 : 0;
  for (int i = t1; i < tc; ++i) {
    const int lv = levels[i];
    int levelCode = lv > 0 ? 2 * lv - 2 : -2 * lv - 1;
    // With fewer than three trailing ones the next level cannot be 1 or -1, so the two codes for
    // those are skipped: -2 has code 3 and is sent as 1.
    if (i == t1 && t1 < 3) levelCode -= 2;
    auto prefixBits = [&](int prefix) {
      for (int z = 0; z < prefix; ++z) w->Bit(0);
      w->Bit(1);
    };
    if (suffixLength == 0 && levelCode < 14) {
      prefixBits(levelCode);
    } else if (suffixLength == 0 && levelCode < 30) {
      prefixBits(14);
      w->U(4, static_cast<uint32_t>(levelCode - 14));
    } else if (suffixLength == 0) {
      prefixBits(15);
      w->U(12, static_cast<uint32_t>(levelCode - 30));
    } else if ((levelCode >> suffixLength) < 15) {
      // Level code 5 with a suffix length of 1 becomes prefix 2 and suffix 1, the bits 0011.
      prefixBits(levelCode >> suffixLength);
      w->U(suffixLength, static_cast<uint32_t>(levelCode & ((1 << suffixLength) - 1)));
    } else {
      prefixBits(15);
      // The remainder has 12 bits, so it must stay below 4096; U would silently drop anything
      // higher.
      w->U(12, static_cast<uint32_t>(levelCode - (15 << suffixLength)));
    }
    if (suffixLength == 0) suffixLength = 1;
    // The suffix grows once a magnitude passes 3, 6, 12, 24 or 48. A first level above 3 goes from
    // length 0 straight to 2, because the line above has already raised it to 1.
    if (std::abs(lv) > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }
  int totalZeros = lastPos + 1 - tc;
  // A full block has no room for zeros, so the count is left out.
  if (tc < maxNum) {
    if (nC < 0) w->Code(jv10::kTotalZerosChromaDc[tc - 1][totalZeros]);
    else w->Code(jv10::kTotalZeros4x4[tc - 1][totalZeros]);
  }
  int zerosLeft = totalZeros;
  // The run of the lowest coefficient is never sent, as it equals the zeros still left. Once none
  // are left, the other runs are 0 and are left out too.
  for (int i = 0; i < tc - 1 && zerosLeft > 0; ++i) {
    w->Code(jv10::kRunBefore[(zerosLeft < 7 ? zerosLeft : 7) - 1][runs[i]]);
    zerosLeft -= runs[i];
  }
  return tc;
}

// One run-level pair codeword: code number with z leading zeros and z
// information bits.
inline void WriteCodeword(BitWriter* w, int z, uint32_t info) {
  for (int i = 0; i < z; ++i) w->Bit(0);
  w->Bit(1);
  if (z) w->U(z, info);
}

}  // namespace jv10test
