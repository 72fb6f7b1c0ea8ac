// NAL unit records, Annex B framing with emulation prevention, and the
// decoder's start-code search and unescaping.
#pragma once

#include <cstdint>

#include "common/bitstream.h"

extern "C" {

enum {
  LUMO_NAL_SLICE = 1,
  LUMO_NAL_SLICE_IDR = 5,
  LUMO_NAL_SEI = 6,
  LUMO_NAL_SPS = 7,
  LUMO_NAL_PPS = 8,
};

struct lumo_nal {
  int32_t ref_idc;   // nal_ref_idc, 0..3
  int32_t type;      // nal_unit_type, 0..31
  int32_t size;      // payload bytes (not escaped)
  uint8_t* payload;  // first payload byte
};

void lumo_write_nal_start(lumo_nal* nal, lumo_bitstream* bs, int nal_unit_type, int nal_ref_idc);
void lumo_write_nal_end(lumo_nal* nal, lumo_bitstream* bs);

// Writes [00 00 00 01] header payload into out, escaping 00 00 0x (x <= 3).
// Returns the bytes written, or -1 (with at most `room` bytes touched) when
// the escaped unit does not fit in `room`.
int lumo_nal_encode(uint8_t* out, int room, int with_start_code, const lumo_nal* nal);

// Finds the first 00 00 01 in data and unescapes the unit behind it into
// nal->payload (caller's buffer of at least `length` bytes). Returns the
// offset where scanning stopped: the next start code, or `length`. Type 0
// means no unit was found; never reads outside data[0, length).
int lumo_nal_decode(const uint8_t* data, int length, lumo_nal* nal);

}  // extern "C"
