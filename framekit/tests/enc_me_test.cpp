// Vector bit-cost tables and the encoder side's global references.
#include <gtest/gtest.h>

#include "api/encoder_api.h"
#include "encoder/encoder.h"
#include "kernels/global.h"

namespace {

TEST(EncMvCost, TablesFollowWeightAndExpGolombLength) {
  ASSERT_EQ(lumo_encoder_global_init(), 0);
  const uint16_t* t10 = lumo_mv_weight(10);
  ASSERT_NE(t10, nullptr);
  // Weight 1 at QP 10: code numbers 0, 1, 2, 3, 4 for 0, +1, -1, +2, -2.
  EXPECT_EQ(t10[0], 1);
  EXPECT_EQ(t10[1], 3);
  EXPECT_EQ(t10[-1], 3);
  EXPECT_EQ(t10[2], 5);
  EXPECT_EQ(t10[-255], 17);  // code number 510: 2 * 8 + 1 bits
  EXPECT_EQ(t10[255], 17);   // 509
  // QPs 0..15 share one table; equal weights share, different ones do not.
  for (int q = 0; q <= 15; q++) EXPECT_EQ(lumo_mv_weight(q), t10) << q;
  EXPECT_EQ(lumo_mv_weight(16), lumo_mv_weight(19));  // weight 2
  EXPECT_NE(lumo_mv_weight(19), lumo_mv_weight(20));
  EXPECT_EQ(lumo_mv_weight(51)[1], 91 * 3);
  EXPECT_EQ(lumo_mv_weight(52), nullptr);
  EXPECT_EQ(lumo_encoder_global_delete(), 0);
}

TEST(EncGlobalInit, TablesLiveWhileTheEncoderSideHoldsAReference) {
  // Other suites of this binary hold references: drop them for the test and
  // take them back at the end.
  const int base = lumo_global_count(LUMO_SIDE_ENCODER);
  for (int i = 0; i < base; i++) lumo_encoder_global_delete();
  ASSERT_EQ(lumo_global_count(LUMO_SIDE_ENCODER), 0);
  EXPECT_EQ(lumo_mv_weight(26), nullptr);
  // A delete without an init does nothing.
  EXPECT_EQ(lumo_encoder_global_delete(), 0);
  EXPECT_EQ(lumo_global_count(LUMO_SIDE_ENCODER), 0);
  // Opening without the global set-up is refused, not crashed.
  lumo_encoder e{};
  e.width = e.height = 32;
  e.qp = 26;
  e.fps = 15;
  e.bitrate = 100000;
  e.keyint = 5;
  EXPECT_LT(lumo_encoder_open(&e), 0);
  EXPECT_EQ(e.context, nullptr);

  ASSERT_EQ(lumo_encoder_global_init(), 0);
  ASSERT_EQ(lumo_encoder_global_init(), 0);
  EXPECT_EQ(lumo_global_count(LUMO_SIDE_ENCODER), 2);
  lumo_encoder_global_delete();
  EXPECT_NE(lumo_mv_weight(26), nullptr);
  lumo_encoder_global_delete();
  EXPECT_EQ(lumo_mv_weight(26), nullptr);
  for (int i = 0; i < base; i++) ASSERT_EQ(lumo_encoder_global_init(), 0);
}

}  // namespace
