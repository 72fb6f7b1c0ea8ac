/*
 * Wraps libvpx as the engine's VP8 encoder and decoder. The encoder brings input to I420, copies
 * it into a libvpx image, and keeps the compressed frame in its own output buffer. The decoder
 * runs the other way, converting each decoded image to RGB through colour tables built in Open.
 * Both need a successful Open before use, and Close releases what Open acquired. The encoder's
 * output pointer refers to a buffer that the next encoded frame overwrites.
 */
#include "vp8_codec.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

#include <cstring>
#include <memory>

namespace plova {
namespace {

// Used as both minimum and maximum distance, which makes libvpx place key frames at a fixed
// interval. A receiver that lost step therefore waits for at most about 15 encoded frames.
constexpr unsigned kKeyFrameDistance = 15;

// Copies row by row because the two strides may differ; only the first width bytes of a row are
// touched, not its padding.
void CopyPlane(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int rows) {
  for (int r = 0; r < rows; ++r) {
    std::memcpy(dst + static_cast<ptrdiff_t>(r) * dstStride, src + static_cast<ptrdiff_t>(r) * srcStride,
                static_cast<size_t>(width));
  }
}

}  // namespace

vp8Enc::vp8Enc(const PlovaCodecInfo* info) {
  if (info != nullptr) {
    width_ = info->nWidth;
    height_ = info->nHeight;
    inFmt_ = info->nInFmt;
    kbps_ = info->nNetKbps;
  }
}

int vp8Enc::Open() {
  if (open_) return 1;
  // I420 halves the chroma planes in both directions, and the plane offsets in EncodeFrame rely on
  // exact halves, hence the even sizes.
  if (inFmt_ <= 0 || width_ <= 0 || height_ <= 0 || width_ % 2 != 0 || height_ % 2 != 0) return 0;
  output_.assign(kOutputBytes, 0);
  picture_.assign(static_cast<size_t>(FrameBytes(kFmtI420, width_, height_)), 0);
  if (vpx_img_alloc(&image_, VPX_IMG_FMT_I420, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 1) ==
      nullptr) {
    return 0;
  }
  vpx_codec_iface_t* iface = vpx_codec_vp8_cx();
  if (vpx_codec_enc_config_default(iface, &cfg_, 0) != VPX_CODEC_OK) {
    // Close does nothing until open_ is set, so each failure from here on must free the image
    // itself.
    vpx_img_free(&image_);
    return 0;
  }
  // The defaults fill the whole structure, so these settings have to come after them.
  cfg_.g_w = static_cast<unsigned>(width_);
  cfg_.g_h = static_cast<unsigned>(height_);
  cfg_.g_threads = 1;
  cfg_.rc_end_usage = VPX_VBR;
  cfg_.rc_target_bitrate = static_cast<unsigned>(kbps_ > 0 ? kbps_ : 128);
  cfg_.kf_min_dist = kKeyFrameDistance;
  cfg_.kf_max_dist = kKeyFrameDistance;
  // The installed library's own ABI version, not a fixed number.
  if (vpx_codec_enc_init(&ctx_, iface, &cfg_, 0) != VPX_CODEC_OK) {
    vpx_img_free(&image_);
    return 0;
  }
  frameIndex_ = 0;
  open_ = true;
  return 1;
}

int vp8Enc::EncodeFrame(const uint8_t* in, int length, uint8_t** out, int* outLength) {
  if (!open_ || in == nullptr || out == nullptr || outLength == nullptr || length == 0) return 0;
  *outLength = 0;
  // I420 input is read in place; RGB input is first converted into picture_.
  const uint8_t* yuv = in;
  if (inFmt_ == kFmtRgb24 || inFmt_ == kFmtRgb32) {
    if (length < FrameBytes(inFmt_, width_, height_)) return 0;
    if (rgb2yuv(width_, height_, in, picture_.data(), inFmt_, 0) != 1) return 0;
    yuv = picture_.data();
  } else if (inFmt_ != kFmtI420 || length < FrameBytes(kFmtI420, width_, height_)) {
    return 0;
  }
  // The planes lie back to back. At 160 x 120, luma takes 19,200 bytes, cb starts at 19,200, cr at
  // 24,000, and the frame ends at 28,800.
  const int cw = width_ / 2;
  const int ch = height_ / 2;
  const uint8_t* cb = yuv + static_cast<ptrdiff_t>(width_) * height_;
  const uint8_t* cr = cb + static_cast<ptrdiff_t>(cw) * ch;
  CopyPlane(yuv, width_, image_.planes[VPX_PLANE_Y], image_.stride[VPX_PLANE_Y], width_, height_);
  CopyPlane(cb, cw, image_.planes[VPX_PLANE_U], image_.stride[VPX_PLANE_U], cw, ch);
  CopyPlane(cr, cw, image_.planes[VPX_PLANE_V], image_.stride[VPX_PLANE_V], cw, ch);

  // The frame index serves as the timestamp, with a duration of 1. libvpx requires timestamps to
  // increase, so the index moves on after each successful encode.
  if (vpx_codec_encode(&ctx_, &image_, frameIndex_, 1, flags_, VPX_DL_REALTIME) != VPX_CODEC_OK) return 0;
  bool got = false;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&ctx_, &iter)) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    // A frame that does not fit the output buffer is not handed out.
    if (pkt->data.frame.sz > output_.size()) continue;
    // The packet's memory belongs to libvpx and lasts only until the next call on the codec, hence
    // the copy.
    std::memcpy(output_.data(), pkt->data.frame.buf, pkt->data.frame.sz);
    *out = output_.data();
    *outLength = static_cast<int>(pkt->data.frame.sz);
    lastKey_ = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    got = true;
  }
  ++frameIndex_;
  // The encoder can accept a picture without producing a packet, which also gives 0.
  return got ? 1 : 0;
}

void vp8Enc::Close() {
  if (!open_) return;
  vpx_codec_destroy(&ctx_);
  vpx_img_free(&image_);
  output_.clear();
  picture_.clear();
  open_ = false;
}

int vp8Dec::Open() {
  if (open_) return 1;
  if (outFmt_ <= 0) return 0;
  frames_ = 0;
  if (vpx_codec_dec_init(&ctx_, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK) return 0;
  if (!tables_.Build()) {
    // With open_ still false, Close would not release the decoder context.
    vpx_codec_destroy(&ctx_);
    return 0;
  }
  open_ = true;
  return 1;
}

// The out buffer must hold the whole picture in the chosen output format. The result is 1 once at
// least one image was converted.
int vp8Dec::DecodeFrame(int length, const uint8_t* data, uint8_t* out) {
  if (!open_ || out == nullptr || data == nullptr || length <= 0) return 0;
  ++frames_;
  if (vpx_codec_decode(&ctx_, data, static_cast<unsigned>(length), nullptr, 0) != VPX_CODEC_OK) return 0;
  bool wrote = false;
  vpx_codec_iter_t iter = nullptr;
  while (vpx_image_t* img = vpx_codec_get_frame(&ctx_, &iter)) {
    const int stride = img->stride[VPX_PLANE_Y];
    const uint8_t* cb = img->planes[VPX_PLANE_U];
    const uint8_t* cr = img->planes[VPX_PLANE_V];
    // Example: luma stride 176 with chroma stride 96 fails the test, as 192 is not 176. The rows
    // are then repacked at 88 bytes; for a 160 x 120 image that is 60 rows of 80 bytes each plus 8
    // zeros, 10,560 bytes for both planes.
    if (img->stride[VPX_PLANE_U] * 2 != stride || img->stride[VPX_PLANE_V] * 2 != stride) {
      // The converter takes chroma rows of half the luma stride.
      const int cs = stride / 2;
      // Rounded up, since an odd height still has a chroma row for its last line: 121 lines have
      // 61.
      const int crows = static_cast<int>((img->d_h + 1) / 2);
      const int cw = static_cast<int>((img->d_w + 1) / 2);
      chroma_.assign(static_cast<size_t>(cs) * static_cast<size_t>(crows) * 2, 0);
      CopyPlane(cb, img->stride[VPX_PLANE_U], chroma_.data(), cs, cw < cs ? cw : cs, crows);
      CopyPlane(cr, img->stride[VPX_PLANE_V], chroma_.data() + static_cast<size_t>(cs) * static_cast<size_t>(crows),
                cs, cw < cs ? cw : cs, crows);
      cb = chroma_.data();
      cr = chroma_.data() + static_cast<size_t>(cs) * static_cast<size_t>(crows);
    }
    const auto convert = outFmt_ == kFmtRgb32 ? ycc_rgb_convert32 : ycc_rgb_convert;
    if (convert(tables_.get(), img->planes[VPX_PLANE_Y], cb, cr, out, stride, static_cast<int>(img->d_h), 0,
                width_, height_, 0) >= 0) {
      wrote = true;
    }
  }
  return wrote ? 1 : 0;
}

void vp8Dec::Close() {
  if (!open_) return;
  tables_.Free();
  vpx_codec_destroy(&ctx_);
  open_ = false;
}

// The objects are created unopened; the caller opens them and handles a failure. The encoder
// copies the settings it needs, so info may go away afterwards.
PlovaCodecFactory Vp8CodecFactory() {
  PlovaCodecFactory f;
  f.makeEncoder = [](const PlovaCodecInfo& info) -> std::unique_ptr<IPlovaEncoder> {
    return std::make_unique<vp8Enc>(&info);
  };
  f.makeDecoder = [](int outFormat) -> std::unique_ptr<IPlovaDecoder> { return std::make_unique<vp8Dec>(outFormat); };
  return f;
}

}  // namespace plova
