// libFuzzer target: any bytes through lumo_decoder_decode, walking the input
// by the bytes consumed. The first input byte picks the decoder's size (bits
// 0-1, made odd by bit 3), the output picture's colour space (bit 2 and
// bits 4-6; every listed code and an unlisted one) and its flip (bit 7).
#include <cstddef>
#include <cstdint>

#include "api/lumo_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = lumo_decoder_global_init() == 0;
  if (!ready || size < 1) return 0;
  static const int kSizes[4][2] = {{176, 144}, {64, 48}, {200, 120}, {16, 16}};
  static const int kCsps[16] = {XX_CSP_I420,  XX_CSP_RGB32, XX_CSP_YUYV,  XX_CSP_BGR,
                                XX_CSP_PLANES, XX_CSP_YV16, XX_CSP_RGB24, XX_CSP_BGRA,
                                3,            4,            XX_CSP_I420,  XX_CSP_RGB32,
                                XX_CSP_YUYV,  XX_CSP_BGR,   15,           XX_CSP_YUYV};
  const int odd = (data[0] & 8) ? 1 : 0;
  lumo_decoder d{};
  d.width = kSizes[data[0] & 3][0] - odd;
  d.height = kSizes[data[0] & 3][1] - odd;
  if (lumo_decoder_open(&d) != 0) return 0;
  const int csp = kCsps[((data[0] >> 2) & 1) | ((data[0] >> 3) & 0x0e)] |
                  ((data[0] & 0x80) ? XX_CSP_VFLIP : 0);
  lumo_picture pic{};
  lumo_picture_malloc(&pic, d.width, d.height, csp);
  size_t pos = 1;
  while (pos < size) {
    int used = 0;
    lumo_decoder_decode(&d, &pic, &used, data + pos, static_cast<int>(size - pos));
    if (used <= 0) break;
    pos += static_cast<size_t>(used);
  }
  lumo_picture_free(&pic);
  lumo_decoder_close(&d);
  return 0;
}
