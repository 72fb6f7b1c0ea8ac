// Reading of parameter sets, slice headers and macroblocks.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "jv10_clip.h"
#include "jv10_dec_internal.h"
#include "jv10_mvpred.h"
#include "jv10_tables.h"

namespace jv10dec {
namespace {

using jv10::VlcCode;

// ---- variable-length code matching -------------------------------------------

struct VlcEntry {
  // Code length in bits, 1 to 16. The code itself is right-aligned in its field, matching the
  // shifted bits in Read.
  uint8_t len;
  uint16_t code;
  uint8_t a, b;  // decoded values
};

struct VlcSet {
  std::vector<VlcEntry> entries;  // sorted by length
  void Add(VlcCode c, int a, int b) {
    // A zero length marks a combination that has no code, such as more trailing ones than
    // coefficients, and is left out. Read could otherwise match it without consuming anything.
    if (c.len) entries.push_back({c.len, c.code, static_cast<uint8_t>(a), static_cast<uint8_t>(b)});
  }
  void Sort() {
    // No code is a prefix of another, so the order does not affect which entry matches; short
    // codes come first because they are the frequent ones.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const VlcEntry& x, const VlcEntry& y) { return x.len < y.len; });
  }
  // Compares the next 16 bits with each entry, using as many leading bits as the entry has. For a
  // 3-bit code 011, bits >> 13 must equal 3. The bits are consumed only on a match; null leaves
  // the reader where it was.
  const VlcEntry* Read(BitReader& br) const {
    const uint32_t bits = br.PeekBits(16);
    for (const VlcEntry& e : entries) {
      if ((bits >> (16 - e.len)) == e.code) {
        br.SkipBits(e.len);
        return &e;
      }
    }
    return nullptr;
  }
};

// Lookup sets built from the constant tables. For coefficient tokens, a is the total count and b
// the number of trailing ones; the other sets use a alone.
struct VlcTables {
  VlcSet coeffToken[4];
  VlcSet coeffTokenDc;
  VlcSet totalZeros[15];
  VlcSet totalZerosDc[3];
  VlcSet runBefore[7];
  VlcTables() {
    for (int t = 0; t < 4; ++t) {
      for (int tc = 0; tc <= 16; ++tc)
        for (int t1 = 0; t1 < 4; ++t1) coeffToken[t].Add(jv10::kCoeffToken[t][tc][t1], tc, t1);
      coeffToken[t].Sort();
    }
    for (int tc = 0; tc <= 4; ++tc)
      for (int t1 = 0; t1 < 4; ++t1) coeffTokenDc.Add(jv10::kCoeffTokenChromaDc[tc][t1], tc, t1);
    coeffTokenDc.Sort();
    for (int tc = 1; tc <= 15; ++tc) {
      // Sets are indexed by count minus one. With tc coefficients in 16 positions, at most 16 - tc
      // zeros can remain.
      for (int z = 0; z <= 16 - tc; ++z) totalZeros[tc - 1].Add(jv10::kTotalZeros4x4[tc - 1][z], z, 0);
      totalZeros[tc - 1].Sort();
    }
    for (int tc = 1; tc <= 3; ++tc) {
      for (int z = 0; z <= 4 - tc; ++z) totalZerosDc[tc - 1].Add(jv10::kTotalZerosChromaDc[tc - 1][z], z, 0);
      totalZerosDc[tc - 1].Sort();
    }
    for (int zl = 1; zl <= 7; ++zl) {
      // The last set serves 7 or more remaining zeros and therefore holds runs up to 14, so the
      // caller must still compare a run with the zeros left.
      for (int r = 0; r <= (zl < 7 ? zl : 14); ++r) runBefore[zl - 1].Add(jv10::kRunBefore[zl - 1][r], r, 0);
      runBefore[zl - 1].Sort();
    }
  }
};

const VlcTables& Tables() {
  // Built on first use and shared by all decoder instances. The language makes this initialisation
  // thread-safe, and the tables are constant afterwards.
  static const VlcTables t;
  return t;
}

// ---- CAVLC residual block -------------------------------------------------------

enum class BlockFail { kNone, kSyntax, kRunOverflow, kWrongNc };

// One residual_block_cavlc. nC -1 selects the chroma DC tables. Coefficients
// land at scan positions start.. (raster through the zig-zag, or raster
// directly for chroma DC). Returns the total coefficient count or -1.
int ReadCavlcBlock(BitReader& br, int nC, int start, int maxNum, int32_t* out, BlockFail* fail) {
  const VlcTables& t = Tables();
  const bool dc = nC < 0;
  if (nC > 16) {
    *fail = BlockFail::kWrongNc;
    return -1;
  }
  const VlcEntry* tok = dc ? t.coeffTokenDc.Read(br) : t.coeffToken[jv10::CoeffTokenTable(nC)].Read(br);
  if (!tok) {
    *fail = BlockFail::kSyntax;
    return -1;
  }
  const int tc = tok->a, t1 = tok->b;
  if (tc == 0) return 0;
  // AC blocks hold 15 coefficients but share the token tables with 16-coefficient blocks, so a
  // valid token can still be too large for the block.
  if (tc > maxNum) {
    *fail = BlockFail::kSyntax;
    return -1;
  }
  int32_t level[16];
  // Blocks with many coefficients tend to have larger levels, so these start with one suffix bit.
  // Levels arrive from the highest frequency down.
  int suffixLength = (tc > 10 && t1 < 3) ? 1 : 0;
  for (int i = 0; i < tc; ++i) {
    if (i < t1) {
      // Trailing ones have magnitude 1 and carry just a sign bit. They also leave suffixLength
      // unchanged.
      level[i] = br.ReadBit() ? -1 : 1;
      continue;
    }
    const int prefix = br.PeekLeadingZeros();
    if (prefix > 15) {
      *fail = BlockFail::kSyntax;
      return -1;
    }
    // Consumes the zeros and the 1 bit that ends them.
    br.SkipBits(prefix + 1);
    int32_t levelCode = std::min(15, prefix) << suffixLength;
    int suffixSize = suffixLength;
    // Without a suffix length, prefix 14 takes 4 extra bits and covers level codes 14 to 29.
    // Prefix 15 takes 12 bits and, with the 15 added below, continues at 30.
    if (prefix == 14 && suffixLength == 0) suffixSize = 4;
    if (prefix >= 15) suffixSize = prefix - 3;
    if (suffixSize > 0) levelCode += static_cast<int32_t>(br.ReadBits(suffixSize));
    if (prefix >= 15 && suffixLength == 0) levelCode += 15;
    // With fewer than three trailing ones, the first other level cannot have magnitude 1, or it
    // would have been counted among them. The codes therefore start at magnitude 2.
    if (i == t1 && t1 < 3) levelCode += 2;
    // Even codes are positive and odd ones negative: 0 gives 1, 1 gives -1, 2 gives 2 and 3 gives
    // -2.
    level[i] = (levelCode % 2 == 0) ? (levelCode + 2) >> 1 : (-levelCode - 1) >> 1;
    if (suffixLength == 0) suffixLength = 1;
    // The suffix grows with the levels seen, up to 6 bits. A first level of 4 moves the length
    // from 0 to 1 and then, since 4 > 3, straight to 2.
    if (std::abs(level[i]) > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }
  int zerosLeft = 0;
  // A full block has no room for zeros, and the stream then carries no zero count.
  if (tc < maxNum) {
    const VlcEntry* tz = dc ? t.totalZerosDc[tc - 1].Read(br) : t.totalZeros[tc - 1].Read(br);
    if (!tz) {
      *fail = BlockFail::kSyntax;
      return -1;
    }
    zerosLeft = tz->a;
    // The 4x4 tables assume 16 positions. In a 15-coefficient block, 14 coefficients with 2 zeros
    // would pass the table but not fit, so the sum is checked before anything is written.
    if (tc + zerosLeft > maxNum) {
      *fail = BlockFail::kRunOverflow;
      return -1;
    }
  }
  int run[16];
  for (int i = 0; i < tc - 1; ++i) {
    run[i] = 0;
    if (zerosLeft > 0) {
      // The set depends on the zeros not yet placed, so zerosLeft must be reduced after each run.
      const VlcEntry* rb = t.runBefore[std::min(zerosLeft, 7) - 1].Read(br);
      if (!rb) {
        *fail = BlockFail::kSyntax;
        return -1;
      }
      if (rb->a > zerosLeft) {
        *fail = BlockFail::kRunOverflow;
        return -1;
      }
      run[i] = rb->a;
      zerosLeft -= rb->a;
    }
  }
  // The lowest-frequency coefficient takes the remaining zeros without a code of its own.
  run[tc - 1] = zerosLeft;
  int coeffNum = -1;
  // Walks from the lowest frequency up. With two coefficients, run[1] = 2 and run[0] = 1, level[1]
  // lands at position 2 and level[0] at position 4. The earlier check on the sum keeps pos inside
  // the block.
  for (int i = tc - 1; i >= 0; --i) {
    coeffNum += run[i] + 1;
    const int pos = start + coeffNum;
    out[dc ? pos : jv10::kZigzagRaster[pos]] = level[i];
  }
  return tc;
}

// ---- run-level residual block ---------------------------------------------------

enum class RlMap { kSingle, kDouble, kChromaDc };

// Turns a codeword, given as class z and info bits i, into a signed level and the zeros before it.
// Small classes use tables; larger ones pack the run into the low bits above the sign and extend
// the magnitude with the rest. The caller handles z = 0, the end code, itself.
bool DecodePair(RlMap m, int z, uint32_t i, int32_t* level, int* run) {
  const int col = static_cast<int>(i >> 1);
  int mag = 0;
  switch (m) {
    case RlMap::kSingle:
      if (z <= 4) {
        mag = jv10::NTAB1_LEVEL[z][col];
        *run = jv10::NTAB1_RUN[z][col];
      } else {
        *run = static_cast<int>((i >> 1) & 15);
        // For z = 6 and i = 37, the run is 18 & 15 = 2 and the magnitude is LEVRUN1[2] + 1 + 2;
        // the set low bit makes the level negative.
        mag = jv10::LEVRUN1[*run] + static_cast<int>(i >> 5) + (1 << (z - 5));
      }
      break;
    case RlMap::kDouble:
      if (z <= 4) {
        mag = jv10::NTAB2_LEVEL[z][col];
        *run = jv10::NTAB2_RUN[z][col];
      } else {
        *run = static_cast<int>((i >> 1) & 7);
        // Here the run has 3 bits. For z = 5 and i = 19 the run is 1 and the magnitude is
        // LEVRUN2[1] + 1 + 2 - 1, again negative.
        mag = jv10::LEVRUN2[*run] + static_cast<int>(i >> 4) + (1 << (z - 4)) - 1;
      }
      break;
    case RlMap::kChromaDc:
      if (z <= 2) {
        mag = jv10::NTAB3_LEVEL[z][col];
        *run = jv10::NTAB3_RUN[z][col];
      } else {
        *run = static_cast<int>((i >> 1) & 3);
        mag = jv10::LEVRUN3[*run] + static_cast<int>(i >> 3) + (1 << (z - 3));
      }
      break;
  }
  *level = (i & 1) ? -mag : mag;
  return true;
}

// Reads pairs up to the end code. Positions run from start (first pair at
// start + run) to maxPos; raster maps a position to its coefficient.
int ReadRunLevelPart(BitReader& br, RlMap m, int start, int maxPos, const uint8_t* raster, int32_t* out) {
  // Starting one before the first position makes a run of 0 land on start itself.
  int pos = start - 1;
  int count = 0;
  for (;;) {
    int z = 0;
    uint32_t info = 0;
    // Reading goes on until an end code arrives, so even a completely filled block needs one.
    if (!br.ReadCodeword(14, &z, &info)) return -1;
    if (z == 0) return count;
    int32_t level = 0;
    int run = 0;
    DecodePair(m, z, info, &level, &run);
    pos += run + 1;
    // Each pair advances by at least one position, so this bound also limits the number of pairs
    // and keeps the write below inside the block.
    if (pos > maxPos) return -1;
    out[raster[pos]] = level;
    ++count;
  }
}

const uint8_t kIdentity4[4] = {0, 1, 2, 3};

// Raster positions of the two interleaved halves of the double scan, eight per half.
// ReadResidualRunLevel reads each half as a part with its own end code.
uint8_t kDoubleRaster[2][8];
struct DoubleRasterInit {
  DoubleRasterInit() {
    for (int h = 0; h < 2; ++h)
      for (int p = 0; p < 8; ++p)
        kDoubleRaster[h][p] = static_cast<uint8_t>(jv10::DBL_SCAN_Y[h * 8 + p] * 4 + jv10::DBL_SCAN_X[h * 8 + p]);
  }
} g_doubleRasterInit;

// ---- neighbour access -------------------------------------------------------------

struct Ctx {
  _VDecStruct* d;
  MbWork& w;
  // Must be the table index of (mbX, mbY), because the neighbour lookups subtract from it while
  // testing the coordinates for picture edges.
  int mbIndex;
  const MbData* left() const { return d->mbX > 0 ? &d->mbs[static_cast<size_t>(mbIndex - 1)] : nullptr; }
  const MbData* top() const { return d->mbY > 0 ? &d->mbs[static_cast<size_t>(mbIndex - d->mbWidth)] : nullptr; }
  const MbData* topLeft() const {
    return d->mbX > 0 && d->mbY > 0 ? &d->mbs[static_cast<size_t>(mbIndex - d->mbWidth - 1)] : nullptr;
  }
  const MbData* topRight() const {
    // The macroblock above and to the right was finished in the previous row, so its saved data
    // can be used unless this is the last column.
    return d->mbX + 1 < d->mbWidth && d->mbY > 0 ? &d->mbs[static_cast<size_t>(mbIndex - d->mbWidth + 1)] : nullptr;
  }

  // Intra 4x4 mode context at (bx, by) relative to the macroblock.
  int ModeAt(int bx, int by) const {
    // Reads column 3 of the left macroblock, row 3 of the one above, or the modes already parsed
    // here. The result is -1 outside the picture, and callers add 1 to index the tables.
    if (bx < 0) {
      const MbData* l = left();
      return l ? l->modes[by * 4 + 3] : -1;
    }
    if (by < 0) {
      const MbData* t = top();
      return t ? t->modes[12 + bx] : -1;
    }
    return w.modes[by * 4 + bx];
  }

  // Finds the vector at 4x4 position (bx, by), which may lie one block outside the macroblock.
  // Position (4, -1) maps to column 0, row 3 of the top-right macroblock, and (-1, -1) to column
  // 3, row 3 of the top-left one.
  jv10::MvNeighbour MvAt(int bx, int by) const {
    const MbData* n = nullptr;
    int col = bx, row = by;
    if (by < 0) {
      n = bx < 0 ? topLeft() : bx > 3 ? topRight() : top();
      col = bx < 0 ? 3 : bx > 3 ? 0 : bx;
      row = 3;
    } else if (bx < 0) {
      n = left();
      col = 3;
    } else if (bx > 3) {
      return {false, -1, {0, 0}};  // the macroblock to the right is not decoded yet
    } else {
      return {true, 0, w.mv[by * 4 + bx]};
    }
    if (!n) return {false, -1, {0, 0}};
    // An intra neighbour exists but has no reference, which prediction must tell apart from a
    // neighbour outside the picture.
    if (n->edge.intra) return {true, -1, {0, 0}};
    return {true, 0, n->edge.mv[row * 4 + col]};
  }
};

// Passes the left, top, top-right and top-left neighbours of the partition, in that order. Some
// may be earlier partitions of the same macroblock, so partitions must be predicted and stored in
// sequence.
Mv PredictMv(const Ctx& c, int partCode, int part, const jv10::PartRect& r) {
  return jv10::PredictPartitionMv(c.MvAt(r.x4 - 1, r.y4), c.MvAt(r.x4, r.y4 - 1),
                                  c.MvAt(r.x4 + r.w4, r.y4 - 1), c.MvAt(r.x4 - 1, r.y4 - 1),
                                  partCode, part)
      .pred;
}

// Vector prediction, validation and storage for one partition.
bool SetMBPartMV(_VDecStruct* d, Ctx& c, int partCode, int part, int32_t dx, int32_t dy) {
  const jv10::PartRect& r = jv10::MBPartSizeTAB[partCode][part];
  const Mv pred = PredictMv(c, partCode, part, r);
  // The difference is an arbitrary 32-bit value from the stream; 64-bit sums keep the range check
  // below free of overflow.
  const int64_t mvx = int64_t{pred.x} + dx, mvy = int64_t{pred.y} + dy;
  const int64_t x = int64_t{d->mbX} * 16 + r.x4 * 4 + (mvx >> 2);
  const int64_t y = int64_t{d->mbY} * 16 + r.y4 * 4 + (mvy >> 2);
  const int w = r.w4 * 4, h = r.h4 * 4;
  // Vectors are in quarter samples, and the shift rounds down. At the left edge, mvx = -116 gives
  // x = -29 and passes, while -117 gives -30 and fails. The limit of 29 leaves 3 of the 32 margin
  // samples for interpolation.
  if (x < -29 || y < -29 || x + w > d->width + 29 || y + h > d->height + 29) {
    AppendErrorMsg(d, "invalid mv!\n");
    return false;
  }
  // The check above bounds the vector by the picture size, so within kMaxMbDim it fits 16 bits.
  const Mv mv{static_cast<int16_t>(mvx), static_cast<int16_t>(mvy)};
  for (int yy = 0; yy < r.h4; ++yy)
    for (int xx = 0; xx < r.w4; ++xx) c.w.mv[(r.y4 + yy) * 4 + r.x4 + xx] = mv;
  return true;
}

// Reads the 16 modes as eight horizontal pairs. Each code yields two ranks, and a table turns a
// rank into a mode given the modes above and to the left. The pair order goes through the 8x8
// quarters, so both neighbours are known when needed.
bool ReadIntra4x4Modes(_VDecStruct* d, BitReader& br, Ctx& c) {
  static const uint8_t kPairs[8][2] = {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {0, 2}, {0, 3}, {2, 2}, {2, 3}};
  for (const auto& p : kPairs) {
    uint32_t code = 0;
    // One code covers two ranks of nine values each, which makes 81 combinations, 0 to 80.
    if (!br.ReadUe(&code) || code > 80) return false;
    const int x = p[0], y = p[1];
    const int o1 = jv10::Luma4x4PredOrderDecTAB[code][0], o2 = jv10::Luma4x4PredOrderDecTAB[code][1];
    const int up = c.ModeAt(x, y - 1), left = c.ModeAt(x - 1, y);
    const int m1 = jv10::Luma4x4PredModeTAB[up + 1][left + 1][o1];
    // Mode 9 is the table's mark for a rank that does not exist with these neighbours.
    if (m1 == 9) {
      AppendErrorMsg(d, "invalid luma4x4 pred mode1!\n");
      return false;
    }
    c.w.modes[y * 4 + x] = static_cast<int8_t>(m1);
    const int up2 = c.ModeAt(x + 1, y - 1);
    // The left neighbour of the second block is the first block of the pair, so m1 serves directly
    // as context.
    const int m2 = jv10::Luma4x4PredModeTAB[up2 + 1][m1 + 1][o2];
    if (m2 == 9) {
      AppendErrorMsg(d, "invalid luma4x4 pred mode2!\n");
      return false;
    }
    c.w.modes[y * 4 + x + 1] = static_cast<int8_t>(m2);
  }
  return true;
}

// Plain syntax failures add nothing here; the caller's own message covers them.
void ReportBlockFail(_VDecStruct* d, BlockFail fail, const char* overflowMsg) {
  if (fail == BlockFail::kRunOverflow) AppendErrorMsg(d, overflowMsg);
  if (fail == BlockFail::kWrongNc) AppendErrorMsg(d, "wrong nC\n");
}

bool ReadResidualCavlc(_VDecStruct* d, BitReader& br, Ctx& c) {
  MbWork& w = c.w;
  const bool i16 = w.type == kMbI16x16;
  BlockFail fail = BlockFail::kNone;
  if (i16) {
    // The DC block borrows the context of block 0. Its count is not cached, so the counts stay
    // those of the AC blocks.
    if (ReadCavlcBlock(br, CountContext(d, CountLuma(0, 0)), 0, 16, w.coef.lumaDc, &fail) < 0) {
      ReportBlockFail(d, fail, "LUMA_DC: run overflow!\n");
      AppendErrorMsg(d, "CAVLC: read luma DC failed!\n");
      return false;
    }
  }
  for (int b = 0; b < 16; ++b) {
    const int bx = jv10::kBlk4x4X[b], by = jv10::kBlk4x4Y[b];
    // One cbp bit covers four consecutive blocks: b = 6 tests bit 1. Blocks passed over keep the
    // count 0 set by LoadMBDecContextV2.
    if (!(w.cbp & (1 << (b >> 2)))) continue;
    const int n = ReadCavlcBlock(br, CountContext(d, CountLuma(bx, by)), i16 ? 1 : 0, i16 ? 15 : 16, w.coef.luma[b], &fail);
    if (n < 0) {
      ReportBlockFail(d, fail, "LUMA_AC: run overflow!\n");
      AppendErrorMsg(d, "CAVLC: read luma 4x4 residual failed!\n");
      return false;
    }
    // Stored at once, because the next blocks take their context from it.
    d->countCache[CountLuma(bx, by)] = static_cast<uint8_t>(n);
  }
  if (w.cbp >> 4) {
    // Both chroma DC blocks come before any AC block in the stream, so these loops cannot be
    // merged.
    for (int comp = 0; comp < 2; ++comp) {
      if (ReadCavlcBlock(br, -1, 0, 4, w.coef.chromaDc[comp], &fail) < 0) {
        ReportBlockFail(d, fail, "CHROMA_DC: run overflow!\n");
        AppendErrorMsg(d, "CAVLC: read chroma dc failed!\n");
        return false;
      }
    }
  }
  if ((w.cbp >> 4) == 2) {
    for (int comp = 0; comp < 2; ++comp)
      for (int k = 0; k < 4; ++k) {
        const int n = ReadCavlcBlock(br, CountContext(d, CountChroma(comp, k & 1, k >> 1)), 1, 15,
                                     w.coef.chromaAc[comp * 4 + k], &fail);
        if (n < 0) {
          ReportBlockFail(d, fail, "CHROMA_AC: run overflow!\n");
          AppendErrorMsg(d, "CAVLC: read chroma ac failed!\n");
          return false;
        }
        d->countCache[CountChroma(comp, k & 1, k >> 1)] = static_cast<uint8_t>(n);
      }
  }
  return true;
}

// Counterpart of ReadResidualCavlc for the other entropy mode. No code here depends on
// neighbouring counts, but they are still cached, since reconstruction and the deblocking
// strengths read them.
bool ReadResidualRunLevel(_VDecStruct* d, BitReader& br, Ctx& c) {
  MbWork& w = c.w;
  const bool i16 = w.type == kMbI16x16;
  if (i16 && ReadRunLevelPart(br, RlMap::kSingle, 0, 15, jv10::kZigzagRaster, w.coef.lumaDc) < 0) return false;
  // Intra 4x4 blocks up to QP 35 are split into two parts of eight positions. The test uses the
  // running QP, so the macroblock's QP change must be applied before this call.
  const bool dbl = w.type == kMbI4x4 && d->qp <= 35;
  for (int b = 0; b < 16; ++b) {
    const int bx = jv10::kBlk4x4X[b], by = jv10::kBlk4x4Y[b];
    if (!(w.cbp & (1 << (b >> 2)))) continue;
    int n = 0;
    if (dbl) {
      const int n0 = ReadRunLevelPart(br, RlMap::kDouble, 0, 7, kDoubleRaster[0], w.coef.luma[b]);
      // The second part is read only if the first succeeded. Both fill the same block at separate
      // positions, so the counts add up to at most 16.
      const int n1 = n0 < 0 ? -1 : ReadRunLevelPart(br, RlMap::kDouble, 0, 7, kDoubleRaster[1], w.coef.luma[b]);
      n = n1 < 0 ? -1 : n0 + n1;
    } else {
      n = ReadRunLevelPart(br, RlMap::kSingle, i16 ? 1 : 0, 15, jv10::kZigzagRaster, w.coef.luma[b]);
    }
    if (n < 0) {
      AppendErrorMsg(d, "read luma 4x4 residual failed!\n");
      return false;
    }
    d->countCache[CountLuma(bx, by)] = static_cast<uint8_t>(n);
  }
  if (w.cbp >> 4) {
    for (int comp = 0; comp < 2; ++comp)
      if (ReadRunLevelPart(br, RlMap::kChromaDc, 0, 3, kIdentity4, w.coef.chromaDc[comp]) < 0) {
        AppendErrorMsg(d, "read chroma dc failed!\n");
        return false;
      }
  }
  if ((w.cbp >> 4) == 2) {
    for (int comp = 0; comp < 2; ++comp)
      for (int k = 0; k < 4; ++k) {
        const int n = ReadRunLevelPart(br, RlMap::kSingle, 1, 15, jv10::kZigzagRaster, w.coef.chromaAc[comp * 4 + k]);
        if (n < 0) {
          AppendErrorMsg(d, "read chroma ac failed!\n");
          return false;
        }
        d->countCache[CountChroma(comp, k & 1, k >> 1)] = static_cast<uint8_t>(n);
      }
  }
  return true;
}

// Reads a ue field and checks it; on failure appends msg (when given).
bool Ue(_VDecStruct* d, BitReader& br, uint32_t* v, uint32_t maxValue, const char* msg) {
  if (!br.ReadUe(v) || *v > maxValue) {
    if (msg) AppendErrorMsg(d, msg);
    return false;
  }
  return true;
}

// Stores the field before checking it, so a rejected value stays in the record.
bool Bits(_VDecStruct* d, BitReader& br, int n, uint32_t* v, uint32_t want, bool any, const char* msg) {
  *v = br.ReadBits(n);
  if (!any && *v != want) {
    AppendErrorMsg(d, msg);
    return false;
  }
  return true;
}

}  // namespace

// Parses in stream order and stops at the first field outside what this decoder supports; most
// fields have a single accepted value. On false the record may be partly filled.
bool ReadPPS(_VDecStruct* d, BitReader& br, PpsRecord* p) {
  constexpr uint32_t kAny = 0xFFFFFFFFu;
  uint32_t v = 0;
  if (!Ue(d, br, &p->ppsId, 31, "pps_id is invalid!\n")) return false;
  if (!Bits(d, br, 4, &p->iProfileID, 0, false, "pstPPS->iProfileID is invalid!\n")) return false;
  // The one accepted value, 4, makes frame numbers 4 + 4 = 8 bits wide in the slice header.
  if (!br.ReadUe(&p->iLog2MaxFrameNumMinus4) || p->iLog2MaxFrameNumMinus4 != 4) {
    AppendErrorMsg(d, "pstPPS->iLog2MaxFrameNumMinus4 is invalid!\n");
    return false;
  }
  if (!Bits(d, br, 1, &p->iPocType, 0, false, "pstPPS->iPocType is invalid!\n")) return false;
  p->bReservedBit1 = br.ReadBits(1);
  // The sizes take any value here, because kAny is the largest 32-bit number and the comparison
  // cannot fail.
  if (!Ue(d, br, &p->iPicWidthInMBsMinus1, kAny, nullptr)) return false;
  if (!Ue(d, br, &p->iPicHeightInMBsMinus1, kAny, nullptr)) return false;
  if (!Bits(d, br, 1, &p->iInterpolationType, 1, false, "pstPPS->iInterpolationType is invalid!\n")) return false;
  // Two bits are read but just 0 and 1 are accepted: 1 selects the CAVLC residuals in ReadMBBody,
  // 0 the run-level ones.
  p->iEntropyMode = br.ReadBits(2);
  if (p->iEntropyMode > 1) {
    AppendErrorMsg(d, "pstPPS->iEntropyMode is invalid!\n");
    return false;
  }
  if (!Bits(d, br, 1, &p->bGlobalMotionFlag, 0, false, "pstPPS->bGlobalMotionFlag is invalid!\n")) return false;
  if (!Bits(d, br, 1, &p->bFrameCropFlag, 0, false, "pstPPS->bFrameCropFlag is invalid!\n")) return false;
  if (!Bits(d, br, 1, &p->iSliceGroupDest, 0, false, "pstPPS->iSliceGroupDest is invalid!\n")) return false;
  if (!Bits(d, br, 1, &p->bWeightedPredP, 0, false, "pstPPS->bWeightedPredP is invalid!\n")) return false;
  if (!Bits(d, br, 2, &p->iWieghtedPredB, 0, false, "pstPPS->iWieghtedPredB is invalid!\n")) return false;
  if (!br.ReadSe(&p->iPicInitQPMinus26)) return false;
  if (!br.ReadSe(&p->iChromaQPIndexOffset)) return false;
  if (!Bits(d, br, 1, &p->bEnableDeblock, 1, false, "pstPPS->bEnableDeblock is invalid!\n")) return false;
  if (!Bits(d, br, 1, &p->iDeblockType, 1, false, "pstPPS->iDeblockType is invalid!\n")) return false;
  if (!br.ReadSe(&p->iDeblockAlphaOffsetDiv2) || p->iDeblockAlphaOffsetDiv2 != 0) {
    AppendErrorMsg(d, "pstPPS->iDeblockAlphaOffsetDiv2 is invalid!\n");
    return false;
  }
  if (!br.ReadSe(&p->iDeblockBetaOffsetDiv2) || p->iDeblockBetaOffsetDiv2 != 0) {
    AppendErrorMsg(d, "pstPPS->iDeblockBetaOffsetDiv2 is invalid!\n");
    return false;
  }
  if (!Bits(d, br, 1, &p->bTransform8x8ModeFlag, 0, false, "pstPPS->bTransform8x8ModeFlag is invalid!\n")) return false;
  if (!br.ReadUe(&p->iScalingMatrixIndex) || p->iScalingMatrixIndex != 0) {
    AppendErrorMsg(d, "pstPPS->iScalingMatrixIndex is invalid!\n");
    return false;
  }
  if (!Bits(d, br, 1, &p->bSVCPresentFlag, 0, false, "pstPPS->bSVCPresentFlag is invalid!\n")) return false;
  if (!Bits(d, br, 1, &p->bMDCPresentFlag, 0, false, "pstPPS->bMDCPresentFlag is invalid!\n")) return false;
  if (!Bits(d, br, 1, &p->bVUIPresentFlag, 0, false, "pstPPS->bVUIPresentFlag is invalid!\n")) return false;
  if (!Bits(d, br, 1, &p->bReservedFlag, 0, false, "pstPPS->bReservedFlag is invalid!\n")) return false;
  (void)v;
  // A unit cut short reads as zeros; it is not a parameter set.
  return !br.overrun();
}

// Fills d->sh and sliceQp, using the parameter set that currentPps already points to; the id in
// the header is only range-checked. The pointer must be set before the call.
int ReadSliceHeader(_VDecStruct* d, BitReader& br) {
  SliceHeader& s = d->sh;
  // Fields that depend on the slice type are not always present, so they must start from defaults
  // rather than the previous slice's values.
  s = SliceHeader{};
  const PpsRecord& p = *d->currentPps;
  if (!Ue(d, br, &s.ppsId, 31, "Ref pps_id is invalid!\n")) return 0;
  if (!Ue(d, br, &s.iSliceType, 1, "pstSH->iSliceType is invalid!\n")) return 0;
  s.iFrameNum = br.ReadBits(static_cast<int>(p.iLog2MaxFrameNumMinus4) + 4);
  if (!br.ReadUe(&s.iSliceReservedCode)) return 0;
  if (s.iSliceType == 1 && p.iSliceGroupDest == 0) {
    if (!br.ReadUe(&s.iFieldMode)) return 0;
    if (s.iFieldMode == 1) s.iFieldIndex = br.ReadBits(1);
  }
  if (s.iSliceType == 0) {
    if (!Ue(d, br, &s.iRefType, 1, "pstSH->iRefType is invalid!\n")) return 0;
    if (s.iRefType == 0 && !br.ReadUe(&s.iRefDistanceMinus1)) return 0;
  }
  if (!br.ReadSe(&s.iSliceQPDelta) || s.iSliceQPDelta < -19 || s.iSliceQPDelta > 19) {
    AppendErrorMsg(d, "pstSH->iSliceQPDelta is invalid!\n");
    return 0;
  }
  // The parameter set's initial QP is unconstrained; a slice QP outside
  // the tables cannot be decoded.
  const int64_t qp = 26 + int64_t{p.iPicInitQPMinus26} + s.iSliceQPDelta;
  // With an initial offset of 4 and a delta of -2 the slice QP is 26 + 4 - 2 = 28. The sum is 64
  // bits wide because the offset can be any signed 32-bit value.
  if (qp < 0 || qp > 51) {
    AppendErrorMsg(d, "pstSH->iSliceQPDelta is invalid!\n");
    return 0;
  }
  d->sliceQp = static_cast<int>(qp);
  s.iReservedFlag = br.ReadBits(1);
  if (s.iReservedFlag != 0) {
    AppendErrorMsg(d, "pstSH->iReservedFlag is invalid!\n");
    return 0;
  }
  return br.overrun() ? 0 : 1;
}

// Must follow each change of d->qp, because chroma reconstruction reads qpc from here rather than
// deriving it again.
void UpdateMBQPParamV2(_VDecStruct* d) {
  const jv10::QpParams q = jv10::DeriveQp(d->qp);
  d->qpDiv6 = q.qpDiv6;
  d->qpMod6 = q.qpMod6;
  d->qpc = q.qpc;
  d->qpcDiv6 = q.qpcDiv6;
  d->qpcMod6 = q.qpcMod6;
}

namespace {

// P-slice mb_type 0..4: internal type and partition code (the index of
// PartitionCountTAB and MBPartSizeTAB).
struct ModePartition {
  uint8_t type;
  uint8_t partCode;
};
constexpr ModePartition MBP_ModePartitionTAB[5] = {
    {kMbInter, 0}, {kMbInter, 1}, {kMbInter, 2}, {kMbInter8x8, 3}, {kMbInter8x8, 4}};

// Parses one coded macroblock into MbWork in stream order: type, prediction data, cbp, QP change,
// residual. LoadMBDecContextV2 must have run, because parsing relies on its cleared coefficients
// and neighbour counts.
int ReadMBBody(_VDecStruct* d, BitReader& br) {
  MbWork& w = d->work;
  const int mbIndex = d->mbY * d->mbWidth + d->mbX;
  Ctx c{d, w, mbIndex};
  const bool pSlice = d->sh.iSliceType == 0;
  uint32_t code = 0;
  if (!br.ReadUe(&code)) {
    AppendErrorMsg(d, "read mb type failed!\n");
    return 0;
  }
  bool intra = true;
  if (pSlice && code < 5) {
    intra = false;
    w.partCode = MBP_ModePartitionTAB[code].partCode;
    w.type = MBP_ModePartitionTAB[code].type;
  } else {
    // In P slices the intra types follow the five inter codes. Code 5 is Intra 4x4; code 7 gives
    // icode 2, which is Intra 16x16 with mode 1.
    const uint32_t icode = pSlice ? code - 5 : code;
    if (icode > 4) {
      AppendErrorMsg(d, "read I slice mb type failed!\n");
      AppendErrorMsg(d, "read mb type failed!\n");
      return 0;
    }
    w.type = icode == 0 ? kMbI4x4 : kMbI16x16;
    w.i16Mode = icode == 0 ? 0 : static_cast<int>(icode) - 1;
  }

  if (intra) {
    if (w.type == kMbI4x4 && !ReadIntra4x4Modes(d, br, c)) {
      AppendErrorMsg(d, "read intra mb pred failed!\n");
      return 0;
    }
    uint32_t cm = 0;
    if (!br.ReadUe(&cm) || cm > 3) {
      AppendErrorMsg(d, "invalid Chroma mode!\n");
      AppendErrorMsg(d, "read intra mb pred failed!\n");
      return 0;
    }
    w.chromaMode = static_cast<int>(cm);
  } else {
    const bool sub = w.partCode >= 3;
    if (sub) {
      for (int k = 0; k < 4; ++k) {
        uint32_t st = 0;
        // The 8x8 types carry one sub-type for each quarter, and 0, the undivided one, is the only
        // value accepted. All four come before the first vector.
        if (!br.ReadUe(&st) || st != 0) {
          AppendErrorMsg(d, "read inter sub mb pred failed!\n");
          return 0;
        }
      }
    }
    const int parts = jv10::PartitionCountTAB[w.partCode];
    for (int k = 0; k < parts; ++k) {
      int32_t dx = 0, dy = 0;
      // Each vector is stored before the next is read, as later partitions may predict from it.
      if (!br.ReadSe(&dx) || !br.ReadSe(&dy) || !SetMBPartMV(d, c, w.partCode, k, dx, dy)) {
        AppendErrorMsg(d, sub ? "read inter sub mb pred failed!\n" : "read inter mb pred failed!\n");
        return 0;
      }
    }
  }

  uint32_t cbpCode = 0;
  // The 48 codes cover 16 luma patterns times 3 chroma states; intra and inter map them through
  // different tables.
  if (!br.ReadUe(&cbpCode) || cbpCode > 47) {
    AppendErrorMsg(d, "invalid cbp\n");
    return 0;
  }
  w.cbp = intra ? jv10::kCbpIntraFromCode[cbpCode] : jv10::kCbpInterFromCode[cbpCode];

  // Intra 16x16 has a luma DC block even when cbp is 0, so the QP change and residual are read for
  // it regardless.
  if (w.cbp != 0 || w.type == kMbI16x16) {
    int32_t dqp = 0;
    if (!br.ReadSe(&dqp)) {
      AppendErrorMsg(d, "invalid dqp\n");
      return 0;
    }
    // The range check applies to a change only. A slice QP of 10 can be kept with a delta of 0,
    // whereas a delta of 1 leads to 11 and is rejected.
    if (dqp != 0) {
      const int64_t qp = int64_t{d->qp} + dqp;
      if (qp < 12 || qp > 51) {
        AppendErrorMsg(d, "invalid dqp\n");
        return 0;
      }
      // The new QP stays in force for the following macroblocks until the next change.
      d->qp = static_cast<int>(qp);
      UpdateMBQPParamV2(d);
    }
    const bool ok = d->currentPps->iEntropyMode == 1 ? ReadResidualCavlc(d, br, c) : ReadResidualRunLevel(d, br, c);
    if (!ok) {
      AppendErrorMsg(d, "read mb residual failed!\n");
      return 0;
    }
  }
  return 1;
}
}  // namespace

// Wraps ReadMBBody so that a read past the end counts as failure, even if the zero bits there
// happened to parse.
int ReadMBV2(_VDecStruct* d, BitReader& br) {
  // The error text length before parsing lets the messages of this macroblock be removed while
  // earlier ones are kept.
  const size_t mark = d->errorLen;
  const int ok = ReadMBBody(d, br);
  if (br.overrun()) {
    // Running out of data is reported as such, not as the syntax error the
    // zero bits past the end happened to form.
    if (!ok && d->errorLen >= mark) {
      d->errorLen = mark;
      d->errorText[mark] = '\0';
    }
    AppendErrorMsg(d, "ReadMBV2: lack of bitstream!");
    return 0;
  }
  return ok;
}

}  // namespace jv10dec
