/*
 * Wraps the decoder core in a C interface around a caller-owned record. Open creates the core
 * state and stores it in the record as an opaque context, decode runs on it and copies the slice
 * type and QP back, and close releases it. Global initialisation builds the shared tables and
 * takes a reference that the matching delete drops. Size lookup and colour conversion need no
 * record.
 */
#include "api/lumo_decoder.h"

#include "common/xx_mem.h"
#include "decoder/decoder.h"
#include "kernels/global.h"
#include "kernels/kernels.h"

namespace {

int finish(int value) { return xx_emms(value); }

}  // namespace

extern "C" {

int lumo_decoder_global_init(void) {
  lumo_processor_init();
  lumo_dec_init_table();
  return finish(lumo_global_ref(LUMO_SIDE_DECODER) < 0 ? -1 : 0);
}

int lumo_decoder_global_delete(void) {
  lumo_global_unref(LUMO_SIDE_DECODER);  // nothing without an outstanding init
  return finish(0);
}

int lumo_decoder_open(lumo_decoder* dec) {
  if (!dec) return -1;
  // Cleared first, so a failed open leaves a null context, which decode accepts.
  dec->context = nullptr;
  dec->frames = 0;
  lumo_dec_context* ctx = nullptr;
  if (lumo_dec_open(&ctx, dec->width, dec->height) != 0) return finish(-1);
  dec->context = ctx;
  return finish(0);
}

int lumo_decoder_decode(lumo_decoder* dec, lumo_picture* out, int* consumed, const uint8_t* bytes,
                        int len) {
  if (!dec) return -1;
  dec->frames++;
  auto* ctx = static_cast<lumo_dec_context*>(dec->context);
  // Decoding without a context still returns 0 and counts the call, but consumes nothing and
  // leaves frame_type as it was.
  if (!ctx) {
    if (consumed) *consumed = 0;
    dec->qp = 0;
    return finish(0);
  }
  xx_picture pic;
  xx_picture* target = nullptr;
  if (out) {
    pic = framekit::to_xx_picture(*out);
    target = &pic;
  }
  int used = 0;
  lumo_dec_decode(ctx, target, &used, bytes, len);
  if (consumed) *consumed = used;
  dec->frame_type = ctx->last_slice_type;
  dec->qp = ctx->mean_qp;
  return finish(0);
}

int lumo_decoder_close(lumo_decoder* dec) {
  if (!dec) return finish(0);
  lumo_dec_close(static_cast<lumo_dec_context*>(dec->context));
  dec->context = nullptr;
  return finish(0);
}

int lumo_get_size(const uint8_t* bytes, int len, int* width, int* height) {
  int w = 0, h = 0;
  // Local copies keep the caller's values untouched unless a size was found.
  if (width && height && decoder_get_size(bytes, len, &w, &h) == 1) {
    *width = w;
    *height = h;
  }
  return 0;
}

void convert(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v,
             uint32_t* out) {
  if (!y || !u || !v || !out || width <= 0 || height <= 0) return;
  const int cw = width / 2;
  for (int r = 0; r < height; r++) {
    for (int c = 0; c < width; c++) {
      // With y 100, u 128 and v 228, uu is 0 and vv is 100, giving red 240, green 29 and blue 100,
      // packed as 0xF01D64. The top byte stays 0.
      const int yy = y[r * width + c];
      const int uu = u[(r / 2) * cw + c / 2] - 128;
      const int vv = v[(r / 2) * cw + c / 2] - 128;
      // Arithmetic shifts of possibly negative products, as the formula asks.
      const int rr = xx_clip_uint8(yy + ((359 * vv) >> 8));
      const int gg = xx_clip_uint8(yy - ((88 * uu + 183 * vv) >> 8));
      const int bb = xx_clip_uint8(yy + ((454 * uu) >> 8));
      out[r * width + c] = static_cast<uint32_t>(bb | gg << 8 | rr << 16);
    }
  }
}

}  // extern "C"

// Decode returns 0 with or without a picture, so this flag is how a caller tells the two apart.
bool framekit::decoder_delivered(const lumo_decoder& dec) {
  const auto* ctx = static_cast<const lumo_dec_context*>(dec.context);
  return ctx && ctx->picture_out;
}
