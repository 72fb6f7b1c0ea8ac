/* JV10 video decoder: four handle-based entry points. Self-contained C
 * interface; pictures come back as one bordered planar YUV 4:2:0 buffer:
 * luma (W + 64) x (H + 64) with the picture at (32, 32), then Cb and Cr,
 * each (W/2 + 32) x (H/2 + 32) with the picture at (16, 16). */
#ifndef PLOVAENGINE_CODEC_DECODER_JV10_DECODER_H_
#define PLOVAENGINE_CODEC_DECODER_JV10_DECODER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _VDecParamV3Struct {
  /* Expected picture size; DecInitV3 writes back the larger of it and the
   * stream's size. */
  uint16_t width;
  uint16_t height;
  /* Kernel set: 0 plain kernels, 1 or 2 the faster set; others refused. */
  int32_t cpuType;
} _VDecParamV3Struct;

/* Creates a decoder from the first picture parameter set in data.
 * Returns 1 and a handle, or 0 with *handle null. *length is not changed. */
int DecInitV3(_VDecParamV3Struct* param, void** handle, const unsigned char* data, int* length);

/* Decodes units from data until one picture is complete. Returns 1 with
 * the picture buffer, its width and height; 0 otherwise. *length: bytes
 * available in, bytes consumed out. errorText, when not null, receives the
 * accumulated error text (up to 256 bytes with its terminating zero) on
 * failure. *fieldFlag is written only after a field picture: 1 when it was
 * assembled from two fields, 0 from one. */
int DecodeV3(void* handle, unsigned char** picture, unsigned short* width, unsigned short* height,
             const unsigned char* data, int* length, char* errorText, int* fieldFlag);

/* Frees the decoder. Returns 0 for a null handle, else 1. */
int DecUnInitV3(void* handle);

/* Control call; method 0 stores the byte at value as the control byte.
 * Always returns 1. */
int DecCallMethodTypeV3(void* handle, int method, void* value, ...);

#ifdef __cplusplus
}
#endif

#endif /* PLOVAENGINE_CODEC_DECODER_JV10_DECODER_H_ */
