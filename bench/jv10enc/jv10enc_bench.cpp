// Encode frames per second and luma PSNR of the JV10 encoder at 320x240
// and 640x480, key interval 6, one thread, two bit rates each, beside
// libvpx's VP8 encoder in real-time mode at the same rates on the same
// frames. Prints both and their ratio of speed and PSNR difference.
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "enc_internal.h"
#include "encoder_support.h"
#include "jv10_encoder.h"

namespace {

constexpr int kFps = 15;
constexpr int kKeyInterval = 6;

struct Result {
  double fps = 0, psnr = 0, kbps = 0;
  bool ok = false;
};

using Clock = std::chrono::steady_clock;

Result RunJv10(const jv10test::Clip& clip, int bitRate) {
  Result r;
  _VEncParamV3Struct p = jv10test::DefaultParams(clip.w, clip.h);
  p.iBitRate = bitRate;
  p.iFrameRate = kFps;
  p.iIntraPeriod = kKeyInterval;
  p.iMinQP = 12;
  p.iMaxQP = 51;
  jv10test::EncoderHandle enc(&p);
  if (!enc.ok()) return r;
  std::vector<uint8_t> out(static_cast<size_t>(clip.w) * clip.h * 3 + 20000);
  double psnr = 0, bits = 0;
  int coded = 0, count = 0;
  Clock::duration spent{};
  for (const auto& f : clip.frames) {
    std::vector<uint8_t> pic = f;
    int32_t res[kJV10EncResultSlots] = {};
    const auto t0 = Clock::now();
    const int ret = EncodeV3(enc.get(), pic.data(), nullptr, out.data(), res,
                             count % kKeyInterval ? kJV10EncFlagP : 0, static_cast<int32_t>(out.size()));
    spent += Clock::now() - t0;
    ++count;
    if (ret != kJV10EncCoded) continue;
    int stride = 0;
    const uint8_t* y = nameJV07Enc::LastReconPlane(enc.get(), 0, &stride);
    psnr += jv10test::Psnr(f.data(), clip.w, y, stride, clip.w, clip.h);
    bits += res[1] * 8.0;
    ++coded;
  }
  const double secs = std::chrono::duration<double>(spent).count();
  r.fps = count / secs;
  r.psnr = coded ? psnr / coded : 0;
  r.kbps = bits / (static_cast<double>(count) / kFps) / 1000;
  r.ok = coded > 0;
  return r;
}

Result RunVp8(const jv10test::Clip& clip, int bitRate) {
  Result r;
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return r;
  cfg.g_w = static_cast<unsigned>(clip.w);
  cfg.g_h = static_cast<unsigned>(clip.h);
  cfg.g_timebase.num = 1;
  cfg.g_timebase.den = kFps;
  cfg.g_threads = 1;
  cfg.g_lag_in_frames = 0;
  cfg.rc_end_usage = VPX_CBR;
  cfg.rc_target_bitrate = static_cast<unsigned>(bitRate / 1000);
  cfg.kf_mode = VPX_KF_AUTO;
  cfg.kf_min_dist = cfg.kf_max_dist = kKeyInterval;
  vpx_codec_ctx_t codec;
  if (vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, VPX_CODEC_USE_PSNR) != VPX_CODEC_OK) return r;
  vpx_codec_control(&codec, VP8E_SET_CPUUSED, -6);  // real-time speed
  vpx_image_t img;
  vpx_img_alloc(&img, VPX_IMG_FMT_I420, cfg.g_w, cfg.g_h, 1);
  double psnr = 0, bits = 0;
  int frames = 0, psnrCount = 0;
  Clock::duration spent{};
  for (const auto& f : clip.frames) {
    const uint8_t* src = f.data();
    for (int plane = 0; plane < 3; ++plane) {
      const int pw = plane ? clip.w / 2 : clip.w, ph = plane ? clip.h / 2 : clip.h;
      for (int y = 0; y < ph; ++y) std::memcpy(img.planes[plane] + y * img.stride[plane], src + y * pw, static_cast<size_t>(pw));
      src += static_cast<size_t>(pw) * ph;
    }
    const auto t0 = Clock::now();
    vpx_codec_encode(&codec, &img, frames, 1, frames % kKeyInterval ? 0 : VPX_EFLAG_FORCE_KF, VPX_DL_REALTIME);
    vpx_codec_iter_t iter = nullptr;
    const vpx_codec_cx_pkt_t* pkt;
    std::vector<const vpx_codec_cx_pkt_t*> pkts;
    while ((pkt = vpx_codec_get_cx_data(&codec, &iter)) != nullptr) {
      if (pkt->kind == VPX_CODEC_CX_FRAME_PKT) bits += pkt->data.frame.sz * 8.0;
      if (pkt->kind == VPX_CODEC_PSNR_PKT) {
        psnr += pkt->data.psnr.psnr[1];  // luma
        ++psnrCount;
      }
    }
    spent += Clock::now() - t0;
    ++frames;
  }
  vpx_img_free(&img);
  vpx_codec_destroy(&codec);
  const double secs = std::chrono::duration<double>(spent).count();
  r.fps = frames / secs;
  r.psnr = psnrCount ? psnr / psnrCount : 0;
  r.kbps = bits / (static_cast<double>(frames) / kFps) / 1000;
  r.ok = psnrCount > 0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
  struct Setting {
    int w, h, rates[2];
  };
  const Setting settings[] = {{320, 240, {200000, 500000}}, {640, 480, {600000, 1500000}}};
  std::printf("%-9s %7s | %-24s | %-24s | %-18s\n", "size", "target", "JV10 fps  PSNR  kbit/s",
              "VP8 rt fps  PSNR  kbit/s", "speed x  PSNR dB");
  for (const Setting& s : settings) {
    const jv10test::Clip clip = jv10test::MakeClip("pan", s.w, s.h, frames);
    for (int rate : s.rates) {
      const Result j = RunJv10(clip, rate);
      const Result v = RunVp8(clip, rate);
      if (!j.ok || !v.ok) {
        std::printf("%dx%d %d: encoder failed\n", s.w, s.h, rate);
        return 1;
      }
      std::printf("%4dx%-4d %7d | %7.1f %6.2f %8.1f | %7.1f %6.2f %8.1f | %7.2f %+7.2f\n", s.w, s.h,
                  rate / 1000, j.fps, j.psnr, j.kbps, v.fps, v.psnr, v.kbps, j.fps / v.fps,
                  j.psnr - v.psnr);
    }
  }
  std::printf("(%d frames of a lavfi pan%s; speed x = JV10 fps / VP8 fps; PSNR dB = JV10 - VP8)\n",
              frames, HANDSET_HOST_TESTS ? "" : " or its synthetic stand-in");
  return 0;
}
