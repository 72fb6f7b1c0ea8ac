// Helpers of the encoder tests: synthetic and lavfi clips, encoding into an
// Annex B stream, decoding it with ffmpeg, and the encoder's reconstruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

#include "api/encoder_api.h"
#include "api/lumo_decoder.h"
#include "dec_test_util.h"
#include "encoder/encoder.h"

namespace fk_enc_test {

// One I420 frame, tightly packed (w x h luma, then the two chroma planes).
struct Frame {
  int w = 0, h = 0;
  std::vector<uint8_t> data;
  size_t luma() const { return static_cast<size_t>(w) * h; }
  size_t chroma() const { return static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2); }
  size_t bytes() const { return luma() + 2 * chroma(); }
};

// A textured picture panned by (dx, dy) pixels per frame, with noise.
inline std::vector<Frame> synthetic_clip(int w, int h, int frames, int dx, int dy, int noise,
                                         uint32_t seed) {
  std::mt19937 rng(seed);
  const int W = w + 64 + std::abs(dx) * frames, H = h + 64 + std::abs(dy) * frames;
  std::vector<uint8_t> big(static_cast<size_t>(W) * H), bigc(static_cast<size_t>(W) * H * 2);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const int v = 128 + static_cast<int>(60 * ((x / 7 + y / 5) % 3 - 1)) + ((x * y) % 23) - 11;
      big[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      bigc[2 * (static_cast<size_t>(y) * W + x)] = static_cast<uint8_t>(100 + (x / 9) % 40);
      bigc[2 * (static_cast<size_t>(y) * W + x) + 1] = static_cast<uint8_t>(150 - (y / 11) % 50);
    }
  std::uniform_int_distribution<int> nd(-noise, noise);
  std::vector<Frame> out;
  for (int f = 0; f < frames; f++) {
    Frame fr;
    fr.w = w;
    fr.h = h;
    fr.data.resize(fr.bytes());
    const int ox = 32 + (dx >= 0 ? dx * f : -dx * (frames - f)),
              oy = 32 + (dy >= 0 ? dy * f : -dy * (frames - f));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        int v = big[static_cast<size_t>(y + oy) * W + x + ox] + (noise ? nd(rng) : 0);
        fr.data[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int p = 0; p < 2; p++)
      for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++)
          fr.data[fr.luma() + p * fr.chroma() + static_cast<size_t>(y) * cw + x] =
              bigc[2 * (static_cast<size_t>(2 * y + oy) * W + 2 * x + ox) + p];
    out.push_back(std::move(fr));
  }
  return out;
}

inline std::string temp_path(const std::string& tag) {
  const char* dir = std::getenv("TMPDIR");
  static int counter = 0;
  return std::string(dir ? dir : "/tmp") + "/fk_enc_" + std::to_string(::getpid()) + "_" +
         std::to_string(counter++) + "_" + tag;
}

inline bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

inline bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// A lavfi source (e.g. "testsrc2", "mandelbrot") panned across a larger
// frame, with noise unless `noise` is false, as raw I420 frames. Empty when
// ffmpeg is missing.
inline std::vector<Frame> lavfi_clip(const std::string& source, int w, int h, int frames,
                                     bool noise = true, const std::string& tag = "src.yuv") {
  const std::string path = temp_path(tag);
  const std::string cmd = "ffmpeg -v error -nostdin -y -f lavfi -i \"" + source + "=size=" +
                          std::to_string(w + 64) + "x" + std::to_string(h + 64) +
                          ":rate=25\" -vf \"crop=" + std::to_string(w) + ":" + std::to_string(h) +
                          ":t*12:t*7" + (noise ? ",noise=alls=12:allf=t" : "") + "\" -frames:v " +
                          std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo " + path;
  std::vector<Frame> out;
  if (std::system(cmd.c_str()) != 0) return out;
  std::vector<uint8_t> all;
  read_file(path, &all);
  std::remove(path.c_str());
  Frame proto;
  proto.w = w;
  proto.h = h;
  const size_t fb = proto.bytes();
  for (size_t off = 0; off + fb <= all.size(); off += fb) {
    Frame f = proto;
    f.data.assign(all.begin() + static_cast<ptrdiff_t>(off), all.begin() + static_cast<ptrdiff_t>(off + fb));
    out.push_back(std::move(f));
  }
  return out;
}

// The caller's NV21 picture the encoder takes as input format 1.
struct Nv21 {
  std::vector<uint8_t> store;
  lumo_picture pic{};
  explicit Nv21(const Frame& f) {
    const int cw = (f.w + 1) / 2, ch = (f.h + 1) / 2;
    store.assign(f.luma() + static_cast<size_t>(f.w) * (ch + 1) + 64, 0);
    uint8_t* base = store.data();
    while (reinterpret_cast<uintptr_t>(base) % 16) base++;
    std::copy(f.data.begin(), f.data.begin() + static_cast<ptrdiff_t>(f.luma()), base);
    uint8_t* vu = base + f.luma();
    for (int y = 0; y < ch; y++)
      for (int x = 0; x < cw && 2 * x + 1 < f.w + 1; x++) {
        const size_t i = static_cast<size_t>(y) * cw + x;
        if (2 * x < f.w) vu[static_cast<size_t>(y) * f.w + 2 * x] = f.data[f.luma() + f.chroma() + i];
        if (2 * x + 1 < f.w) vu[static_cast<size_t>(y) * f.w + 2 * x + 1] = f.data[f.luma() + i];
      }
    pic.csp = 1;
    pic.width = f.w;
    pic.height = f.h;
    pic.plane[0] = base;
    pic.stride[0] = f.w;
  }
};

// The cropped reconstruction as a packed I420 frame.
inline Frame recon_frame(const void* ctx, int w, int h) {
  const xx_picture* r = lumo_enc_reconstruction(ctx);
  Frame f;
  f.w = w;
  f.h = h;
  f.data.resize(f.bytes());
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) f.data[static_cast<size_t>(y) * w + x] = r->plane[0][y * r->stride[0] + x];
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (int p = 0; p < 2; p++)
    for (int y = 0; y < ch; y++)
      for (int x = 0; x < cw; x++)
        f.data[f.luma() + p * f.chroma() + static_cast<size_t>(y) * cw + x] =
            r->plane[1 + p][y * r->stride[1 + p] + x];
  return f;
}

// Decodes an Annex B stream with ffmpeg into raw I420; false when ffmpeg
// reports anything at all (-xerror, -v error).
inline bool ffmpeg_decode(const std::vector<uint8_t>& stream, std::vector<uint8_t>* yuv,
                          std::string* log) {
  const std::string in = temp_path("s.264"), out = temp_path("d.yuv"), err = temp_path("e.txt");
  write_file(in, stream);
  const std::string cmd = "ffmpeg -v error -xerror -nostdin -y -f h264 -i " + in +
                          " -f rawvideo -pix_fmt yuv420p " + out + " 2>" + err;
  const int rc = std::system(cmd.c_str());
  std::vector<uint8_t> e;
  read_file(err, &e);
  log->assign(e.begin(), e.end());
  const bool ok = rc == 0 && read_file(out, yuv) && e.empty();
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return ok;
}

// The first frame of the packed I420 `yuv` that differs from `recon`, or -1
// when every frame agrees (the caller checks the sizes first).
inline int first_mismatch(const std::vector<uint8_t>& yuv, const std::vector<Frame>& recon) {
  if (recon.empty()) return -1;
  const size_t fb = recon[0].bytes();
  for (size_t f = 0; f < recon.size(); f++)
    if (std::memcmp(yuv.data() + f * fb, recon[f].data.data(), fb) != 0) return static_cast<int>(f);
  return -1;
}

// The library's own decoder over a whole Annex B stream, each delivered
// picture cropped to w x h.
inline std::vector<Frame> own_decode(const std::vector<uint8_t>& stream, int w, int h) {
  std::vector<Frame> out;
  lumo_decoder d{};
  d.width = w;
  d.height = h;
  if (lumo_decoder_open(&d) != 0) return out;
  const int w16 = (w + 15) & ~15, h16 = (h + 15) & ~15;
  std::vector<uint8_t> buf(static_cast<size_t>(w16) * h16 * 3 / 2 + 64);
  uint8_t* base = buf.data();
  while (reinterpret_cast<uintptr_t>(base) % 16) base++;
  lumo_picture pic{};
  pic.csp = XX_CSP_I420;
  pic.width = w16;
  pic.height = h16;
  pic.plane[0] = base;
  pic.plane[1] = base + static_cast<size_t>(w16) * h16;
  pic.plane[2] = pic.plane[1] + static_cast<size_t>(w16 / 2) * (h16 / 2);
  pic.stride[0] = w16;
  pic.stride[1] = pic.stride[2] = w16 / 2;
  size_t at = 0;
  while (at < stream.size()) {
    int used = 0;
    lumo_decoder_decode(&d, &pic, &used, stream.data() + at, static_cast<int>(stream.size() - at));
    if (used <= 0) break;
    at += static_cast<size_t>(used);
    if (!framekit::decoder_delivered(d)) continue;
    Frame f;
    f.w = w;
    f.h = h;
    f.data.resize(f.bytes());
    for (int y = 0; y < h; y++)
      std::memcpy(&f.data[static_cast<size_t>(y) * w], pic.plane[0] + y * w16, static_cast<size_t>(w));
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int p = 0; p < 2; p++)
      for (int y = 0; y < ch; y++)
        std::memcpy(&f.data[f.luma() + p * f.chroma() + static_cast<size_t>(y) * cw],
                    pic.plane[1 + p] + y * (w16 / 2), static_cast<size_t>(cw));
    out.push_back(std::move(f));
  }
  lumo_decoder_close(&d);
  return out;
}

// MD5 of a byte string, and of a run of frames laid end to end: pinned
// output digests catch any changed bit of a stream or a reconstruction.
inline std::string md5_of(const std::vector<uint8_t>& bytes) {
  framekit::test::Md5 m;
  m.update(bytes.data(), bytes.size());
  return m.hex();
}

inline std::string md5_of(const std::vector<Frame>& frames) {
  framekit::test::Md5 m;
  for (const Frame& f : frames) m.update(f.data.data(), f.data.size());
  return m.hex();
}

// A case's pinned {stream MD5, reconstruction MD5}.
struct PinnedMd5 {
  const char* stream;
  const char* recon;
};

// "" when both digests match the pin; otherwise says which differ and
// prints the table line that would pin the new output.
inline std::string pinned_mismatch(const PinnedMd5& want, const std::vector<uint8_t>& stream,
                                   const std::vector<Frame>& recon, const std::string& name) {
  const std::string s = md5_of(stream), r = md5_of(recon);
  std::string diff;
  if (s != want.stream) diff += "stream of " + name + ": " + s + " ";
  if (r != want.recon) diff += "reconstruction of " + name + ": " + r;
  if (!diff.empty()) std::printf("    {\"%s\", \"%s\"},  // %s\n", s.c_str(), r.c_str(), name.c_str());
  return diff;
}

}  // namespace fk_enc_test
