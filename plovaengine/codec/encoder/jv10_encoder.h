// JV10 encoder: planar I420 pictures in, JV10 NAL units out.
// Self-contained public face of the encoder; the engine's codec class is
// its only user.
#pragma once

#include <cstdint>

// The caller owns this record and keeps it alive until EncUnInitV3; the
// encoder keeps a pointer to it and reads it again for every picture.
struct _VEncParamV3Struct {
  int16_t sAllocWidth;     // with sWidth, sizes the buffers (larger is used)
  int16_t sAllocHeight;    // with sHeight, sizes the buffers
  int16_t sWidth;          // picture width, a multiple of 16
  int16_t sHeight;         // picture height, a multiple of 16
  int8_t cIQP;             // quantiser of I pictures
  int8_t cPQP;             // quantiser of P pictures
  int32_t iIntraPeriod;    // pictures per rate-control group; 0: frame rate
  int32_t iProcessorType;  // kept process-wide; every value: portable kernels
  int32_t iRateControl;    // non-zero: rate controller on
  int32_t iBitRate;        // target bits per second
  int32_t iFrameRate;      // pictures per second
  int32_t iSearchFlags;    // bit 0: also search 16x8, 8x16 and 8x8
  int32_t iIntraFlags;     // bit 0: intra 16x16, bit 1: intra 4x4
  int32_t iEntropyMode;    // 0 run-level coding, 1 CAVLC
  int32_t iReserved[5];    // not interpreted
  int32_t iMaxQP;          // upper QP bound of the rate controller
  int32_t iMinQP;          // lower QP bound of the rate controller
  int32_t iMaxSkipFrames;  // most pictures in a row the rate controller drops
};

// EncodeV3 flags.
enum : int {
  kJV10EncFlagP = 0x01,         // P picture (else I)
  kJV10EncFlagLongTerm = 0x10,  // P predicts from the last I picture
  kJV10EncFieldShift = 5,       // bits 5-7: 0 progressive, 1 two fields
  kJV10EncFieldMask = 0xE0,
};

// EncodeV3 results (the return value).
enum : int {
  kJV10EncCoded = 1,              // units written
  kJV10EncDropped = 0,            // the rate controller dropped the picture
  kJV10EncErrArgument = -1,       // null pointer, unusable record or flags
  kJV10EncErrOutputTooSmall = -2, // the units would not fit in out
  kJV10EncErrSize = -3,           // size larger than the one given at init
  kJV10EncErrStartCode = -4,      // kept for callers; the encoder always finds a clean coding
};

// EncCallMethodTypeV3 method that gives the type of the last picture coded.
inline constexpr unsigned long kJV10EncMethodPictureType = 3;

// Number of int32 slots EncodeV3 may write to results (count + sizes).
inline constexpr int kJV10EncResultSlots = 3;

extern "C" {

// Creates an encoder from params (kept by pointer). Returns 1 and stores
// the handle, or 0 (handle null) when the record is unusable or memory
// runs out.
int EncInitV3(_VEncParamV3Struct* params, void** handle);

// Codes one I420 picture of the record's current size. out receives the
// NAL units, at most outCapacity bytes. results[0] = number of units,
// results[1..] = byte size of each (results holds kJV10EncResultSlots
// values). spare is ignored. Returns one of the kJV10Enc* results above;
// on anything but kJV10EncCoded results[0] is 0 and nothing counts as
// written.
int EncodeV3(void* handle, unsigned char* picture, unsigned char* spare,
             unsigned char* out, int32_t* results, int flags,
             int32_t outCapacity);

// Queries and settings: 0 capability word, 1 three zero words, 2 last
// macroblock QP (byte), 3 last picture type (byte: 0 I, 1 P, 17 P from the
// last I), 4 intra macroblocks of the last picture (int32), 5 (reads an
// int32) non-zero: later P pictures predict from two back. Returns 1
// (0 for a null handle or data pointer).
int EncCallMethodTypeV3(void* handle, unsigned long method, void* data,
                        unsigned long* spare);

// Frees the encoder. Returns 1 (0 for a null handle).
int EncUnInitV3(void* handle);

}  // extern "C"
