// Colour-space conversion between I420 and packed pixel formats, the plane
// re-packers, and the picture hand-over between callers and the codec.
#pragma once

#include <cstdint>

#include "common/picture.h"

extern "C" {

// (packed, packed stride, Y, U, V, Y stride, chroma stride, width, height,
// flip). The packed buffer is the source of the *ToYUV420 converters and the
// destination of the YUV420To* ones. flip != 0: the packed image is stored
// bottom-up. An odd width is converted as the next even one: the packed
// source, YUYV/UYVY rows (whole two-pixel groups) and the Y plane hold that
// extra column; RGB outputs are written for the picture's own width only.
// An odd height repeats the last row for chroma; no row past the height is
// touched.
typedef void (*lumo_csp_fn)(uint8_t* packed, int packed_stride, uint8_t* y, uint8_t* u,
                            uint8_t* v, int y_stride, int uv_stride, int width, int height,
                            int flip);
// (dst planes, dst strides, src planes, src strides, width, height, flip); a
// packed side uses only its first plane and stride.
typedef void (*lumo_repack_fn)(uint8_t* const dst[3], const int dst_stride[3],
                               uint8_t* const src[3], const int src_stride[3], int width,
                               int height, int flip);

#define FK_CSP_LIST(M)                                                                     \
  M(RGB555ToYUV420) M(RGB565ToYUV420) M(BGRToYUV420) M(BGRAToYUV420) M(ABGRToYUV420)       \
  M(RGBAToYUV420) M(ARGBToYUV420) M(YUYVToYUV420) M(UYVYToYUV420) M(RGB555IToYUV420)       \
  M(RGB565IToYUV420) M(BGRIToYUV420) M(BGRAIToYUV420) M(ABGRIToYUV420) M(RGBAIToYUV420)    \
  M(ARGBIToYUV420) M(YUYVIToYUV420) M(UYVYIToYUV420) M(YUV420ToRGB555) M(YUV420ToRGB565)   \
  M(YUV420ToBGR) M(YUV420ToBGRA) M(YUV420ToABGR) M(YUV420ToRGBA) M(YUV420ToARGB)           \
  M(YUV420ToYUYV) M(YUV420ToUYVY) M(YUV420ToRGB555I) M(YUV420ToRGB565I) M(YUV420ToBGRI)    \
  M(YUV420ToBGRAI) M(YUV420ToABGRI) M(YUV420ToRGBAI) M(YUV420ToARGBI) M(YUV420ToYUYVI)     \
  M(YUV420ToUYVYI)
#define FK_REPACK_LIST(M) \
  M(xx_i420_to_i420) M(xx_yuyv_to_i420) M(xx_i420_to_yuyv) M(xx_i420_to_bgra) M(xx_nv21_to_i420)

#define FK_DECLARE_CSP(name)                                                                \
  extern lumo_csp_fn name;                                                                  \
  void name##_c(uint8_t* packed, int packed_stride, uint8_t* y, uint8_t* u, uint8_t* v,     \
                int y_stride, int uv_stride, int width, int height, int flip);
#define FK_DECLARE_REPACK(name)                                                                \
  extern lumo_repack_fn name;                                                                  \
  void name##_c(uint8_t* const dst[3], const int dst_stride[3], uint8_t* const src[3],        \
                const int src_stride[3], int width, int height, int flip);
FK_CSP_LIST(FK_DECLARE_CSP)
FK_REPACK_LIST(FK_DECLARE_REPACK)
#undef FK_DECLARE_CSP
#undef FK_DECLARE_REPACK

// Never filled: no converter exists for them.
extern lumo_csp_fn YUVToYUV420, YUV420ToYUV, YUYVToBGRA;

// 13 fractional bits, studio range BT.601.
extern int32_t RGB_Y_tab[256], B_U_tab[256], G_U_tab[256], G_V_tab[256], R_V_tab[256];
void colorspace_init(void);
void lumo_csp_init(int cpu_flags);

// Decoded I420 picture into the caller's (zero-border) picture by its csp:
// 1 copy, 5 YUYV, 7 BGR, 8 32-bit (chroma planes exchanged). -1001 otherwise,
// -1 (nothing written) when a plane the colour space writes is null.
int lumo_picture_output(xx_picture* out, const xx_picture* decoded);
// Caller's picture (5 YUYV, 1 read as NV21) into the encoder's I420 frame,
// clipped to the frame and padded up to it. 0, -1001 (size or csp), -1002
// (first plane not 16-byte aligned) or -1 (first plane null).
int lumo_picture_input(xx_picture* frame, const lumo_picture* in);

}  // extern "C"
