/*
 * Gathers a command's result in a builder and sends it as one framed response. A command allocates
 * the data buffer once, appends fields at the write cursor and sets a code, or records an error,
 * of which the first is kept. prepare() then chooses the payload, with error text taking
 * precedence over data, and fills in the header; write_held() decides under the request's
 * delete_mu whether it may still go out. rg_rsp_run ties these steps together for an ordinary
 * handler.
 */
#include "server/rg_response.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <mutex>
#include <span>

#include "common/rg_bytes.h"
#include "common/rg_log.h"
#include "server/rg_connection.h"
#include "server/rg_request.h"

namespace {

// Room for bytes at the write cursor, or a log line and false.
bool fits(RgResponseBuilder* b, size_t n) {
  if (b == nullptr) return false;
  // The cursor does not pass the capacity, so the difference cannot wrap as a sum of cursor and n
  // could. With capacity 4 and cursor 3, one byte fits and two are dropped whole.
  if (!b->data || n > b->capacity - b->write_cursor) {
    rg_log_error("Response write of %zu bytes past capacity %u dropped", n,
                 static_cast<unsigned>(b->capacity));
    return false;
  }
  return true;
}

// A zeroed buffer of kRgErrorTextSize bytes holding the formatted text.
std::unique_ptr<char[]> format_text(const char* fmt, va_list ap) {
  std::unique_ptr<char[]> t(new (std::nothrow) char[kRgErrorTextSize]);
  if (!t) return nullptr;
  std::memset(t.get(), 0, kRgErrorTextSize);
  std::vsnprintf(t.get(), kRgErrorTextSize, fmt, ap);
  return t;
}

}  // namespace

RgResponseBuilder* rg_rsp_new() { return new (std::nothrow) RgResponseBuilder; }

void rg_rsp_free(RgResponseBuilder* b) { delete b; }

void rg_rsp_set_code(RgResponseBuilder* b, uint32_t code) {
  if (b != nullptr) b->code = code;
}

uint32_t rg_rsp_get_code(const RgResponseBuilder* b) { return b ? b->code : kRgCodeNotSet; }

uint8_t* rg_rsp_get_data(RgResponseBuilder* b) { return b ? b->data.get() : nullptr; }

void rg_rsp_set_flags(RgResponseBuilder* b, uint32_t f) {
  if (b == nullptr) return;
  // Zero clears all flags; any other value is added to those already set.
  if (f == 0) {
    b->flags = 0;
  } else {
    b->flags |= f;
  }
}

int rg_rsp_is_failure(const RgResponseBuilder* b) {
  if (b == nullptr) return 0;
  if (b->flags & kRgRspFailure) return 1;
  // A code not yet set does not count as failure here, whereas rg_response_flags marks every code
  // other than kRgCodeSuccess.
  return b->code != kRgCodeSuccess && b->code != kRgCodeNotSet ? 1 : 0;
}

const char* rg_rsp_get_error(const RgResponseBuilder* b) {
  return b && b->error_text ? b->error_text.get() : nullptr;
}

int rg_rsp_alloc_data(RgResponseBuilder* b, uint32_t size) {
  if (b == nullptr) return 0;
  if (b->data) {
    // The first buffer stays in place; the recorded error text keeps its contents from being sent.
    rg_rsp_set_error(b, kRgCodeNoMemory, "Attempted to allocate response data twice");
    return 0;
  }
  // Size 0 still gets one byte so that the pointer marks the buffer as allocated; the capacity
  // stays 0, so writes are refused.
  b->data.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  if (!b->data) {
    rg_rsp_set_error(b, kRgCodeNoMemory, "Allocate %d bytes for response builder failed",
                     static_cast<int>(size));
    b->write_cursor = 0;
    return 0;
  }
  b->capacity = size;
  b->write_cursor = 0;
  return 1;
}

std::unique_ptr<uint8_t[]> rg_rsp_alloc_buffer(size_t size, RgResponseBuilder* b) {
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  if (!buf) rg_rsp_buffer_failed(b, size);
  return buf;
}

void rg_rsp_buffer_failed(RgResponseBuilder* b, size_t size) {
  if (b == nullptr) return;
  rg_rsp_set_error(b, kRgCodeNoMemory, "Allocate %d bytes for generic buffer failed",
                   static_cast<int>(size));
  b->write_cursor = 0;
}

void rg_rsp_put_u8(RgResponseBuilder* b, uint8_t v) { rg_rsp_put_bytes(b, &v, 1); }

void rg_rsp_put_u16(RgResponseBuilder* b, uint16_t v) {
  uint8_t w[2];
  rg_put_be16(w, v);
  rg_rsp_put_bytes(b, w, sizeof w);
}

void rg_rsp_put_u32(RgResponseBuilder* b, uint32_t v) {
  uint8_t w[4];
  rg_put_be32(w, v);
  rg_rsp_put_bytes(b, w, sizeof w);
}

void rg_rsp_put_bytes(RgResponseBuilder* b, const void* src, size_t n) {
  if (n == 0 || src == nullptr || !fits(b, n)) return;
  std::memcpy(b->data.get() + b->write_cursor, src, n);
  b->write_cursor += static_cast<uint32_t>(n);
}

void rg_rsp_reset_data(RgResponseBuilder* b) {
  if (b != nullptr) b->write_cursor = 0;
}

void rg_rsp_vset_error(RgResponseBuilder* b, uint32_t code, const char* fmt, va_list ap) {
  if (b == nullptr) return;
  // The first error stays, code included; a later one reaches the log and nothing else.
  if (b->error_text) {
    char attempted[kRgErrorTextSize];
    std::vsnprintf(attempted, sizeof attempted, fmt, ap);
    rg_log("Tried to set error string while one already existed. Try to set: %s, Current: %s",
           attempted, b->error_text.get());
    return;
  }
  // Set before the text, so the code survives when there is no memory for the text.
  b->code = code;
  b->error_text = format_text(fmt, ap);
  if (!b->error_text) rg_log("Failed to allocate memory for string: %s", fmt);
}

bool rg_rsp_success_u8(RgResponseBuilder* b, uint8_t v) {
  // On failure the error recorded by the allocation stays, as kRgCodeSuccess is set last.
  if (!rg_rsp_alloc_data(b, 1)) return false;
  rg_rsp_put_u8(b, v);
  rg_rsp_set_code(b, kRgCodeSuccess);
  return true;
}

void rg_rsp_set_error(RgResponseBuilder* b, uint32_t code, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rg_rsp_vset_error(b, code, fmt, ap);
  va_end(ap);
}

void rg_rsp_vset_driver_error(RgResponseBuilder* b, uint32_t code, RgErrorStringGetter getter,
                              const char* fmt, va_list ap) {
  if (b == nullptr) return;
  std::unique_ptr<char[]> own = format_text(fmt, ap);
  // One byte more than the getter may fill, so its copy is always terminated.
  std::unique_ptr<char[]> driver(new (std::nothrow) char[kRgErrorTextSize + 1]);
  if (!own || !driver) return;
  std::memset(driver.get(), 0, kRgErrorTextSize + 1);
  if (getter == nullptr) {
    // The finished texts go in as arguments here and below, not as the format, so a percent sign
    // in them is printed literally.
    rg_rsp_set_error(b, code, "%s; Driver function pointer null", own.get());
    return;
  }
  int r = getter(kRgErrorTextSize, driver.get());
  if (r != 0) {
    rg_rsp_set_error(b, code, "%s; Error getting driver error string = %d", own.get(), r);
  } else {
    rg_rsp_set_error(b, code, "%s; %s", own.get(), driver.get());
  }
}

void rg_rsp_set_driver_error(RgResponseBuilder* b, uint32_t code, RgErrorStringGetter getter,
                             const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rg_rsp_vset_driver_error(b, code, getter, fmt, ap);
  va_end(ap);
}

void rg_rsp_driver_failed(RgResponseBuilder* b, RgErrorStringGetter getter, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rg_rsp_vset_driver_error(b, kRgCodeDriverFailure, getter, fmt, ap);
  va_end(ap);
}

void rg_rsp_driver_outcome(RgResponseBuilder* b, RgDriverStatus outcome,
                           RgErrorStringGetter getter, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rg_rsp_vset_driver_error(b, rg_drv_response_code(outcome.err, outcome.status, true), getter,
                           fmt, ap);
  va_end(ap);
}

bool rg_rsp_driver_result_error(RgResponseBuilder* b, int err) {
  switch (err) {
    // False leaves the builder untouched; the other cases record an error and return true.
    case 0: return false;
    case 1: rg_rsp_set_error(b, kRgCodeInvalidParameter, "Invalid parameter"); return true;
    case 2: rg_rsp_set_error(b, kRgCodeNoMemory, "Allocate memory failed"); return true;
    case 12: rg_rsp_set_error(b, kRgCodeTimeout, "Timed out waiting for completion"); return true;
    default: rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed to get result, error=%d", err); return true;
  }
}

RgFixedWords rg_fixed_words(float x) {
  // A value that is not a number has no integer part to speak of.
  if (std::isnan(x)) return {0, 0};
  float ipart = 0.0f;
  float fpart = std::modf(x, &ipart);
  uint16_t iw;
  // The integer word stops at the largest magnitude: 40000.0 gives 0x7FFF and -40000.0 gives
  // 0xFFFF. Testing first also keeps the conversion to int32_t below within range.
  if (ipart > 32767.0f) {
    iw = 0x7FFF;
  } else if (ipart < -32767.0f) {
    iw = 0xFFFF;
  } else if (!(ipart < 0.0f)) {
    iw = static_cast<uint16_t>(static_cast<int32_t>(ipart));
  } else {
    // Sign and magnitude, not two's complement: -2.25 gives 0x8002 and, with the fraction's
    // magnitude 0.25 * 65536, 0x4000.
    uint32_t mag = static_cast<uint32_t>(-static_cast<int32_t>(ipart));
    iw = static_cast<uint16_t>(0x8000u | (mag & 0x7FFFu));
  }
  // |f| < 1, so the product stays below 65536.
  uint32_t fw = static_cast<uint32_t>(std::fabs(fpart) * 65536.0f);
  return {iw, static_cast<uint16_t>(fw & 0xFFFFu)};
}

void rg_float_to_fixed(RgResponseBuilder* b, float x) {
  float ipart = 0.0f;
  float fpart = std::modf(x, &ipart);
  RgFixedWords w = rg_fixed_words(x);
  rg_log("integer_part            = %f", static_cast<double>(ipart));
  rg_log("fraction_part           = %f", static_cast<double>(fpart));
  rg_log("converted_integer_part  = %x", static_cast<unsigned>(w.integer));
  rg_log("converted_fraction_part = %x", static_cast<unsigned>(w.fraction));
  // Four bytes in all, integer word first, so the caller's buffer needs that much room left.
  rg_rsp_put_u16(b, w.integer);
  rg_rsp_put_u16(b, w.fraction);
}

namespace {

struct Outgoing {
  RgHeader h;
  std::span<const uint8_t> payload;
  bool unsolicited = false;
};

Outgoing prepare(const RgResponseBuilder* b, const RgRequest* req) {
  Outgoing o;
  // The text goes out with its terminating zero, so abc makes a length of 4. Data is not sent once
  // an error text exists, even if the text itself is not allowed out.
  if (b->error_text && RG_PAL_SECURITY_is_rigd_error_strings_allowed()) {
    const auto* t = reinterpret_cast<const uint8_t*>(b->error_text.get());
    o.payload = {t, std::strlen(b->error_text.get()) + 1};
  } else if (!b->error_text && b->write_cursor != 0) {
    o.payload = {b->data.get(), b->write_cursor};
  }
  uint32_t code = b->code;
  bool failure = (b->flags & kRgRspFailure) != 0;
  o.unsolicited = (b->flags & kRgRspUnsolicited) != 0;
  // A nonzero cursor without a buffer would mean a length with no bytes behind it; the response
  // then carries kRgCodeDataMissing and no payload.
  if (!o.payload.empty() && o.payload.data() == nullptr) {
    code = kRgCodeDataMissing;
    failure = true;
    o.payload = {};
  }
  const auto length = static_cast<uint32_t>(o.payload.size());
  o.h.flags = rg_response_flags(code, failure, length, o.unsolicited);
  // An unsolicited message answers no request, so it carries tag 0 but keeps the opcode.
  o.h.tag = o.unsolicited ? 0 : req->header.tag;
  o.h.opcode = req->header.opcode;
  o.h.code = static_cast<uint8_t>(code);
  o.h.length = length;
  return o;
}

// The caller holds req->delete_mu.
void write_held(const Outgoing& o, RgRequest* req) {
  if (req->deleted) {
    rg_log_error(
        "Error, tried to send RIGD response for a request marked to be deleted. Setting header to "
        "indicate no response required");
    req->header.code |= kRgReqNoResponse;
  }
  // header.code holds the request's flags, so setting the bit above makes a deleted request take
  // this same exit.
  if (req->header.code & kRgReqNoResponse) {
    rg_log("RIGD Header indicates no response needed");
    return;
  }
  if (o.unsolicited) {
    rg_send_unsolicited(o.h, o.payload);
    return;
  }
  if (rg_send_to_fd(req->fd, o.h, o.payload) != 0) {
    rg_log_error("Send response to fd: %d failed", req->fd);
  }
  // Set even when the write failed, so a second answer is not tried on the connection; unsolicited
  // messages return earlier and do not count as an answer.
  req->answered = true;
}

}  // namespace

void rg_rsp_send(RgResponseBuilder* b, RgRequest* req) {
  if (b == nullptr || req == nullptr) return;
  Outgoing o = prepare(b, req);
  // Held across the write: once dispatch has answered a request or handed
  // it over for deletion, no later response can reach the connection.
  std::lock_guard lock(req->delete_mu);
  write_held(o, req);
}

void rg_rsp_send_held(RgResponseBuilder* b, RgRequest* req) {
  if (b == nullptr || req == nullptr) return;
  // delete_mu is not recursive, so code that already holds it has to use this form instead of
  // rg_rsp_send.
  write_held(prepare(b, req), req);
}

void rg_rsp_run(RgRequest* req, RgCommandBody body) {
  RgResponsePtr b = rg_rsp_make();
  if (!b) return;
  body(req, b.get());
  rg_rsp_send(b.get(), req);
}

// At 0, prepare() would send an error's code without its text, and
// rg_pal_security_is_data_pipe_allowed would change with it.
int RG_PAL_SECURITY_is_rigd_error_strings_allowed() { return 1; }

int rg_pal_security_is_data_pipe_allowed() { return RG_PAL_SECURITY_is_rigd_error_strings_allowed(); }
