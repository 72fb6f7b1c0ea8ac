// Hand-over of pictures between callers and the codec's I420 frames.
#include <cstddef>
#include <cstring>

#include "csp/csp.h"

namespace {

inline int imin(int a, int b) { return a < b ? a : b; }

constexpr int kUnsupported = -1001;
constexpr int kUnaligned = -1002;
constexpr int kNoPlane = -1;

// Extends each of the first `rows` rows of a plane from `cols` to `width`
// with its last pixel, and copies the last row down to `height` rows.
void pad_plane(uint8_t* p, int stride, int cols, int rows, int width, int height) {
  if (cols <= 0 || rows <= 0) return;
  for (int r = 0; r < rows && cols < width; r++) {
    uint8_t* row = p + static_cast<ptrdiff_t>(r) * stride;
    std::memset(row + cols, row[cols - 1], static_cast<size_t>(width - cols));
  }
  const uint8_t* last = p + static_cast<ptrdiff_t>(rows - 1) * stride;
  for (int r = rows; r < height; r++)
    std::memcpy(p + static_cast<ptrdiff_t>(r) * stride, last, static_cast<size_t>(width));
}

// The installed converter, or its portable form when nothing has been
// installed yet (a call before the global set-up).
template <class Fn>
Fn installed(Fn fn, Fn portable) {
  return fn ? fn : portable;
}

// The caller's planes a colour space writes or reads are all there.
bool planes_present(const xx_picture& p, int planes) {
  for (int i = 0; i < planes; i++)
    if (!p.plane[i]) return false;
  return true;
}

}  // namespace

extern "C" {

int lumo_picture_output(xx_picture* out, const xx_picture* dec) {
  const int code = out->csp & XX_CSP_MASK;
  const bool written = code == XX_CSP_I420 || code == XX_CSP_YUYV || code == XX_CSP_BGR ||
                       code == XX_CSP_RGB32;
  if (written && !planes_present(*out, code == XX_CSP_I420 ? 3 : 1)) return kNoPlane;
  const int flip = (out->csp & XX_CSP_VFLIP) ? 1 : 0;
  // Never read outside the decoded picture.
  const int w = imin(out->width, dec->width);
  const int h = imin(out->height, dec->height);
  switch (code) {
    case XX_CSP_I420: {
      if (out->plane[0] == dec->plane[0] && out->plane[1] == dec->plane[1] &&
          out->plane[2] == dec->plane[2])
        return 0;
      const int sizes[3][2] = {{w, h}, {w / 2, h / 2}, {w / 2, h / 2}};
      for (int p = 0; p < 3; p++) {
        const int pw = sizes[p][0], ph = sizes[p][1];
        for (int r = 0; r < ph; r++)
          std::memcpy(out->plane[p] + static_cast<ptrdiff_t>(r) * out->stride[p],
                      dec->plane[p] + static_cast<ptrdiff_t>(flip ? ph - 1 - r : r) * dec->stride[p],
                      static_cast<size_t>(pw));
      }
      return 0;
    }
    case XX_CSP_YUYV: {
      uint8_t* const src[3] = {dec->plane[0], dec->plane[1], dec->plane[2]};
      const int ss[3] = {dec->stride[0], dec->stride[1], dec->stride[2]};
      uint8_t* const dst[3] = {out->plane[0], nullptr, nullptr};
      const int ds[3] = {out->stride[0], 0, 0};
      installed(xx_i420_to_yuyv, xx_i420_to_yuyv_c)(dst, ds, src, ss, w, h, flip);
      return 0;
    }
    case XX_CSP_BGR:
      installed(YUV420ToBGR, YUV420ToBGR_c)(out->plane[0], out->stride[0], dec->plane[0], dec->plane[1], dec->plane[2],
                  dec->stride[0], dec->stride[1], w, h, flip);
      return 0;
    case XX_CSP_RGB32:
      // Cr in the converter's U place and Cb in its V place: the bridge's
      // 32-bit pixels are made this way.
      installed(YUV420ToBGRA, YUV420ToBGRA_c)(out->plane[0], out->stride[0], dec->plane[0], dec->plane[2], dec->plane[1],
                   dec->stride[0], dec->stride[1], w, h, flip);
      return 0;
    default:
      return kUnsupported;
  }
}

int lumo_picture_input(xx_picture* frame, const lumo_picture* in) {
  if (frame->width % 16 != 0 || frame->height % 16 != 0) return kUnsupported;
  if (reinterpret_cast<uintptr_t>(in->plane[0]) % 16 != 0) return kUnaligned;
  const int code = in->csp & XX_CSP_MASK;
  const bool flip = (in->csp & XX_CSP_VFLIP) != 0;
  if (code != XX_CSP_YUYV && code != XX_CSP_I420) return kUnsupported;
  if (!in->plane[0]) return kNoPlane;  // both layouts read from the first plane only
  if (in->width <= 0 || in->height <= 0) return kUnsupported;

  const int W = frame->width, H = frame->height;
  const int w = imin(in->width, W), h = imin(in->height, H);
  const int cw = imin((w + 1) / 2, W / 2), ch = imin((h + 1) / 2, H / 2);

  if (code == XX_CSP_YUYV) {
    uint8_t* const dst[3] = {frame->plane[0], frame->plane[1], frame->plane[2]};
    const int ds[3] = {frame->stride[0], frame->stride[1], frame->stride[2]};
    uint8_t* const src[3] = {in->plane[0], in->plane[1], in->plane[2]};
    const int ss[3] = {in->stride[0], in->stride[1], in->stride[2]};
    installed(xx_yuyv_to_i420, xx_yuyv_to_i420_c)(dst, ds, src, ss, w, h, flip ? 1 : 0);
  } else {
    if (!flip && in->plane[0] == frame->plane[0] && in->plane[1] == frame->plane[1] &&
        in->plane[2] == frame->plane[2])
      return 0;
    // NV21: rows of in->width luma bytes, then rows of in->width bytes of
    // interleaved Cr, Cb.
    const int iw = in->width;
    const uint8_t* luma = in->plane[0];
    for (int r = 0; r < h; r++)
      std::memcpy(frame->plane[0] + static_cast<ptrdiff_t>(flip ? h - 1 - r : r) * frame->stride[0],
                  luma + static_cast<ptrdiff_t>(r) * iw, static_cast<size_t>(w));
    const uint8_t* chroma = luma + static_cast<ptrdiff_t>(iw) * in->height;
    const int chroma_rows = in->height / 2;
    for (int r = 0; r < ch; r++) {
      const int fr = flip ? ch - 1 - r : r;
      uint8_t* cb = frame->plane[1] + static_cast<ptrdiff_t>(fr) * frame->stride[1];
      uint8_t* cr = frame->plane[2] + static_cast<ptrdiff_t>(fr) * frame->stride[2];
      if (chroma_rows == 0) {
        std::memset(cb, 128, static_cast<size_t>(cw));
        std::memset(cr, 128, static_cast<size_t>(cw));
        continue;
      }
      const uint8_t* c = chroma + static_cast<ptrdiff_t>(imin(r, chroma_rows - 1)) * iw;
      for (int j = 0; j < cw; j++) {
        cr[j] = c[imin(2 * j, iw - 1)];
        cb[j] = c[imin(2 * j + 1, iw - 1)];
      }
    }
  }
  pad_plane(frame->plane[0], frame->stride[0], w, h, W, H);
  pad_plane(frame->plane[1], frame->stride[1], cw, ch, W / 2, H / 2);
  pad_plane(frame->plane[2], frame->stride[2], cw, ch, W / 2, H / 2);
  return 0;
}

}  // extern "C"
