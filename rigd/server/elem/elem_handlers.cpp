#include "server/elem/elem_handlers.h"

#include <span>

#include "server/elem/elem_store.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// Store: the head, then at least one data byte.
constexpr uint32_t kStoreMinLength = kElemHeadSize + 1;
constexpr uint32_t kReadLength = kElemHeadSize;

RgElemHead read_head(RgRequest* req) {
  RgElemHead h;
  h.id = rg_req_get_u16(req);
  h.record = rg_req_get_u16(req);
  h.offset = rg_req_get_u16(req);
  h.length = rg_req_get_u16(req);
  return h;
}

// The result byte, then for a read the element's bytes; a failure's text
// replaces them when the response is sent.
void answer(RgResponseBuilder* b, const RgElemOutcome& out) {
  if (!out.error.empty()) {
    rg_rsp_set_error(b, out.code, "%s", out.error.c_str());
  } else {
    rg_rsp_set_code(b, out.code);
  }
  if (rg_rsp_alloc_data(b, static_cast<uint32_t>(1 + out.data.size()))) {
    rg_rsp_put_u8(b, out.result);
    rg_rsp_put_bytes(b, out.data.data(), out.data.size());
  }
}

}  // namespace

void rg_store_element(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, kStoreMinLength, b)) return;
  RgElemHead head = read_head(req);
  // Exactly `length` data bytes are used: the record never disagrees with
  // its head, and nothing past the payload is read.
  if (!rg_req_check_length_min(req, kElemHeadSize + head.length, b)) return;
  std::span<const uint8_t> data(rg_req_get_cursor_ptr(req), head.length);
  answer(b, rg_elem_store(head, data));
}

void rg_read_element(RgRequest* req, RgResponseBuilder* b) {
  if (!rg_req_check_length_min(req, kReadLength, b)) return;
  RgElemHead head = read_head(req);
  answer(b, rg_elem_read(head.id, head.offset, head.length));
}

extern "C" void RG_STOREELEM_handler_main(RgRequest* req) { rg_rsp_run(req, rg_store_element); }

extern "C" void RG_READELEM_handler_main(RgRequest* req) { rg_rsp_run(req, rg_read_element); }
