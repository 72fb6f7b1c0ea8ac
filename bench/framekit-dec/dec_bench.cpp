// Frames per second of three H.264 decoders on one thread, on streams made
// by the test generator (baseline CAVLC and Main-profile CABAC): this
// library's, ffmpeg's (through libavcodec) and openh264's. Prints each rate
// and this decoder's ratio to the others.
#include <wels/codec_api.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

double run_ours(const std::vector<uint8_t>& s, const std::vector<Unit>& units, int w, int h) {
  lumo_decoder d{};
  d.width = w;
  d.height = h;
  lumo_decoder_open(&d);
  lumo_picture pic{};
  lumo_picture_malloc(&pic, w, h, XX_CSP_I420);
  const auto t0 = Clock::now();
  int pictures = 0;
  for (const Unit& u : units) {
    int used = 0;
    lumo_decoder_decode(&d, &pic, &used, s.data() + u.offset, static_cast<int>(u.size));
    pictures += framekit::decoder_delivered(d) ? 1 : 0;
  }
  const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
  lumo_picture_free(&pic);
  lumo_decoder_close(&d);
  return pictures / sec;
}

double run_avcodec(const std::vector<uint8_t>& s, const std::vector<Unit>& units) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) return 0;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> buf;
  int pictures = 0;
  const auto t0 = Clock::now();
  for (const Unit& u : units) {
    buf.assign(s.begin() + static_cast<long>(u.offset), s.begin() + static_cast<long>(u.offset + u.size));
    buf.resize(u.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = buf.data();
    pkt->size = static_cast<int>(u.size);
    if (avcodec_send_packet(ctx, pkt) < 0) continue;
    while (avcodec_receive_frame(ctx, frame) == 0) pictures++;
  }
  avcodec_send_packet(ctx, nullptr);
  while (avcodec_receive_frame(ctx, frame) == 0) pictures++;
  const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return pictures / sec;
}

double run_openh264(const std::vector<uint8_t>& s, const std::vector<Unit>& units) {
  ISVCDecoder* dec = nullptr;
  if (WelsCreateDecoder(&dec) != 0 || !dec) return 0;
  SDecodingParam p;
  std::memset(&p, 0, sizeof(p));
  p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (dec->Initialize(&p) != 0) return 0;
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

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  if (lumo_decoder_global_init() != 0) return 1;
  struct Case {
    int w, h, bitrate, cabac;
  } cases[] = {{352, 288, 600000, 0}, {1280, 720, 2500000, 0},
               {352, 288, 600000, 1}, {1280, 720, 2500000, 1}};
  std::printf("%-16s %10s %10s %10s %12s %14s\n", "stream", "framekit", "ffmpeg", "openh264",
              "vs ffmpeg", "vs openh264");
  for (const Case& c : cases) {
    framekit::test::StreamSpec spec;
    spec.width = c.w;
    spec.height = c.h;
    spec.frames = frames;
    spec.bitrate = c.bitrate;
    spec.intra_period = 60;
    spec.cabac = c.cabac;
    const auto stream = framekit::test::encode_stream(spec);
    if (stream.empty()) return 1;
    const auto units = split_units(stream);
    // Best of three runs each.
    double ours = 0, av = 0, oh = 0;
    for (int r = 0; r < 3; r++) {
      ours = std::max(ours, run_ours(stream, units, c.w, c.h));
      av = std::max(av, run_avcodec(stream, units));
      oh = std::max(oh, run_openh264(stream, units));
    }
    char name[32];
    std::snprintf(name, sizeof(name), "%dx%d %s", c.w, c.h, c.cabac ? "cabac" : "cavlc");
    std::printf("%-16s %10.1f %10.1f %10.1f %12.3f %14.3f\n", name, ours, av, oh, ours / av,
                ours / oh);
  }
  lumo_decoder_global_delete();
  return 0;
}
