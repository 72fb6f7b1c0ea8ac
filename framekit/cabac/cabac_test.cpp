// The arithmetic coder against the H.264 tables as plain data and against a
// literal, bit-at-a-time model of clauses 9.3.1.1, 9.3.3.2 and 9.3.4.
#include "cabac/cabac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<std::string>> read_rows(const std::string& name) {
  std::ifstream in(std::string(FK_H264_TABLES) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::vector<std::string> row;
    std::string f;
    while (ls >> f) row.push_back(f);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

struct Tables {
  int range_lps[64][4];
  int trans_lps[64], trans_mps[64];
  // [table: I, idc 0, 1, 2][ctx] = (m, n); defined = false for "-".
  int m[4][460], n[4][460];
  bool defined[4][460];
};

const Tables& tables() {
  static const Tables t = [] {
    Tables r{};
    auto lps = read_rows("cabac_range_lps.txt");
    EXPECT_EQ(lps.size(), 64u);
    for (auto& row : lps)
      for (int k = 0; k < 4; k++) r.range_lps[std::stoi(row[0])][k] = std::stoi(row[1 + k]);
    auto tr = read_rows("cabac_trans_idx.txt");
    EXPECT_EQ(tr.size(), 64u);
    for (auto& row : tr) {
      r.trans_lps[std::stoi(row[0])] = std::stoi(row[1]);
      r.trans_mps[std::stoi(row[0])] = std::stoi(row[2]);
    }
    auto mn = read_rows("cabac_init_mn.txt");
    EXPECT_EQ(mn.size(), 460u);
    for (auto& row : mn) {
      const int i = std::stoi(row[0]);
      for (int col = 0; col < 4; col++) {
        const std::string& ms = row[static_cast<size_t>(2 + 2 * col)];
        r.defined[col][i] = ms != "-";
        r.m[col][i] = r.defined[col][i] ? std::stoi(ms) : 0;
        r.n[col][i] = r.defined[col][i] ? std::stoi(row[static_cast<size_t>(3 + 2 * col)]) : 0;
      }
    }
    return r;
  }();
  return t;
}

// A context as the Recommendation keeps it.
struct RefCtx {
  int p;    // pStateIdx
  int mps;  // valMPS
};

RefCtx ref_init(int m, int n, int qp) {
  int pre = ((m * std::clamp(qp, 0, 51)) >> 4) + n;
  pre = std::clamp(pre, 1, 126);
  return pre <= 63 ? RefCtx{63 - pre, 0} : RefCtx{pre - 64, 1};
}

uint8_t as_byte(RefCtx c) { return static_cast<uint8_t>(c.mps ? c.p + 64 : 63 - c.p); }

// 9.3.4: encoder with firstBitFlag and bit-by-bit output.
struct RefEncoder {
  std::vector<int> bits;
  uint32_t low = 0, range = 510;
  int outstanding = 0;
  bool first = true;
  void put(int b) {
    if (first) {
      first = false;
    } else {
      bits.push_back(b);
    }
    for (; outstanding > 0; outstanding--) bits.push_back(1 - b);
  }
  void renorm() {
    while (range < 256) {
      if (low < 256) {
        put(0);
      } else if (low >= 512) {
        low -= 512;
        put(1);
      } else {
        low -= 256;
        outstanding++;
      }
      range <<= 1;
      low <<= 1;
    }
  }
  void decision(RefCtx& c, int bin) {
    const Tables& t = tables();
    const uint32_t lps = static_cast<uint32_t>(t.range_lps[c.p][(range >> 6) & 3]);
    range -= lps;
    if (bin != c.mps) {
      low += range;
      range = lps;
      if (c.p == 0) c.mps = 1 - c.mps;
      c.p = t.trans_lps[c.p];
    } else {
      c.p = t.trans_mps[c.p];
    }
    renorm();
  }
  void bypass(int bin) {
    low <<= 1;
    if (bin) low += range;
    if (low >= 1024) {
      put(1);
      low -= 1024;
    } else if (low < 512) {
      put(0);
    } else {
      low -= 512;
      outstanding++;
    }
  }
  void terminate(int bin) {
    range -= 2;
    if (bin) {
      low += range;
      // EncodeFlush
      range = 2;
      renorm();
      put((low >> 9) & 1);
      bits.push_back((low >> 8) & 1);
      bits.push_back(1);  // ((low >> 7) & 3) | 1: its low bit is the stop bit
    } else {
      renorm();
    }
  }
};

enum class Op { kDecision, kBypass, kTerminal };
struct Bin {
  Op op;
  int ctx;
  int bin;
};

// A random mix of decisions on skewed contexts, bypass bins and terminal 0s,
// ended by a terminal 1.
std::vector<Bin> random_bins(std::mt19937& rng, int count) {
  std::vector<Bin> out;
  std::uniform_int_distribution<int> kind(0, 99), ctx(0, 459), pct(0, 99);
  // A per-context probability of a 1, most of them far from a half.
  std::array<int, 460> p1{};
  for (auto& p : p1) {
    const int r = pct(rng);
    p = r < 40 ? 2 : (r < 80 ? 97 : pct(rng));
  }
  for (int i = 0; i < count; i++) {
    const int k = kind(rng);
    if (k < 80) {
      const int c = ctx(rng);
      out.push_back({Op::kDecision, c, pct(rng) < p1[static_cast<size_t>(c)] ? 1 : 0});
    } else if (k < 98) {
      out.push_back({Op::kBypass, 0, pct(rng) & 1});
    } else {
      out.push_back({Op::kTerminal, 0, 0});
    }
  }
  out.push_back({Op::kTerminal, 0, 1});
  return out;
}

std::vector<int> bits_of(const uint8_t* p, size_t first_bit, size_t count) {
  std::vector<int> v;
  for (size_t i = first_bit; i < first_bit + count; i++) v.push_back((p[i / 8] >> (7 - i % 8)) & 1);
  return v;
}

TEST(CabacTables, RangeAndTransitionsFollowTheStateOfEachByte) {
  const Tables& t = tables();
  for (int v = 0; v < 128; v++) {
    const int mps = v >> 6;
    const int p = mps ? v - 64 : 63 - v;
    for (int k = 0; k < 4; k++) EXPECT_EQ(lumo_cabac_range_lps[v][k], t.range_lps[p][k]) << v;
    RefCtx after_mps{t.trans_mps[p], mps};
    RefCtx after_lps{t.trans_lps[p], p == 0 ? 1 - mps : mps};
    EXPECT_EQ(lumo_cabac_next_state[mps][v], as_byte(after_mps)) << v;
    EXPECT_EQ(lumo_cabac_next_state[1 - mps][v], as_byte(after_lps)) << v;
  }
  // State 0 flips its MPS on an LPS; the top state stays on an MPS.
  EXPECT_EQ(lumo_cabac_next_state[1][63], 64);
  EXPECT_EQ(lumo_cabac_next_state[0][64], 63);
  EXPECT_EQ(lumo_cabac_next_state[1][126], 126);
  EXPECT_EQ(lumo_cabac_next_state[0][1], 1);
}

TEST(CabacTables, ContextInitMatchesEveryTableAtEveryQp) {
  const Tables& t = tables();
  lumo_cabac c{};
  for (int table = 0; table < 4; table++) {
    for (int qp = 0; qp <= 51; qp++) {
      if (table == 0) {
        lumo_cabac_context_init(&c, 2, qp, 1);
      } else {
        lumo_cabac_context_init(&c, 0, qp, table - 1);
      }
      for (int i = 0; i < 460; i++) {
        // Undefined contexts start from (0, 0), whatever the QP.
        const RefCtx r = ref_init(t.m[table][i], t.n[table][i], qp);
        ASSERT_EQ(c.state[i], as_byte(r)) << "table " << table << " qp " << qp << " ctx " << i;
        if (!t.defined[table][i]) {
          ASSERT_EQ(c.state[i], 1) << table << " " << i;
        }
      }
    }
  }
}

TEST(CabacTables, ContextInitEdgeValues) {
  lumo_cabac c{};
  // ctxIdx 6 is (-28, 127): Clip3(1, 126, -46 + 127) = 81, MPS 1, state 17.
  lumo_cabac_context_init(&c, 2, 26, 0);
  EXPECT_EQ(c.state[6], 81);
  EXPECT_EQ(c.state[11], 1);  // undefined in I slices: (0, 0)
  // Out-of-range QP and cabac_init_idc are brought into 0-51 and 0-2.
  lumo_cabac d{};
  lumo_cabac_context_init(&c, 0, 51, 2);
  lumo_cabac_context_init(&d, 0, 90, 7);
  EXPECT_EQ(0, std::memcmp(c.state, d.state, sizeof c.state));
  lumo_cabac_context_init(&c, 0, 0, 0);
  lumo_cabac_context_init(&d, 0, -12, -3);
  EXPECT_EQ(0, std::memcmp(c.state, d.state, sizeof c.state));
  // Any type other than 2 takes the P tables.
  lumo_cabac_context_init(&c, 0, 30, 1);
  lumo_cabac_context_init(&d, 1, 30, 1);
  EXPECT_EQ(0, std::memcmp(c.state, d.state, sizeof c.state));
}

// Encodes `bins` after a header of `header_bits` 1s and the
// cabac_alignment_one_bit 1s to the byte boundary, compares the output with the literal model bit for bit,
// decodes it back through a reader and compares every bin and context.
void round_trip(const std::vector<Bin>& bins, int header_bits, int qp, int idc, int slice_type) {
  SCOPED_TRACE("header " + std::to_string(header_bits));
  const int prefix_bits = (header_bits + 7) / 8 * 8;
  std::vector<uint8_t> buf(8 + bins.size() / 2 + 64, 0xa5);
  uint8_t* out = buf.data() + 1 + prefix_bits % 3;  // any alignment
  lumo_bitstream w{};
  lumo_bs_init_write(&w, out);
  for (int i = 0; i < prefix_bits; i++) lumo_write_bit(&w, 1);

  lumo_cabac enc{};
  lumo_cabac_context_init(&enc, slice_type, qp, idc);
  ASSERT_EQ(lumo_cabac_encode_init(&enc, &w), 0);
  RefEncoder ref;
  std::array<RefCtx, 460> rctx;
  const Tables& t = tables();
  const int table = slice_type == 2 ? 0 : 1 + idc;
  for (int i = 0; i < 460; i++) rctx[static_cast<size_t>(i)] = ref_init(t.m[table][i], t.n[table][i], qp);
  for (const Bin& b : bins) {
    switch (b.op) {
      case Op::kDecision:
        lumo_cabac_encode_decision(&enc, b.ctx, b.bin);
        ref.decision(rctx[static_cast<size_t>(b.ctx)], b.bin);
        break;
      case Op::kBypass:
        lumo_cabac_encode_bypass(&enc, b.bin);
        ref.bypass(b.bin);
        break;
      case Op::kTerminal:
        lumo_cabac_encode_terminal(&enc, b.bin);
        ref.terminate(b.bin);
        break;
    }
  }
  lumo_cabac_encode_flush(&enc);
  const int32_t total = lumo_bs_bits_written(&w);
  lumo_write_flush(&w);
  for (int i = 0; i < 460; i++) ASSERT_EQ(enc.state[i], as_byte(rctx[static_cast<size_t>(i)])) << i;

  // The header bits survive, then come exactly the model's bits, then zeros
  // to the byte boundary.
  ASSERT_EQ(total % 8, 0);
  const size_t used = static_cast<size_t>(total);
  ASSERT_EQ(used, static_cast<size_t>(prefix_bits) + ref.bits.size() +
                      (8 - (prefix_bits + ref.bits.size()) % 8) % 8);
  EXPECT_EQ(bits_of(out, 0, static_cast<size_t>(prefix_bits)),
            std::vector<int>(static_cast<size_t>(prefix_bits), 1));
  EXPECT_EQ(bits_of(out, static_cast<size_t>(prefix_bits), ref.bits.size()), ref.bits);
  for (size_t i = static_cast<size_t>(prefix_bits) + ref.bits.size(); i < used; i++)
    ASSERT_EQ(bits_of(out, i, 1)[0], 0) << i;

  // Decoding starts at the byte after the header.
  lumo_cabac dec{};
  lumo_cabac_context_init(&dec, slice_type, qp, idc);
  lumo_cabac_decode_init_bytes(&dec, out + prefix_bits / 8, out + used / 8);
  for (size_t i = 0; i < bins.size(); i++) {
    const Bin& b = bins[i];
    int got = -1;
    switch (b.op) {
      case Op::kDecision: got = lumo_cabac_decode_decision(&dec, b.ctx); break;
      case Op::kBypass: got = lumo_cabac_decode_bypass(&dec); break;
      case Op::kTerminal: got = lumo_cabac_decode_terminal(&dec); break;
    }
    ASSERT_EQ(got, b.bin) << "bin " << i;
  }
  EXPECT_EQ(0, std::memcmp(dec.state, enc.state, sizeof dec.state));
  // The decoder never looked past the slice data.
  EXPECT_LE(dec.cur, out + used / 8);
}

TEST(CabacEngine, RandomRoundTripMatchesTheLiteralModel) {
  std::mt19937 rng(20261221);
  // Header lengths and buffer alignments put the slice data on every byte
  // of a word, including its first (the writer's step back then reloads the
  // stored word).
  const int prefixes[] = {1, 3, 7, 8, 9, 16, 24, 31, 32, 33, 40, 63, 64, 70};
  int run = 0;
  for (int prefix : prefixes) {
    for (int rep = 0; rep < 3; rep++, run++) {
      const int count = rep == 0 ? 40 : 4000;
      const int slice_type = run % 3 == 0 ? 2 : 0;
      round_trip(random_bins(rng, count), prefix, static_cast<int>(rng() % 52),
                 static_cast<int>(rng() % 3), slice_type);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(CabacEngine, LongRunsOfOutstandingBits) {
  // Bypass bins alternating around the midpoint pile up outstanding bits;
  // more than 32 of them are written in several runs.
  std::vector<Bin> bins;
  for (int i = 0; i < 300; i++) bins.push_back({Op::kBypass, 0, i % 2});
  for (int i = 0; i < 200; i++) bins.push_back({Op::kDecision, 60, 0});
  bins.push_back({Op::kTerminal, 0, 1});
  round_trip(bins, 8, 26, 0, 2);
}

TEST(CabacEngine, TransitionsThroughTheEngine) {
  lumo_cabac c{};
  std::vector<uint8_t> buf(64, 0);
  lumo_bitstream w{};
  lumo_bs_init_write(&w, buf.data());
  lumo_write_bits(&w, 0xff, 8);
  ASSERT_EQ(lumo_cabac_encode_init(&c, &w), 0);
  c.state[0] = 63;  // state 0, MPS 0
  lumo_cabac_encode_decision(&c, 0, 1);
  EXPECT_EQ(c.state[0], 64);  // state 0, MPS 1
  c.state[1] = 126;  // state 62, MPS 1
  lumo_cabac_encode_decision(&c, 1, 1);
  EXPECT_EQ(c.state[1], 126);
}

TEST(CabacEngine, TerminalOneLeavesTheOffset) {
  std::mt19937 rng(7);
  for (int rep = 0; rep < 20; rep++) {
    std::vector<Bin> bins = random_bins(rng, 200);
    std::vector<uint8_t> buf(256, 0);
    lumo_bitstream w{};
    lumo_bs_init_write(&w, buf.data());
    lumo_write_bits(&w, 0x7f, 8);
    lumo_cabac enc{};
    lumo_cabac_context_init(&enc, 2, 30, 0);
    ASSERT_EQ(lumo_cabac_encode_init(&enc, &w), 0);
    for (const Bin& b : bins) {
      if (b.op == Op::kDecision) lumo_cabac_encode_decision(&enc, b.ctx, b.bin);
      if (b.op == Op::kBypass) lumo_cabac_encode_bypass(&enc, b.bin);
      if (b.op == Op::kTerminal) lumo_cabac_encode_terminal(&enc, b.bin);
    }
    lumo_cabac_encode_flush(&enc);
    const int32_t total = lumo_bs_bits_written(&w);
    lumo_write_flush(&w);
    lumo_cabac dec{};
    lumo_cabac_context_init(&dec, 2, 30, 0);
    lumo_cabac_decode_init_bytes(&dec, buf.data() + 1, buf.data() + total / 8);
    for (size_t i = 0; i + 1 < bins.size(); i++) {
      if (bins[i].op == Op::kDecision) lumo_cabac_decode_decision(&dec, bins[i].ctx);
      if (bins[i].op == Op::kBypass) lumo_cabac_decode_bypass(&dec);
      if (bins[i].op == Op::kTerminal) lumo_cabac_decode_terminal(&dec);
    }
    const uint32_t before = dec.value;
    const int32_t cached = dec.cache_bits;
    const uint8_t* at = dec.cur;
    ASSERT_EQ(lumo_cabac_decode_terminal(&dec), 1);
    EXPECT_EQ(dec.value, before);
    EXPECT_EQ(dec.cache_bits, cached);
    EXPECT_EQ(dec.cur, at);
  }
}

TEST(CabacEngine, FlushPadsTheLastByteWithZeros) {
  // Over many slices the flush ends at every bit position of a byte; the
  // stop bit is followed by zeros only (five of them when it lands on the
  // third bit).
  std::mt19937 rng(99);
  bool seen_three = false;
  for (int rep = 0; rep < 200; rep++) {
    std::vector<Bin> bins = random_bins(rng, 20 + rep % 13);
    std::vector<uint8_t> buf(128, 0xff);
    lumo_bitstream w{};
    lumo_bs_init_write(&w, buf.data());
    lumo_write_bits(&w, 1, 8);
    lumo_cabac enc{};
    lumo_cabac_context_init(&enc, 0, 26, 1);
    ASSERT_EQ(lumo_cabac_encode_init(&enc, &w), 0);
    for (const Bin& b : bins) {
      if (b.op == Op::kDecision) lumo_cabac_encode_decision(&enc, b.ctx, b.bin);
      if (b.op == Op::kBypass) lumo_cabac_encode_bypass(&enc, b.bin);
      if (b.op == Op::kTerminal) lumo_cabac_encode_terminal(&enc, b.bin);
    }
    // Bits up to and with the stop bit: the put bit, its outstanding bits,
    // bit 8 of low and the stop bit.
    const int32_t before = lumo_bs_bits_written(&w) + 1 + enc.outstanding + 2;
    lumo_cabac_encode_flush(&enc);
    const int32_t total = lumo_bs_bits_written(&w);
    lumo_write_flush(&w);
    const int used = (before - 1) % 8 + 1;  // bits of the last byte up to and with the stop bit
    ASSERT_EQ(total, before + 8 - used);
    const unsigned last = buf[static_cast<size_t>(total / 8 - 1)];
    EXPECT_EQ(last & ((1u << (8 - used)) - 1u), 0u);
    EXPECT_EQ((last >> (8 - used)) & 1u, 1u);
    if (used == 3) seen_three = true;
  }
  EXPECT_TRUE(seen_three);
}

TEST(CabacEngine, BytePositionAfterATerminatingOne) {
  // As around I_PCM samples: bins, a terminating 1 and the flush, raw bytes
  // at the byte boundary, then a second arithmetic code.
  std::mt19937 rng(5);
  for (int rep = 0; rep < 40; rep++) {
    std::vector<uint8_t> buf(512, 0);
    lumo_bitstream w{};
    lumo_bs_init_write(&w, buf.data());
    lumo_write_bits(&w, 0xff, 8);
    const std::vector<Bin> a = random_bins(rng, 1 + rep * 7), b = random_bins(rng, 30);
    lumo_cabac enc{};
    lumo_cabac_context_init(&enc, 2, 26, 0);
    auto put = [&](const std::vector<Bin>& bins) {
      ASSERT_EQ(lumo_cabac_encode_init(&enc, &w), 0);
      for (const Bin& x : bins) {
        if (x.op == Op::kDecision) lumo_cabac_encode_decision(&enc, x.ctx, x.bin);
        if (x.op == Op::kBypass) lumo_cabac_encode_bypass(&enc, x.bin);
        if (x.op == Op::kTerminal) lumo_cabac_encode_terminal(&enc, x.bin);
      }
      lumo_cabac_encode_flush(&enc);
    };
    put(a);
    const int32_t raw_at = lumo_bs_bits_written(&w) / 8;
    for (int i = 0; i < 5; i++) lumo_write_bits(&w, 0xa0u + static_cast<uint32_t>(i), 8);
    put(b);
    const int32_t total = lumo_bs_bits_written(&w) / 8;
    lumo_write_flush(&w);

    lumo_cabac dec{};
    lumo_cabac_context_init(&dec, 2, 26, 0);
    lumo_cabac_decode_init_bytes(&dec, buf.data() + 1, buf.data() + total);
    auto get = [&](const std::vector<Bin>& bins) {
      for (size_t i = 0; i < bins.size(); i++) {
        int got = -1;
        if (bins[i].op == Op::kDecision) got = lumo_cabac_decode_decision(&dec, bins[i].ctx);
        if (bins[i].op == Op::kBypass) got = lumo_cabac_decode_bypass(&dec);
        if (bins[i].op == Op::kTerminal) got = lumo_cabac_decode_terminal(&dec);
        ASSERT_EQ(got, bins[i].bin) << i;
      }
    };
    get(a);
    const uint8_t* at = lumo_cabac_decode_byte_pos(&dec);
    ASSERT_EQ(at, buf.data() + raw_at);
    EXPECT_EQ(at[0], 0xa0);
    lumo_cabac_decode_init_bytes(&dec, at + 5, buf.data() + total);
    get(b);
  }
  // On data cut short the position stays inside the bytes.
  std::vector<uint8_t> two = {0x12, 0x34};
  lumo_cabac c{};
  lumo_cabac_context_init(&c, 2, 26, 0);
  lumo_cabac_decode_init_bytes(&c, two.data(), two.data() + 2);
  for (int i = 0; i < 100; i++) {
    lumo_cabac_decode_decision(&c, i % 460);
    const uint8_t* p = lumo_cabac_decode_byte_pos(&c);
    ASSERT_GE(p, two.data());
    ASSERT_LE(p, two.data() + 2);
  }
  EXPECT_EQ(lumo_cabac_decode_byte_pos(&c), two.data() + 2);
}

TEST(CabacEngine, EncodeInitNeedsABitBeforeIt) {
  std::vector<uint8_t> buf(16, 0);
  lumo_bitstream w{};
  lumo_bs_init_write(&w, buf.data());
  lumo_cabac c{};
  EXPECT_EQ(lumo_cabac_encode_init(&c, &w), -1);
  EXPECT_EQ(lumo_bs_bits_written(&w), 0);
}

TEST(CabacEngine, DamagedDataStaysInsideTheBytes) {
  // Arbitrary bytes, including offsets 510 and 511 that no encoder makes:
  // bins come out, and no byte outside the slice is read (checked by the
  // sanitizers on an exactly sized buffer).
  std::mt19937 rng(3);
  for (int rep = 0; rep < 50; rep++) {
    const size_t n = rep % 7;
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    if (rep == 1 && n >= 2) bytes[0] = 0xff, bytes[1] = 0xff;
    lumo_cabac c{};
    lumo_cabac_context_init(&c, 0, static_cast<int>(rng() % 52), static_cast<int>(rng() % 3));
    lumo_cabac_decode_init_bytes(&c, bytes.data(), bytes.data() + n);
    for (int i = 0; i < 5000; i++) {
      const int k = static_cast<int>(rng() % 10);
      if (k < 7) {
        lumo_cabac_decode_decision(&c, static_cast<int>(rng() % 460));
      } else if (k < 9) {
        lumo_cabac_decode_bypass(&c);
      } else {
        lumo_cabac_decode_terminal(&c);
      }
      ASSERT_LE(c.cur, bytes.data() + n);
    }
  }
  // An empty or inverted range reads as zeros.
  std::vector<uint8_t> b(8, 0xff);
  lumo_cabac c{};
  lumo_cabac_decode_init_bytes(&c, b.data() + 4, b.data() + 2);
  EXPECT_EQ(c.value, 0u);
  EXPECT_EQ(c.cur, b.data() + 4);
}

}  // namespace
