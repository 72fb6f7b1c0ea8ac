// Bit writer, NAL framing (emulation prevention both ways) and the
// parameter-set / slice-header writers, the latter read back by ffmpeg's
// trace_headers bitstream filter.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/bitstream.h"
#include "common/headers.h"
#include "common/nal.h"

namespace {

// MSB-first reader for checking what the writer stored.
struct BitReader {
  const uint8_t* p;
  size_t pos = 0;
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++, pos++) v = (v << 1) | ((p[pos / 8] >> (7 - pos % 8)) & 1u);
    return v;
  }
  uint32_t ue() {
    // Counts the leading zeros; the loop also consumes the one that ends them, so the suffix
    // starts at the next bit. It stops only at a one, so a codeword must begin at pos.
    int zeros = 0;
    while (bits(1) == 0) zeros++;
    // For 00111 there are two zeros and the suffix is 3, giving 4 - 1 + 3 = 6. The 64-bit shift
    // keeps the sum defined up to 32 zeros.
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + (zeros ? bits(zeros) : 0));
  }
};

TEST(BitWriter, FieldsRoundTripFromEveryStartOffset) {
  std::mt19937 rng(17);
  for (int offset = 0; offset < 4; offset++) {
    alignas(4) uint8_t buf[4096];
    std::memset(buf, 0xA5, sizeof buf);
    lumo_bitstream bs;
    lumo_bs_init_write(&bs, buf + 4 + offset);
    struct Field {
      int kind;  // 0 bits, 1 ue, 2 se
      uint32_t value;
      int n;
    };
    std::vector<Field> fields;
    for (int i = 0; i < 600; i++) {
      const int kind = static_cast<int>(rng() % 3);
      Field f{kind, 0, 0};
      if (kind == 0) {
        f.n = static_cast<int>(rng() % 33);
        // A shift by 32 is undefined, so the full width takes the random value unmasked. Narrower
        // values are masked because the reader gives back just n bits.
        f.value = f.n == 32 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng()) & ((1u << f.n) - 1);
        lumo_write_bits(&bs, f.value, f.n);
      } else if (kind == 1) {
        // 0xFFFFFFFE plus one takes 32 bits, so its codeword is 31 zeros and 32 bits, 63 in all.
        // The random modulus spreads the other values over codeword lengths from 1 to 39 bits,
        // which keeps 600 fields well inside buf.
        f.value = i % 50 == 0 ? 0xFFFFFFFEu : static_cast<uint32_t>(rng() % (1u << (rng() % 20)));
        lumo_write_ue(&bs, f.value);
      } else {
        const int32_t v = static_cast<int32_t>(rng() % 2001) - 1000;
        f.value = static_cast<uint32_t>(v);
        lumo_write_se(&bs, v);
      }
      fields.push_back(f);
    }
    // Read before the trailing bits are added, so it counts the fields alone and can be compared
    // with the reader's position.
    const int32_t written = lumo_bs_bits_written(&bs);
    lumo_write_trailing_bits(&bs);
    lumo_write_flush(&bs);
    // The bytes before the start are untouched.
    for (int i = 0; i < 4 + offset; i++) ASSERT_EQ(buf[i], 0xA5) << "offset " << offset;
    BitReader r{buf + 4 + offset};
    for (const Field& f : fields) {
      if (f.kind == 0) {
        ASSERT_EQ(r.bits(f.n), f.value);
      } else if (f.kind == 1) {
        ASSERT_EQ(r.ue(), f.value);
      } else {
        const uint32_t k = r.ue();
        // Undoes the signed mapping: codes 1, 2, 3, 4 stand for 1, -1, 2, -2, and 0 stays 0.
        const int32_t v = (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
        ASSERT_EQ(v, static_cast<int32_t>(f.value));
      }
    }
    ASSERT_EQ(static_cast<int32_t>(r.pos), written);
    EXPECT_EQ(r.bits(1), 1u);  // trailing stop bit
    // pos is now just past the stop bit, and rounding up gives the byte after it: with 13 field
    // bits pos is 14 and the position must be start + 2.
    EXPECT_EQ(lumo_bs_byte_pos(&bs), buf + 4 + offset + (r.pos + 7) / 8);
  }
}

TEST(BitWriter, ExpGolombCodewords) {
  struct Case {
    uint32_t value;
    const char* bits;
  };
  // A codeword is value + 1 in binary with one zero fewer than its length in front: 6 becomes 7,
  // 111, and so 00111.
  const Case cases[] = {{0, "1"}, {1, "010"}, {2, "011"}, {3, "00100"}, {6, "00111"}, {7, "0001000"}};
  for (const Case& c : cases) {
    alignas(4) uint8_t buf[8] = {};
    lumo_bitstream bs;
    lumo_bs_init_write(&bs, buf);
    lumo_write_ue(&bs, c.value);
    lumo_write_flush(&bs);
    BitReader r{buf};
    std::string got;
    for (size_t i = 0; i < std::strlen(c.bits); i++) got += r.bits(1) ? '1' : '0';
    EXPECT_EQ(got, c.bits) << c.value;
    EXPECT_EQ(r.bits(8 - static_cast<int>(std::strlen(c.bits) % 8)), 0u);
  }
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& payload, int type, int ref, int sc = 1) {
  std::vector<uint8_t> in = payload;
  lumo_nal nal{ref, type, static_cast<int32_t>(in.size()), in.data()};
  // Five bytes cover the four-byte start code and the header. Escapes add at most one byte for two
  // of payload, so half the payload size again is enough.
  std::vector<uint8_t> out(5 + in.size() + in.size() / 2);
  const int n = lumo_nal_encode(out.data(), static_cast<int>(out.size()), sc, &nal);
  EXPECT_GE(n, 0);
  out.resize(static_cast<size_t>(n < 0 ? 0 : n));
  return out;
}

TEST(Nal, EscapingExamples) {
  struct Case {
    std::vector<uint8_t> payload, escaped;
  };
  // A 3 goes in before a byte of 0 to 3 that follows two zeros, and the zero count then starts
  // again: six zeros need two escapes, and the last two zeros need none.
  const Case cases[] = {
      {{0, 0, 0, 0}, {0, 0, 3, 0, 0}},
      {{0, 0, 4}, {0, 0, 4}},
      {{0, 0, 3}, {0, 0, 3, 3}},
      {{0, 0, 1, 0, 0, 2}, {0, 0, 3, 1, 0, 0, 3, 2}},
      {{0, 0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0, 0}},
      {{5, 0, 0, 9}, {5, 0, 0, 9}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> want = {0, 0, 0, 1, 0x65};
    want.insert(want.end(), c.escaped.begin(), c.escaped.end());
    EXPECT_EQ(encode(c.payload, 5, 3), want);
  }
  // Without a start code: header and payload only.
  EXPECT_EQ(encode({1, 2}, 7, 3, 0), (std::vector<uint8_t>{0x67, 1, 2}));
}

TEST(Nal, EncodeNeverWritesPastRoom) {
  std::vector<uint8_t> payload = {0, 0, 0, 0, 0, 0, 7};
  lumo_nal nal{3, 1, static_cast<int32_t>(payload.size()), payload.data()};
  const int full = lumo_nal_encode(std::vector<uint8_t>(64).data(), 64, 1, &nal);
  // Start code 4, header 1, then seven payload bytes and two escapes, one after the second zero
  // and one after the fourth.
  ASSERT_EQ(full, 4 + 1 + 9);
  for (int room = 0; room <= full; room++) {
    std::vector<uint8_t> out(static_cast<size_t>(room) + 8, 0xEE);
    const int n = lumo_nal_encode(out.data(), room, 1, &nal);
    EXPECT_EQ(n, room == full ? full : -1) << room;
    for (size_t i = static_cast<size_t>(room); i < out.size(); i++) ASSERT_EQ(out[i], 0xEE);
  }
}

struct Decoded {
  int ret, type, ref, size;
  std::vector<uint8_t> payload;
};

Decoded decode(const std::vector<uint8_t>& data) {
  // Exactly as large as the unit can need, so ASan sees any overrun.
  std::vector<uint8_t> in(data);
  std::vector<uint8_t> out(data.size() + 1);
  lumo_nal nal{-1, -1, -7, out.data()};
  Decoded d{};
  d.ret = lumo_nal_decode(in.empty() ? nullptr : in.data(), static_cast<int>(in.size()), &nal);
  d.type = nal.type;
  d.ref = nal.ref_idc;
  d.size = nal.size;
  // Type 0 means no unit was found, and a negative size would form a bad range; the payload then
  // stays empty.
  if (nal.type != 0 && nal.size >= 0) d.payload.assign(out.begin(), out.begin() + nal.size);
  return d;
}

TEST(Nal, UnescapeExampleAndStops) {
  const std::vector<uint8_t> data = {0, 0, 1, 0x65, 0xAA, 0, 0, 3, 1, 0, 0, 1, 0x41, 7};
  Decoded d = decode(data);
  EXPECT_EQ(d.type, 5);
  EXPECT_EQ(d.ref, 3);
  EXPECT_EQ(d.payload, (std::vector<uint8_t>{0xAA, 0, 0, 1}));
  // Three start code bytes, the header and the five escaped bytes AA 00 00 03 01; a next call
  // would begin at the second start code.
  EXPECT_EQ(d.ret, 9);
  // Stops at the first zero of a four-byte start code.
  d = decode({0, 0, 0, 1, 0x67, 9, 8, 0, 0, 0, 1, 0x68});
  EXPECT_EQ(d.type, 7);
  EXPECT_EQ(d.payload, (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(d.ret, 7);
  // A zero not followed by a start code is payload.
  d = decode({0, 0, 1, 0x06, 0, 5, 0, 0, 2, 0});
  EXPECT_EQ(d.payload, (std::vector<uint8_t>{0, 5, 0, 0, 2, 0}));
  EXPECT_EQ(d.ret, 10);
}

TEST(Nal, UnescapeTruncatedAndEmptyInput) {
  struct Case {
    std::vector<uint8_t> data;
    int ret, type;
  };
  // ret equals the input length in each row: with no further start code, the whole input is
  // consumed whether or not a unit was found. Type stays 0 until a header byte is present.
  const Case cases[] = {
      {{}, 0, 0},
      {{0, 0}, 2, 0},
      {{1, 2, 3, 4, 5}, 5, 0},          // no start code
      {{9, 0, 0, 1}, 4, 0},             // start code in the last bytes, no header byte
      {{0, 0, 0, 1}, 4, 0},
      {{0, 0, 1, 0x65}, 4, 5},          // header, empty payload
      {{0, 0, 1, 0x65, 0}, 5, 5},       // trailing zero
      {{0, 0, 1, 0x65, 0, 0}, 6, 5},
      {{0, 0, 1, 0x65, 0, 0, 3}, 7, 5}, // escape at the very end
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.data);
    EXPECT_EQ(d.ret, c.ret) << c.data.size();
    EXPECT_EQ(d.type, c.type) << c.data.size();
    EXPECT_LE(d.size, static_cast<int>(c.data.size()));
  }
  // Every prefix of a real unit decodes without reading past it.
  const std::vector<uint8_t> unit = encode({0, 0, 0, 1, 0, 0, 3, 0, 0, 2, 9, 0, 0}, 1, 2);
  for (size_t n = 0; n <= unit.size(); n++) decode(std::vector<uint8_t>(unit.begin(), unit.begin() + static_cast<long>(n)));
}

TEST(Nal, ArbitraryBytesStayInBounds) {
  // Random short inputs rich in 00, 01 and 03: every walk through them stays
  // inside the exact-size buffers (ASan) and makes progress.
  std::mt19937 rng(808);
  for (int n = 0; n < 3000; n++) {
    std::vector<uint8_t> data(rng() % 24);
    for (auto& b : data) {
      const uint32_t r = rng() % 6;
      b = static_cast<uint8_t>(r < 3 ? 0 : (r == 3 ? 1 : (r == 4 ? 3 : rng())));
    }
    size_t at = 0;
    while (at < data.size()) {
      // The rest is copied to a vector of its own so that a read before the unit, as well as one
      // after it, leaves the allocation.
      const std::vector<uint8_t> rest(data.begin() + static_cast<long>(at), data.end());
      const Decoded d = decode(rest);
      ASSERT_GE(d.ret, 0);
      ASSERT_LE(d.ret, static_cast<int>(rest.size()));
      ASSERT_LE(d.size, static_cast<int>(rest.size()));
      if (d.type == 0 || d.ret == 0) break;
      at += static_cast<size_t>(d.ret);
    }
  }
}

TEST(Nal, RandomZeroHeavyRoundTrip) {
  std::mt19937 rng(555);
  for (int n = 0; n < 2000; n++) {
    std::vector<uint8_t> payload(rng() % 64);
    for (auto& b : payload) {
      const uint32_t r = rng() % 8;
      b = static_cast<uint8_t>(r < 4 ? 0 : (r < 7 ? r - 3 : rng()));
    }
    // A payload ends with a non-zero byte (RBSP trailing bits), else its last
    // zeros would read as trailing_zero_8bits.
    payload.push_back(0x80);
    // Types start at 1 because decode() takes type 0 as no unit found and copies no payload.
    const int type = static_cast<int>(1 + rng() % 23), ref = static_cast<int>(rng() % 4);
    std::vector<uint8_t> stream = encode(payload, type, ref);
    const size_t first = stream.size();
    // A second unit follows so that the decoder has to stop at a start code rather than at the end
    // of the data; ret must then be the first unit's length.
    const std::vector<uint8_t> next = encode({0x42}, 1, 3);
    stream.insert(stream.end(), next.begin(), next.end());
    // No start code pattern inside the escaped unit.
    for (size_t i = 4; i + 2 < first; i++)
      ASSERT_FALSE(stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] <= 3 && i + 2 >= 5 &&
                   stream[i + 2] != 3)
          << "unescaped pattern at " << i;
    const Decoded d = decode(stream);
    ASSERT_EQ(d.type, type);
    ASSERT_EQ(d.ref, ref);
    ASSERT_EQ(d.payload, payload);
    ASSERT_EQ(d.ret, static_cast<int>(first));
  }
}

TEST(Nal, WriterBookkeeping) {
  alignas(4) uint8_t buf[64] = {};
  lumo_bitstream bs;
  lumo_bs_init_write(&bs, buf);
  lumo_nal a, b;
  lumo_write_nal_start(&a, &bs, LUMO_NAL_SPS, 3);
  // Nine ones fill the first byte and the top bit of the second. The expected 0x80 shows that the
  // end call pads with zeros and adds no stop bit, which would have made it 0xC0.
  lumo_write_bits(&bs, 0x1ff, 9);
  lumo_write_nal_end(&a, &bs);
  lumo_write_nal_start(&b, &bs, LUMO_NAL_PPS, 3);
  lumo_write_bits(&bs, 0xab, 8);
  lumo_write_nal_end(&b, &bs);
  EXPECT_EQ(a.payload, buf);
  EXPECT_EQ(a.size, 2);
  EXPECT_EQ(a.type, 7);
  EXPECT_EQ(b.payload, buf + 2);
  EXPECT_EQ(b.size, 1);
  EXPECT_EQ(buf[0], 0xff);
  EXPECT_EQ(buf[1], 0x80);
  EXPECT_EQ(buf[2], 0xab);
}

TEST(Headers, ChosenValues) {
  lumo_enc_sps sps;
  // Pairs of key interval and expected log2: the smallest n, at least 5, with 2^n above twice the
  // interval. 31 gives 62 < 64, so 6; 32 gives 64, so 7.
  const int keyints[][2] = {{15, 5}, {16, 6}, {1, 5}, {31, 6}, {32, 7}, {63, 7}, {64, 8}};
  for (const auto& k : keyints) {
    lumo_sps_init(&sps, 0, k[0], 176, 144);
    EXPECT_EQ(sps.log2_max_frame_num, k[1]) << k[0];
    // One bit more than the frame number, since the order count advances by two a frame.
    EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb, k[1] + 1);
  }
  EXPECT_EQ(sps.frame_cropping_flag, 0);
  EXPECT_EQ(sps.profile_idc, 66);
  EXPECT_EQ(sps.constraint_set0_flag, 1);
  lumo_sps_init(&sps, 1, 30, 180, 140);
  EXPECT_EQ(sps.profile_idc, 77);
  EXPECT_EQ(sps.constraint_set0_flag, 0);
  // 180 rounds up to 12 macroblocks, 192 samples, and 140 to 9, 144 samples. Cropping counts in
  // units of two luma samples, so the surplus of 12 and 4 becomes 6 and 2.
  EXPECT_EQ(sps.mb_width, 12);
  EXPECT_EQ(sps.mb_height, 9);
  EXPECT_EQ(sps.frame_cropping_flag, 1);
  EXPECT_EQ(sps.crop_right, 6);
  EXPECT_EQ(sps.crop_bottom, 2);

  lumo_enc_pps pps;
  lumo_pps_init(&pps, 0, 0, 30);
  lumo_slice_header sh;
  struct Deblock {
    int qp, on, alpha, beta;
  };
  // The filter is off up to QP 20 and on from 21; the offsets grow with QP up to 6, the largest
  // value the syntax allows.
  const Deblock cases[] = {{20, 0, 0, 0}, {21, 1, 0, 0}, {28, 1, 1, 1}, {31, 1, 2, 1},
                           {40, 1, 5, 4}, {44, 1, 6, 5}, {51, 1, 6, 6}};
  for (const Deblock& c : cases) {
    lumo_slice_header_init(&sh, &sps, &pps, LUMO_SLICE_P, 3, 0, c.qp);
    EXPECT_EQ(sh.deblock, c.on) << c.qp;
    EXPECT_EQ(sh.alpha_offset_div2, c.alpha) << c.qp;
    EXPECT_EQ(sh.beta_offset_div2, c.beta) << c.qp;
    EXPECT_EQ(sh.slice_qp_delta, c.qp - 30);
  }
}

// ---- ffmpeg reads the headers back -------------------------------------------

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The value of each traced syntax element, in order of appearance.
std::vector<std::pair<std::string, long long>> trace_fields(const std::string& text) {
  std::vector<std::pair<std::string, long long>> fields;
  // Matches the end of the log prefix, a bit position, the name, the bits and the value, as in "]
  // 8 profile_idc 01001101 = 77". Name and value are captured.
  const std::regex line(R"(\]\s+\d+\s+([A-Za-z_0-9\[\]]+)\s+[01]+ = (-?\d+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    fields.emplace_back((*it)[1].str(), std::stoll((*it)[2].str()));
  return fields;
}

long long field(const std::vector<std::pair<std::string, long long>>& f, const std::string& name,
                int occurrence = 0) {
  // occurrence drops only on a matching name, because && stops first otherwise; with 1, the first
  // match is passed over and the second returned.
  for (const auto& [k, v] : f)
    if (k == name && occurrence-- == 0) return v;
  return -999999;
}

TEST(Headers, FfmpegTraceReadsParameterSetsAndSliceHeaders) {
#ifndef FK_HOST_TOOLS
  GTEST_SKIP() << "built without the host's tools";
#endif
  if (run("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg not installed";
  lumo_enc_sps sps;
  lumo_enc_pps pps;
  lumo_sps_init(&sps, 1, 20, 180, 140);
  lumo_pps_init(&pps, 1, 0, 31);
  std::vector<uint8_t> out_buf(1 << 16);
  alignas(4) static uint8_t work[8192];
  lumo_bitstream bs;
  lumo_bs_init_write(&bs, work);
  std::vector<lumo_nal> nals(5);
  lumo_write_nal_start(&nals[0], &bs, LUMO_NAL_SEI, 0);
  lumo_write_sei(&bs);
  lumo_write_nal_end(&nals[0], &bs);
  lumo_write_nal_start(&nals[1], &bs, LUMO_NAL_SPS, 3);
  lumo_write_sps(&bs, &sps);
  lumo_write_nal_end(&nals[1], &bs);
  lumo_write_nal_start(&nals[2], &bs, LUMO_NAL_PPS, 3);
  lumo_write_pps(&bs, &pps);
  lumo_write_nal_end(&nals[2], &bs);
  lumo_slice_header ih, ph;
  lumo_slice_header_init(&ih, &sps, &pps, LUMO_SLICE_I, 0, 5, 31);
  lumo_slice_header_init(&ph, &sps, &pps, LUMO_SLICE_P, 1, 0, 20);
  ph.first_mb = 3;
  // Each slice: its header, cabac_alignment_one_bits, then a byte standing in
  // for the slice data, and the trailing bits.
  auto slice = [&](lumo_nal* nal, int type, const lumo_slice_header* sh) {
    lumo_write_nal_start(nal, &bs, type, 3);
    lumo_slice_header_write(sh, &bs);
    while (lumo_bs_bits_written(&bs) % 8) lumo_write_bit(&bs, 1);
    lumo_write_bits(&bs, 0xff, 8);
    lumo_write_trailing_bits(&bs);
    lumo_write_nal_end(nal, &bs);
  };
  slice(&nals[3], LUMO_NAL_SLICE_IDR, &ih);
  slice(&nals[4], LUMO_NAL_SLICE, &ph);
  EXPECT_EQ(nals[0].size, LUMO_SEI_BYTES);

  int used = 0;
  for (const lumo_nal& n : nals) {
    // Units go one after another into out_buf, with the room shrinking by what is used. A failed
    // encode has to stop the test, because adding -1 would misplace the next unit.
    const int w = lumo_nal_encode(out_buf.data() + used, static_cast<int>(out_buf.size()) - used, 1, &n);
    ASSERT_GT(w, 0);
    used += w;
  }
  const std::string path = ::testing::TempDir() + "framekit_headers.h264";
  // The temporary stream closes at the end of the statement, so the file is complete before ffmpeg
  // opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out_buf.data()), used);
  // trace_headers prints at info level and to standard error, hence the log level and the
  // redirection. Copying the stream avoids decoding, for which one byte of slice data would not
  // do.
  const std::string text = run("ffmpeg -hide_banner -loglevel info -f h264 -i " + path +
                               " -c:v copy -bsf:v trace_headers -f null - 2>&1");
  const auto f = trace_fields(text);
  ASSERT_FALSE(f.empty()) << text;

  EXPECT_EQ(field(f, "profile_idc"), 77);
  EXPECT_EQ(field(f, "constraint_set1_flag"), 1);
  EXPECT_EQ(field(f, "level_idc"), 51);
  // Interval 20 needs 2^6 > 40, and 6 - 4 = 2; the order count has one bit more.
  EXPECT_EQ(field(f, "log2_max_frame_num_minus4"), 2);
  EXPECT_EQ(field(f, "log2_max_pic_order_cnt_lsb_minus4"), 3);
  EXPECT_EQ(field(f, "max_num_ref_frames"), 1);
  EXPECT_EQ(field(f, "pic_width_in_mbs_minus1"), 11);
  EXPECT_EQ(field(f, "pic_height_in_map_units_minus1"), 8);
  EXPECT_EQ(field(f, "frame_cropping_flag"), 1);
  EXPECT_EQ(field(f, "frame_crop_right_offset"), 6);
  EXPECT_EQ(field(f, "frame_crop_bottom_offset"), 2);
  EXPECT_EQ(field(f, "vui_parameters_present_flag"), 0);
  EXPECT_EQ(field(f, "entropy_coding_mode_flag"), 1);
  EXPECT_EQ(field(f, "pic_init_qp_minus26"), 5);
  EXPECT_EQ(field(f, "deblocking_filter_control_present_flag"), 1);
  // SEI: user data unregistered, 16-byte UUID plus text.
  EXPECT_EQ(field(f, "last_payload_type_byte"), 5);
  // The three bytes outside the payload are its type, its size and the trailing bits.
  EXPECT_EQ(field(f, "last_payload_size_byte"), LUMO_SEI_BYTES - 3);
  // IDR slice, then the P slice.
  EXPECT_EQ(field(f, "slice_type", 0), 7);
  EXPECT_EQ(field(f, "idr_pic_id"), 5);
  EXPECT_EQ(field(f, "slice_qp_delta", 0), 0);
  EXPECT_EQ(field(f, "disable_deblocking_filter_idc", 0), 0);
  EXPECT_EQ(field(f, "slice_alpha_c0_offset_div2", 0), 2);
  EXPECT_EQ(field(f, "slice_beta_offset_div2", 0), 1);
  EXPECT_EQ(field(f, "first_mb_in_slice", 1), 3);
  EXPECT_EQ(field(f, "slice_type", 1), 5);
  EXPECT_EQ(field(f, "frame_num", 1), 1);
  EXPECT_EQ(field(f, "pic_order_cnt_lsb", 1), 2);
  EXPECT_EQ(field(f, "num_ref_idx_active_override_flag"), 1);
  EXPECT_EQ(field(f, "cabac_init_idc"), 0);
  EXPECT_EQ(field(f, "slice_qp_delta", 1), -11);
  // At QP 20 the filter is off, which this field states as 1. The offsets are then absent from the
  // slice header.
  EXPECT_EQ(field(f, "disable_deblocking_filter_idc", 1), 1);
}

}  // namespace
