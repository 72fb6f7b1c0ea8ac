// Public encoder interface: one caller-owned record and five calls.
#pragma once

#include <cstdint>

#include "common/picture.h"

extern "C" {

struct lumo_encoder {
  int32_t width;
  int32_t height;
  int32_t rc_on;
  int32_t bitrate;
  int32_t qp;
  int32_t fps;
  int32_t force_idr;
  int32_t keyint;
  int32_t last_type;  // output: 2 I, 0 P
  int32_t frames;
  int32_t cabac;
  int32_t threads;
  int32_t spare;
  void* opaque;
  void* context;
};

// 0, or negative when the shared tables cannot be built.
int32_t lumo_encoder_global_init(void);
int32_t lumo_encoder_global_delete(void);
// 0, or -1 for invalid parameters or a failed allocation (context stays null).
int32_t lumo_encoder_open(lumo_encoder* enc);
// Bytes written, -1 when the frame does not fit (or bad parameters or a
// null context), -1001 / -1002 for an input picture that is rejected.
int32_t lumo_encoder_encode(lumo_encoder* enc, uint8_t* out, int32_t room, lumo_picture* in);
int32_t lumo_encoder_close(lumo_encoder* enc);

}  // extern "C"
