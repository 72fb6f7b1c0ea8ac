// Picture records, colour-space codes, bordered plane layouts and border
// replication.
#pragma once

#include <cstdint>

extern "C" {

// Low four bits of `csp`.
enum {
  XX_CSP_PLANES = 0,  // three separate w x h planes in plane[1..3]
  XX_CSP_I420 = 1,    // Y, then Cb and Cr at half width and height, one block
  XX_CSP_YV16 = 2,    // planar 4:2:2, three blocks
  XX_CSP_YUYV = 5,
  XX_CSP_RGB24 = 6,
  XX_CSP_BGR = 7,
  XX_CSP_RGB32 = 8,  // the bridge's 32-bit output
  XX_CSP_BGRA = 9,
  XX_CSP_MASK = 0x0f,
  XX_CSP_VFLIP = 0x10,  // caller's first row is the picture's last
};

struct xx_picture {
  int32_t csp;
  int32_t owned;
  int32_t width;
  int32_t height;
  int32_t pad_x;
  int32_t pad_y;
  uint8_t* plane[4];
  int32_t stride[4];
};

// The caller-facing record: an xx_picture without borders.
struct lumo_picture {
  int32_t csp;
  int32_t owned;
  int32_t width;
  int32_t height;
  uint8_t* plane[4];
  int32_t stride[4];
};

uint8_t* xx_plane_malloc(int width, int height, int pad_x, int pad_y);
void xx_plane_free(uint8_t* plane, int width, int height, int pad_x, int pad_y);

// Always 0; planes stay null when the heap is short or the code is unlisted.
int xx_picture_malloc(xx_picture* pic, int width, int height, int pad_x, int pad_y, int csp);
void xx_picture_free(xx_picture* pic);
void xx_picture_swap(xx_picture* a, xx_picture* b);

int lumo_picture_malloc(lumo_picture* pic, int width, int height, int csp);
void lumo_picture_free(lumo_picture* pic);

void lumo_plane_expand_border(uint8_t* plane, int stride, int width, int height, int pad_x,
                              int pad_y);
// `plane` points at the band's first row; `rows` rows are widened, then the
// first is copied into `fill_above` rows above and the last into `fill_below`.
void lumo_plane_expand_border_slice(uint8_t* plane, int stride, int width, int rows, int pad_x,
                                    int fill_above, int fill_below);

}  // extern "C"

namespace framekit {

// Views a caller's picture as a bordered one with zero borders.
xx_picture to_xx_picture(const lumo_picture& in);

}  // namespace framekit
