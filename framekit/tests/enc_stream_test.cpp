// The public encoder calls: parameter checks, slice layout, lost frames,
// headers as an independent parser reads them, and recovered pans.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "enc_test_util.h"

namespace {

using fk_enc_test::Frame;

class EncGlobal : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(lumo_encoder_global_init(), 0); }
  void TearDown() override { lumo_encoder_global_delete(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new EncGlobal);

lumo_encoder make(int w, int h, int qp, int keyint, int threads) {
  lumo_encoder e{};
  e.width = w;
  e.height = h;
  e.qp = qp;
  e.bitrate = 200000;
  e.fps = 15;
  e.keyint = keyint;
  e.threads = threads;
  return e;
}

// Codes every frame of the clip with `room` bytes of output each; every one
// must be coded.
void encode_all(lumo_encoder* e, const std::vector<Frame>& clip, size_t room,
                std::vector<uint8_t>* stream) {
  std::vector<uint8_t> out(room);
  for (const Frame& f : clip) {
    fk_enc_test::Nv21 in(f);
    const int n = lumo_encoder_encode(e, out.data(), static_cast<int>(out.size()), &in.pic);
    ASSERT_GT(n, 0);
    stream->insert(stream->end(), out.begin(), out.begin() + n);
  }
}

TEST(EncApi, InvalidParametersAreRefusedAtOpen) {
  struct Bad {
    const char* what;
    void (*spoil)(lumo_encoder*);
  };
  const Bad bad[] = {
      {"width", [](lumo_encoder* e) { e->width = 0; }},
      {"height", [](lumo_encoder* e) { e->height = -16; }},
      {"too wide", [](lumo_encoder* e) { e->width = 4097; }},
      {"too high", [](lumo_encoder* e) { e->height = 4112; }},
      {"keyint", [](lumo_encoder* e) { e->keyint = 0; }},
      {"fps with rate control", [](lumo_encoder* e) { e->rc_on = 1; e->fps = 0; }},
      {"bitrate with rate control", [](lumo_encoder* e) { e->rc_on = 1; e->bitrate = 0; }},
      {"negative bitrate with rate control", [](lumo_encoder* e) { e->rc_on = 1; e->bitrate = -1; }},
      {"qp low", [](lumo_encoder* e) { e->qp = -1; }},
      {"qp high", [](lumo_encoder* e) { e->qp = 52; }},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    lumo_encoder e = make(64, 48, 26, 5, 1);
    b.spoil(&e);
    EXPECT_LT(lumo_encoder_open(&e), 0);
    EXPECT_EQ(e.context, nullptr);
  }
  EXPECT_LT(lumo_encoder_open(nullptr), 0);
}

// Sizes below one macroblock (coded with cropping) and, with rate control
// off, a frame rate or bit rate of 0 are valid settings: they open, code
// every frame and decode to the reconstruction.
TEST(EncApi, SettingsWithoutRateControlOrBelowAMacroblockCode) {
  struct Case {
    const char* what;
    int w, h, fps, bitrate;
  };
  const Case cases[] = {
      {"8x8", 8, 8, 15, 200000},
      {"2x6", 2, 6, 15, 200000},
      {"40x10", 40, 10, 15, 200000},
      {"fps 0", 64, 48, 0, 200000},
      {"bitrate 0", 64, 48, 15, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lumo_encoder e = make(c.w, c.h, 26, 2, 1);
    e.fps = c.fps;
    e.bitrate = c.bitrate;
    ASSERT_EQ(lumo_encoder_open(&e), 0);
    ASSERT_NE(e.context, nullptr);
    const auto clip = fk_enc_test::synthetic_clip(c.w, c.h, 3, 1, 1, 4, 5);
    std::vector<uint8_t> stream;
    std::vector<Frame> recon;
    std::vector<uint8_t> out(1 << 16);
    for (const Frame& f : clip) {
      fk_enc_test::Nv21 in(f);
      const int n = lumo_encoder_encode(&e, out.data(), static_cast<int>(out.size()), &in.pic);
      ASSERT_GT(n, 0);
      stream.insert(stream.end(), out.begin(), out.begin() + n);
      recon.push_back(fk_enc_test::recon_frame(e.context, c.w, c.h));
    }
    EXPECT_EQ(e.frames, 3);
    lumo_encoder_close(&e);
    const auto own = fk_enc_test::own_decode(stream, c.w, c.h);
    ASSERT_EQ(own.size(), recon.size());
    for (size_t f = 0; f < own.size(); f++) EXPECT_EQ(own[f].data, recon[f].data) << "frame " << f;
#if HANDSET_HOST_TESTS
    std::vector<uint8_t> yuv;
    std::string log;
    ASSERT_TRUE(fk_enc_test::ffmpeg_decode(stream, &yuv, &log)) << log;
    ASSERT_EQ(yuv.size(), recon[0].bytes() * recon.size());
    EXPECT_EQ(fk_enc_test::first_mismatch(yuv, recon), -1);
#endif
  }
}

TEST(EncApi, EncodeRefusesBadCallsAndKeepsGoing) {
  const auto clip = fk_enc_test::synthetic_clip(64, 48, 3, 1, 1, 4, 3);
  std::vector<uint8_t> out(1 << 16);
  lumo_encoder none = make(64, 48, 26, 5, 1);
  fk_enc_test::Nv21 in0(clip[0]);
  EXPECT_EQ(lumo_encoder_encode(&none, out.data(), 1 << 16, &in0.pic), -1);  // no context
  EXPECT_EQ(none.frames, 1);

  lumo_encoder e = make(64, 48, 26, 5, 1);
  ASSERT_EQ(lumo_encoder_open(&e), 0);
  EXPECT_EQ(e.frames, 0);
  e.qp = 60;
  EXPECT_EQ(lumo_encoder_encode(&e, out.data(), 1 << 16, &in0.pic), -1);
  e.qp = 26;
  e.keyint = 0;
  EXPECT_EQ(lumo_encoder_encode(&e, out.data(), 1 << 16, &in0.pic), -1);
  e.keyint = 5;
  lumo_picture odd = in0.pic;
  odd.csp = 7;
  EXPECT_EQ(lumo_encoder_encode(&e, out.data(), 1 << 16, &odd), -1001);
  odd = in0.pic;
  odd.plane[0] += 1;
  EXPECT_EQ(lumo_encoder_encode(&e, out.data(), 1 << 16, &odd), -1002);
  for (int csp : {1, 5}) {
    odd = in0.pic;
    odd.csp = csp;
    odd.plane[0] = nullptr;  // refused, not copied from
    EXPECT_EQ(lumo_encoder_encode(&e, out.data(), 1 << 16, &odd), -1) << csp;
  }
  EXPECT_EQ(e.frames, 6);
  // Nothing above counted as a frame: the next one is still the first, an I.
  EXPECT_GT(lumo_encoder_encode(&e, out.data(), 1 << 16, &in0.pic), 0);
  EXPECT_EQ(e.last_type, 2);
  fk_enc_test::Nv21 in1(clip[1]);
  EXPECT_GT(lumo_encoder_encode(&e, out.data(), 1 << 16, &in1.pic), 0);
  EXPECT_EQ(e.last_type, 0);
  EXPECT_EQ(lumo_encoder_close(&e), 0);
  EXPECT_EQ(e.context, nullptr);
}

TEST(EncApi, SliceCountFollowsRowsAndRequest) {
  struct Row {
    int w, h, threads, slices;
  } rows[] = {{64, 32, 8, 1}, {64, 48, 8, 1}, {64, 480, 16, 8}, {64, 480, 0, 1},
              {176, 144, 2, 2}, {176, 144, 8, 3}, {176, 144, -3, 1}, {64, 96, 5, 2}};
  for (const Row& r : rows) {
    lumo_encoder e = make(r.w, r.h, 30, 5, r.threads);
    ASSERT_EQ(lumo_encoder_open(&e), 0);
    EXPECT_EQ(lumo_enc_slice_count(e.context), r.slices) << r.w << "x" << r.h << " t" << r.threads;
    lumo_encoder_close(&e);
  }
}

TEST(EncApi, KeyIntervalAndForcedIdr) {
  const auto clip = fk_enc_test::synthetic_clip(48, 32, 12, 1, 0, 2, 5);
  std::vector<uint8_t> out(1 << 16);
  for (int keyint : {1, 5}) {
    for (int force : {0, 1}) {
      lumo_encoder e = make(48, 32, 30, keyint, 1);
      e.force_idr = force;
      ASSERT_EQ(lumo_encoder_open(&e), 0);
      for (int f = 0; f < 12; f++) {
        fk_enc_test::Nv21 in(clip[static_cast<size_t>(f)]);
        ASSERT_GT(lumo_encoder_encode(&e, out.data(), 1 << 16, &in.pic), 0);
        const bool want_i = force || f % keyint == 0;
        EXPECT_EQ(e.last_type, want_i ? 2 : 0) << "keyint " << keyint << " frame " << f;
      }
      EXPECT_EQ(e.frames, 12);
      lumo_encoder_close(&e);
    }
  }
}

// Frames that do not fit are refused whole; the delivered ones still decode
// to the encoder's reconstruction.
TEST(EncStream, LostFramesLeaveTheDecoderInStep) {
  const int w = 96, h = 64;
  const auto clip = fk_enc_test::synthetic_clip(w, h, 9, 2, 1, 8, 11);
  lumo_encoder e = make(w, h, 22, 4, 2);
  ASSERT_EQ(lumo_encoder_open(&e), 0);
  std::vector<uint8_t> out(1 << 18), stream;
  std::vector<Frame> recon;
  const std::map<int, int> small_room = {{2, 40}, {4, 10}, {5, 300}};
  int lost = 0;
  for (int f = 0; f < 9; f++) {
    fk_enc_test::Nv21 in(clip[static_cast<size_t>(f)]);
    const auto it = small_room.find(f);
    const int room = it == small_room.end() ? static_cast<int>(out.size()) : it->second;
    std::fill(out.begin(), out.end(), 0xAB);
    const int n = lumo_encoder_encode(&e, out.data(), room, &in.pic);
    if (it != small_room.end()) {
      EXPECT_EQ(n, -1) << "frame " << f;
      EXPECT_EQ(out[static_cast<size_t>(room)], 0xAB) << "wrote past room";
      lost++;
      continue;
    }
    ASSERT_GT(n, 0);
    stream.insert(stream.end(), out.begin(), out.begin() + n);
    recon.push_back(fk_enc_test::recon_frame(e.context, w, h));
  }
  EXPECT_EQ(lost, 3);
  EXPECT_EQ(e.frames, 9);
  lumo_encoder_close(&e);
#if HANDSET_HOST_TESTS
  std::vector<uint8_t> yuv;
  std::string log;
  ASSERT_TRUE(fk_enc_test::ffmpeg_decode(stream, &yuv, &log)) << log;
  ASSERT_EQ(yuv.size(), recon[0].bytes() * recon.size());
  EXPECT_EQ(fk_enc_test::first_mismatch(yuv, recon), -1);
#endif
}

// A pure pan is found: nearly every interior block carries the pan vector.
TEST(EncStream, KnownPansRecoverTheirVector) {
  const int w = 176, h = 144;
  const int pans[][2] = {{3, -2}, {-5, 1}, {0, 4}};
  for (const auto& pan : pans) {
    const auto clip = fk_enc_test::synthetic_clip(w, h, 3, pan[0], pan[1], 0, 9);
    lumo_encoder e = make(w, h, 26, 30, 1);
    ASSERT_EQ(lumo_encoder_open(&e), 0);
    std::vector<uint8_t> stream;
    ASSERT_NO_FATAL_FAILURE(encode_all(&e, clip, 1 << 18, &stream));
    int hits = 0, total = 0;
    for (int my = 1; my + 1 < h / 16; my++)
      for (int mx = 1; mx + 1 < w / 16; mx++) {
        int x = 0, y = 0;
        ASSERT_EQ(lumo_enc_block_mv(e.context, 4 * mx, 4 * my, &x, &y), 0);
        total++;
        hits += x == 4 * pan[0] && y == 4 * pan[1];
      }
    EXPECT_GE(hits * 10, total * 9) << "pan " << pan[0] << "," << pan[1] << ": " << hits << "/" << total;
    lumo_encoder_close(&e);
  }
}

// Header fields as ffmpeg's trace_headers reads them.
#if HANDSET_HOST_TESTS
// trace_headers lines "name  bits = value" of a stream, in order; false
// when ffmpeg fails.
bool trace(const std::vector<uint8_t>& stream, std::vector<std::pair<std::string, int>>* out) {
  out->clear();
  const std::string in = fk_enc_test::temp_path("h.264"), log = fk_enc_test::temp_path("t.txt");
  fk_enc_test::write_file(in, stream);
  const std::string cmd = "ffmpeg -v error -nostdin -loglevel trace -i " + in +
                          " -c copy -bsf:v trace_headers -f null - 2>" + log;
  if (std::system(cmd.c_str()) != 0) return false;
  std::vector<uint8_t> text;
  fk_enc_test::read_file(log, &text);
  std::remove(in.c_str());
  std::remove(log.c_str());
  std::istringstream lines(std::string(text.begin(), text.end()));
  const std::regex field(R"(\s([a-z_0-9\[\]]+)\s+[01 ]+\s=\s+(-?\d+)\s*$)");
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, field)) out->emplace_back(m[1], std::stoi(m[2]));
  }
  return true;
}
#endif

TEST(EncStream, CabacStreamsAnnounceMainProfile) {
#if !HANDSET_HOST_TESTS
  GTEST_SKIP() << "needs ffmpeg on the host";
#else
  const auto clip = fk_enc_test::synthetic_clip(64, 48, 3, 1, 1, 4, 2);
  lumo_encoder e = make(64, 48, 27, 30, 1);
  e.cabac = 1;
  ASSERT_EQ(lumo_encoder_open(&e), 0);
  std::vector<uint8_t> stream;
  ASSERT_NO_FATAL_FAILURE(encode_all(&e, clip, 1 << 16, &stream));
  lumo_encoder_close(&e);
  std::vector<std::pair<std::string, int>> fields;
  ASSERT_TRUE(trace(stream, &fields));
  std::map<std::string, std::vector<int>> v;
  for (const auto& [k, val] : fields) v[k].push_back(val);
  // The parser reports the parameter sets once per time it meets them.
  ASSERT_FALSE(v["profile_idc"].empty());
  for (int p : v["profile_idc"]) EXPECT_EQ(p, 77);
  ASSERT_FALSE(v["entropy_coding_mode_flag"].empty());
  for (int f : v["entropy_coding_mode_flag"]) EXPECT_EQ(f, 1);
  EXPECT_EQ(v["cabac_init_idc"], (std::vector<int>{0, 0}));  // the two P slices
#endif
}

TEST(EncStream, HeadersReadBackByAnIndependentParser) {
#if !HANDSET_HOST_TESTS
  GTEST_SKIP() << "needs ffmpeg on the host";
#else
  const int w = 170, h = 138;  // cropped on the right and at the bottom
  const auto clip = fk_enc_test::synthetic_clip(w, h, 7, 1, 1, 4, 2);
  lumo_encoder e = make(w, h, 33, 3, 2);
  ASSERT_EQ(lumo_encoder_open(&e), 0);
  std::vector<uint8_t> stream;
  ASSERT_NO_FATAL_FAILURE(encode_all(&e, clip, 1 << 18, &stream));
  lumo_encoder_close(&e);
  std::vector<std::pair<std::string, int>> fields;
  ASSERT_TRUE(trace(stream, &fields));
  std::multimap<std::string, int> v;
  std::vector<int> idr_ids, poc, first_mb, qp_delta, deblock_idc, alpha, beta;
  for (const auto& [k, val] : fields) {
    v.emplace(k, val);
    if (k == "idr_pic_id") idr_ids.push_back(val);
    if (k == "pic_order_cnt_lsb") poc.push_back(val);
    if (k == "first_mb_in_slice") first_mb.push_back(val);
    if (k == "slice_qp_delta") qp_delta.push_back(val);
    if (k == "disable_deblocking_filter_idc") deblock_idc.push_back(val);
    if (k == "slice_alpha_c0_offset_div2") alpha.push_back(val);
    if (k == "slice_beta_offset_div2") beta.push_back(val);
  }
  auto one = [&](const char* k) { return v.count(k) ? v.find(k)->second : -999; };
  EXPECT_EQ(one("profile_idc"), 66);
  EXPECT_EQ(one("log2_max_frame_num_minus4"), 1);  // keyint 3: 5 bits
  EXPECT_EQ(one("frame_cropping_flag"), 1);
  EXPECT_EQ(one("frame_crop_right_offset"), 3);
  EXPECT_EQ(one("frame_crop_bottom_offset"), 3);
  EXPECT_EQ(one("pic_order_cnt_type"), 0);
  EXPECT_EQ(one("entropy_coding_mode_flag"), 0);
  EXPECT_EQ(one("pic_init_qp_minus26"), 33 - 26);
  // Frames 0, 3, 6 are IDR with ids 0, 1, 2; two slices each.
  EXPECT_EQ(idr_ids, (std::vector<int>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(poc, (std::vector<int>{0, 0, 2, 2, 4, 4, 0, 0, 2, 2, 4, 4, 0, 0}));
  ASSERT_EQ(first_mb.size(), 14u);
  for (size_t i = 0; i < first_mb.size(); i++) EXPECT_EQ(first_mb[i], i % 2 ? 4 * 11 : 0);
  for (int d : qp_delta) EXPECT_EQ(d, 0);
  // QP 33: the loop filter is on, offsets 2 and 2, in every slice.
  EXPECT_EQ(deblock_idc, std::vector<int>(14, 0));
  EXPECT_EQ(alpha, std::vector<int>(14, 2));
  EXPECT_EQ(beta, std::vector<int>(14, 2));
#endif
}

// The loop filter is off up to QP 20 (no offsets written), then on with
// offsets that grow with the QP, in I and P slices, with either coder.
TEST(EncStream, DeblockingFieldsFollowTheQp) {
#if !HANDSET_HOST_TESTS
  GTEST_SKIP() << "needs ffmpeg on the host";
#else
  struct Row {
    int qp, cabac, idc, alpha, beta;
  };
  const Row rows[] = {
      {0, 0, 1, 0, 0},  {20, 0, 1, 0, 0}, {20, 1, 1, 0, 0}, {21, 0, 0, 0, 0},
      {27, 1, 0, 0, 0}, {28, 0, 0, 1, 1}, {28, 1, 0, 1, 1}, {31, 0, 0, 2, 1},
      {32, 0, 0, 2, 2}, {39, 1, 0, 4, 3}, {40, 0, 0, 5, 4}, {44, 0, 0, 6, 5},
      {47, 1, 0, 6, 5}, {48, 0, 0, 6, 6}, {51, 0, 0, 6, 6}, {51, 1, 0, 6, 6},
  };
  const int w = 48, h = 96;  // two slices
  const auto clip = fk_enc_test::synthetic_clip(w, h, 2, 1, 1, 4, 2);
  for (const Row& r : rows) {
    SCOPED_TRACE("qp " + std::to_string(r.qp) + (r.cabac ? " cabac" : " cavlc"));
    lumo_encoder e = make(w, h, r.qp, 30, 2);
    e.cabac = r.cabac;
    ASSERT_EQ(lumo_encoder_open(&e), 0);
    std::vector<uint8_t> stream;
    ASSERT_NO_FATAL_FAILURE(encode_all(&e, clip, 1 << 16, &stream));
    lumo_encoder_close(&e);
    std::vector<std::pair<std::string, int>> fields;
    ASSERT_TRUE(trace(stream, &fields));
    std::vector<int> idc, alpha, beta;
    for (const auto& [k, val] : fields) {
      if (k == "disable_deblocking_filter_idc") idc.push_back(val);
      if (k == "slice_alpha_c0_offset_div2") alpha.push_back(val);
      if (k == "slice_beta_offset_div2") beta.push_back(val);
    }
    EXPECT_EQ(idc, std::vector<int>(4, r.idc));  // an I and a P frame, two slices each
    const size_t written = r.idc == 0 ? 4 : 0;
    EXPECT_EQ(alpha, std::vector<int>(written, r.alpha));
    EXPECT_EQ(beta, std::vector<int>(written, r.beta));
  }
#endif
}

}  // namespace

namespace {

// Frames of uniform noise in every plane: the most expensive content there
// is for the entropy coders.
std::vector<Frame> noise_clip(int w, int h, int frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Frame> out;
  for (int f = 0; f < frames; f++) {
    Frame fr;
    fr.w = w;
    fr.h = h;
    fr.data.resize(fr.bytes());
    for (auto& b : fr.data) b = static_cast<uint8_t>(rng());
    out.push_back(std::move(fr));
  }
  return out;
}

// Encodes every frame into `room` bytes; returns the stream, or fails.
void code_clip(lumo_encoder* e, const std::vector<Frame>& clip, int room, std::vector<uint8_t>* stream,
               std::vector<Frame>* recon) {
  std::vector<uint8_t> out(static_cast<size_t>(room));
  for (size_t f = 0; f < clip.size(); f++) {
    fk_enc_test::Nv21 in(clip[f]);
    const int n = lumo_encoder_encode(e, out.data(), room, &in.pic);
    ASSERT_GT(n, 0) << "frame " << f;
    stream->insert(stream->end(), out.begin(), out.begin() + n);
    recon->push_back(fk_enc_test::recon_frame(e->context, clip[f].w, clip[f].h));
  }
}

}  // namespace

// Frames H.264 can carry are coded whenever the caller's buffer holds them:
// noise at the lowest QPs, and one macroblock per slice row.
TEST(EncStream, CostlyFramesCodeWhenTheCallersRoomHoldsThem) {
  struct Case {
    const char* what;
    int w, h, qp, threads, cabac;
  };
  const Case cases[] = {
      {"noise qp 0 cavlc", 176, 144, 0, 1, 0},   {"noise qp 6 cavlc", 176, 144, 6, 2, 0},
      {"noise qp 10 cavlc", 176, 144, 10, 3, 0}, {"noise qp 0 cabac", 176, 144, 0, 1, 1},
      {"noise qp 10 cabac", 176, 144, 10, 2, 1}, {"16 wide, 8 slices", 16, 480, 0, 8, 0},
      {"16 wide, 8 slices cabac", 16, 480, 0, 8, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    lumo_encoder e = make(k.w, k.h, k.qp, 3, k.threads);
    e.cabac = k.cabac;
    ASSERT_EQ(lumo_encoder_open(&e), 0);
    const auto clip = noise_clip(k.w, k.h, 4, 7);
    std::vector<uint8_t> stream;
    std::vector<Frame> recon;
    ASSERT_NO_FATAL_FAILURE(code_clip(&e, clip, 300000, &stream, &recon));
    lumo_encoder_close(&e);
    // Each frame is far beyond the two bytes per pixel the encoder used to
    // give itself.
    EXPECT_GT(stream.size(), clip.size() * 2 * static_cast<size_t>(k.w) * k.h / 2);
#if HANDSET_HOST_TESTS
    std::vector<uint8_t> yuv;
    std::string log;
    ASSERT_TRUE(fk_enc_test::ffmpeg_decode(stream, &yuv, &log)) << log;
    ASSERT_EQ(yuv.size(), recon[0].bytes() * recon.size());
    EXPECT_EQ(fk_enc_test::first_mismatch(yuv, recon), -1);
#endif
  }
}

// -1 means the caller's room was short, and nothing else: a frame that
// needs n bytes fails with n - 1 and codes with n + 8.
TEST(EncStream, MinusOneOnlyWhenTheCallersRoomIsShort) {
  for (int cabac : {0, 1}) {
    SCOPED_TRACE(cabac ? "cabac" : "cavlc");
    const auto clip = noise_clip(176, 144, 2, 11);
    fk_enc_test::Nv21 in(clip[0]);
    std::vector<uint8_t> out(1 << 20);
    auto first_frame = [&](int room) {
      lumo_encoder e = make(176, 144, 0, 3, 2);
      e.cabac = cabac;
      EXPECT_EQ(lumo_encoder_open(&e), 0);
      const int n = lumo_encoder_encode(&e, out.data(), room, &in.pic);
      lumo_encoder_close(&e);
      return n;
    };
    const int need = first_frame(1 << 20);
    ASSERT_GT(need, 2 * 176 * 144);
    EXPECT_EQ(first_frame(need - 1), -1);
    EXPECT_EQ(first_frame(need + 8), need);
  }
}
