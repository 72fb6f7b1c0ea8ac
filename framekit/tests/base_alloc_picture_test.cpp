// Aligned allocation, picture layouts, border replication and the picture
// hand-over (lumo_picture_output / lumo_picture_input).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "base_test_util.h"
#include "common/block_index.h"
#include "common/picture.h"
#include "common/xx_mem.h"
#include "csp/csp.h"
#include "kernels/global.h"

namespace {

// A heap whose blocks start wherever the test wants relative to 128.
struct FakeHeap {
  // The block handed out starts this many bytes past a multiple of 128. With 17 it is also 17 past
  // a multiple of 64, so the test can predict the distance exactly.
  static inline uintptr_t misalign = 0;
  static inline void* last_block = nullptr;
  static inline void* freed = nullptr;
  static inline std::vector<void*> raw;
  // The extra 256 bytes cover up to 127 lost in rounding up to 128 plus the misalignment, at most
  // 63 in the cases below. The malloc pointer is kept in raw because the shifted one returned here
  // cannot be given to std::free.
  static void* alloc(size_t n) {
    void* base = std::malloc(n + 256);
    raw.push_back(base);
    uintptr_t p = (reinterpret_cast<uintptr_t>(base) + 127) & ~uintptr_t{127};
    last_block = reinterpret_cast<void*>(p + misalign);
    return last_block;
  }
  // Records the pointer without freeing it; the memory lives until reset.
  static void release(void* p) { freed = p; }
  static void reset() {
    for (void* r : raw) std::free(r);
    raw.clear();
  }
};

TEST(AlignedAlloc, DistanceByteAndFreedBlock) {
  framekit::set_heap_for_testing(FakeHeap::alloc, FakeHeap::release);
  struct Case {
    uintptr_t misalign;
    size_t align;
    size_t distance;
  };
  // The distance runs from the heap block to the returned pointer: align - misalign % align, so 17
  // with 64 gives 47. An aligned block still moves by the full alignment, 0 with 64 giving 64,
  // because a byte in front of the result is needed. Alignment 0 moves by just that one byte.
  const Case cases[] = {{0, 64, 64}, {1, 64, 63}, {63, 64, 1}, {17, 64, 47},
                        {0, 128, 128}, {0, 0, 1}, {5, 16, 11}};
  for (const Case& c : cases) {
    FakeHeap::misalign = c.misalign;
    auto* p = static_cast<uint8_t*>(xx_malloc_aligned(100, c.align));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p - static_cast<uint8_t*>(FakeHeap::last_block), static_cast<ptrdiff_t>(c.distance))
        << "misalign " << c.misalign << " align " << c.align;
    // The byte in front of the result holds the distance, which therefore has to fit in 8 bits.
    // 128 does, but an aligned block with alignment 256 would need 256.
    EXPECT_EQ(p[-1], c.distance);
    if (c.align) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u);
    }
    // FakeHeap passes on malloc memory without clearing it, so the zeros are a promise of
    // xx_malloc_aligned itself.
    for (int i = 0; i < 100; i++) ASSERT_EQ(p[i], 0);
    xx_free_aligned(p);
    // The free call gets p alone and has to step back by p[-1] to find the pointer that the heap
    // issued.
    EXPECT_EQ(FakeHeap::freed, FakeHeap::last_block);
  }
  framekit::set_heap_for_testing(nullptr, nullptr);
  FakeHeap::reset();
  // Alignments one byte cannot record are refused.
  EXPECT_EQ(xx_malloc_aligned(10, 256), nullptr);
  // 48 would fit in the byte but is not a power of two.
  EXPECT_EQ(xx_malloc_aligned(10, 48), nullptr);
  // Adding 64 to SIZE_MAX - 8 wraps round to 55, and a tiny block would pass for a huge one, so
  // the request has to fail.
  EXPECT_EQ(xx_malloc_aligned(SIZE_MAX - 8, 64), nullptr);
  xx_free_aligned(nullptr);
}

TEST(Helpers, ClipAndMedian) {
  EXPECT_EQ(xx_median(3, 1, 2), 2);
  EXPECT_EQ(xx_median(-4, 9, 9), 9);
  EXPECT_EQ(xx_median(7, -2, 0), 0);
  EXPECT_EQ(xx_clip3(-5, 0, 51), 0);
  EXPECT_EQ(xx_clip3(60, 0, 51), 51);
  EXPECT_EQ(xx_clip3(26, 0, 51), 26);
  EXPECT_EQ(xx_clip_uint8(300), 255);
  EXPECT_EQ(xx_clip_uint8(-1), 0);
  EXPECT_EQ(lumo_cpu_num_processors(), 1);
}

TEST(PictureLayout, I420WithBordersFor176x144) {
  xx_picture p;
  ASSERT_EQ(xx_picture_malloc(&p, 176, 144, 32, 32, XX_CSP_I420), 0);
  ASSERT_EQ(p.owned, 1);
  // The border counts on both sides: 176 + 2 * 32 = 240 for luma and, with both parts halved, 88 +
  // 2 * 16 = 120 for chroma. Likewise there are 144 + 64 = 208 luma rows and 72 + 32 = 104 chroma
  // rows.
  EXPECT_EQ(p.stride[0], 240);
  EXPECT_EQ(p.stride[1], 120);
  EXPECT_EQ(p.stride[2], 120);
  EXPECT_EQ(p.stride[3], 0);
  // plane[0] points at the first picture pixel, so 32 rows and 32 bytes back lies the start of the
  // block. The alignment holds for that start: plane[0] itself is 7712 bytes in, 32 past a
  // multiple of 64.
  uint8_t* block = p.plane[0] - 32 * 240 - 32;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
  // The planes share one block. Cb follows 240 * 208 = 49920 luma bytes, and Cr follows a further
  // 120 * 104 = 12480, a quarter of the luma size, hence the 5 / 4 below.
  EXPECT_EQ(p.plane[1], block + 240 * 208 + 16 * 120 + 16);
  EXPECT_EQ(p.plane[2], block + 240 * 208 * 5 / 4 + 16 * 120 + 16);
  // The last byte of the Cr border lies inside 3/2 x 240 x 208 (ASan checks).
  p.plane[2][-16 * 120 - 16 + 120 * 104 - 1] = 1;
  EXPECT_EQ(block + 240 * 208 * 3 / 2, p.plane[2] - 16 * 120 - 16 + 120 * 104);
  xx_picture_free(&p);
  // Freeing clears the whole record, sizes and strides included, so no stale plane pointer stays
  // behind.
  const xx_picture zero{};
  EXPECT_EQ(std::memcmp(&p, &zero, sizeof p), 0);
}

TEST(PictureLayout, EveryCodeAllocatesItsPlanes) {
  struct Case {
    int csp, planes, stride0, stride1;
  };
  // Strides for 40 x 30 with a border of 4 and 2. Packed formats count the border in bytes, not
  // pixels: RGB24 takes 40 * 3 + 2 * 4 = 128. YV16 halves both parts for chroma, 20 + 2 * 2 = 24.
  // The flip flag leaves the layout as it is.
  const Case cases[] = {
      {XX_CSP_PLANES, 3, 40 + 8, 48}, {XX_CSP_YV16, 3, 48, 20 + 4},
      {XX_CSP_YUYV, 1, 80 + 8, 0},    {XX_CSP_RGB24, 1, 120 + 8, 0},
      {XX_CSP_BGR, 1, 128, 0},        {XX_CSP_RGB32, 1, 160 + 8, 0},
      {XX_CSP_BGRA | XX_CSP_VFLIP, 1, 168, 0}};
  for (const Case& c : cases) {
    xx_picture p;
    xx_picture_malloc(&p, 40, 30, 4, 2, c.csp);
    EXPECT_EQ(p.owned, 1) << c.csp;
    EXPECT_EQ(p.stride[0], c.stride0) << c.csp;
    EXPECT_EQ(p.stride[1], c.stride1) << c.csp;
    int present = 0;
    for (uint8_t* q : p.plane) present += q != nullptr;
    EXPECT_EQ(present, c.planes) << c.csp;
    // Touch the first and last byte of each bordered plane (ASan checks).
    const int first = (c.csp & XX_CSP_MASK) == XX_CSP_PLANES ? 1 : 0;
    // XX_CSP_PLANES keeps its three planes at indices 1 to 3, so the walk starts one later for it.
    for (int i = first; i < first + c.planes; i++) {
      // YV16 halves chroma across but not down, so the 30 rows and the vertical border of 2 below
      // hold for its chroma too.
      const int px = (c.csp == XX_CSP_YV16 && i > 0) ? 2 : 4;
      const int rowlen = p.stride[i];
      p.plane[i][-2 * rowlen - px] = 7;              // block start
      p.plane[i][(30 + 2) * rowlen - px - 1] = 7;    // block end
    }
    xx_picture_free(&p);
    EXPECT_EQ(p.plane[0], nullptr);
  }
  xx_picture bad;
  // An unknown code still returns 0. What tells the caller that nothing was allocated is owned,
  // which stays 0.
  EXPECT_EQ(xx_picture_malloc(&bad, 16, 16, 0, 0, 3), 0);
  EXPECT_EQ(bad.owned, 0);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(bad.plane[i], nullptr);
    EXPECT_EQ(bad.stride[i], 0);
  }
  xx_picture_free(&bad);
  EXPECT_EQ(bad.csp, 0);

  lumo_picture lp;
  lumo_picture_malloc(&lp, 20, 10, XX_CSP_RGB32);
  EXPECT_EQ(lp.owned, 1);
  // This allocator adds no border: 20 pixels of 4 bytes make 80, and the write below hits the last
  // byte of the tenth row.
  EXPECT_EQ(lp.stride[0], 80);
  lp.plane[0][80 * 10 - 1] = 1;
  lumo_picture_free(&lp);
  EXPECT_EQ(lp.plane[0], nullptr);
}

TEST(PictureLayout, SwapExchangesWholeRecords) {
  xx_picture a, b;
  xx_picture_malloc(&a, 16, 16, 0, 0, XX_CSP_I420);
  xx_picture_malloc(&b, 32, 16, 8, 8, XX_CSP_I420);
  uint8_t* pa = a.plane[0];
  xx_picture_swap(&a, &b);
  EXPECT_EQ(b.plane[0], pa);
  EXPECT_EQ(a.width, 32);
  EXPECT_EQ(a.pad_x, 8);
  // Ownership travelled with the planes, so each record now frees the block allocated for the
  // other.
  xx_picture_free(&a);
  xx_picture_free(&b);
}

TEST(Borders, WholePlaneAndBands) {
  const int w = 10, h = 6, px = 4, py = 3;
  fk_test::Plane pl(w, h, 4);
  std::mt19937 rng(5);
  pl.randomize(rng);
  lumo_plane_expand_border(pl.at(0, 0), pl.stride, w, h, px, py);
  // A border position must equal the nearest picture pixel. (-4, 8) clamps to (0, 5), so the
  // corners repeat the corner pixels.
  for (int y = -py; y < h + py; y++)
    for (int x = -px; x < w + px; x++) {
      const int sx = x < 0 ? 0 : (x >= w ? w - 1 : x);
      const int sy = y < 0 ? 0 : (y >= h ? h - 1 : y);
      ASSERT_EQ(pl.get(x, y), pl.get(sx, sy)) << x << "," << y;
    }

  // A band of rows 2..3 with one row filled above and two below.
  fk_test::Plane band(w, h, 4);
  band.randomize(rng);
  const std::vector<uint8_t> before = band.data;
  lumo_plane_expand_border_slice(band.at(0, 2), band.stride, w, 2, px, 1, 2);
  for (int y = -4; y < h + 4; y++)
    for (int x = -4; x < w + 4; x++) {
      // Starting from the bytes before the call exposes a write outside the band's reach. The + 4
      // steps over the plane's own margin above and to the left.
      int want = before[static_cast<size_t>((y + 4) * band.stride + x + 4)];
      const bool in_cols = x >= -px && x < w + px;
      const int sx = x < 0 ? 0 : (x >= w ? w - 1 : x);
      if (in_cols && (y == 2 || y == 3)) want = band.get(sx, y);
      // Rows 1, 4 and 5 are picture rows of the plane, yet they are overwritten: the slice call
      // treats its two rows as a picture of their own and repeats the nearest one, side borders
      // included.
      if (in_cols && y == 1) want = band.get(sx, 2);
      if (in_cols && (y == 4 || y == 5)) want = band.get(sx, 3);
      ASSERT_EQ(band.get(x, y), want) << x << "," << y;
    }
}

class PictureIo : public ::testing::Test {
 protected:
  // Each test of the fixture holds one encoder-side reference, which TearDown gives back.
  void SetUp() override { ASSERT_GE(lumo_global_ref(LUMO_SIDE_ENCODER), 1); }
  void TearDown() override { lumo_global_unref(LUMO_SIDE_ENCODER); }
};

TEST_F(PictureIo, InputPadsNv21UpToTheFrame) {
  const int w = 100, h = 60;
  xx_picture frame;
  xx_picture_malloc(&frame, 112, 64, 32, 32, XX_CSP_I420);
  auto* nv21 = static_cast<uint8_t*>(xx_malloc_aligned(w * h * 3 / 2, 64));
  std::mt19937 rng(8);
  for (int i = 0; i < w * h * 3 / 2; i++) nv21[i] = static_cast<uint8_t>(rng());
  // The code says I420 but plane[0] alone is given: luma comes first and interleaved chroma
  // follows it directly, without a pointer or stride of its own.
  lumo_picture in{XX_CSP_I420, 0, w, h, {nv21, nullptr, nullptr, nullptr}, {w, 0, 0, 0}};
  ASSERT_EQ(lumo_picture_input(&frame, &in), 0);
  auto Y = [&](int x, int y) { return frame.plane[0][y * frame.stride[0] + x]; };
  auto Cb = [&](int x, int y) { return frame.plane[1][y * frame.stride[1] + x]; };
  auto Cr = [&](int x, int y) { return frame.plane[2][y * frame.stride[2] + x]; };
  const uint8_t* chroma = nv21 + w * h;
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 112; x++) {
      // The frame is the picture size rounded up to multiples of 16. Columns 100 to 111 repeat
      // column 99, and rows 60 to 63 repeat row 59.
      const int sx = x < w ? x : w - 1, sy = y < h ? y : h - 1;
      ASSERT_EQ(Y(x, y), nv21[sy * w + sx]) << x << "," << y;
    }
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 56; x++) {
      // Real chroma is 50 x 30 inside 56 x 32. Cr comes first in each pair, so column 49 sits in
      // bytes 98 and 99 of its row.
      const int sx = x < 50 ? x : 49, sy = y < 30 ? y : 29;
      ASSERT_EQ(Cr(x, y), chroma[sy * w + 2 * sx]);
      ASSERT_EQ(Cb(x, y), chroma[sy * w + 2 * sx + 1]);
    }

  // Flipped: the frame is filled from the bottom up.
  in.csp = XX_CSP_I420 | XX_CSP_VFLIP;
  ASSERT_EQ(lumo_picture_input(&frame, &in), 0);
  // The flip runs over the 60 real rows, not the 64 of the frame: source row 59 lands in row 0 and
  // source row 0 in row 59. In chroma, source row 0 lands in row 29, where Cb of column 3 is byte
  // 2 * 3 + 1 = 7.
  EXPECT_EQ(Y(7, 0), nv21[59 * w + 7]);
  EXPECT_EQ(Y(7, 59), nv21[7]);
  EXPECT_EQ(Cb(3, 29), chroma[7]);

  // Errors leave the frame alone.
  std::vector<uint8_t> saved(frame.plane[0], frame.plane[0] + 10);
  lumo_picture mis = in;
  mis.plane[0] = nv21 + 1;
  EXPECT_EQ(lumo_picture_input(&frame, &mis), -1002);
  lumo_picture other = in;
  other.csp = XX_CSP_BGR;
  EXPECT_EQ(lumo_picture_input(&frame, &other), -1001);
  // A plain copy that shares the planes of frame, so it is not freed. Its width of 100 is no
  // multiple of 16.
  xx_picture odd = frame;
  odd.width = 100;
  EXPECT_EQ(lumo_picture_input(&odd, &in), -1001);
  EXPECT_EQ(std::vector<uint8_t>(frame.plane[0], frame.plane[0] + 10), saved);
  xx_free_aligned(nv21);
  xx_picture_free(&frame);
}

TEST_F(PictureIo, InputLargerThanTheFrameIsClipped) {
  // 64 x 48 NV21 into a 32 x 16 frame: nothing past the frame is written
  // (ASan guards the borderless frame).
  const int w = 64, h = 48;
  xx_picture frame;
  xx_picture_malloc(&frame, 32, 16, 0, 0, XX_CSP_I420);
  std::vector<uint8_t> buf(w * h * 3 / 2 + 64);
  // Skips to the next multiple of 64, for which the buffer has 64 spare bytes. An address 16 past
  // one skips 48; the outer remainder turns a skip of 64 into 0.
  uint8_t* nv21 = buf.data() + (64 - reinterpret_cast<uintptr_t>(buf.data()) % 64) % 64;
  for (int i = 0; i < w * h * 3 / 2; i++) nv21[i] = static_cast<uint8_t>(i * 7);
  lumo_picture in{XX_CSP_I420, 0, w, h, {nv21, nullptr, nullptr, nullptr}, {w, 0, 0, 0}};
  ASSERT_EQ(lumo_picture_input(&frame, &in), 0);
  EXPECT_EQ(frame.plane[0][15 * 32 + 31], nv21[15 * w + 31]);
  // Cb of column 15 is the second byte of its pair, 2 * 15 + 1 = 31, and the source rows keep
  // their own stride of 64.
  EXPECT_EQ(frame.plane[1][7 * 16 + 15], nv21[w * h + 7 * w + 31]);
  xx_picture_free(&frame);
}

TEST_F(PictureIo, InputYuyvSplitsAndSamePlanesCopyNothing) {
  xx_picture frame;
  xx_picture_malloc(&frame, 16, 16, 32, 32, XX_CSP_I420);
  alignas(16) uint8_t yuyv[16 * 32];
  for (int i = 0; i < 16 * 32; i++) yuyv[i] = static_cast<uint8_t>(i);
  lumo_picture in{XX_CSP_YUYV, 0, 16, 16, {yuyv, nullptr, nullptr, nullptr}, {32, 0, 0, 0}};
  ASSERT_EQ(lumo_picture_input(&frame, &in), 0);
  EXPECT_EQ(frame.plane[0][3 * frame.stride[0] + 5], yuyv[3 * 32 + 10]);
  // This path takes chroma from one row instead of averaging two: byte 9 is 73 in row 2 and 105 in
  // row 3, and a rounded average would give 89.
  EXPECT_EQ(frame.plane[1][1 * frame.stride[1] + 2], yuyv[2 * 32 + 9]);  // upper row of the pair
  EXPECT_EQ(frame.plane[2][1 * frame.stride[2] + 2], yuyv[2 * 32 + 11]);

  // Same planes, no flip: the frame is left as it is.
  xx_picture_free(&frame);
  // Without a border the strides are 16, 8 and 8, which is what the picture below states for the
  // same planes.
  xx_picture_malloc(&frame, 16, 16, 0, 0, XX_CSP_I420);
  frame.plane[0][0] = 42;
  lumo_picture own{XX_CSP_I420, 0, 16, 16, {frame.plane[0], frame.plane[1], frame.plane[2], nullptr},
                   {16, 8, 8, 0}};
  ASSERT_EQ(lumo_picture_input(&frame, &own), 0);
  EXPECT_EQ(frame.plane[0][0], 42);
  xx_picture_free(&frame);
}

TEST_F(PictureIo, OutputByColourSpace) {
  fk_test::init_kernels();
  xx_picture dec;
  xx_picture_malloc(&dec, 32, 16, 32, 32, XX_CSP_I420);
  std::mt19937 rng(3);
  for (int p = 0; p < 3; p++) {
    const int w = p ? 16 : 32, h = p ? 8 : 16;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) dec.plane[p][y * dec.stride[p] + x] = static_cast<uint8_t>(rng());
  }
  // Code 1, flipped copy.
  xx_picture out;
  xx_picture_malloc(&out, 32, 16, 0, 0, XX_CSP_I420);
  out.csp = XX_CSP_I420 | XX_CSP_VFLIP;
  ASSERT_EQ(lumo_picture_output(&out, &dec), 0);
  // Each plane is flipped by its own height: output row 0 comes from luma row 15, and chroma row 7
  // from row 0.
  EXPECT_EQ(out.plane[0][0 * 32 + 4], dec.plane[0][15 * dec.stride[0] + 4]);
  EXPECT_EQ(out.plane[2][7 * 16 + 3], dec.plane[2][0 * dec.stride[2] + 3]);
  xx_picture_free(&out);

  // Code 1 onto the decoded planes themselves: nothing is written.
  xx_picture same = dec;
  same.pad_x = same.pad_y = 0;
  same.plane[0][0] = 9;
  ASSERT_EQ(lumo_picture_output(&same, &dec), 0);
  EXPECT_EQ(dec.plane[0][0], 9);

  // Code 8 against code 7 with the chroma planes exchanged.
  xx_picture bgra, bgr;
  xx_picture_malloc(&bgra, 32, 16, 0, 0, XX_CSP_RGB32);
  xx_picture_malloc(&bgr, 32, 16, 0, 0, XX_CSP_BGR);
  ASSERT_EQ(lumo_picture_output(&bgra, &dec), 0);
  std::swap(dec.plane[1], dec.plane[2]);
  ASSERT_EQ(lumo_picture_output(&bgr, &dec), 0);
  // Undoes the exchange above, since the YUYV check below reads Cb from dec.plane[1].
  std::swap(dec.plane[1], dec.plane[2]);
  for (int i = 0; i < 32 * 16; i++) {
    ASSERT_EQ(bgra.plane[0][4 * i], bgr.plane[0][3 * i]);
    ASSERT_EQ(bgra.plane[0][4 * i + 2], bgr.plane[0][3 * i + 2]);
    ASSERT_EQ(bgra.plane[0][4 * i + 3], 0);
  }
  xx_picture yuyv;
  xx_picture_malloc(&yuyv, 32, 16, 0, 0, XX_CSP_YUYV);
  ASSERT_EQ(lumo_picture_output(&yuyv, &dec), 0);
  EXPECT_EQ(yuyv.plane[0][5 * 64 + 2 * 7], dec.plane[0][5 * dec.stride[0] + 7]);
  // Group 3 covers columns 6 and 7 and has Cb as its second byte. Row 5 takes its chroma from row
  // 5 / 2 = 2.
  EXPECT_EQ(yuyv.plane[0][5 * 64 + 4 * 3 + 1], dec.plane[1][2 * dec.stride[1] + 3]);

  // These pictures have no planes either, yet the answer is -1001 and not the -1 that supported
  // codes get in NullPlanesAreRefused: the colour space is judged first.
  for (int code : {0, 2, 6, 9, 3, 15}) {
    xx_picture o{};
    o.csp = code;
    o.width = 32;
    o.height = 16;
    EXPECT_EQ(lumo_picture_output(&o, &dec), -1001) << code;
  }
  xx_picture_free(&bgra);
  xx_picture_free(&bgr);
  xx_picture_free(&yuyv);
  xx_picture_free(&dec);
}

// Block b's offset from its macroblock's first entry: luma by the block
// positions of luma4x4BlkIdx, chroma as a 2x2 after each plane's offset.
TEST(BlockIndexMap, OffsetsOfEveryBlock) {
  // Positions are in pixels, and the map counts in 4-pixel units. Block 6 at (8, 4) becomes stride
  // + 2, which is 22 for a stride of 20.
  static constexpr int kX[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
  static constexpr int kY[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};
  for (const int stride : {4, 20, 484}) {
    for (const auto& [cb, cr] : {std::pair{0, 2}, std::pair{1000, 1002}, std::pair{-7, 9}}) {
      int32_t map[24];
      // A value that no expected offset takes, so an entry left unwritten fails the checks.
      std::fill(map, map + 24, -12345);
      lumo_init_idx_to_mb4idx(map, stride, cb, cr);
      for (int b = 0; b < 16; b++) EXPECT_EQ(map[b], stride * (kY[b] / 4) + kX[b] / 4) << b;
      for (int i = 0; i < 4; i++) {
        EXPECT_EQ(map[16 + i], cb + stride * (i / 2) + i % 2) << i;
        EXPECT_EQ(map[20 + i], cr + stride * (i / 2) + i % 2) << i;
      }
    }
  }
}

}  // namespace

namespace {

// A caller's picture held in test-owned rows: exactly the allocator's
// strides times the rows, then guard bytes the converters must not touch.
struct OwnedCopy {
  std::vector<std::vector<uint8_t>> blocks;
  xx_picture pic{};
  static constexpr size_t kGuard = 64;
  OwnedCopy(const lumo_picture& like, int planes) {
    // Takes over format, size and strides, then drops ownership because the vectors hold the rows.
    pic = framekit::to_xx_picture(like);
    pic.owned = 0;
    for (int i = 0; i < planes; i++) {
      const int rows = i == 0 ? like.height : like.height / 2;
      blocks.emplace_back(static_cast<size_t>(like.stride[i]) * static_cast<size_t>(rows) + kGuard, 0xC3);
      // The pointer stays valid when blocks grows, since moving a vector keeps its buffer. A
      // copied OwnedCopy would still point into the rows of the first one.
      pic.plane[i] = blocks.back().data();
    }
  }
  bool guards_intact() const {
    for (size_t i = 0; i < blocks.size(); i++)
      for (size_t k = blocks[i].size() - kGuard; k < blocks[i].size(); k++)
        if (blocks[i][k] != 0xC3) return false;
    return true;
  }
};

}  // namespace

// For every colour space, flip and size (odd ones above all), what
// lumo_picture_malloc lays out holds what the converters write into it and
// what lumo_picture_input reads from it: the library's own blocks (ASan
// checks them) and test-owned rows of exactly the allocator's strides with
// guard bytes after them.
TEST_F(PictureIo, AllocationAndConvertersAgreeForEverySizeAndColourSpace) {
  const int sizes[][2] = {{1, 1}, {1, 2}, {2, 1}, {3, 3}, {5, 4}, {17, 9}, {175, 143}, {176, 144}};
  std::mt19937 rng(5);
  for (const auto& sz : sizes) {
    const int w = sz[0], h = sz[1];
    // Rounds up to a multiple of 16: 1 gives 16, 17 gives 32 and 176 stays. The decoded picture
    // therefore covers the requested size.
    const int w16 = (w + 15) & ~15, h16 = (h + 15) & ~15;
    xx_picture dec;
    xx_picture_malloc(&dec, w16, h16, 32, 32, XX_CSP_I420);
    ASSERT_NE(dec.plane[0], nullptr);
    for (int p = 0; p < 3; p++)
      for (int y = 0; y < (p ? h16 / 2 : h16); y++)
        for (int x = 0; x < (p ? w16 / 2 : w16); x++)
          dec.plane[p][y * dec.stride[p] + x] = static_cast<uint8_t>(rng());
    xx_picture frame;
    xx_picture_malloc(&frame, w16, h16, 32, 32, XX_CSP_I420);
    for (int code = 0; code < 16; code++)
      for (int flip : {0, int{XX_CSP_VFLIP}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " csp " << code << " flip " << flip);
        lumo_picture lp;
        lumo_picture_malloc(&lp, w, h, code | flip);
        // Views the memory of lp, which lumo_picture_free releases at the end of the pass.
        xx_picture own_block = framekit::to_xx_picture(lp);
        const int out_rc = lumo_picture_output(&own_block, &dec);
        const bool produced = code == 1 || code == 5 || code == 7 || code == 8;
        EXPECT_EQ(out_rc, produced ? 0 : -1001);
        if (produced) {
          OwnedCopy rows(lp, code == 1 ? 3 : 1);
          EXPECT_EQ(lumo_picture_output(&rows.pic, &dec), 0);
          EXPECT_TRUE(rows.guards_intact());
          // The first pixel of the picture's last row came from the
          // decoded picture's last row (the first memory row when flipped).
          const uint8_t* last = rows.pic.plane[0] + (flip ? 0 : (h - 1) * lp.stride[0]);
          const uint8_t y_last = dec.plane[0][(h - 1) * dec.stride[0]];
          // In these two formats the first byte of a row is a luma sample that can be compared
          // directly; codes 7 and 8 hold converted colours.
          if (code == 1 || code == 5) {
            EXPECT_EQ(last[0], y_last);
          }
        }
        if (code == 1 || code == 5) {
          // Any bytes will do as input: only the reads are checked here.
          const int in_rc = lumo_picture_input(&frame, &lp);
          EXPECT_TRUE(in_rc == 0 || in_rc == -1002) << in_rc;
        }
        lumo_picture_free(&lp);
      }
    xx_picture_free(&frame);
    xx_picture_free(&dec);
  }
}

// A YUYV row of an odd width ends with a whole group: its second luma
// sample repeats the last column, its chroma is the column pair's.
TEST_F(PictureIo, OddWidthYuyvRowsEndWithAWholeGroup) {
  xx_picture dec;
  xx_picture_malloc(&dec, 16, 16, 32, 32, XX_CSP_I420);
  // 16 * y + x gives each luma pixel a value of its own, so a wrong column or row cannot go
  // unnoticed.
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) dec.plane[0][y * dec.stride[0] + x] = static_cast<uint8_t>(16 * y + x);
  for (int p = 1; p < 3; p++)
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) dec.plane[p][y * dec.stride[p] + x] = static_cast<uint8_t>(100 * p + 8 * y + x);
  lumo_picture lp;
  lumo_picture_malloc(&lp, 5, 3, XX_CSP_YUYV);
  // Five pixels need three groups of two, and 3 * 4 = 12 bytes.
  EXPECT_EQ(lp.stride[0], 12);
  xx_picture out = framekit::to_xx_picture(lp);
  ASSERT_EQ(lumo_picture_output(&out, &dec), 0);
  for (int y = 0; y < 3; y++) {
    const uint8_t* row = lp.plane[0] + y * 12;
    EXPECT_EQ(row[8], 16 * y + 4);
    EXPECT_EQ(row[9], 100 + 8 * (y / 2) + 2);
    // Byte 10 stands for column 5, outside the picture. It repeats column 4, although the decoded
    // picture does hold a different value there: in row 2, 36 is expected and not 37.
    EXPECT_EQ(row[10], 16 * y + 4);
    EXPECT_EQ(row[11], 200 + 8 * (y / 2) + 2);
  }
  lumo_picture_free(&lp);
  xx_picture_free(&dec);
}

// A picture whose planes are missing is refused, not dereferenced.
TEST_F(PictureIo, NullPlanesAreRefused) {
  xx_picture dec;
  xx_picture_malloc(&dec, 16, 16, 32, 32, XX_CSP_I420);
  xx_picture frame;
  xx_picture_malloc(&frame, 16, 16, 32, 32, XX_CSP_I420);
  for (int code : {1, 5, 7, 8}) {
    xx_picture out{};
    out.csp = code;
    out.width = out.height = 16;
    // Wide enough for 16 pixels of 4 bytes, so the missing plane is what gets the picture refused.
    out.stride[0] = 64;
    EXPECT_EQ(lumo_picture_output(&out, &dec), -1) << code;
  }
  uint8_t luma[64 * 16];
  xx_picture half{};
  half.csp = 1;
  half.width = half.height = 16;
  half.plane[0] = luma;  // chroma planes missing
  half.stride[0] = 16;
  EXPECT_EQ(lumo_picture_output(&half, &dec), -1);
  for (int code : {1, 5}) {
    lumo_picture in{};
    in.csp = code;
    in.width = in.height = 16;
    in.stride[0] = 32;
    EXPECT_EQ(lumo_picture_input(&frame, &in), -1) << code;
  }
  xx_picture_free(&frame);
  xx_picture_free(&dec);
}
