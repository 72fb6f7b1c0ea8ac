/*
 * Builds NAL units from a bitstream's payload and takes them apart again. Writing runs start, bit
 * writes, end, encode; the record only points into the bitstream's buffer, which must live until
 * the encode has copied it. Decoding handles one unit per call, and the returned offset is where
 * the next search begins.
 */
#include "common/nal.h"

extern "C" {

void lumo_write_nal_start(lumo_nal* nal, lumo_bitstream* bs, int nal_unit_type, int nal_ref_idc) {
  nal->type = nal_unit_type;
  nal->ref_idc = nal_ref_idc;
  nal->size = 0;
  nal->payload = lumo_bs_byte_pos(bs);
}

// Align and flush come before the size is taken, since bits still held back would not show in the
// byte position.
void lumo_write_nal_end(lumo_nal* nal, lumo_bitstream* bs) {
  lumo_write_align_zero(bs);
  lumo_write_flush(bs);
  nal->size = static_cast<int32_t>(lumo_bs_byte_pos(bs) - nal->payload);
}

int lumo_nal_encode(uint8_t* out, int room, int with_start_code, const lumo_nal* nal) {
  if (!out || !nal || room < 0 || nal->size < 0 || (nal->size > 0 && !nal->payload)) return -1;
  int n = 0;
  auto put = [&](uint8_t b) {
    if (n >= room) return false;
    out[n++] = b;
    return true;
  };
  if (with_start_code) {
    if (!put(0) || !put(0) || !put(0) || !put(1)) return -1;
  }
  if (!put(static_cast<uint8_t>(((nal->ref_idc & 3) << 5) | (nal->type & 31)))) return -1;
  int zeros = 0;
  for (int i = 0; i < nal->size; i++) {
    const uint8_t b = nal->payload[i];
    // Payload 00 00 01 goes out as 00 00 03 01; b is then counted afresh.
    if (zeros == 2 && b <= 3) {
      if (!put(3)) return -1;
      zeros = 0;
    }
    if (!put(b)) return -1;
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return n;
}

int lumo_nal_decode(const uint8_t* data, int length, lumo_nal* nal) {
  // The early returns leave size and ref_idc unset, so test type first.
  nal->type = 0;
  if (length < 0) return -1;
  if (length <= 2) return length;
  int i = 2;
  while (i < length && !(data[i - 2] == 0 && data[i - 1] == 0 && data[i] == 1)) i++;
  // No start code, or one with no header byte behind it: no unit.
  if (i + 1 >= length) return length;

  const uint8_t header = data[i + 1];
  nal->ref_idc = (header >> 5) & 3;
  nal->type = header & 31;

  uint8_t* out = nal->payload;
  int n = 0;
  int pos = i + 2;
  while (pos < length) {
    const uint8_t b = data[pos];
    if (b != 0) {
      out[n++] = b;
      pos++;
      continue;
    }
    // Stopping at the first zero of a four-byte start code keeps that zero out of the payload.
    if (pos + 3 < length && data[pos + 1] == 0 && data[pos + 2] == 0 && data[pos + 3] == 1) break;
    if (pos + 2 < length && data[pos + 1] == 0) {
      if (data[pos + 2] == 1) break;
      if (data[pos + 2] == 3) {
        out[n++] = 0;
        out[n++] = 0;
        pos += 3;
        continue;
      }
    }
    out[n++] = 0;
    pos++;
  }
  nal->size = n;
  return pos;
}

}  // extern "C"
