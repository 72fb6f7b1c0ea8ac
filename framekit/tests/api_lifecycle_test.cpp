// The public entry points around the global set-up: calls before it, tables
// kept while a codec is open, and set-up raced from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/encoder_api.h"
#include "api/lumo_decoder.h"
#include "csp/csp.h"
#include "dec_test_util.h"
#include "enc_test_util.h"
#include "encoder/encoder.h"
#include "kernels/global.h"
#include "kernels/kernels.h"

namespace {

using framekit::test::Md5;

lumo_encoder make_encoder(int w, int h) {
  lumo_encoder e{};
  e.width = w;
  e.height = h;
  e.qp = 26;
  e.fps = 15;
  e.bitrate = 100000;
  e.keyint = 5;
  e.threads = 1;
  return e;
}

std::vector<uint8_t> qcif_stream() {
  return framekit::test::read_file(std::string(FK_DEC_FIXTURES) + "/qcif_qp26.264");
}

// MD5s of the pictures decoded from the whole stream by an open decoder.
std::vector<std::string> decode_all(lumo_decoder* d, const std::vector<uint8_t>& s) {
  std::vector<std::string> md5s;
  lumo_picture pic{};
  lumo_picture_malloc(&pic, d->width, d->height, XX_CSP_I420);
  size_t pos = 0;
  for (int calls = 0; pos < s.size() && calls < 100; calls++) {
    int used = 0;
    lumo_decoder_decode(d, &pic, &used, s.data() + pos, static_cast<int>(s.size() - pos));
    if (used <= 0) break;
    pos += static_cast<size_t>(used);
    if (!framekit::decoder_delivered(*d)) continue;
    Md5 m;
    for (int y = 0; y < d->height; y++) m.update(pic.plane[0] + y * pic.stride[0], static_cast<size_t>(d->width));
    for (int c = 1; c < 3; c++)
      for (int y = 0; y < d->height / 2; y++)
        m.update(pic.plane[c] + y * pic.stride[c], static_cast<size_t>(d->width / 2));
    md5s.push_back(m.hex());
  }
  lumo_picture_free(&pic);
  return md5s;
}

// The bytes of a few frames from an open encoder.
std::vector<uint8_t> encode_some(lumo_encoder* e) {
  const auto clip = fk_enc_test::synthetic_clip(e->width, e->height, 4, 2, 1, 6, 3);
  std::vector<uint8_t> stream, out(1 << 17);
  for (const auto& f : clip) {
    fk_enc_test::Nv21 in(f);
    const int n = lumo_encoder_encode(e, out.data(), static_cast<int>(out.size()), &in.pic);
    if (n <= 0) return {};
    stream.insert(stream.end(), out.begin(), out.begin() + n);
  }
  return stream;
}

// Each death test below runs its statement in a freshly started copy of
// this program: nothing has set anything up there.
class FreshProcess : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FreshProcess, EncoderCallsBeforeGlobalSetUpAnswerWithoutCrashing) {
  EXPECT_EXIT(
      {
        int bad = 0;
        bad |= lumo_encoder_global_delete() != 0;  // nothing to drop
        lumo_encoder e = make_encoder(64, 48);
        bad |= lumo_encoder_open(&e) != -1;
        bad |= e.context != nullptr;
        std::vector<uint8_t> out(1 << 16);
        lumo_picture pic{};
        bad |= lumo_encoder_encode(&e, out.data(), 1 << 16, &pic) != -1;
        bad |= lumo_encoder_close(&e) != 0;
        bad |= lumo_global_count(LUMO_SIDE_ENCODER) != 0;
        std::exit(bad ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, DecoderCallsBeforeGlobalSetUpAnswerWithoutCrashing) {
  EXPECT_EXIT(
      {
        int bad = 0;
        bad |= lumo_decoder_global_delete() != 0;
        lumo_decoder d{};
        d.width = 176;
        d.height = 144;
        bad |= lumo_decoder_open(&d) != -1;  // no tables: refused, not grey
        bad |= d.context != nullptr;
        const auto s = qcif_stream();
        int used = 5;
        bad |= lumo_decoder_decode(&d, nullptr, &used, s.data(), static_cast<int>(s.size())) != 0;
        bad |= used != 0;
        bad |= lumo_decoder_close(&d) != 0;
        bad |= lumo_global_count(LUMO_SIDE_DECODER) != 0;
        std::exit(bad ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, PictureHandOverBeforeGlobalSetUpAnswersWithoutCrashing) {
  EXPECT_EXIT(
      {
        int bad = 0;
        xx_picture dec;
        xx_picture_malloc(&dec, 32, 32, 32, 32, XX_CSP_I420);
        for (int code : {XX_CSP_I420, XX_CSP_YUYV, XX_CSP_BGR, XX_CSP_RGB32}) {
          lumo_picture out;
          lumo_picture_malloc(&out, 30, 30, code);
          xx_picture o = framekit::to_xx_picture(out);
          bad |= lumo_picture_output(&o, &dec) != 0;
          if (code == XX_CSP_YUYV || code == XX_CSP_I420) bad |= lumo_picture_input(&dec, &out) != 0;
          lumo_picture_free(&out);
        }
        xx_picture_free(&dec);
        std::exit(bad ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, DeletesOfOneSideLeaveTheOtherSideWorking) {
  EXPECT_EXIT(
      {
        int bad = 0;
        bad |= lumo_decoder_global_init() != 0;
        bad |= lumo_encoder_global_delete() != 0;  // the encoder side holds nothing
        lumo_decoder d{};
        d.width = 176;
        d.height = 144;
        bad |= lumo_decoder_open(&d) != 0;
        const auto s = qcif_stream();
        const auto md5s = decode_all(&d, s);
        const auto want = framekit::test::read_lines(std::string(FK_DEC_FIXTURES) + "/qcif_qp26.md5");
        bad |= md5s != want;
        lumo_decoder_close(&d);
        lumo_encoder e = make_encoder(64, 48);
        bad |= lumo_encoder_open(&e) != -1;  // only the decoder side is set up
        lumo_decoder_global_delete();
        std::exit(bad ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(GlobalLifetime, AnOpenDecoderKeepsItsTablesPastTheGlobalDelete) {
  const auto s = qcif_stream();
  const auto want = framekit::test::read_lines(std::string(FK_DEC_FIXTURES) + "/qcif_qp26.md5");
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(lumo_decoder_global_init(), 0);
  lumo_decoder d{};
  d.width = 176;
  d.height = 144;
  ASSERT_EQ(lumo_decoder_open(&d), 0);
  EXPECT_EQ(lumo_decoder_global_delete(), 0);
  EXPECT_EQ(lumo_global_count(LUMO_SIDE_DECODER), 0);
  EXPECT_NE(lumo_dequant_4x4_mul_tab[0], nullptr);
  EXPECT_EQ(decode_all(&d, s), want);
  // A second delete without an init still does nothing to the open decoder.
  EXPECT_EQ(lumo_decoder_global_delete(), 0);
  lumo_decoder_close(&d);
  EXPECT_EQ(lumo_dequant_4x4_mul_tab[0], nullptr);
}

TEST(GlobalLifetime, AnOpenEncoderKeepsItsTablesPastTheGlobalDelete) {
  ASSERT_EQ(lumo_encoder_global_init(), 0);
  lumo_encoder ref = make_encoder(64, 48);
  ASSERT_EQ(lumo_encoder_open(&ref), 0);
  const auto want = encode_some(&ref);
  lumo_encoder_close(&ref);
  ASSERT_FALSE(want.empty());

  lumo_encoder e = make_encoder(64, 48);
  ASSERT_EQ(lumo_encoder_open(&e), 0);
  EXPECT_EQ(lumo_encoder_global_delete(), 0);
  EXPECT_NE(lumo_mv_weight(26), nullptr);
  EXPECT_EQ(encode_some(&e), want);
  lumo_encoder_close(&e);
  EXPECT_EQ(lumo_mv_weight(26), nullptr);
  EXPECT_EQ(lumo_quant_4x4_mul_tab[0], nullptr);
}

// Threads released together into the global set-up: each one's call must
// return with every table in place, and the last delete frees them.
TEST(GlobalLifetime, ConcurrentSetUpReturnsOnlyWithCompleteTables) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::atomic<int> incomplete{0};
  std::barrier start(kThreads);
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; t++)
    pool.emplace_back([&, t] {
      for (int r = 0; r < kRounds; r++) {
        start.arrive_and_wait();
        const bool enc = (t + r) % 2 == 0;
        const int rc = enc ? lumo_encoder_global_init() : lumo_decoder_global_init();
        const bool ok = rc == 0 && lumo_quant_4x4_mul_tab[0] && lumo_dequant_4x4_mul_tab[0] &&
                        (!enc || lumo_mv_weight(0));
        if (!ok) incomplete++;
        start.arrive_and_wait();
        if (enc)
          lumo_encoder_global_delete();
        else
          lumo_decoder_global_delete();
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(incomplete.load(), 0);
  EXPECT_EQ(lumo_global_count(LUMO_SIDE_ENCODER), 0);
  EXPECT_EQ(lumo_global_count(LUMO_SIDE_DECODER), 0);
  EXPECT_EQ(lumo_quant_4x4_mul_tab[0], nullptr);
  EXPECT_EQ(lumo_mv_weight(0), nullptr);
}

// Encoders opened, used and closed while other threads set up and release
// both sides: every frame codes, and the tables outlive every user.
TEST(GlobalLifetime, CodecsRunWhileOtherThreadsSetUpAndRelease) {
  constexpr int kThreads = 4;
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; t++)
    pool.emplace_back([&, t] {
      for (int r = 0; r < 6; r++) {
        if (t % 2 == 0) {
          if (lumo_encoder_global_init() != 0) failures++;
          lumo_encoder e = make_encoder(32, 32);
          if (lumo_encoder_open(&e) != 0) {
            failures++;
          } else {
            lumo_encoder_global_delete();
            if (encode_some(&e).empty()) failures++;
            lumo_encoder_close(&e);
          }
        } else {
          for (int k = 0; k < 50; k++) {
            lumo_decoder_global_init();
            lumo_encoder_global_init();
            lumo_encoder_global_delete();
            lumo_decoder_global_delete();
          }
        }
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(lumo_mv_weight(0), nullptr);
}

}  // namespace
