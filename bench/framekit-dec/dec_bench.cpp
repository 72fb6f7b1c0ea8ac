// Frames per second of H.264 decoders on one thread, on streams that
// openh264's encoder makes (baseline CAVLC and Main-profile CABAC) from
// camera-like clips at two sizes and two rates each: this library's,
// ffmpeg's (libavcodec with its SIMD and with its SIMD switched off) and
// openh264's. Prints each rate, this decoder's ratio to the others, the
// luma PSNR of the decoded clip (above 50 dB the clip is too easy to compare
// codecs on) and whether this decoder's pictures equal libavcodec's.
//
//   framekit_dec_bench [frames [name-filter]]
#include <wels/codec_api.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/lumo_decoder.h"
#include "dec_streamgen.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Unit {
  size_t offset, size;
};

// Access units: a slice unit with first_mb_in_slice 0 (its first payload bit
// set) starts one; parameter sets go with the picture after them.
std::vector<Unit> split_units(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 2; i < s.size(); i++)
    if (s[i] == 1 && s[i - 1] == 0 && s[i - 2] == 0) starts.push_back(i > 2 && s[i - 3] == 0 ? i - 3 : i - 2);
  std::vector<Unit> out;
  size_t begin = 0;
  bool have_slice = false;
  for (size_t k = 0; k < starts.size(); k++) {
    size_t h = starts[k];
    while (s[h] == 0) h++;
    const int type = s[h + 1] & 31;
    const bool slice = type == 1 || type == 5;
    const bool first = slice && h + 2 < s.size() && (s[h + 2] & 0x80);
    if ((first || !slice) && have_slice) {
      out.push_back({begin, starts[k] - begin});
      begin = starts[k];
      have_slice = false;
    }
    have_slice |= slice;
  }
  if (begin < s.size()) out.push_back({begin, s.size() - begin});
  return out;
}

// One clip in memory: `frames` I420 pictures of w x h, back to back.
struct Clip {
  int w = 0, h = 0, frames = 0;
  std::vector<uint8_t> data;
  size_t picture_size() const { return static_cast<size_t>(w) * h * 3 / 2; }
  const uint8_t* picture(int i) const { return data.data() + picture_size() * static_cast<size_t>(i); }
};

struct PipeCloser {
  void operator()(FILE* f) const { pclose(f); }
};

// A lavfi source rendered by the ffmpeg program, with noise added the way a
// camera's sensor adds it; false when ffmpeg is missing or fails.
// `source` is a filter graph whose "SIZE" stands for WxH.
bool render_lavfi(const char* source, int w, int h, int frames, Clip* clip) {
  std::string graph = source;
  const size_t at = graph.find("SIZE");
  if (at != std::string::npos) graph.replace(at, 4, std::to_string(w) + "x" + std::to_string(h));
  char cmd[512];
  std::snprintf(cmd, sizeof(cmd),
                "ffmpeg -nostdin -v error -f lavfi -i '%s' "
                "-vf 'noise=alls=10:allf=t,format=yuv420p' -frames:v %d -f rawvideo - 2>/dev/null",
                graph.c_str(), frames);
  std::unique_ptr<FILE, PipeCloser> p(popen(cmd, "r"));
  if (!p) return false;
  clip->w = w;
  clip->h = h;
  clip->frames = frames;
  clip->data.assign(clip->picture_size() * static_cast<size_t>(frames), 0);
  return std::fread(clip->data.data(), 1, clip->data.size(), p.get()) == clip->data.size();
}

void synth_clip(int w, int h, int frames, Clip* clip) {
  framekit::test::StreamSpec spec;
  spec.width = w;
  spec.height = h;
  clip->w = w;
  clip->h = h;
  clip->frames = frames;
  clip->data.clear();
  std::vector<uint8_t> pic;
  for (int i = 0; i < frames; i++) {
    framekit::test::synth_picture(spec, i, &pic);
    clip->data.insert(clip->data.end(), pic.begin(), pic.end());
  }
}

uint64_t fnv(uint64_t h, const uint8_t* p, int n) {
  for (int i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ULL;
  return h;
}

uint64_t hash_planes(const uint8_t* const plane[3], const int stride[3], int w, int h) {
  uint64_t x = 0xcbf29ce484222325ULL;
  for (int p = 0; p < 3; p++) {
    const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
    for (int r = 0; r < ph; r++) x = fnv(x, plane[p] + static_cast<ptrdiff_t>(r) * stride[p], pw);
  }
  return x;
}

struct OursResult {
  double fps = 0;
  std::vector<uint64_t> hashes;
  double psnr = 0;
};

// With `clip`, also the per-picture hashes and the luma PSNR against it.
OursResult run_ours(const std::vector<uint8_t>& s, const std::vector<Unit>& units, int w, int h,
                    const Clip* clip) {
  OursResult r;
  lumo_decoder d{};
  d.width = w;
  d.height = h;
  lumo_decoder_open(&d);
  lumo_picture pic{};
  lumo_picture_malloc(&pic, w, h, XX_CSP_I420);
  double sse = 0;
  const auto t0 = Clock::now();
  int pictures = 0;
  for (const Unit& u : units) {
    int used = 0;
    lumo_decoder_decode(&d, &pic, &used, s.data() + u.offset, static_cast<int>(u.size));
    if (!framekit::decoder_delivered(d)) continue;
    if (clip) {
      const uint8_t* planes[3] = {pic.plane[0], pic.plane[1], pic.plane[2]};
      const int strides[3] = {pic.stride[0], pic.stride[1], pic.stride[2]};
      r.hashes.push_back(hash_planes(planes, strides, w, h));
      if (pictures < clip->frames) {
        const uint8_t* src = clip->picture(pictures);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) {
            const int e = pic.plane[0][y * pic.stride[0] + x] - src[y * w + x];
            sse += e * e;
          }
      }
    }
    pictures++;
  }
  const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
  lumo_picture_free(&pic);
  lumo_decoder_close(&d);
  r.fps = pictures / sec;
  if (clip && pictures > 0) {
    const double mse = sse / (static_cast<double>(w) * h * std::min(pictures, clip->frames));
    r.psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
  }
  return r;
}

// libavcodec on one thread; simd false switches its processor-specific code
// off (the portable C path), which it picks when the codec is opened.
double run_avcodec(const std::vector<uint8_t>& s, const std::vector<Unit>& units, bool simd,
                   std::vector<uint64_t>* hashes) {
  av_force_cpu_flags(simd ? -1 : 0);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    av_force_cpu_flags(-1);
    return 0;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> buf;
  int pictures = 0;
  auto take = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      pictures++;
      if (hashes) {
        const uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
        const int strides[3] = {frame->linesize[0], frame->linesize[1], frame->linesize[2]};
        hashes->push_back(hash_planes(planes, strides, frame->width, frame->height));
      }
    }
  };
  const auto t0 = Clock::now();
  for (const Unit& u : units) {
    buf.assign(s.begin() + static_cast<long>(u.offset), s.begin() + static_cast<long>(u.offset + u.size));
    buf.resize(u.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = buf.data();
    pkt->size = static_cast<int>(u.size);
    if (avcodec_send_packet(ctx, pkt) < 0) continue;
    take();
  }
  avcodec_send_packet(ctx, nullptr);
  take();
  const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  av_force_cpu_flags(-1);
  return pictures / sec;
}

double run_openh264(const std::vector<uint8_t>& s, const std::vector<Unit>& units) {
  ISVCDecoder* dec = nullptr;
  if (WelsCreateDecoder(&dec) != 0 || !dec) return 0;
  SDecodingParam p;
  std::memset(&p, 0, sizeof(p));
  p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (dec->Initialize(&p) != 0) {
    WelsDestroyDecoder(dec);
    return 0;
  }
  int threads = 0;
  dec->SetOption(DECODER_OPTION_NUM_OF_THREADS, &threads);
  int pictures = 0;
  const auto t0 = Clock::now();
  for (const Unit& u : units) {
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof(info));
    dec->DecodeFrameNoDelay(s.data() + u.offset, static_cast<int>(u.size), planes, &info);
    if (info.iBufferStatus == 1) pictures++;
  }
  const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
  dec->Uninitialize();
  WelsDestroyDecoder(dec);
  return pictures / sec;
}

struct Content {
  const char* name;
  const char* lavfi;  // null: the test generator's synthetic pan
};

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
  const std::string filter = argc > 2 ? argv[2] : "";
  if (lumo_decoder_global_init() != 0) return 1;
  const Content contents[] = {
      {"pan", nullptr},
      {"mandel", "mandelbrot=s=SIZE:r=30"},
      {"life", "life=s=SIZE:r=30:mold=10:ratio=0.1:life_color=#c8a050:death_color=#303870,gblur=sigma=1.5"},
  };
  struct Size {
    int w, h, rates[2];
  } sizes[] = {{352, 288, {250000, 800000}}, {1280, 720, {1200000, 3500000}}};
  std::printf("%-26s %6s %9s %9s %9s %9s %7s %7s %7s %5s\n", "stream", "PSNR", "framekit", "av-simd",
              "av-c", "oh264", "/av", "/av-c", "/oh264", "same");
  for (const Size& sz : sizes) {
    for (const Content& content : contents) {
      Clip clip;
      bool have_clip = false, no_clip = false;
      for (const int rate : sz.rates) {
        for (int cabac = 0; cabac < 2 && !no_clip; cabac++) {
          char name[64];
          std::snprintf(name, sizeof(name), "%dx%d %s %dk %s", sz.w, sz.h, content.name, rate / 1000,
                        cabac ? "cabac" : "cavlc");
          if (!filter.empty() && std::string(name).find(filter) == std::string::npos) continue;
          if (!have_clip) {
            if (content.lavfi) {
              if (!render_lavfi(content.lavfi, sz.w, sz.h, frames, &clip)) {
                std::printf("%-26s (ffmpeg could not render the clip)\n", name);
                no_clip = true;
                continue;
              }
            } else {
              synth_clip(sz.w, sz.h, frames, &clip);
            }
            have_clip = true;
          }
          framekit::test::StreamSpec spec;
          spec.width = sz.w;
          spec.height = sz.h;
          spec.frames = frames;
          spec.bitrate = rate;
          spec.intra_period = 60;
          spec.cabac = cabac;
          const auto stream = framekit::test::encode_pictures(spec, [&clip](int i, std::vector<uint8_t>* pic) {
            pic->assign(clip.picture(i), clip.picture(i) + clip.picture_size());
          });
          if (stream.empty()) return 1;
          const auto units = split_units(stream);
          // An untimed pass for the quality and the comparison, then the
          // best of three timed runs each, taken in turn.
          const OursResult check = run_ours(stream, units, sz.w, sz.h, &clip);
          std::vector<uint64_t> av_hashes;
          run_avcodec(stream, units, true, &av_hashes);
          double ours = 0, av = 0, av_c = 0, oh = 0;
          for (int r = 0; r < 3; r++) {
            ours = std::max(ours, run_ours(stream, units, sz.w, sz.h, nullptr).fps);
            av = std::max(av, run_avcodec(stream, units, true, nullptr));
            av_c = std::max(av_c, run_avcodec(stream, units, false, nullptr));
            oh = std::max(oh, run_openh264(stream, units));
          }
          std::printf("%-26s %6.2f %9.1f %9.1f %9.1f %9.1f %7.3f %7.3f %7.3f %5s\n", name, check.psnr,
                      ours, av, av_c, oh, ours / av, ours / av_c, ours / oh,
                      check.hashes == av_hashes ? "yes" : "NO");
          std::fflush(stdout);
        }
      }
    }
  }
  lumo_decoder_global_delete();
  return 0;
}
