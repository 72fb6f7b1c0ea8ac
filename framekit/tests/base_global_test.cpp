// lumo_processor_init fills every slot the tables list; the global set-up
// counts references per side and rebuilds freed tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include "csp/csp.h"
#include "kernels/global.h"
#include "kernels/kernels.h"

namespace {

// Checks the tables of kernel function pointers that lumo_processor_init installs, then the
// reference counts that decide when the shared quantisation tables exist. expect_slots walks a
// whole table, its size N deduced from the array reference, and tests both ways: a listed slot
// must hold a pointer and an unlisted one must be null. The first test runs it before comparing
// named pointers with slots, because equality alone would also pass for two nulls. The second test
// takes and drops references for two sides in a fixed order, so its steps rely on the counts left
// by earlier ones.
template <class T, size_t N>
void expect_slots(const char* name, T (&table)[N], std::initializer_list<int> filled) {
  for (size_t i = 0; i < N; i++) {
    // An index of N or more in the list is never looked up, so a listed slot beyond the end of the
    // table goes unnoticed.
    const bool want = std::find(filled.begin(), filled.end(), static_cast<int>(i)) != filled.end();
    EXPECT_EQ(table[i] != nullptr, want) << name << " slot " << i;
  }
}

// A new kernel in a table needs its slot number added here, or the null check on unlisted slots
// fails.
TEST(ProcessorInit, EveryListedSlotIsFilledAndNoOther) {
  lumo_processor_init();
  lumo_processor_init();  // once per process; a second call changes nothing
  EXPECT_EQ(xx_emms, xx_emms_c);
  EXPECT_EQ(xx_emms(7), 7);
  // The gaps are part of the check: slots 6, 10 and 14 sit 4, 8 and 12 above slot 2, while the
  // chroma tables below have the same spacing above slot 0.
  expect_slots("predict_16x16", xx_predict_16x16, {0, 1, 2, 3, 6, 10, 14});
  expect_slots("predict_sad_16x16", xx_predict_sad_16x16, {0, 1, 2, 3, 6, 10, 14});
  expect_slots("predict_chro", xx_predict_chro, {0, 1, 2, 3, 4, 8, 12});
  expect_slots("predict_sad_chro", xx_predict_sad_chro, {0, 1, 2, 3, 4, 8, 12});
  expect_slots("predict_4x4", xx_predict_4x4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  expect_slots("predict_sad_4x4", xx_predict_sad_4x4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  expect_slots("dc_core", xx_predict_16x16_dc_core, {0});
  expect_slots("sad_dc_core", xx_predict_sad_16x16_dc_core, {0});
  expect_slots("sads_4x4x9", xx_predict_sads_4x4x9, {0});
  expect_slots("mc_copy", xx_mc_copy, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  expect_slots("mc_avg", xx_mc_avg, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Slots 0 to 2 stay null because the chroma table shares the size order of mc_copy, where slot 3
  // is the first 8x8 block.
  expect_slots("mc_chro", xx_mc_chro, {3, 4, 5, 6, 7, 8, 9});
  expect_slots("qpel_16x16", xx_interpolate_qpel_16x16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  // Three groups of seven block sizes start at 8, 16 and 24; slots 0 to 7, 15 and 23 must be null.
  expect_slots("halfpel", xx_interpolate_halfpel,
               {8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30});
  expect_slots("halfpel_block", xx_interpolate_halfpel_block, {0, 1, 2, 3, 4, 5, 6});
  expect_slots("deblock_inter", xx_deblock_inter, {0, 1, 2, 3});
  expect_slots("deblock_intra", xx_deblock_intra, {0, 1, 2, 3});
  // Seven sizes fill slots 0 to 6 and slot 7 stays null. Tables in one braced list must share a
  // type, so a table of another type needs its own loop.
  for (auto* t : {&xx_sad, &xx_satd})
    for (int i = 0; i < 8; i++) EXPECT_EQ((*t)[i] != nullptr, i < 7);
  for (auto* t : {&xx_sad_b, &xx_satd_b})
    for (int i = 0; i < 8; i++) EXPECT_EQ((*t)[i] != nullptr, i < 7);
  for (auto* t : {&xx_halfpel_sad_x2_h, &xx_halfpel_sad_x2_v, &xx_halfpel_sad_x4_c})
    for (int i = 0; i < 8; i++) EXPECT_EQ((*t)[i] != nullptr, i < 7);

  // Named pointers are the table members.
  const xx_mc_copy_fn copies[10] = {xx_mc_copy_16x16, xx_mc_copy_16x8, xx_mc_copy_8x16, xx_mc_copy_8x8,
                                    xx_mc_copy_8x4,   xx_mc_copy_4x8,  xx_mc_copy_4x4,  xx_mc_copy_4x2,
                                    xx_mc_copy_2x4,   xx_mc_copy_2x2};
  const xx_mc_avg_fn avgs[10] = {xx_mc_avg_16x16, xx_mc_avg_16x8, xx_mc_avg_8x16, xx_mc_avg_8x8,
                                 xx_mc_avg_8x4,   xx_mc_avg_4x8,  xx_mc_avg_4x4,  xx_mc_avg_4x2,
                                 xx_mc_avg_2x4,   xx_mc_avg_2x2};
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(copies[i], xx_mc_copy[i]);
    EXPECT_EQ(avgs[i], xx_mc_avg[i]);
  }
  const xx_mc_chro_fn chros[7] = {xx_mc_chro_8x8, xx_mc_chro_8x4, xx_mc_chro_4x8, xx_mc_chro_4x4,
                                  xx_mc_chro_4x2, xx_mc_chro_2x4, xx_mc_chro_2x2};
  // The offset of 3 matches sizes: chros[0] is 8x8 and belongs in slot 3, chros[6] is 2x2 and
  // belongs in slot 9.
  for (int i = 0; i < 7; i++) EXPECT_EQ(chros[i], xx_mc_chro[i + 3]);
  // The installed kernels are the named portable ones, slot by size.
  const xx_mc_copy_fn copy_c[10] = {xx_mc_copy_16x16_c, xx_mc_copy_16x8_c, xx_mc_copy_8x16_c,
                                    xx_mc_copy_8x8_c,   xx_mc_copy_8x4_c,  xx_mc_copy_4x8_c,
                                    xx_mc_copy_4x4_c,   xx_mc_copy_4x2_c,  xx_mc_copy_2x4_c,
                                    xx_mc_copy_2x2_c};
  const xx_mc_avg_fn avg_c[10] = {xx_mc_avg_16x16_c, xx_mc_avg_16x8_c, xx_mc_avg_8x16_c,
                                  xx_mc_avg_8x8_c,   xx_mc_avg_8x4_c,  xx_mc_avg_4x8_c,
                                  xx_mc_avg_4x4_c,   xx_mc_avg_4x2_c,  xx_mc_avg_2x4_c,
                                  xx_mc_avg_2x2_c};
  const xx_mc_chro_fn chro_c[7] = {xx_mc_chro_8x8_c, xx_mc_chro_8x4_c, xx_mc_chro_4x8_c,
                                   xx_mc_chro_4x4_c, xx_mc_chro_4x2_c, xx_mc_chro_2x4_c,
                                   xx_mc_chro_2x2_c};
  const xx_interp_fn block_c[7] = {xx_interpolate_halfpel_16x16_c, xx_interpolate_halfpel_16x8_c,
                                   xx_interpolate_halfpel_8x16_c,  xx_interpolate_halfpel_8x8_c,
                                   xx_interpolate_halfpel_8x4_c,   xx_interpolate_halfpel_4x8_c,
                                   xx_interpolate_halfpel_4x4_c};
  // Installing any other kernel than the portable one in these slots fails here, even though the
  // null checks above would still pass.
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(xx_mc_copy[i], copy_c[i]) << "copy slot " << i;
    EXPECT_EQ(xx_mc_avg[i], avg_c[i]) << "avg slot " << i;
  }
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(xx_mc_chro[i + 3], chro_c[i]) << "chro slot " << i + 3;
    EXPECT_EQ(xx_interpolate_halfpel_block[i], block_c[i]) << "block slot " << i;
  }
  const xx_sad_fn sads[7] = {xx_sad_16x16, xx_sad_16x8, xx_sad_8x16, xx_sad_8x8, xx_sad_8x4, xx_sad_4x8, xx_sad_4x4};
  const xx_sad_fn satds[7] = {xx_satd_16x16, xx_satd_16x8, xx_satd_8x16, xx_satd_8x8,
                              xx_satd_8x4,   xx_satd_4x8,  xx_satd_4x4};
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(sads[i], xx_sad[i]);
    // The right-hand side is xx_sad on purpose, not xx_satd: the named satd pointers must hold the
    // same functions as the SAD slots.
    EXPECT_EQ(satds[i], xx_sad[i]);  // every search cost is a SAD
  }
  const xx_interp_fn hs[7] = {xx_interpolate_halfpel_h_16x16, xx_interpolate_halfpel_h_16x8,
                              xx_interpolate_halfpel_h_8x16,  xx_interpolate_halfpel_h_8x8,
                              xx_interpolate_halfpel_h_8x4,   xx_interpolate_halfpel_h_4x8,
                              xx_interpolate_halfpel_h_4x4};
  const xx_interp_fn cs[7] = {xx_interpolate_halfpel_c_16x16, xx_interpolate_halfpel_c_16x8,
                              xx_interpolate_halfpel_c_8x16,  xx_interpolate_halfpel_c_8x8,
                              xx_interpolate_halfpel_c_8x4,   xx_interpolate_halfpel_c_4x8,
                              xx_interpolate_halfpel_c_4x4};
  // With i = 3, the 8x8 entries, hs[3] must equal slot 11 and cs[3] slot 27.
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(hs[i], xx_interpolate_halfpel[8 + i]);
    EXPECT_EQ(cs[i], xx_interpolate_halfpel[24 + i]);
  }
  EXPECT_NE(xx_interpolate_halfpel_v_8x8, nullptr);
  EXPECT_NE(xx_interpolate_halfpel_hvc, nullptr);
  // A 2x2 Hadamard transform is its own inverse up to a factor of 4, so one kernel can serve both
  // directions.
  EXPECT_EQ(xx_idct_dc_2x2, xx_dct_dc_2x2);
  // These pointers have different signatures; the casts give them one type so that a single list
  // can hold them.
  for (void* p : {reinterpret_cast<void*>(xx_dct_dc_4x4), reinterpret_cast<void*>(xx_idct_dc_4x4),
                  reinterpret_cast<void*>(xx_sub_dct_4x4), reinterpret_cast<void*>(xx_sub_dct_8x8),
                  reinterpret_cast<void*>(xx_add_idct_4x4), reinterpret_cast<void*>(xx_add_idct_8x8),
                  reinterpret_cast<void*>(xx_sub_dct8_8x8), reinterpret_cast<void*>(xx_add_idct8_8x8),
                  reinterpret_cast<void*>(xx_zigzag_scan_4x4), reinterpret_cast<void*>(xx_quant_4x4),
                  reinterpret_cast<void*>(xx_quant_dc_4x4), reinterpret_cast<void*>(xx_quant_dc_2x2),
                  reinterpret_cast<void*>(xx_dequant_4x4), reinterpret_cast<void*>(xx_dequant_4x4x4),
                  reinterpret_cast<void*>(xx_dequant_dc_4x4), reinterpret_cast<void*>(xx_dequant_dc_2x2)})
    EXPECT_NE(p, nullptr);
// Token pasting compares each listed name with its _c twin. The semicolon is inside the macro, so
// the list lines below carry none.
#define FK_CHECK(name) EXPECT_EQ(name, name##_c) << #name;
  FK_CSP_LIST(FK_CHECK)
  FK_REPACK_LIST(FK_CHECK)
#undef FK_CHECK
}

// Both counts must be zero on entry, so a test that ran earlier in the same process and kept a
// reference makes this one stop at once.
TEST(GlobalSetUp, ReferencesPerSide) {
  ASSERT_EQ(lumo_global_count(LUMO_SIDE_DECODER), 0);
  ASSERT_EQ(lumo_global_count(LUMO_SIDE_ENCODER), 0);
  EXPECT_EQ(lumo_quant_4x4_mul_tab[0], nullptr);

  // A delete without an init does nothing.
  EXPECT_EQ(lumo_global_unref(LUMO_SIDE_DECODER), -1);
  // 7 is neither side; both calls must reject it with -1.
  EXPECT_EQ(lumo_global_unref(7), -1);
  EXPECT_EQ(lumo_global_ref(7), -1);

  // The result is the side's new count. Getting 1 here also shows that the refused unref above did
  // not push the count below zero.
  EXPECT_EQ(lumo_global_ref(LUMO_SIDE_DECODER), 1);
  ASSERT_NE(lumo_quant_4x4_mul_tab[0], nullptr);
  // The entry for luma 235 is scaled from 235 - 16 = 219, giving 9535 * 219 = 2088165.
  EXPECT_EQ(RGB_Y_tab[235], 9535 * 219);
  // The encoder starts at 1 although the decoder already holds a reference, so the two counts are
  // separate.
  EXPECT_EQ(lumo_global_ref(LUMO_SIDE_ENCODER), 1);
  EXPECT_EQ(lumo_global_ref(LUMO_SIDE_DECODER), 2);
  // Dropping every decoder reference leaves the encoder's tables.
  EXPECT_EQ(lumo_global_unref(LUMO_SIDE_DECODER), 1);
  EXPECT_EQ(lumo_global_unref(LUMO_SIDE_DECODER), 0);
  EXPECT_EQ(lumo_global_unref(LUMO_SIDE_DECODER), -1);
  // The tables are shared by both sides, so the encoder's one reference must keep them alive. The
  // assertion stops the test before the next line could read through a null pointer.
  ASSERT_NE(lumo_quant_4x4_mul_tab[0], nullptr);
  EXPECT_EQ(lumo_quant_4x4_mul_tab[0][0], 26214);
  // This is the last reference on either side, and dropping it frees the tables.
  EXPECT_EQ(lumo_global_unref(LUMO_SIDE_ENCODER), 0);
  // The pointers must be reset to null as well as freed, for all four entries of each table.
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(lumo_quant_4x4_mul_tab[k], nullptr);
    EXPECT_EQ(lumo_quant_4x4_add_tab[k], nullptr);
    EXPECT_EQ(lumo_dequant_4x4_mul_tab[k], nullptr);
  }

  // Set-up after a full release rebuilds what was freed.
  EXPECT_EQ(lumo_global_ref(LUMO_SIDE_DECODER), 1);
  ASSERT_NE(lumo_dequant_4x4_mul_tab[0], nullptr);
  EXPECT_EQ(lumo_dequant_4x4_mul_tab[0][0], 160);
  EXPECT_NE(xx_add_idct_4x4, nullptr);
  // Leaves both counts at zero, which the opening assertions need when the tests are repeated in
  // one process.
  EXPECT_EQ(lumo_global_unref(LUMO_SIDE_DECODER), 0);
}

}  // namespace
