// Encode frames per second on one thread at 352x288 and 1280x720, and PSNR
// against bit rate at four QPs, for libframekit's encoder and openh264's
// (baseline, one reference, the same key interval, fixed QP, one thread) on
// the same frames. Prints speed ratios and rate-quality tables: the
// synthetic noisy pan and (when ffmpeg is there) lavfi mandelbrot and life
// panned with noise, then clean lavfi pans.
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

// Both encoders get the same key interval and frame rate. kFps also turns bytes per frame into
// kbit/s, so changing it scales the printed rates.
constexpr int kKeyint = 30;
constexpr int kFps = 25;

// All zeros means the encoder could not be opened; rate_quality and speed_row test for that before
// they print openh264's figures.
struct Result {
  double fps = 0;
  double kbps = 0;
  double psnr = 0;  // luma, mean over frames
};

// The first picture is packed with w bytes per row, while the second has its own stride. Equal
// pictures give 99 instead of a division by zero. An error of 1 on every pixel gives 10 *
// log10(65025), about 48.1 dB.
double luma_psnr(const uint8_t* a, const uint8_t* b, int w, int h, int bstride) {
  double se = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double d = a[y * w + x] - b[y * bstride + x];
      se += d * d;
    }
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * w * h / se);
}

// The clip must have at least one frame, since the size is read from the first. With quality set,
// each frame is also compared with the encoder's own reconstruction, outside the timed part.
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
  // All inputs are prepared before the first encode, so their conversion is not timed.
  for (const Frame& f : clip) inputs.emplace_back(f);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  int64_t bytes = 0;
  double psnr_sum = 0, secs = 0;
  for (auto& in : inputs) {
    const auto t0 = Clock::now();
    const int n = lumo_encoder_encode(&e, out.data(), static_cast<int>(out.size()), &in.pic);
    // The clock covers the encode call alone and is summed per frame, so the PSNR work below does
    // not lower the speed.
    secs += std::chrono::duration<double>(Clock::now() - t0).count();
    if (n < 0) break;
    bytes += n;
    if (quality) {
      // The reconstruction is read right after its frame is encoded, before the next encode call
      // can replace it.
      const xx_picture* rec = lumo_enc_reconstruction(e.context);
      // inputs was filled in clip order, so the element's position in the vector is also the index
      // of its source frame.
      const size_t k = static_cast<size_t>(&in - inputs.data());
      psnr_sum += luma_psnr(clip[k].data.data(), rec->plane[0], w, h, rec->stride[0]);
    }
  }
  lumo_encoder_close(&e);
  r.fps = static_cast<double>(clip.size()) / secs;
  // Bits per frame times frames per second: 300000 bytes over 60 frames at 25 fps are 1000 kbit/s.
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
  // The defaults fill in every parameter first; the lines below replace those that must match the
  // other encoder's settings.
  enc->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = w;
  p.iPicHeight = h;
  p.iTargetBitrate = 1000000;
  // With rate control off the QP stays fixed, so the target bit rates do not steer the result. The
  // QP is set on the layer, and the limits are pinned to the same value.
  p.iRCMode = RC_OFF_MODE;
  p.fMaxFrameRate = kFps;
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  p.uiIntraPeriod = kKeyint;
  p.iNumRefFrame = 1;
  // 0 selects CAVLC, the entropy coding that baseline allows.
  p.iEntropyCodingModeFlag = 0;
  p.iMultipleThreadIdc = 1;
  // A skipped frame would cost almost no time or bits and would flatter both figures.
  p.bEnableFrameSkip = false;
  p.iMinQp = p.iMaxQp = qp;
  // The single spatial layer has its own size, frame rate and QP, which must agree with the values
  // above.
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
  // Quality is measured on decoded output here, so a decoder is created just for runs that ask for
  // it. Without one the PSNR stays 0.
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
    // The picture struct takes non-const pointers, hence the cast. The three planes lie one after
    // the other in the frame: Y, then the two chroma planes at half the width.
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
      // A layer's NAL units lie back to back in one buffer, so the sum of their lengths is the
      // number of bytes to copy. This gathering is not timed.
      int len = 0;
      for (int n = 0; n < L.iNalCount; n++) len += L.pNalLengthInByte[n];
      au.insert(au.end(), L.pBsBuf, L.pBsBuf + len);
    }
    bytes += static_cast<int64_t>(au.size());
    // A frame that produced no bytes has nothing to decode and adds nothing to the PSNR mean.
    if (dec && !au.empty()) {
      unsigned char* planes[3] = {nullptr, nullptr, nullptr};
      SBufferInfo bi;
      std::memset(&bi, 0, sizeof(bi));
      dec->DecodeFrameNoDelay(au.data(), static_cast<int>(au.size()), planes, &bi);
      // A status of 1 means a picture is ready. Its rows are read with the decoder's own stride,
      // which can be wider than the picture.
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
  // The mean is over the pictures that were decoded, which can be fewer than the clip's frames.
  r.psnr = decoded ? psnr_sum / decoded : 0;
  return r;
}

// Per QP: rate and quality of both encoders, and framekit's encode speed as
// a ratio to openh264's on the same clip.
void rate_quality(const std::vector<Frame>& clip) {
  std::printf("%4s %12s %10s %12s %10s %8s\n", "QP", "framekit", "PSNR", "openh264", "PSNR", "speed");
  for (int qp : {22, 28, 34, 40}) {
    // One run per encoder gives rate, quality and speed together. The PSNR work is outside both
    // clocks, so the speed column is still a fair ratio.
    const Result a = run_framekit(clip, qp, true), b = run_openh264(clip, qp, true);
    // openh264 refuses frames above its level's size limit (QP 22 on the
    // noisiest clips): no ratio then.
    if (b.kbps > 0)
      std::printf("%4d %12.1f %10.2f %12.1f %10.2f %8.2f\n", qp, a.kbps, a.psnr, b.kbps, b.psnr,
                  a.fps / b.fps);
    else
      std::printf("%4d %12.1f %10.2f %12s %10s %8s\n", qp, a.kbps, a.psnr, "-", "-", "-");
  }
}

// Encode speed of both at QP 28 on one clip, best of `reps` runs, with the
// luma PSNR so too easy a clip (above 50 dB) shows.
void speed_row(const char* name, const std::vector<Frame>& clip, int reps) {
  // Both start at 0 fps, so the first successful run replaces them and later runs count only when
  // faster.
  Result a, b;
  for (int rep = 0; rep < reps; rep++) {
    // Quality is asked for in the first run alone, because with a fixed QP one measurement is
    // enough and the later runs skip the extra work.
    const Result x = run_framekit(clip, 28, rep == 0), y = run_openh264(clip, 28, rep == 0);
    if (rep == 0) a.psnr = x.psnr, b.psnr = y.psnr;
    if (x.fps > a.fps) a.fps = x.fps;
    if (y.fps > b.fps) b.fps = y.fps;
  }
  std::printf("%4dx%-5d %-11s %10.1f %10.1f %8.2f %8.2f %8.2f\n", clip[0].w, clip[0].h, name, a.fps,
              b.fps, b.fps > 0 ? a.fps / b.fps : 0, a.psnr, b.psnr);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
  // atoi gives 0 for text that is not a number, so such an argument ends the program here as well.
  if (frames < 2 || lumo_encoder_global_init() != 0) return 1;
  std::printf("encode speed, one thread, QP 28, keyint %d, %d frames (frames/s, luma PSNR dB)\n",
              kKeyint, frames);
  std::printf("%-10s %-11s %10s %10s %8s %8s %8s\n", "size", "clip", "framekit", "openh264", "ratio",
              "PSNR", "PSNR");
  const int sizes[2][2] = {{352, 288}, {1280, 720}};
  for (const auto& s : sizes) {
    // The same generator arguments come back in the rate-quality part, so both parts show the same
    // kind of pan.
    speed_row("pan", fk_enc_test::synthetic_clip(s[0], s[1], frames, 2, 1, 4, 5), 3);
    // Camera-like content: lavfi sources panned, with temporal noise.
    for (const char* source : {"mandelbrot", "life"}) {
      const auto clip = fk_enc_test::lavfi_clip(source, s[0], s[1], frames, true, "speed.yuv");
      // An empty clip means the source could not be rendered, and its row is left out.
      if (!clip.empty()) speed_row(source, clip, 3);
    }
  }
  std::printf("\nrate-quality at 352x288, %d fps (kbit/s, luma PSNR dB; speed: framekit / openh264)\n",
              kFps);
  std::printf("\nnoisy pan\n");
  rate_quality(fk_enc_test::synthetic_clip(352, 288, frames, 2, 1, 4, 5));
  for (const char* source : {"mandelbrot", "life"}) {
    // The fifth argument turns the added noise on here and off in the loop after this one.
    const auto noisy = fk_enc_test::lavfi_clip(source, 352, 288, frames, true, "bench.yuv");
    if (noisy.empty()) continue;
    std::printf("\n%s, panned, noise\n", source);
    rate_quality(noisy);
  }
  for (const char* source : {"mandelbrot", "testsrc2"}) {
    // Without added noise: the loop filter's gain shows on clean content.
    const auto clean = fk_enc_test::lavfi_clip(source, 352, 288, frames, false, "bench.yuv");
    if (clean.empty()) continue;
    std::printf("\n%s, panned, no noise\n", source);
    rate_quality(clean);
  }
  // Every encoder has been closed inside its own run by now, so the global state can go.
  lumo_encoder_global_delete();
  return 0;
}
