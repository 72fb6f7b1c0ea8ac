// The exported C decoder interface of libframekit.
#pragma once

#include <cstdint>

#include "common/picture.h"

extern "C" {

struct lumo_decoder {
  int32_t width;       // in: picture width
  int32_t height;      // in: picture height
  int32_t frames;      // open sets 0; every decode call adds 1
  int32_t frame_type;  // out: slice type of the last slice read (2 I, 0 P)
  int32_t qp;          // out: mean slice QP of the last picture, 0 without one
  void* context;       // decoder state; open sets it, close clears it
};

// Global set-up for decoding: kernel, CAVLC, quantisation and colour tables.
// 0, or -1 when the quantisation tables cannot be allocated.
int lumo_decoder_global_init(void);
// Drops the reference taken by lumo_decoder_global_init (nothing without one).
int lumo_decoder_global_delete(void);

// 0, or a negative value when the size is not positive and bounded or the
// state cannot be allocated (context is then null).
int lumo_decoder_open(lumo_decoder* dec);
// Decodes the first access unit of bytes[0, len) into out (null: no output)
// and writes the bytes used through consumed. Returns 0.
int lumo_decoder_decode(lumo_decoder* dec, lumo_picture* out, int* consumed, const uint8_t* bytes,
                        int len);
int lumo_decoder_close(lumo_decoder* dec);

// Coded size from the first sequence parameter set behind a 00 00 00 01
// start code; the outputs stay untouched without one. Returns 0.
int lumo_get_size(const uint8_t* bytes, int len, int* width, int* height);

// Full-range 4:2:0 (rows packed, chroma width / 2) to 32-bit pixels
// B | G << 8 | R << 16.
void convert(int width, int height, const uint8_t* y, const uint8_t* u, const uint8_t* v,
             uint32_t* out);

}  // extern "C"

namespace framekit {
// True when the last lumo_decoder_decode call on dec delivered a picture.
bool decoder_delivered(const lumo_decoder& dec);
}  // namespace framekit
