// Macroblock reconstruction (H.264 8.3, 8.4, 8.5): intra prediction or
// motion compensation, scaling and inverse transforms, added in place in the
// reconstruction picture.
#include <algorithm>
#include <cstring>

#include "decoder/decoder.h"
#include "kernels/kernels.h"

namespace {

using framekit::blk_index;
using framekit::blk_x;
using framekit::blk_y;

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
  return c->nz[lumo_luma_block(c, s, b)];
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

uint8_t* pred_chroma(lumo_slice* s) { return s->pred + 256; }

// The partition at (x4, y4) of the current macroblock: its sample
// positions in the picture and its vector, kept so that the luma six-tap
// filter (2 samples before, 3 after) and the chroma bilinear (one after)
// read inside the bordered reference.
struct PartMc {
  int px, py, cx, cy;  // luma and chroma sample positions
  int lmx, lmy;        // luma vector, quarter samples
  int cmx, cmy;        // chroma vector, eighth samples
};

PartMc part_mc(const lumo_dec_context* c, const lumo_slice* s, int x4, int y4) {
  const int16_t* mv = c->mv + 2 * ((4 * s->mb_y + y4) * c->b_stride + 4 * s->mb_x + x4);
  PartMc m;
  m.px = 16 * s->mb_x + 4 * x4;
  m.py = 16 * s->mb_y + 4 * y4;
  m.cx = m.px / 2;
  m.cy = m.py / 2;
  m.lmx = clamp_pos(4 * m.px + mv[0], -19, c->w16 + 2, 2) - 4 * m.px;
  m.lmy = clamp_pos(4 * m.py + mv[1], -19, c->h16 + 2, 2) - 4 * m.py;
  m.cmx = clamp_pos(8 * m.cx + mv[0], -9, c->w16 / 2, 3) - 8 * m.cx;
  m.cmy = clamp_pos(8 * m.cy + mv[1], -9, c->h16 / 2, 3) - 8 * m.cy;
  return m;
}

// Luma of the whole macroblock straight into the reconstruction.
void luma_mc_into_rec(lumo_dec_context* c, lumo_slice* s, const PartMc& m) {
  const int ls = c->rec.stride[0];
  lumo_mc_luma_temporal_16x16(luma_at(c, s), ls, c->ref.plane[0] + m.py * ls + m.px, ls, m.lmx,
                              m.lmy);
}

// Chroma of the whole macroblock straight into the reconstruction.
void chroma_mc_into_rec(lumo_dec_context* c, const PartMc& m) {
  const int cs = c->rec.stride[1];
  for (int p = 0; p < 2; p++)
    lumo_mc_chro(c->rec.plane[1 + p] + m.cy * cs + m.cx, cs, c->ref.plane[1 + p] + m.cy * cs + m.cx,
                 cs, m.cmx, m.cmy, XX_SIZE_8x8);
}

// Both chroma blocks of a partition into the prediction area.
void chroma_mc_into_pred(lumo_dec_context* c, lumo_slice* s, const PartMc& m, int x4, int y4,
                         int size) {
  const int cs = c->rec.stride[1];
  uint8_t* const ref[3] = {nullptr, c->ref.plane[1] + m.cy * cs + m.cx,
                           c->ref.plane[2] + m.cy * cs + m.cx};
  lumo_mc_chro2(pred_chroma(s) + 2 * y4 * 8 + 2 * x4, 8, ref, cs, m.cmx, m.cmy, size + 3);
}

// One partition of a P16x8, P8x16 or P8x8 macroblock: luma straight into
// the reconstruction (the residual is added there in place), chroma into
// the prediction area.
void mc_part(lumo_dec_context* c, lumo_slice* s, int x4, int y4, int w4, int h4) {
  const PartMc m = part_mc(c, s, x4, y4);
  const int size = size_index(w4, h4);
  const int ls = c->rec.stride[0];
  lumo_mc_luma_temporal(c->rec.plane[0] + m.py * ls + m.px, ls, c->ref.plane[0] + m.py * ls + m.px,
                        ls, s->mc_tmp, m.lmx, m.lmy, size);
  chroma_mc_into_pred(c, s, m, x4, y4, size);
}

// The luma prediction is in the reconstruction: each 8x8 quadrant with its
// pattern bit gets the residual of its four blocks added in place; the
// others keep the prediction as it is.
void luma_quadrants(lumo_dec_context* c, lumo_slice* s) {
  lumo_mb& mb = s->mb;
  const int ls = c->rec.stride[0];
  uint8_t* rec = luma_at(c, s);
  for (int q = 0; q < 4; q++) {
    if (!(mb.cbp_luma & (1 << q))) continue;
    uint8_t* d = rec + 8 * (q >> 1) * ls + 8 * (q & 1);
    for (int b = 4 * q; b < 4 * q + 4; b++)
      if (luma_nz(c, s, b)) xx_dequant_4x4(mb.coef[b], dequant_tab(), s->qp);
    xx_add_idct_8x8(mb.coef[4 * q], d, ls, d, ls);
  }
}

// Intra chroma: with a chroma pattern into the prediction area and then the
// residual, else straight into the reconstruction.
void chroma_intra(lumo_dec_context* c, lumo_slice* s, const Avail& av) {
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
  const bool coded = s->mb.cbp_chroma != 0;
  for (int p = 0; p < 2; p++) {
    uint8_t* nb = chroma_at(c, s, p);
    if (coded)
      xx_predict_chro[mode](pred_chroma(s) + 64 * p, 8, nb, cs);
    else
      xx_predict_chro[mode](nb, cs, nb, cs);
  }
  if (coded) lumo_decode_8x8_chro(c, s);
}

}  // namespace

extern "C" {

void lumo_decode_8x8_chro(lumo_dec_context* c, lumo_slice* s) {
  lumo_mb& mb = s->mb;
  const int cs = c->rec.stride[1];
  for (int p = 0; p < 2; p++) {
    uint8_t* d = chroma_at(c, s, p);
    const uint8_t* pred = pred_chroma(s) + 64 * p;
    if (mb.cbp_chroma == 0) {
      xx_mc_copy_8x8(d, cs, pred, 8);
      continue;
    }
    int16_t* dc = mb.dc + 16 + 4 * p;
    xx_idct_dc_2x2(dc);
    xx_dequant_dc_2x2(dc, dequant_tab(), s->qpc[p]);
    for (int i = 0; i < 4; i++) {
      int16_t* blk = mb.coef[16 + 4 * p + i];
      if (mb.cbp_chroma == 2 && c->nz_chroma[lumo_chroma_block(c, s, 16 + 4 * p + i)])
        xx_dequant_4x4(blk, dequant_tab(), s->qpc[p]);
      blk[0] = dc[i];
    }
    xx_add_idct_8x8(mb.coef[16 + 4 * p], d, cs, pred, 8);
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
    const int x = blk_x(b), y = blk_y(b);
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
  chroma_intra(c, s, av);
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
    if (luma_nz(c, s, b)) xx_dequant_4x4(blk, dequant_tab(), s->qp);
    blk[0] = dc[4 * blk_y(b) + blk_x(b)];
  }
  xx_add_idct_16x16(s->mb.coef[0], rec, ls, rec, ls);
  chroma_intra(c, s, av);
}

// P_Skip: the prediction alone, straight into the reconstruction.
void lumo_decode_pskip(lumo_dec_context* c, lumo_slice* s) {
  const PartMc m = part_mc(c, s, 0, 0);
  luma_mc_into_rec(c, s, m);
  chroma_mc_into_rec(c, m);
}

void lumo_decode_pmb_16x16(lumo_dec_context* c, lumo_slice* s) {
  const PartMc m = part_mc(c, s, 0, 0);
  luma_mc_into_rec(c, s, m);
  const bool coded_chroma = s->mb.cbp_chroma != 0;
  if (coded_chroma)
    chroma_mc_into_pred(c, s, m, 0, 0, XX_SIZE_16x16);
  else
    chroma_mc_into_rec(c, m);
  luma_quadrants(c, s);
  if (coded_chroma) lumo_decode_8x8_chro(c, s);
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
  luma_quadrants(c, s);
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
