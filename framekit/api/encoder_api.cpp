/*
 * Adapts the caller's flat encoder record to the parameter block the encoder works on. Open,
 * encode and close each build a fresh block from the record and run the encoder on it. Open and
 * encode then copy the context and last picture type back, and close clears the context. Encoding
 * therefore needs an earlier successful open on the same record.
 */
#include "api/encoder_api.h"

#include "encoder/encoder.h"
#include "kernels/global.h"
#include "kernels/kernels.h"

namespace {

lumo_enc_params to_params(const lumo_encoder* e) {
  lumo_enc_params p{};
  p.width = e->width;
  p.height = e->height;
  p.rc_on = e->rc_on;
  p.bitrate = e->bitrate;
  p.qp = e->qp;
  p.fps = e->fps;
  p.force_idr = e->force_idr;
  p.keyint = e->keyint;
  p.cabac = e->cabac;
  p.threads = e->threads;
  p.last_type = e->last_type;
  p.opaque = e->opaque;
  p.context = e->context;
  return p;
}

}  // namespace

extern "C" {

int32_t lumo_encoder_global_init(void) {
  return xx_emms(lumo_global_ref(LUMO_SIDE_ENCODER, &lumo_enc_side_tables) < 0 ? -1 : 0);
}

int32_t lumo_encoder_global_delete(void) {
  lumo_global_unref(LUMO_SIDE_ENCODER);  // nothing without an outstanding init
  return xx_emms(0);
}

int32_t lumo_encoder_open(lumo_encoder* enc) {
  if (!enc) return xx_emms(-1);
  lumo_enc_params p = to_params(enc);
  // Whatever the record held as context is not passed on, so it need not be initialised. A failed
  // open writes nothing back.
  p.context = nullptr;
  const int r = lumo_enc_open(&p);
  if (r != 0) return xx_emms(r);
  enc->context = p.context;
  enc->last_type = p.last_type;
  enc->frames = 0;
  return xx_emms(0);
}

int32_t lumo_encoder_encode(lumo_encoder* enc, uint8_t* out, int32_t room, lumo_picture* in) {
  if (!enc) return xx_emms(-1);
  // Counts calls, not pictures: a call rejected below for a null context or picture is included.
  enc->frames += 1;
  if (!enc->context || !in) return xx_emms(-1);
  lumo_enc_params p = to_params(enc);
  const xx_picture pic = framekit::to_xx_picture(*in);
  const int r = lumo_enc_encode(&p, out, room, &pic);
  enc->context = p.context;
  enc->last_type = p.last_type;
  return xx_emms(r);
}

int32_t lumo_encoder_close(lumo_encoder* enc) {
  if (!enc) return xx_emms(-1);
  lumo_enc_params p = to_params(enc);
  lumo_enc_close(&p);
  enc->context = nullptr;
  return xx_emms(0);
}

}  // extern "C"
