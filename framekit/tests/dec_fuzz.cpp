// libFuzzer target: any bytes through lumo_decoder_decode, walking the input
// by the bytes consumed, at a size taken from the first input byte.
#include <cstddef>
#include <cstdint>

#include "api/lumo_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = lumo_decoder_global_init() == 0;
  if (!ready || size < 1) return 0;
  static const int kSizes[4][2] = {{176, 144}, {64, 48}, {200, 120}, {16, 16}};
  lumo_decoder d{};
  d.width = kSizes[data[0] & 3][0];
  d.height = kSizes[data[0] & 3][1];
  if (lumo_decoder_open(&d) != 0) return 0;
  lumo_picture pic{};
  lumo_picture_malloc(&pic, d.width, d.height, (data[0] & 4) ? XX_CSP_RGB32 : XX_CSP_I420);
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
