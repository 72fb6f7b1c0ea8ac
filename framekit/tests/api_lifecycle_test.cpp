// The public entry points around the global set-up: tables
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
#include "api_test_util.h"
#include "dec_test_util.h"
#include "enc_test_util.h"
#include "encoder/encoder.h"
#include "kernels/global.h"
#include "kernels/kernels.h"

namespace {

using fk_api_test::decode_all;
using fk_api_test::make_encoder;
using fk_api_test::qcif_stream;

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
