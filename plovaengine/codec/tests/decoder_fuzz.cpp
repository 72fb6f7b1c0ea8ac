// libFuzzer entry: the input is one buffer handed to the decoder the way a
// peer's frames arrive: DecInitV3 on it, then DecodeV3 until it is used up.
#include <cstddef>
#include <cstdint>

#include "jv10_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  _VDecParamV3Struct param{};
  param.cpuType = data[0] & 1;  // both kernel sets
  param.width = static_cast<uint16_t>((data[0] >> 1) & 3) * 16;
  param.height = param.width;
  const unsigned char* p = data + 1;
  int len = static_cast<int>(size - 1);
  void* h = nullptr;
  if (len <= 0 || !DecInitV3(&param, &h, p, &len)) {
    DecUnInitV3(h);
    return 0;
  }
  int pos = 0;
  char err[256];
  for (int guard = 0; pos < len && guard < 64; ++guard) {
    unsigned char* pic = nullptr;
    unsigned short w = 0, ht = 0;
    int field = 0;
    int n = len - pos;
    const int r = DecodeV3(h, &pic, &w, &ht, p + pos, &n, (guard & 1) ? err : nullptr, &field);
    if (r == 1) {
      // Touch the corners of the returned picture so a bad layout shows.
      volatile unsigned char sink = pic[0];
      sink = pic[(static_cast<size_t>(w) + 64) * (ht + 64) * 3 / 2 - 1];
      (void)sink;
    }
    if (n <= 0) break;
    pos += n;
  }
  DecUnInitV3(h);
  return 0;
}
