// The per-macroblock context of the decoder: the coefficient-count cache
// that gives each block's nC, what a macroblock leaves for its neighbours,
// and the vector reset.
#include <gtest/gtest.h>

#include "jv10_dec_internal.h"

namespace jv10dec {
namespace {

// A decoder instance of 3 x 2 macroblocks with its pictures, at (mbX, mbY).
struct Instance {
  _VDecStruct d;
  Instance() {
    d.mbWidth = 3;
    d.mbHeight = 2;
    d.allocWidth = 48;
    d.allocHeight = 32;
    AllocateDecoder(&d);
    UpdateDecParameters(&d);
    d.current = &d.frames[0];
    d.skipRun = -1;
  }
  void At(int x, int y) {
    d.mbX = x;
    d.mbY = y;
  }
};

MbCounts Counts(int base) {
  MbCounts c{};
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(base + i);
  return c;
}

TEST(Jv10DecContext, CountCacheAtThePictureCorner) {
  Instance in;
  in.At(0, 0);
  LoadMBDecContextV2(&in.d);
  const _VDecStruct& d = in.d;
  EXPECT_EQ(CountContext(&d, CountLuma(0, 0)), 0);  // no neighbours
  EXPECT_EQ(CountContext(&d, CountChroma(1, 0, 0)), 0);
  in.d.countCache[CountLuma(0, 0)] = 6;
  in.d.countCache[CountLuma(1, 0)] = 5;
  EXPECT_EQ(CountContext(&d, CountLuma(1, 0)), 6);  // left only: the picture's top row
  EXPECT_EQ(CountContext(&d, CountLuma(0, 1)), 6);  // top only: the picture's left column
  // A block of this macroblock that carries no residual counts 0; it is
  // not missing: (0 + 5 + 1) >> 1.
  EXPECT_EQ(CountContext(&d, CountLuma(1, 1)), 3);
}

TEST(Jv10DecContext, CountCacheTakesTheSavedNeighbours) {
  Instance in;
  in.d.topCounts[1] = Counts(10);  // the macroblock above column 1
  in.d.leftCounts = Counts(40);
  in.At(1, 1);
  LoadMBDecContextV2(&in.d);
  const _VDecStruct& d = in.d;
  // Luma (0,0): left's block (3,0) = 43, above's block (0,3) = 22.
  EXPECT_EQ(CountContext(&d, CountLuma(0, 0)), (43 + 22 + 1) >> 1);
  // Luma (0,2): left's (3,2) = 51 and this macroblock's (0,1), still 0.
  EXPECT_EQ(CountContext(&d, CountLuma(0, 2)), (51 + 0 + 1) >> 1);
  // Luma (3,0): above's (3,3) = 25 and this macroblock's (2,0).
  EXPECT_EQ(CountContext(&d, CountLuma(3, 0)), (0 + 25 + 1) >> 1);
  // Cb (0,0): left's Cb (1,0) = 40 + 17, above's Cb (0,1) = 10 + 18.
  EXPECT_EQ(CountContext(&d, CountChroma(0, 0, 0)), (57 + 28 + 1) >> 1);
  // Cr (0,1): left's Cr (1,1) = 40 + 23 and this macroblock's Cr (0,0).
  EXPECT_EQ(CountContext(&d, CountChroma(1, 0, 1)), (63 + 0 + 1) >> 1);
  // Cr (1,0): above's Cr (1,1) = 10 + 23 and this macroblock's Cr (0,0).
  EXPECT_EQ(CountContext(&d, CountChroma(1, 1, 0)), (0 + 33 + 1) >> 1);
}

TEST(Jv10DecContext, SavedCountsAreWhatTheNeighboursLoad) {
  Instance in;
  in.At(0, 0);
  LoadMBDecContextV2(&in.d);
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx) in.d.countCache[CountLuma(bx, by)] = static_cast<uint8_t>(by * 4 + bx);
  for (int comp = 0; comp < 2; ++comp)
    for (int k = 0; k < 4; ++k) in.d.countCache[CountChroma(comp, k & 1, k >> 1)] = static_cast<uint8_t>(16 + comp * 4 + k);
  in.d.work.type = kMbInter;
  SaveMBDecContextV2(&in.d);
  EXPECT_EQ(in.d.topCounts[0], Counts(0));
  EXPECT_EQ(in.d.leftCounts, Counts(0));
  // The strength computation sees the same luma counts.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(in.d.mbs[0].edge.nnz[i], i);
  // The macroblock to the right: its left column is this one's right column.
  in.At(1, 0);
  LoadMBDecContextV2(&in.d);
  for (int by = 0; by < 4; ++by) EXPECT_EQ(in.d.countCache[CountLuma(-1, by)], by * 4 + 3);
  EXPECT_EQ(in.d.countCache[CountChroma(1, -1, 1)], 16 + 4 + 3);
  EXPECT_EQ(in.d.countCache[CountLuma(0, -1)], kCountUnavailable);  // first row
}

TEST(Jv10DecContext, ResetRefNumAndMVClearsVectorsAndSetsReferences) {
  Instance in;
  for (Mv& v : in.d.work.mv) v = Mv{5, -7};
  ResetRefNumAndMV(&in.d, -1);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(in.d.work.mv[i].x, 0);
    EXPECT_EQ(in.d.work.mv[i].y, 0);
    EXPECT_EQ(in.d.work.ref[i], -1);
  }
  ResetRefNumAndMV(&in.d, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(in.d.work.ref[i], 0);
}

// The derived values follow the running QP; chroma through the H.264
// chroma QP table (no offset), which departs from luma above 29.
TEST(Jv10DecContext, UpdateMBQPParamV2FollowsTheRunningQp) {
  struct Case {
    int qp, div6, mod6, qpc, qpcDiv6, qpcMod6;
  };
  const Case cases[] = {{12, 2, 0, 12, 2, 0}, {29, 4, 5, 29, 4, 5}, {30, 5, 0, 29, 4, 5},
                        {40, 6, 4, 36, 6, 0}, {51, 8, 3, 39, 6, 3}};
  Instance in;
  for (const Case& c : cases) {
    in.d.qp = c.qp;
    UpdateMBQPParamV2(&in.d);
    EXPECT_EQ(in.d.qp, c.qp);
    EXPECT_EQ(in.d.qpDiv6, c.div6) << c.qp;
    EXPECT_EQ(in.d.qpMod6, c.mod6) << c.qp;
    EXPECT_EQ(in.d.qpc, c.qpc) << c.qp;
    EXPECT_EQ(in.d.qpcDiv6, c.qpcDiv6) << c.qp;
    EXPECT_EQ(in.d.qpcMod6, c.qpcMod6) << c.qp;
  }
}

}  // namespace
}  // namespace jv10dec
