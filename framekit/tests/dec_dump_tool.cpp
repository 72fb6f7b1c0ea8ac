// Decodes an Annex B file with the library's decoder into raw I420 at the
// given size (a developer aid for comparing against other decoders).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "api/lumo_decoder.h"

// Loads the entire input into memory, then hands the decoder the unread remainder on each call and
// advances by the bytes it reports used. One picture buffer, allocated before the loop, serves all
// calls, so each delivered picture is written out before the next call. The exit status is 2 for a
// wrong argument count.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s in.264 out.yuv width height\n", argv[0]);
    return 2;
  }
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) return 1;
  std::vector<uint8_t> in;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) in.insert(in.end(), buf, buf + n);
  std::fclose(f);
  lumo_decoder_global_init();
  lumo_decoder d{};
  d.width = std::atoi(argv[3]);
  d.height = std::atoi(argv[4]);
  if (lumo_decoder_open(&d) != 0) return 1;
  lumo_picture pic{};
  lumo_picture_malloc(&pic, d.width, d.height, XX_CSP_I420);
  FILE* o = std::fopen(argv[2], "wb");
  size_t pos = 0;
  while (pos < in.size()) {
    int used = 0;
    lumo_decoder_decode(&d, &pic, &used, in.data() + pos, static_cast<int>(in.size() - pos));
    if (framekit::decoder_delivered(d)) {
      for (int y = 0; y < d.height; y++) std::fwrite(pic.plane[0] + y * pic.stride[0], 1, d.width, o);
      for (int p = 1; p < 3; p++)
        for (int y = 0; y < d.height / 2; y++)
          std::fwrite(pic.plane[p] + y * pic.stride[p], 1, d.width / 2, o);
    }
    // Leaving on zero progress prevents an endless loop; testing after the write still keeps a
    // picture this call delivered.
    if (used <= 0) break;
    pos += static_cast<size_t>(used);
  }
  std::fclose(o);
  lumo_picture_free(&pic);
  lumo_decoder_close(&d);
  lumo_decoder_global_delete();
  return 0;
}
