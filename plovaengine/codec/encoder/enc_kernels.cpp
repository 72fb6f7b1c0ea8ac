// Process-wide kernel table: the shared predictors, compensation and
// deblocking, plus the encoder's block differences.
#include <cstdlib>
#include <mutex>

#include "enc_internal.h"

namespace nameJV07Enc {
namespace {

template <int W, int H>
int PixelSad(const uint8_t* a, int as, const uint8_t* b, int bs) {
  int acc = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) acc += std::abs(a[y * as + x] - b[y * bs + x]);
  return acc;
}

}  // namespace

int C_pixel_sad_4x4(const uint8_t* a, int as, const uint8_t* b, int bs) { return PixelSad<4, 4>(a, as, b, bs); }
int C_pixel_sad_8x8(const uint8_t* a, int as, const uint8_t* b, int bs) { return PixelSad<8, 8>(a, as, b, bs); }
int C_pixel_sad_16x16(const uint8_t* a, int as, const uint8_t* b, int bs) {
  return C_pixel_sad_8x8(a, as, b, bs) + C_pixel_sad_8x8(a + 8, as, b + 8, bs) +
         C_pixel_sad_8x8(a + 8 * as, as, b + 8 * bs, bs) +
         C_pixel_sad_8x8(a + 8 * as + 8, as, b + 8 * bs + 8, bs);
}

namespace {
EncKernels g_kernels;
int g_iCPUType = 0;
std::once_flag g_iIsInitEncFunPtr;
}  // namespace

void EncInitCPUFun(int processorType) {
  std::call_once(g_iIsInitEncFunPtr, [processorType] {
    g_iCPUType = processorType;
    // Every processor type gets the same portable kernels (the shared set
    // with the unrolled quarter-sample compensation).
    g_kernels.shared = jv10::GetJv10Kernels(1);
    g_kernels.sad16x16 = C_pixel_sad_16x16;
    g_kernels.sad8x8 = C_pixel_sad_8x8;
    g_kernels.sad4x4 = C_pixel_sad_4x4;
  });
}

const EncKernels& Kernels() { return g_kernels; }

}  // namespace nameJV07Enc
