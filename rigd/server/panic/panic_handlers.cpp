/*
 * Counts, describes, reads and erases crash records through the driver. rg_panic_handle takes a
 * two-byte command and picks one function for it; those that need fields check the bytes that
 * remain and take the fields in wire order. A driver call gives both a result and a status, and
 * either can fail, so both are checked before an answer is built. The success code is set last,
 * after the data is in place, so an early return never sets it.
 */
#include "server/panic/panic_handlers.h"

#include <algorithm>
#include <cstring>

#include "common/rg_log.h"
#include "drivers/common/driver_status.h"
#include "drivers/system/panic.h"
#include "server/rg_connection.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

enum : uint16_t { kStatus = 0, kDescriptor = 1, kData = 2, kErase = 3 };

constexpr uint16_t kCountedTypes = 5;
// Flag, count: the part of a data answer before the bytes.
constexpr uint32_t kDataHead = 5;

// The answer is the total, then a type and count for each type that has records. With counts 1, 2,
// 1 and 3 for types 0, 1, 3 and 4 the total is 7 and the length is 2 + 4 * 4 = 18 bytes.
void status_summary(RgResponseBuilder* b) {
  rg_log("RIGD: PANIC cmd handler : Getting Panic Status");
  uint16_t total = 0;
  uint16_t types[kCountedTypes] = {};
  uint16_t counts[kCountedTypes] = {};
  size_t entries = 0;
  for (uint16_t type = 0; type < kCountedTypes; ++type) {
    uint16_t count = 0;
    uint32_t status = 0;
    int result = RG_CMN_DRV_PANIC_get_count(type, &count, &status);
    if (rg_panic_result_to_error(b, result)) return;
    // This must come before the general status check, which would make an error of it and end the
    // whole summary.
    if (status == kRgPanicTypeInvalid) {
      rg_log("RIGD: PANIC cmd handler : Get Panic Status, unsupported panic type %d", type);
      continue;
    }
    if (rg_panic_status_to_error(b, status)) return;
    total = static_cast<uint16_t>(total + count);
    if (count != 0) {
      types[entries] = type;
      counts[entries] = count;
      ++entries;
    }
  }
  if (!rg_rsp_alloc_data(b, static_cast<uint32_t>(2 + 4 * entries))) return;
  rg_rsp_put_u16(b, total);
  for (size_t i = 0; i < entries; ++i) {
    rg_rsp_put_u16(b, types[i]);
    rg_rsp_put_u16(b, counts[i]);
  }
  rg_rsp_set_code(b, kRgCodeSuccess);
}

// Both calls run, without short-circuiting, so a bad status is handled even when the result has
// failed too.
bool mapped(RgResponseBuilder* b, int result, uint32_t status) {
  bool r = rg_panic_result_to_error(b, result);
  bool s = rg_panic_status_to_error(b, status);
  return r || s;
}

void descriptor(RgRequest* req, RgResponseBuilder* b) {
  rg_log("RIGD: PANIC cmd handler : Getting Panic Descriptor");
  if (!rg_req_check_remaining_min(req, 4, b)) return;
  uint16_t type = rg_req_get_u16(req);
  uint16_t id = rg_req_get_u16(req);
  uint16_t flag = 0;
  uint32_t size = 0;
  char path[kRgPanicPathSize] = {};
  uint32_t status = 0;
  int result = RG_CMN_DRV_PANIC_get_descriptor(type, id, &flag, &size, path, &status);
  if (mapped(b, result, status)) return;
  // The path counts only with flag 1, and strnlen stays inside the array if no terminator is
  // there. The path is sent without a terminator, so its length is that of the answer less 6.
  size_t path_len = flag == 1 ? strnlen(path, sizeof path) : 0;
  if (!rg_rsp_alloc_data(b, static_cast<uint32_t>(6 + path_len))) return;
  rg_rsp_put_u16(b, flag);
  rg_rsp_put_u32(b, size);
  rg_rsp_put_bytes(b, path, path_len);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void data(RgRequest* req, RgResponseBuilder* b) {
  rg_log("RIGD: PANIC cmd handler : Getting Panic Data");
  if (!rg_req_check_remaining_min(req, 12, b)) return;
  uint16_t type = rg_req_get_u16(req);
  uint16_t id = rg_req_get_u16(req);
  uint32_t offset = rg_req_get_u32(req);
  // No answer can carry more than a connection takes.
  uint32_t wanted = std::min(rg_req_get_u32(req), kRgMaxPayload - kDataHead);
  auto buf = rg_rsp_alloc_buffer(wanted, b);
  if (!buf) return;
  uint32_t got = 0;
  uint32_t status = 0;
  int result = RG_CMN_DRV_PANIC_get_data(type, id, offset, wanted, &got, buf.get(), &status);
  if (mapped(b, result, status)) return;
  // The driver's count is held to the size asked for before it is used to copy from buf.
  got = std::min(got, wanted);
  if (!rg_rsp_alloc_data(b, kDataHead + got)) return;
  rg_rsp_put_u8(b, 0);
  rg_rsp_put_u32(b, got);
  rg_rsp_put_bytes(b, buf.get(), got);
  rg_rsp_set_code(b, kRgCodeSuccess);
}

void erase(RgRequest* req, RgResponseBuilder* b) {
  rg_log("RIGD: PANIC cmd handler : Erasing Panic");
  if (!rg_req_check_remaining_min(req, 2, b)) return;
  // The driver decides which types it will erase: the tests show 0xFFFF accepted and 0 refused.
  uint16_t type = rg_req_get_u16(req);
  uint32_t status = 0;
  int result = RG_CMN_DRV_PANIC_clear(type, &status);
  if (mapped(b, result, status)) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
}

}  // namespace

bool rg_panic_result_to_error(RgResponseBuilder* b, int result) {
  return rg_rsp_driver_result_error(b, result);
}

bool rg_panic_status_to_error(RgResponseBuilder* b, uint32_t status) {
  switch (status) {
    // The response is left untouched, so the caller goes on to build its answer.
    case 0: return false;
    case 1: rg_rsp_set_error(b, kRgCodeDriverFailure, "Panic type is invalid"); break;
    case 2: rg_rsp_set_error(b, kRgCodeDriverFailure, "Buffer size is to short"); break;
    case 3: rg_rsp_set_error(b, kRgCodeDriverFailure, "Buffer size is invalid"); break;
    case 4: rg_rsp_set_error(b, kRgCodeDriverFailure, "Panic ID is invalid"); break;
    case 5: rg_rsp_set_error(b, kRgCodeDriverFailure, "Impossible to erase"); break;
    default:
      rg_rsp_set_error(b, kRgCodeDriverFailure, "Unknown status, status=%d",
                       static_cast<int>(status));
      break;
  }
  return true;
}

void rg_panic_handle(RgRequest* req, RgResponseBuilder* b) {
  rg_log("In RG_PANIC_handler_main begin to parse Request");
  if (!rg_req_check_length_min(req, 2, b)) return;
  uint16_t command = rg_req_get_u16(req);
  rg_log("Panic Command type = 0x%04x", command);
  switch (command) {
    case kStatus: status_summary(b); break;
    case kDescriptor: descriptor(req, b); break;
    case kData: data(req, b); break;
    case kErase: erase(req, b); break;
    default: rg_rsp_set_error(b, kRgCodeDriverFailure, "Unknown panic type %d=", command); break;
  }
}

extern "C" void RG_PANIC_handler_main(RgRequest* req) { rg_rsp_run(req, rg_panic_handle); }
