// Test clips and helpers for the JV10 encoder tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "jv10_encoder.h"

namespace jv10test {

// Frames of planar I420, w x h each.
struct Clip {
  int w = 0, h = 0;
  std::vector<std::vector<uint8_t>> frames;
  bool fromLavfi = false;
};

// Stand-in content where the host's tools are unavailable: a moving
// gradient with a bright square and some noise.
inline Clip SyntheticClip(int w, int h, int n, unsigned seed) {
  Clip c{w, h, {}, false};
  std::mt19937 rng(seed);
  for (int f = 0; f < n; ++f) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int v = ((x + 2 * f) * 3 + y * 2) & 255;
        if (x > w / 4 + f * 2 && x < w / 2 + f * 2 && y > h / 4 && y < h / 2) v = 230;
        v += static_cast<int>(rng() % 9) - 4;
        p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    uint8_t* u = p.data() + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(w) * h / 4;
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) {
        u[y * (w / 2) + x] = static_cast<uint8_t>(128 + ((x + f) % 32) - 16);
        v[y * (w / 2) + x] = static_cast<uint8_t>(128 + (y % 24) - 12);
      }
    c.frames.push_back(std::move(p));
  }
  return c;
}

// A clip from the host's ffmpeg lavfi source `filter` (e.g.
// "testsrc2=size=%dx%d:rate=10"), or an empty clip when it is unavailable.
inline Clip LavfiClip(const std::string& filter, int w, int h, int n) {
  Clip c{w, h, {}, false};
#if HANDSET_HOST_TESTS
  const std::string cmd = "ffmpeg -loglevel error -nostdin -f lavfi -i \"" + filter +
                          "\" -frames:v " + std::to_string(n) +
                          " -pix_fmt yuv420p -f rawvideo - 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return c;
  const size_t size = static_cast<size_t>(w) * h * 3 / 2;
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> p(size);
    if (std::fread(p.data(), 1, size, pipe) != size) break;
    c.frames.push_back(std::move(p));
  }
  pclose(pipe);
  c.fromLavfi = static_cast<int>(c.frames.size()) == n;
#else
  (void)filter;
  (void)n;
#endif
  return c;
}

// The synthetic stand-in for the clip `kind`, the same on every target.
inline Clip StandInClip(const std::string& kind, int w, int h, int n) {
  Clip c = SyntheticClip(w, h, n, static_cast<unsigned>(kind.size() * 7919 + w));
  if (kind == "static")
    for (auto& f : c.frames) f = c.frames[0];
  if (kind == "noise") {
    // As heavy as the lavfi clip's noise, so rate tests see the same strain.
    std::mt19937 rng(static_cast<unsigned>(w * 31 + h));
    for (auto& f : c.frames)
      for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        const int v = f[i] + static_cast<int>(rng() % 61) - 30;
        f[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  }
  return c;
}

// 64-bit FNV-1a, continued from `h`: output digests pinned by the tests.
inline uint64_t Fnv1a(const uint8_t* p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// Named clip kinds used across the tests.
inline Clip MakeClip(const std::string& kind, int w, int h, int n) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  std::string filter;
  if (kind == "testsrc2") filter = "testsrc2=size=" + size + ":rate=10";
  else if (kind == "mandelbrot") filter = "mandelbrot=size=" + size + ":rate=10";
  else if (kind == "noise") filter = "testsrc2=size=" + size + ":rate=10,noise=alls=30:allf=t";
  else if (kind == "pan")
    filter = "testsrc2=size=" + std::to_string(w * 2) + "x" + std::to_string(h) +
             ":rate=10,crop=w=" + std::to_string(w) + ":h=" + std::to_string(h) +
             ":x='mod(t*40," + std::to_string(w) + ")':y=0";
  else if (kind == "static")
    filter = "testsrc2=size=" + size + ":rate=10,trim=end_frame=1,loop=loop=-1:size=1";
  Clip c = filter.empty() ? Clip{w, h, {}, false} : LavfiClip(filter, w, h, n);
  if (static_cast<int>(c.frames.size()) < n) c = StandInClip(kind, w, h, n);
  return c;
}

inline double Psnr(const uint8_t* a, int as, const uint8_t* b, int bs, int w, int h) {
  double se = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = static_cast<double>(a[y * as + x]) - b[y * bs + x];
      se += d * d;
    }
  if (se == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * w * h / se);
}

// The defaults the engine writes, at a given size.
inline _VEncParamV3Struct DefaultParams(int w, int h) {
  _VEncParamV3Struct p{};
  p.sAllocWidth = p.sWidth = static_cast<int16_t>(w);
  p.sAllocHeight = p.sHeight = static_cast<int16_t>(h);
  p.cIQP = 28;
  p.cPQP = 27;
  p.iIntraPeriod = 6;
  p.iProcessorType = 0;
  p.iRateControl = 1;
  p.iBitRate = 12000;
  p.iFrameRate = 2;
  p.iSearchFlags = 1;
  p.iIntraFlags = 3;
  p.iEntropyMode = 1;
  p.iReserved[0] = 0;
  p.iReserved[1] = 15;
  p.iReserved[2] = 0;
  p.iReserved[3] = 10;
  p.iReserved[4] = 5;
  p.iMaxQP = 32;
  p.iMinQP = 22;
  p.iMaxSkipFrames = 1;
  return p;
}

// Owns one encoder instance.
class EncoderHandle {
 public:
  explicit EncoderHandle(_VEncParamV3Struct* p) { ok_ = EncInitV3(p, &h_) == 1; }
  ~EncoderHandle() {
    if (h_) EncUnInitV3(h_);
  }
  EncoderHandle(const EncoderHandle&) = delete;
  EncoderHandle& operator=(const EncoderHandle&) = delete;
  bool ok() const { return ok_; }
  void* get() const { return h_; }

 private:
  void* h_ = nullptr;
  bool ok_ = false;
};

}  // namespace jv10test
