// Helpers of the tests around the global set-up: an encoder record and the
// decoder fixture decoded whole.
#pragma once

#include <string>
#include <vector>

#include "api/encoder_api.h"
#include "api/lumo_decoder.h"
#include "dec_test_util.h"

namespace fk_api_test {

inline lumo_encoder make_encoder(int w, int h) {
  lumo_encoder e{};
  e.width = w;
  e.height = h;
  e.qp = 26;
  e.fps = 15;
  e.bitrate = 100000;
  e.keyint = 5;
  e.threads = 1;
  return e;
}

inline std::vector<uint8_t> qcif_stream() {
  return framekit::test::read_file(std::string(FK_DEC_FIXTURES) + "/qcif_qp26.264");
}

// MD5s of the pictures decoded from the whole stream by an open decoder.
inline std::vector<std::string> decode_all(lumo_decoder* d, const std::vector<uint8_t>& s) {
  std::vector<std::string> md5s;
  lumo_picture pic{};
  lumo_picture_malloc(&pic, d->width, d->height, XX_CSP_I420);
  size_t pos = 0;
  for (int calls = 0; pos < s.size() && calls < 100; calls++) {
    int used = 0;
    lumo_decoder_decode(d, &pic, &used, s.data() + pos, static_cast<int>(s.size() - pos));
    if (used <= 0) break;
    pos += static_cast<size_t>(used);
    if (!framekit::decoder_delivered(*d)) continue;
    framekit::test::Md5 m;
    for (int y = 0; y < d->height; y++) m.update(pic.plane[0] + y * pic.stride[0], static_cast<size_t>(d->width));
    for (int c = 1; c < 3; c++)
      for (int y = 0; y < d->height / 2; y++)
        m.update(pic.plane[c] + y * pic.stride[c], static_cast<size_t>(d->width / 2));
    md5s.push_back(m.hex());
  }
  lumo_picture_free(&pic);
  return md5s;
}

}  // namespace fk_api_test
