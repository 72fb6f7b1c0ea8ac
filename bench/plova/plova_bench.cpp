// Milliseconds per frame of CVideoES::EncAndSnd and CVideoRD::RcvAndDec at
// 320x240 and 640x480, against the 66.7 ms a frame that 15 fps allows.
// Run: build/default/bin/plova_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fec_header.h"
#include "video_es.h"
#include "video_rd.h"
#include "vp8_codec.h"
#include "yarro_rtcp.h"
#if PLOVA_BENCH_JV10
#include "jv10_codec.h"
#endif

namespace {

using namespace plova;

constexpr double kBudgetMs = 1000.0 / 15.0;
constexpr int kClipFrames = 30;  // a multiple of both codecs' key-frame distance

// Collects the packets that a sender or receiver hands out. The notifier carries a plain pointer
// to this object as its context, so the object must stay in place while the notifier is in use.
struct Packets {
  std::vector<std::vector<uint8_t>> list;
  static bool Take(void* ctx, const uint8_t* d, int n) {
    // The bytes are copied because the list is read after the call that delivered them has
    // returned.
    static_cast<Packets*>(ctx)->list.emplace_back(d, d + n);
    return true;
  }
  INetNotifier notifier() { return INetNotifier{this, Take}; }
};

// A moving gradient with a moving block, as I420.
std::vector<std::vector<uint8_t>> Clip(int w, int h) {
  std::vector<std::vector<uint8_t>> clip;
  for (int t = 0; t < kClipFrames; ++t) {
    // I420 size: 320x240 needs 115200 bytes, 76800 of them luma.
    std::vector<uint8_t> f(static_cast<size_t>(w * h * 3 / 2));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // The block moves right by 4 pixels a frame. Both comparisons are strict, so it covers 47
        // columns: 1 to 47 in frame 0 and 117 to 163 in frame 29, inside the picture at both
        // sizes.
        const bool block = x > t * 4 && x < t * 4 + 48 && y > h / 3 && y < h / 3 + 48;
        f[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(block ? 230 : (x + y + t * 2) & 0xFF);
      }
    }
    // Chroma runs through 128 to 134 and is the same in each frame; only luma moves.
    for (size_t i = static_cast<size_t>(w * h); i < f.size(); ++i) f[i] = static_cast<uint8_t>(128 + (i % 7));
    clip.push_back(std::move(f));
  }
  return clip;
}

// The settings shared by both directions: Receive gives the same structure to its sender and its
// receiver, so they agree on size and format.
PlovaCodecInfo Info(int w, int h) {
  PlovaCodecInfo i;
  i.nWidth = static_cast<int16_t>(w);
  i.nHeight = static_cast<int16_t>(h);
  i.nInFmt = 1;
  i.nOutFmt = 4;
  i.nNetKbps = 512;
  i.nInFPS = 15;
  i.nConst = 5;
  i.nMTUSize = 1400;
  return i;
}

// Statistics that have seen a fast reply, so the sender skips no frame.
struct FastLink {
  // A clock that stands still, which keeps the statistics the same however long the benchmark
  // runs. The lambda below holds this object's address, so a FastLink must not be copied or moved.
  uint64_t now = 1000000;
  CYarroRtcp rtcp{[this] { return now; }};
  FastLink() {
    std::vector<uint8_t> rep(kRtcpBytes, 0);
    rep[0] = 2;
    rep[4] = 2;
    const uint64_t stamp = now - 20;
    // Stores the stamp with its lowest byte first in bytes 20 to 27. It lies 20 before now: 999980
    // is 0xF422C, so the bytes begin 2C 42 0F.
    for (int i = 0; i < 8; ++i) rep[static_cast<size_t>(20 + i)] = static_cast<uint8_t>(stamp >> (8 * i));
    rtcp.ParseRtcpPkg(rep.data(), kRtcpBytes);
    rtcp.GetNetLevel();
    rtcp.GetNetLevel();
  }
};

using Clock = std::chrono::steady_clock;

// Wall time per frame, as milliseconds and as a share of the 15 fps budget.
void Report(benchmark::State& state, Clock::time_point start, int64_t frames, int64_t bytes) {
  // Keeps the divisions below from a zero count.
  if (frames <= 0) return;
  const double n = static_cast<double>(frames);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / n;
  state.counters["ms_per_frame"] = ms;
  state.counters["budget_pct"] = 100.0 * ms / kBudgetMs;
  // Scales the mean frame size to 15 frames a second: 128000 bytes over 30 frames give 512 kbit/s.
  // Receive passes 0 bytes and so shows no such counter.
  if (bytes > 0) state.counters["kbit_per_s_at_15fps"] = static_cast<double>(bytes) * 8.0 * 15.0 / n / 1000.0;
}

// Times EncAndSnd with the clip played in a loop. The link is declared before the sender, which
// gets a pointer to its statistics, so it is also destroyed after it.
void Send(benchmark::State& state, PlovaCodecFactory factory, int w, int h) {
  FastLink link;
  CVideoES es(factory);
  const PlovaCodecInfo info = Info(w, h);
  if (es.Init(&info, &link.rtcp) != 1) {
    state.SkipWithError("sender did not start");
    return;
  }
  const auto clip = Clip(w, h);
  int64_t frames = 0, bytes = 0;
  Packets sink;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    // Empties the sink for each frame, so the sum below counts only the packets of this call.
    sink.list.clear();
    es.EncAndSnd(clip[static_cast<size_t>(frames % kClipFrames)].data(), w * h * 3 / 2, sink.notifier());
    for (const auto& p : sink.list) bytes += static_cast<int64_t>(p.size());
    ++frames;
  }
  Report(state, start, frames, bytes);
}

// Encodes the whole clip once before the clock starts, then feeds the stored packets to a receiver
// in a loop, so no encoding is part of the measured time.
void Receive(benchmark::State& state, PlovaCodecFactory factory, int w, int h) {
  FastLink link;
  CVideoES es(factory);
  const PlovaCodecInfo info = Info(w, h);
  if (es.Init(&info, &link.rtcp) != 1) {
    state.SkipWithError("sender did not start");
    return;
  }
  const auto clip = Clip(w, h);
  std::vector<std::vector<std::vector<uint8_t>>> stream;  // media packets per frame
  for (int f = 0; f < kClipFrames; ++f) {
    Packets sink;
    es.EncAndSnd(clip[static_cast<size_t>(f)].data(), w * h * 3 / 2, sink.notifier());
    std::vector<std::vector<uint8_t>> media;
    for (auto& p : sink.list) {
      // Control packets are left out, so the receiver is timed on media alone.
      if (DecodeHeader(p.data()).type != kTypeControl) media.push_back(std::move(p));
    }
    // A frame without media packets still gets an entry, so the index frames % kClipFrames always
    // exists.
    stream.push_back(std::move(media));
  }
  FastLink peer;
  CVideoRD rd(factory);
  if (rd.Init(&info, &peer.rtcp) != 1) {
    state.SkipWithError("receiver did not start");
    return;
  }
  int64_t frames = 0, pictures = 0;
  Packets replies;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    for (const auto& p : stream[static_cast<size_t>(frames % kClipFrames)]) {
      uint8_t* pic = nullptr;
      int len = 0;
      // A frame can take several packets, and only calls that return 1 count as a picture. The
      // pictures_per_frame counter is 1 when each frame gives exactly one.
      if (rd.RcvAndDec(p.data(), static_cast<int>(p.size()), &pic, &len, replies.notifier()) == 1) ++pictures;
    }
    ++frames;
  }
  Report(state, start, frames, 0);
  state.counters["pictures_per_frame"] = frames > 0 ? static_cast<double>(pictures) / static_cast<double>(frames) : 0;
}

void Register() {
  struct Codec {
    const char* name;
    PlovaCodecFactory factory;
  };
  std::vector<Codec> codecs;
#if PLOVA_BENCH_JV10
  codecs.push_back({"JV10", Jv10CodecFactory()});
#endif
  codecs.push_back({"VP8", Vp8CodecFactory()});
  const int sizes[][2] = {{320, 240}, {640, 480}};
  for (const auto& c : codecs) {
    for (const auto& s : sizes) {
      const std::string tail = std::string(c.name) + "/" + std::to_string(s[0]) + "x" + std::to_string(s[1]);
      // The lambdas run after Register has returned, so they hold copies of the factory and the
      // size instead of references to the loop variables.
      const PlovaCodecFactory f = c.factory;
      const int w = s[0], h = s[1];
      benchmark::RegisterBenchmark(("Send/" + tail).c_str(), [f, w, h](benchmark::State& st) { Send(st, f, w, h); })
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Receive/" + tail).c_str(),
                                   [f, w, h](benchmark::State& st) { Receive(st, f, w, h); })
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The benchmarks are registered at run time, so this has to come before RunSpecifiedBenchmarks,
  // which would otherwise find none.
  Register();
  benchmark::Initialize(&argc, argv);
  std::printf("15 fps budget: %.1f ms per frame\n", kBudgetMs);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
