// Macroblock reconstruction (H.264 8.3, 8.4, 8.5): intra prediction or
// motion compensation, scaling and inverse transforms, added in place in the
// reconstruction picture.
#include <algorithm>
#include <cstring>

#include "decoder/decoder.h"
#include "kernels/kernels.h"

namespace {

inline int blk_index(int x, int y) { return 8 * (y >> 1) + 4 * (x >> 1) + 2 * (y & 1) + (x & 1); }

// Raster position of the DC of luma block b (luma4x4BlkIdx).
constexpr uint8_t kDcRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

struct Avail {
  bool left, top, top_right;
};

// Intra sample availability; with constrained intra prediction an inter
// neighbour does not count.
Avail intra_avail(const lumo_slice* s) {
  const lumo_dec_context* c = s->ctx;
  auto ok = [&](int dx, int dy) {
    const int m = lumo_nb_mb(s, dx, dy);
    if (m < 0) return false;
    return !s->pps->constrained_intra_pred_flag || lumo_mb_is_intra(c->mb_type[m]);
  };
  return Avail{ok(-1, 0), ok(0, -1), ok(1, -1)};
}

const uint16_t* dequant_tab() { return lumo_dequant_4x4_mul_tab[0]; }

uint8_t* luma_at(lumo_dec_context* c, const lumo_slice* s) {
  return c->rec.plane[0] + (16 * s->mb_y) * c->rec.stride[0] + 16 * s->mb_x;
}
uint8_t* chroma_at(lumo_dec_context* c, const lumo_slice* s, int p) {
  return c->rec.plane[1 + p] + (8 * s->mb_y) * c->rec.stride[1] + 8 * s->mb_x;
}
int luma_nz(const lumo_dec_context* c, const lumo_slice* s, int b) {
  return c->nz[(4 * s->mb_y + lumo_blk_y[b]) * c->b_stride + 4 * s->mb_x + lumo_blk_x[b]];
}

void chroma_predict(lumo_dec_context* c, lumo_slice* s, const Avail& av) {
  int mode = std::clamp(s->mb.chroma_mode, 0, 3);
  if (mode == XX_PREDC_DC) {
    if (!av.left && !av.top)
      mode = XX_PREDC_DC_128;
    else if (!av.top)
      mode = XX_PREDC_DC_LEFT;
    else if (!av.left)
      mode = XX_PREDC_DC_TOP;
  }
  const int cs = c->rec.stride[1];
  for (int p = 0; p < 2; p++) {
    uint8_t* d = chroma_at(c, s, p);
    xx_predict_chro[mode](d, cs, d, cs);
  }
}

void decode_pcm(lumo_dec_context* c, lumo_slice* s) {
  const int ls = c->rec.stride[0], cs = c->rec.stride[1];
  uint8_t* rec = luma_at(c, s);
  for (int y = 0; y < 16; y++) std::memcpy(rec + y * ls, s->mb.pcm + 16 * y, 16);
  for (int p = 0; p < 2; p++) {
    uint8_t* d = chroma_at(c, s, p);
    for (int y = 0; y < 8; y++) std::memcpy(d + y * cs, s->mb.pcm + 256 + 64 * p + 8 * y, 8);
  }
}

int size_index(int w4, int h4) {
  if (w4 == 4) return h4 == 4 ? XX_SIZE_16x16 : XX_SIZE_16x8;
  if (w4 == 2) return h4 == 4 ? XX_SIZE_8x16 : (h4 == 2 ? XX_SIZE_8x8 : XX_SIZE_8x4);
  return h4 == 2 ? XX_SIZE_4x8 : XX_SIZE_4x4;
}

// Clamps a block position so that every sample read stays inside the
// bordered plane; beyond the limits all samples read are border copies of
// the edge, so the prediction is the one of the unbounded picture.
int clamp_pos(int pos, int lo, int hi, int frac_bits) {
  const int ip = pos >> frac_bits;
  const int frac = pos & ((1 << frac_bits) - 1);
  if (ip < lo) return lo * (1 << frac_bits) + frac;
  if (ip > hi) return hi * (1 << frac_bits) + frac;
  return pos;
}

void mc_part(lumo_dec_context* c, lumo_slice* s, int x4, int y4, int w4, int h4) {
  const int16_t* mv = c->mv + 2 * ((4 * s->mb_y + y4) * c->b_stride + 4 * s->mb_x + x4);
  const int size = size_index(w4, h4);
  const int ls = c->rec.stride[0], cs = c->rec.stride[1];
  // Luma: the six-tap filter reaches 2 samples before and 3 after.
  const int px = 16 * s->mb_x + 4 * x4, py = 16 * s->mb_y + 4 * y4;
  const int ax = clamp_pos(4 * px + mv[0], -19, c->w16 + 2, 2);
  const int ay = clamp_pos(4 * py + mv[1], -19, c->h16 + 2, 2);
  lumo_mc_luma_temporal(c->rec.plane[0] + py * ls + px, ls, c->ref.plane[0] + py * ls + px, ls,
                        s->mc_tmp, ax - 4 * px, ay - 4 * py, size);
  // Chroma: eighth samples, bilinear over one extra sample.
  const int cx = px / 2, cy = py / 2;
  const int bx = clamp_pos(8 * cx + mv[0], -9, c->w16 / 2, 3);
  const int by = clamp_pos(8 * cy + mv[1], -9, c->h16 / 2, 3);
  for (int p = 0; p < 2; p++)
    lumo_mc_chro(c->rec.plane[1 + p] + cy * cs + cx, cs, c->ref.plane[1 + p] + cy * cs + cx, cs,
                 bx - 8 * cx, by - 8 * cy, size + 3);
}

// Luma residual of the coded 4x4 blocks, added to the prediction in place.
void add_luma_residual(lumo_dec_context* c, lumo_slice* s) {
  lumo_mb& mb = s->mb;
  const int ls = c->rec.stride[0];
  uint8_t* rec = luma_at(c, s);
  if (mb.cbp_luma) {
    for (int b = 0; b < 16; b++) {
      if (!luma_nz(c, s, b)) continue;
      int16_t* blk = mb.coef[b];
      xx_dequant_4x4(blk, dequant_tab(), s->qp);
      uint8_t* o = rec + 4 * lumo_blk_y[b] * ls + 4 * lumo_blk_x[b];
      xx_add_idct_4x4(blk, o, ls, o, ls);
    }
  }
}

}  // namespace

extern "C" {

void lumo_decode_8x8_chro(lumo_dec_context* c, lumo_slice* s) {
  lumo_mb& mb = s->mb;
  if (mb.cbp_chroma == 0) return;
  const int cs = c->rec.stride[1];
  for (int p = 0; p < 2; p++) {
    int16_t* dc = mb.dc + 16 + 4 * p;
    xx_idct_dc_2x2(dc);
    xx_dequant_dc_2x2(dc, dequant_tab(), s->qpc[p]);
    uint8_t* d = chroma_at(c, s, p);
    const uint8_t* nz = c->nz_chroma[p] + (2 * s->mb_y) * c->c_stride + 2 * s->mb_x;
    for (int i = 0; i < 4; i++) {
      int16_t* blk = mb.coef[16 + 4 * p + i];
      const int count = nz[(i >> 1) * c->c_stride + (i & 1)];
      if (mb.cbp_chroma == 2 && count) xx_dequant_4x4(blk, dequant_tab(), s->qpc[p]);
      blk[0] = dc[i];
      if (!count && dc[i] == 0) continue;
      uint8_t* o = d + 4 * (i >> 1) * cs + 4 * (i & 1);
      xx_add_idct_4x4(blk, o, cs, o, cs);
    }
  }
}

void lumo_decode_i4x4(lumo_dec_context* c, lumo_slice* s) {
  const Avail av = intra_avail(s);
  const int ls = c->rec.stride[0];
  uint8_t* rec = luma_at(c, s);
  uint8_t* area = s->work + 32 + 4;
  lumo_load_left_top_line(area, 32, rec, ls, av.top_right);
  const int8_t* modes = c->intra4x4 + (4 * s->mb_y) * c->b_stride + 4 * s->mb_x;
  for (int b = 0; b < 16; b++) {
    const int x = lumo_blk_x[b], y = lumo_blk_y[b];
    uint8_t* p = area + 4 * y * 32 + 4 * x;
    const bool left = x > 0 || av.left;
    const bool top = y > 0 || av.top;
    // Top-right samples not available: p[3, -1] stands in (8.3.1.2).
    bool tr;
    if (y == 0)
      tr = x < 3 ? av.top : av.top_right;
    else
      tr = x < 3 && blk_index(x + 1, y - 1) < b;
    if (!tr) std::memset(p - 32 + 4, p[-32 + 3], 4);
    int mode = std::clamp<int>(modes[y * c->b_stride + x], 0, 8);
    if (mode == XX_PRED4_DC) {
      if (!left && !top)
        mode = XX_PRED4_DC_128;
      else if (!left)
        mode = XX_PRED4_DC_TOP;
      else if (!top)
        mode = XX_PRED4_DC_LEFT;
    }
    xx_predict_4x4[mode](p, 32, p, 32);
    if (luma_nz(c, s, b)) {
      int16_t* blk = s->mb.coef[b];
      xx_dequant_4x4(blk, dequant_tab(), s->qp);
      xx_add_idct_4x4(blk, p, 32, p, 32);
    }
  }
  for (int y = 0; y < 16; y++) std::memcpy(rec + y * ls, area + y * 32, 16);
  chroma_predict(c, s, av);
  lumo_decode_8x8_chro(c, s);
}

void lumo_decode_i16x16(lumo_dec_context* c, lumo_slice* s) {
  const Avail av = intra_avail(s);
  const int ls = c->rec.stride[0];
  uint8_t* rec = luma_at(c, s);
  int mode = std::clamp(s->mb.i16_mode, 0, 3);
  if (mode == XX_PRED16_DC) {
    if (!av.left && !av.top)
      mode = XX_PRED16_DC_128;
    else if (!av.top)
      mode = XX_PRED16_DC_LEFT;
    else if (!av.left)
      mode = XX_PRED16_DC_TOP;
  }
  xx_predict_16x16[mode](rec, ls, rec, ls);
  int16_t* dc = s->mb.dc;
  xx_idct_dc_4x4(dc);
  xx_dequant_dc_4x4(dc, dequant_tab(), s->qp);
  for (int b = 0; b < 16; b++) {
    int16_t* blk = s->mb.coef[b];
    const int count = luma_nz(c, s, b);
    if (count) xx_dequant_4x4(blk, dequant_tab(), s->qp);
    blk[0] = dc[kDcRaster[b]];
    if (!count && blk[0] == 0) continue;
    uint8_t* o = rec + 4 * lumo_blk_y[b] * ls + 4 * lumo_blk_x[b];
    xx_add_idct_4x4(blk, o, ls, o, ls);
  }
  chroma_predict(c, s, av);
  lumo_decode_8x8_chro(c, s);
}

// P_Skip: the prediction alone.
void lumo_decode_pskip(lumo_dec_context* c, lumo_slice* s) { mc_part(c, s, 0, 0, 4, 4); }

void lumo_decode_pmb_16x16(lumo_dec_context* c, lumo_slice* s) {
  mc_part(c, s, 0, 0, 4, 4);
  add_luma_residual(c, s);
  lumo_decode_8x8_chro(c, s);
}

// P16x8, P8x16 and P8x8.
void lumo_decode_pmb(lumo_dec_context* c, lumo_slice* s) {
  const lumo_mb& mb = s->mb;
  switch (mb.type) {
    case LUMO_MB_P16x8:
      mc_part(c, s, 0, 0, 4, 2);
      mc_part(c, s, 0, 2, 4, 2);
      break;
    case LUMO_MB_P8x16:
      mc_part(c, s, 0, 0, 2, 4);
      mc_part(c, s, 2, 0, 2, 4);
      break;
    default:
      for (int q = 0; q < 4; q++) {
        const int qx = 2 * (q & 1), qy = 2 * (q >> 1);
        switch (mb.sub_type[q]) {
          case 3:
            mc_part(c, s, qx, qy, 2, 2);
            break;
          case 4:
            mc_part(c, s, qx, qy, 2, 1);
            mc_part(c, s, qx, qy + 1, 2, 1);
            break;
          case 5:
            mc_part(c, s, qx, qy, 1, 2);
            mc_part(c, s, qx + 1, qy, 1, 2);
            break;
          default:
            for (int i = 0; i < 4; i++) mc_part(c, s, qx + (i & 1), qy + (i >> 1), 1, 1);
            break;
        }
      }
      break;
  }
  add_luma_residual(c, s);
  lumo_decode_8x8_chro(c, s);
}

void lumo_decode_mb(lumo_dec_context* ctx, lumo_slice* s) {
  switch (s->mb.type) {
    case LUMO_MB_I4x4:
      return lumo_decode_i4x4(ctx, s);
    case LUMO_MB_I16x16:
      return lumo_decode_i16x16(ctx, s);
    case LUMO_MB_IPCM:
      return decode_pcm(ctx, s);
    case LUMO_MB_P16x16:
      return lumo_decode_pmb_16x16(ctx, s);
    case LUMO_MB_P16x8:
    case LUMO_MB_P8x16:
    case LUMO_MB_P8x8:
      return lumo_decode_pmb(ctx, s);
    case LUMO_MB_PSKIP:
      return lumo_decode_pskip(ctx, s);
    default:
      return;
  }
}

}  // extern "C"
