// Screen dumps: a region of the screen captured whole, then streamed to
// the requester as a packet count and unsolicited packets.
#include <algorithm>
#include <memory>
#include <new>

#include "common/rg_log.h"
#include "drivers/display/display.h"
#include "server/display/display_parts.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

enum DumpAction : uint8_t {
  kDumpBitmap = 0,
  kDumpLogical = 1,
};

struct DumpRequest {
  uint8_t action = kDumpBitmap;
  uint32_t packet_size = 0;
  RgCaptureRegion region{};  // all zero for a logical dump
};

// The action, the packet size and, for a bitmap, the region; false after
// setting the refusal on b.
bool read_dump_request(RgRequest* req, DumpRequest* d, RgResponseBuilder* b) {
  if (!rg_req_check_remaining_min(req, 5, b)) return false;
  d->action = rg_req_get_u8(req);
  d->packet_size = rg_req_get_u32(req);
  if (d->action == kDumpBitmap) {
    if (!rg_req_check_remaining_min(req, 9, b)) return false;
    d->region.x0 = rg_req_get_u16(req);
    d->region.y0 = rg_req_get_u16(req);
    d->region.x1 = rg_req_get_u16(req);
    d->region.y1 = rg_req_get_u16(req);
    d->region.format = rg_req_get_u8(req);
  } else if (d->action != kDumpLogical) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Unsupported screen dump action: %d.", d->action);
    return false;
  }
  // A packet must carry some of the capture, or the count has no end.
  if (d->packet_size == 0) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid packet size: %d", 0);
    return false;
  }
  return true;
}

// The capture of the region, *total bytes; none after setting the failure
// on b.
std::unique_ptr<uint8_t[]> capture(const DumpRequest& d, uint32_t* total, RgResponseBuilder* b) {
  int status = 1;
  int err = RG_CMN_DRV_DISP_capture_bitmap(d.action, d.region, total, nullptr, &status);
  if (status == kDispCaptureBadFormat) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "Unsupported bitmap encoding format: %d.",
                     static_cast<int>(d.region.format));
    return nullptr;
  }
  if (err != 0 || status != 0 || *total == 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "Could not determined required buffer size.");
    return nullptr;
  }
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[*total]);
  if (!data) {
    rg_rsp_set_error(b, kRgCodeNoWorkBuffer, "Memory allocation problem.");
    return nullptr;
  }
  status = 1;
  err = RG_CMN_DRV_DISP_capture_bitmap(d.action, d.region, total, data.get(), &status);
  if (err != 0 || status != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure,
                     "General problem getting screen dump (bitmap or logical).");
    return nullptr;
  }
  return data;
}

// The packet buffer of a dump: its own failure text, not the builder's.
bool alloc_packet(RgResponseBuilder* b, uint32_t size) {
  b->data.reset(new (std::nothrow) uint8_t[size]);
  b->capacity = b->data ? size : 0;
  b->write_cursor = 0;
  if (!b->data) {
    rg_rsp_set_error(b, kRgCodeNoWorkBuffer, "Response builder memory allocation problem.");
    return false;
  }
  return true;
}

// Packets of p bytes, the last one carrying the rest; every packet but the
// last is sent here.
void stream_packets(RgRequest* req, RgResponseBuilder* b, const uint8_t* data, uint32_t total,
                    uint32_t p, uint32_t packets) {
  uint32_t offset = 0;
  for (uint32_t i = 0; i < packets; ++i) {
    rg_rsp_reset_data(b);
    rg_rsp_set_code(b, kRgCodeSuccess);
    rg_rsp_set_flags(b, 0);
    rg_rsp_set_flags(b, kRgRspUnsolicited);
    rg_rsp_put_u32(b, i);
    rg_rsp_put_bytes(b, data + offset, p);
    offset += p;
    uint32_t sent = p;
    uint32_t left = total - offset;
    if (left > 0 && left < p) {
      rg_log("Truncating packet size for packet %d to: %d", static_cast<int>(i + 1),
             static_cast<int>(left));
      p = left;
    }
    if (i + 1 == packets) return;
    rg_log("Sending unsolicited response %d / %d (%d bytes)", static_cast<int>(i),
           static_cast<int>(packets), static_cast<int>(sent));
    rg_rsp_send(b, req);
  }
}

}  // namespace

void rg_disp_screen_dump(RgRequest* req, RgResponseBuilder* b) {
  DumpRequest d;
  if (!read_dump_request(req, &d, b)) return;
  uint32_t total = 0;
  std::unique_ptr<uint8_t[]> data = capture(d, &total, b);
  if (!data) return;

  uint32_t p = std::min(d.packet_size, total);
  if (!alloc_packet(b, p + 4)) return;
  const uint32_t packets = total / p + (total % p != 0 ? 1 : 0);
  rg_rsp_put_u32(b, packets);
  rg_rsp_set_code(b, kRgCodeSuccess);
  rg_rsp_send(b, req);
  rg_log("Sent initial response of 0x%x packets", packets);
  stream_packets(req, b, data.get(), total, p, packets);
}
