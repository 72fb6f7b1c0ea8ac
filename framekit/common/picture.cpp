/*
 * Allocates, frees and converts picture records and fills the borders around planes. A plane
 * pointer addresses the first visible pixel, not the start of its heap block, so freeing works out
 * the block start from the sizes, borders and colour code in the record; these must not change
 * between allocation and release. The caller-facing functions go through the bordered ones with
 * zero borders. Border filling works in place on a plane that already has room around it.
 */
#include "common/picture.h"

#include <cstddef>
#include <cstring>

#include "common/xx_mem.h"

namespace {

constexpr size_t kAlign = 64;

// 0 marks a code that is not packed, which xx_picture_malloc uses to turn away unlisted codes.
int packed_bytes_per_pixel(int code) {
  switch (code) {
    case XX_CSP_YUYV: return 2;
    case XX_CSP_RGB24:
    case XX_CSP_BGR: return 3;
    case XX_CSP_RGB32:
    case XX_CSP_BGRA: return 4;
    default: return 0;
  }
}

bool sizes_ok(int width, int height, int pad_x, int pad_y) {
  return width >= 0 && height >= 0 && pad_x >= 0 && pad_y >= 0;
}

}  // namespace

extern "C" {

uint8_t* xx_plane_malloc(int width, int height, int pad_x, int pad_y) {
  if (!sizes_ok(width, height, pad_x, pad_y)) return nullptr;
  const size_t stride = static_cast<size_t>(width) + 2 * static_cast<size_t>(pad_x);
  const size_t rows = static_cast<size_t>(height) + 2 * static_cast<size_t>(pad_y);
  // Only the block start is aligned. With width 16 and both borders 32 the stride is 80, and the
  // returned pixel sits 32 * 80 + 32 = 2592 bytes in.
  auto* block = static_cast<uint8_t*>(xx_malloc_aligned(stride * rows, kAlign));
  if (!block) return nullptr;
  return block + static_cast<size_t>(pad_y) * stride + static_cast<size_t>(pad_x);
}

// Needs the width and borders of the allocation. Height plays no part, because the way back to the
// block start crosses only the top and left borders.
void xx_plane_free(uint8_t* plane, int width, int height, int pad_x, int pad_y) {
  (void)height;
  if (!plane) return;
  const size_t stride = static_cast<size_t>(width) + 2 * static_cast<size_t>(pad_x);
  xx_free_aligned(plane - static_cast<size_t>(pad_y) * stride - static_cast<size_t>(pad_x));
}

int xx_picture_malloc(xx_picture* pic, int width, int height, int pad_x, int pad_y, int csp) {
  // Cleared before the checks, so a refused request leaves owned at 0 and a later free only wipes
  // the record.
  std::memset(pic, 0, sizeof(*pic));
  const int code = csp & XX_CSP_MASK;
  const int bpp = packed_bytes_per_pixel(code);
  if (!sizes_ok(width, height, pad_x, pad_y) ||
      (code != XX_CSP_PLANES && code != XX_CSP_I420 && code != XX_CSP_YV16 && bpp == 0))
    return 0;

  pic->csp = csp;
  pic->width = width;
  pic->height = height;
  pic->pad_x = pad_x;
  pic->pad_y = pad_y;
  const int L = width + 2 * pad_x;
  const int R = height + 2 * pad_y;

  switch (code) {
    case XX_CSP_PLANES:
      for (int i = 1; i < 4; i++) pic->plane[i] = xx_plane_malloc(width, height, pad_x, pad_y);
      for (int i = 0; i < 4; i++) pic->stride[i] = L;
      break;
    case XX_CSP_I420: {
      const size_t luma = static_cast<size_t>(L) * static_cast<size_t>(R);
      // A 16x16 picture without borders takes 384 bytes: Y at 0, Cb at 256 and Cr at 256 * 5 / 4 =
      // 320.
      auto* block = static_cast<uint8_t*>(xx_malloc_aligned(luma * 3 / 2, kAlign));
      if (block) {
        const size_t chroma_off = static_cast<size_t>(pad_y / 2) * static_cast<size_t>(L / 2) +
                                  static_cast<size_t>(pad_x / 2);
        pic->plane[0] = block + static_cast<size_t>(pad_y) * L + pad_x;
        pic->plane[1] = block + luma + chroma_off;
        pic->plane[2] = block + luma * 5 / 4 + chroma_off;
      }
      pic->stride[0] = L;
      pic->stride[1] = pic->stride[2] = pad_x + width / 2;
      pic->stride[3] = 0;
      break;
    }
    case XX_CSP_YV16:
      pic->plane[0] = xx_plane_malloc(width, height, pad_x, pad_y);
      pic->plane[1] = xx_plane_malloc(width / 2, height, pad_x / 2, pad_y);
      pic->plane[2] = xx_plane_malloc(width / 2, height, pad_x / 2, pad_y);
      pic->stride[0] = L;
      // The block's own row length; equals pad_x + width/2 for even borders.
      pic->stride[1] = pic->stride[2] = width / 2 + 2 * (pad_x / 2);
      break;
    default: {
      // YUYV rows hold whole two-pixel groups. The converters take an odd
      // width as the next even one, so the block ends with room for one
      // more row of width + 1 pixels.
      const int cols = code == XX_CSP_YUYV ? width + (width & 1) : width;
      // The side border counts bytes here, not pixels: YUYV of width 5 with pad_x 8 has 6 columns
      // and a stride of 2 * 6 + 16 = 28.
      const int stride = bpp * cols + 2 * pad_x;
      const size_t bytes = static_cast<size_t>(stride) * (static_cast<size_t>(R) + 1) +
                           static_cast<size_t>(bpp);
      auto* block = static_cast<uint8_t*>(xx_malloc_aligned(bytes, kAlign));
      if (block) pic->plane[0] = block + static_cast<size_t>(pad_y) * stride + pad_x;
      pic->stride[0] = stride;
      break;
    }
  }
  // Set even when a plane could not be allocated. Freeing copes with null planes, but a caller has
  // to test them before use.
  pic->owned = 1;
  return 0;
}

void xx_picture_free(xx_picture* pic) {
  // Memory is released only for owned == 1; other records are just cleared. The clearing also
  // turns a second free into a no-op.
  if (pic->owned == 1) {
    const int code = pic->csp & XX_CSP_MASK;
    const int w = pic->width, h = pic->height, px = pic->pad_x, py = pic->pad_y;
    switch (code) {
      case XX_CSP_PLANES:
        for (int i = 1; i < 4; i++) xx_plane_free(pic->plane[i], w, h, px, py);
        break;
      case XX_CSP_I420:
        xx_plane_free(pic->plane[0], w, h, px, py);  // the chroma blocks share it
        break;
      case XX_CSP_YV16:
        xx_plane_free(pic->plane[0], w, h, px, py);
        xx_plane_free(pic->plane[1], w / 2, h, px / 2, py);
        xx_plane_free(pic->plane[2], w / 2, h, px / 2, py);
        break;
      default:
        if (pic->plane[0])
          xx_free_aligned(pic->plane[0] - static_cast<size_t>(py) * pic->stride[0] - px);
        break;
    }
  }
  std::memset(pic, 0, sizeof(*pic));
}

void xx_picture_swap(xx_picture* a, xx_picture* b) {
  // Only the records change places; the pixel blocks stay put and their ownership moves with the
  // pointers.
  const xx_picture t = *a;
  *a = *b;
  *b = t;
}

int lumo_picture_malloc(lumo_picture* pic, int width, int height, int csp) {
  xx_picture p;
  // The caller's record has no pad fields, so only a layout with zero borders can be traced back
  // to its block in lumo_picture_free.
  xx_picture_malloc(&p, width, height, 0, 0, csp);
  pic->csp = p.csp;
  pic->owned = p.owned;
  pic->width = p.width;
  pic->height = p.height;
  for (int i = 0; i < 4; i++) {
    pic->plane[i] = p.plane[i];
    pic->stride[i] = p.stride[i];
  }
  return 0;
}

void lumo_picture_free(lumo_picture* pic) {
  xx_picture p = framekit::to_xx_picture(*pic);
  xx_picture_free(&p);
  std::memset(pic, 0, sizeof(*pic));
}

void lumo_plane_expand_border_slice(uint8_t* plane, int stride, int width, int rows, int pad_x,
                                    int fill_above, int fill_below) {
  if (rows <= 0 || width <= 0) return;
  // With pad_x 2 the row 10 20 30 becomes 10 10 10 20 30 30 30. The sides must be done before the
  // rows are copied up and down, because the copies span the side borders and so fill the corners
  // too.
  for (int y = 0; y < rows; y++) {
    uint8_t* row = plane + static_cast<ptrdiff_t>(y) * stride;
    std::memset(row - pad_x, row[0], static_cast<size_t>(pad_x));
    std::memset(row + width, row[width - 1], static_cast<size_t>(pad_x));
  }
  const size_t span = static_cast<size_t>(width) + 2 * static_cast<size_t>(pad_x);
  const uint8_t* first = plane - pad_x;
  for (int y = 1; y <= fill_above; y++)
    std::memcpy(plane - pad_x - static_cast<ptrdiff_t>(y) * stride, first, span);
  uint8_t* last = plane + static_cast<ptrdiff_t>(rows - 1) * stride - pad_x;
  for (int y = 1; y <= fill_below; y++)
    std::memcpy(last + static_cast<ptrdiff_t>(y) * stride, last, span);
}

void lumo_plane_expand_border(uint8_t* plane, int stride, int width, int height, int pad_x,
                              int pad_y) {
  lumo_plane_expand_border_slice(plane, stride, width, height, pad_x, pad_y, pad_y);
}

}  // extern "C"

xx_picture framekit::to_xx_picture(const lumo_picture& in) {
  // Value initialisation leaves pad_x and pad_y at 0, which the freeing arithmetic relies on.
  xx_picture p{};
  p.csp = in.csp;
  p.owned = in.owned;
  p.width = in.width;
  p.height = in.height;
  for (int i = 0; i < 4; i++) {
    p.plane[i] = in.plane[i];
    p.stride[i] = in.stride[i];
  }
  return p;
}
