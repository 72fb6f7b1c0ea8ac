// The H.264 encoder core: context, frame, slice and macroblock coding.
#pragma once

#include <cstdint>

#include "common/bitstream.h"
#include "common/headers.h"
#include "common/nal.h"
#include "common/picture.h"
#include "kernels/global.h"

extern "C" {

// The core's copy of the caller's parameter record.
struct lumo_enc_params {
  int32_t width;
  int32_t height;
  int32_t rc_on;
  int32_t bitrate;
  int32_t qp;
  int32_t fps;
  int32_t force_idr;
  int32_t keyint;
  int32_t cabac;
  int32_t threads;
  int32_t last_type;
  void* opaque;
  void* context;
};

enum {
  LUMO_MB_I4x4 = 0,
  LUMO_MB_I16x16 = 2,
  LUMO_MB_P16x16 = 4,
  LUMO_MB_P16x8 = 5,
  LUMO_MB_P8x16 = 6,
  LUMO_MB_P8x8 = 7,
  LUMO_MB_PSKIP = 11,
};

enum { LUMO_ENC_MAX_SLICES = 8, LUMO_ENC_MAX_NALS = 32 };

// Parameters valid for opening (and for each frame): 0, or -1.
int lumo_enc_check_params(const lumo_enc_params* p);
// 0 and the context in p->context, or -1 (bad parameters, allocation
// failure; nothing is left allocated and p->context is null).
int lumo_enc_open(lumo_enc_params* p);
void lumo_enc_close(lumo_enc_params* p);
// Bytes written into out, or -1 (frame too big for room, bad parameters,
// input rejected; the next frame then still predicts from the last frame
// that was delivered).
int lumo_enc_encode(lumo_enc_params* p, uint8_t* out, int room, const xx_picture* in);

// Test hooks: the reconstruction of the last delivered frame (MB-aligned
// I420 with borders), the slice count, the QP the next frame will use.
const xx_picture* lumo_enc_reconstruction(const void* context);
int lumo_enc_slice_count(const void* context);
int lumo_enc_next_qp(const void* context);
// The vector (quarter pels) last stored for the 4x4 block (x4, y4).
int lumo_enc_block_mv(const void* context, int x4, int y4, int* mvx, int* mvy);

// Motion-vector bit-cost tables, per QP: cost of a component difference d
// (quarter pels, -255..255) is lumo_mv_weight(qp)[d].
void lumo_mv_weight_tab_init(void);
void lumo_mv_weight_tab_delete(void);
const uint16_t* lumo_mv_weight(int qp);
// The MV-cost tables as the encoding side's own global tables.
extern const lumo_side_tables lumo_enc_side_tables;

extern const uint8_t lumo_enc_qstep_tab[52];
extern const uint8_t lumo_enc_lambda_tab[52];

}  // extern "C"
