// Encode frames per second on one thread at 352x288 and 1280x720, and PSNR
// against bit rate at four QPs, for libframekit's encoder and openh264's
// (baseline, one reference, the same key interval, fixed QP, one thread) on
// the same frames. Prints a speed ratio and rate-quality tables: the
// synthetic noisy pan, and (when ffmpeg is there) clean lavfi pans.
#include <wels/codec_api.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "enc_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using fk_enc_test::Frame;

constexpr int kKeyint = 30;
constexpr int kFps = 25;

struct Result {
  double fps = 0;
  double kbps = 0;
  double psnr = 0;  // luma, mean over frames
};

double luma_psnr(const uint8_t* a, const uint8_t* b, int w, int h, int bstride) {
  double se = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double d = a[y * w + x] - b[y * bstride + x];
      se += d * d;
    }
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * w * h / se);
}

Result run_framekit(const std::vector<Frame>& clip, int qp, bool quality) {
  Result r;
  const int w = clip[0].w, h = clip[0].h;
  lumo_encoder e{};
  e.width = w;
  e.height = h;
  e.qp = qp;
  e.bitrate = 1000000;
  e.fps = kFps;
  e.keyint = kKeyint;
  e.threads = 1;
  if (lumo_encoder_open(&e) != 0) return r;
  std::vector<fk_enc_test::Nv21> inputs;
  inputs.reserve(clip.size());
  for (const Frame& f : clip) inputs.emplace_back(f);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  int64_t bytes = 0;
  double psnr_sum = 0, secs = 0;
  for (auto& in : inputs) {
    const auto t0 = Clock::now();
    const int n = lumo_encoder_encode(&e, out.data(), static_cast<int>(out.size()), &in.pic);
    secs += std::chrono::duration<double>(Clock::now() - t0).count();
    if (n < 0) break;
    bytes += n;
    if (quality) {
      const xx_picture* rec = lumo_enc_reconstruction(e.context);
      const size_t k = static_cast<size_t>(&in - inputs.data());
      psnr_sum += luma_psnr(clip[k].data.data(), rec->plane[0], w, h, rec->stride[0]);
    }
  }
  lumo_encoder_close(&e);
  r.fps = static_cast<double>(clip.size()) / secs;
  r.kbps = 8.0 * static_cast<double>(bytes) * kFps / static_cast<double>(clip.size()) / 1000.0;
  r.psnr = psnr_sum / static_cast<double>(clip.size());
  return r;
}

Result run_openh264(const std::vector<Frame>& clip, int qp, bool quality) {
  Result r;
  const int w = clip[0].w, h = clip[0].h;
  ISVCEncoder* enc = nullptr;
  if (WelsCreateSVCEncoder(&enc) != 0 || !enc) return r;
  SEncParamExt p;
  enc->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = w;
  p.iPicHeight = h;
  p.iTargetBitrate = 1000000;
  p.iRCMode = RC_OFF_MODE;
  p.fMaxFrameRate = kFps;
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  p.uiIntraPeriod = kKeyint;
  p.iNumRefFrame = 1;
  p.iEntropyCodingModeFlag = 0;
  p.iMultipleThreadIdc = 1;
  p.bEnableFrameSkip = false;
  p.iMinQp = p.iMaxQp = qp;
  p.sSpatialLayers[0].iVideoWidth = w;
  p.sSpatialLayers[0].iVideoHeight = h;
  p.sSpatialLayers[0].fFrameRate = kFps;
  p.sSpatialLayers[0].iSpatialBitrate = 1000000;
  p.sSpatialLayers[0].iDLayerQp = qp;
  p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  if (enc->InitializeExt(&p) != 0) {
    WelsDestroySVCEncoder(enc);
    return r;
  }
  ISVCDecoder* dec = nullptr;
  if (quality) {
    WelsCreateDecoder(&dec);
    SDecodingParam dp;
    std::memset(&dp, 0, sizeof(dp));
    dp.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    if (dec) dec->Initialize(&dp);
  }
  int64_t bytes = 0;
  double psnr_sum = 0, secs = 0;
  int decoded = 0;
  for (size_t k = 0; k < clip.size(); k++) {
    const Frame& f = clip[k];
    SSourcePicture pic;
    std::memset(&pic, 0, sizeof(pic));
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = w;
    pic.iPicHeight = h;
    pic.iStride[0] = w;
    pic.iStride[1] = pic.iStride[2] = w / 2;
    auto* base = const_cast<uint8_t*>(f.data.data());
    pic.pData[0] = base;
    pic.pData[1] = base + f.luma();
    pic.pData[2] = base + f.luma() + f.chroma();
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    const auto t0 = Clock::now();
    enc->EncodeFrame(&pic, &info);
    secs += std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<uint8_t> au;
    for (int l = 0; l < info.iLayerNum; l++) {
      const SLayerBSInfo& L = info.sLayerInfo[l];
      int len = 0;
      for (int n = 0; n < L.iNalCount; n++) len += L.pNalLengthInByte[n];
      au.insert(au.end(), L.pBsBuf, L.pBsBuf + len);
    }
    bytes += static_cast<int64_t>(au.size());
    if (dec && !au.empty()) {
      unsigned char* planes[3] = {nullptr, nullptr, nullptr};
      SBufferInfo bi;
      std::memset(&bi, 0, sizeof(bi));
      dec->DecodeFrameNoDelay(au.data(), static_cast<int>(au.size()), planes, &bi);
      if (bi.iBufferStatus == 1) {
        psnr_sum += luma_psnr(f.data.data(), planes[0], w, h, bi.UsrData.sSystemBuffer.iStride[0]);
        decoded++;
      }
    }
  }
  enc->Uninitialize();
  WelsDestroySVCEncoder(enc);
  if (dec) {
    dec->Uninitialize();
    WelsDestroyDecoder(dec);
  }
  r.fps = static_cast<double>(clip.size()) / secs;
  r.kbps = 8.0 * static_cast<double>(bytes) * kFps / static_cast<double>(clip.size()) / 1000.0;
  r.psnr = decoded ? psnr_sum / decoded : 0;
  return r;
}

void rate_quality(const std::vector<Frame>& clip) {
  for (int qp : {22, 28, 34, 40}) {
    const Result a = run_framekit(clip, qp, true), b = run_openh264(clip, qp, true);
    std::printf("%4d %12.1f %10.2f %12.1f %10.2f\n", qp, a.kbps, a.psnr, b.kbps, b.psnr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
  if (frames < 2 || lumo_encoder_global_init() != 0) return 1;
  std::printf("encode speed, one thread, QP 28, keyint %d, %d frames (frames/s)\n", kKeyint, frames);
  std::printf("%-10s %10s %10s %8s\n", "size", "framekit", "openh264", "ratio");
  const int sizes[2][2] = {{352, 288}, {1280, 720}};
  for (const auto& s : sizes) {
    const auto clip = fk_enc_test::synthetic_clip(s[0], s[1], frames, 2, 1, 4, 5);
    Result a, b;
    for (int rep = 0; rep < 2; rep++) {  // best of two
      const Result x = run_framekit(clip, 28, false), y = run_openh264(clip, 28, false);
      if (x.fps > a.fps) a = x;
      if (y.fps > b.fps) b = y;
    }
    std::printf("%4dx%-5d %10.1f %10.1f %8.2f\n", s[0], s[1], a.fps, b.fps, b.fps > 0 ? a.fps / b.fps : 0);
  }
  std::printf("\nrate-quality at 352x288, %d fps (kbit/s, luma PSNR dB)\n", kFps);
  std::printf("%4s %12s %10s %12s %10s\n", "QP", "framekit", "PSNR", "openh264", "PSNR");
  const auto clip = fk_enc_test::synthetic_clip(352, 288, frames, 2, 1, 4, 5);
  rate_quality(clip);
  for (const char* source : {"mandelbrot", "testsrc2"}) {
    // Without added noise: the loop filter's gain shows on clean content.
    const auto clean = fk_enc_test::lavfi_clip(source, 352, 288, frames, false, "bench.yuv");
    if (clean.empty()) continue;
    std::printf("\n%s, panned, no noise\n", source);
    rate_quality(clean);
  }
  lumo_encoder_global_delete();
  return 0;
}
