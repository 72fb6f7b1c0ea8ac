/*
 * Turns coefficient levels back into a residual and adds it to the prediction already in dst.
 * Dequant4x4 scales ordinary coefficients, while InverseLumaDc and InverseChromaDc scale the DC
 * levels themselves, so a block taking its DC from them is dequantised with first = 1.
 * AddInverse4x4 or AddDc4x4 then finishes each block.
 */
#include "jv10_transform.h"

#include "jv10_clip.h"
#include "jv10_tables.h"

namespace jv10 {

void Dequant4x4(int32_t coef[16], int qp, int first) {
  const uint8_t* scale = dequant_coef_orig[qp % 6];
  // Multiplying by a power of two avoids left-shifting negative levels. At qp 28 the table row is
  // 4 and mul is 1 << 4 = 16.
  const int32_t mul = int32_t{1} << (qp / 6);
  for (int i = first; i < 16; ++i) coef[i] = coef[i] * scale[i] * mul;
}

void InverseLumaDc(const int32_t c[16], int qp, int32_t out[16]) {
  int32_t t[16];
  for (int i = 0; i < 4; ++i) {  // rows
    const int32_t* r = c + i * 4;
    const int32_t s01 = r[0] + r[1], d01 = r[0] - r[1];
    const int32_t s23 = r[2] + r[3], d23 = r[2] - r[3];
    t[i * 4 + 0] = s01 + s23;
    t[i * 4 + 1] = s01 - s23;
    t[i * 4 + 2] = d01 - d23;
    t[i * 4 + 3] = d01 + d23;
  }
  const int scale = kNormAdjust[qp % 6][0];
  const int q6 = qp / 6;
  for (int j = 0; j < 4; ++j) {  // columns
    const int32_t s01 = t[j] + t[4 + j], d01 = t[j] - t[4 + j];
    const int32_t s23 = t[8 + j] + t[12 + j], d23 = t[8 + j] - t[12 + j];
    const int32_t f[4] = {s01 + s23, s01 - s23, d01 - d23, d01 + d23};
    for (int i = 0; i < 4; ++i) {
      // Both branches apply f * 16 * scale * 2^(q6 - 6). Below qp 36 this is a rounded right
      // shift; from 36 on it is exact, and the shift count 5 - q6 would be negative.
      if (q6 < 6)
        out[i * 4 + j] = (f[i] * 16 * scale + (1 << (5 - q6))) >> (6 - q6);
      else
        out[i * 4 + j] = f[i] * (scale << (q6 - 2));
    }
  }
}

void InverseChromaDc(int32_t dc[4], int qpc) {
  const int32_t mul = kNormAdjust[qpc % 6][0] << (qpc / 6);
  const int32_t a = dc[0] * mul, b = dc[1] * mul, c = dc[2] * mul, d = dc[3] * mul;
  dc[0] = ((a + b) + (c + d)) >> 1;
  dc[1] = ((a - b) + (c - d)) >> 1;
  dc[2] = ((a + b) - (c + d)) >> 1;
  dc[3] = ((a - b) - (c - d)) >> 1;
}

void AddInverse4x4(uint8_t* dst, int stride, const int32_t c[16]) {
  int32_t t[16];
  for (int i = 0; i < 4; ++i) {
    const int32_t* r = c + i * 4;
    const int32_t e = r[0] + r[2], f = r[0] - r[2];
    const int32_t g = (r[1] >> 1) - r[3], h = r[1] + (r[3] >> 1);
    t[i * 4 + 0] = e + h;
    t[i * 4 + 1] = f + g;
    t[i * 4 + 2] = f - g;
    t[i * 4 + 3] = e - h;
  }
  for (int j = 0; j < 4; ++j) {
    const int32_t e = t[j] + t[8 + j], f = t[j] - t[8 + j];
    const int32_t g = (t[4 + j] >> 1) - t[12 + j], h = t[4 + j] + (t[12 + j] >> 1);
    const int32_t r[4] = {e + h, f + g, f - g, e - h};
    for (int i = 0; i < 4; ++i) {
      uint8_t* p = dst + i * stride + j;
      *p = Clip255(*p + ((r[i] + 32) >> 6));
    }
  }
}

// A lone DC passes both butterfly stages unchanged; dc = 100 adds 132 >> 6 = 2 to each sample.
void AddDc4x4(uint8_t* dst, int stride, int32_t dc) {
  const int32_t add = (dc + 32) >> 6;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) dst[y * stride + x] = Clip255(dst[y * stride + x] + add);
}

}  // namespace jv10
