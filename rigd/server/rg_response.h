// The response a handler builds and sends for one request.
//
//   RgResponsePtr b = rg_rsp_make();
//   if (!b) return;
//   if (rg_req_check_length_equal(req, 2, b.get())) {
//     uint16_t which = rg_req_get_u16(req);
//     if (rg_rsp_alloc_data(b.get(), 4)) { rg_rsp_put_u32(b.get(), value(which)); rg_rsp_set_code(b.get(), kRgCodeSuccess); }
//   }
//   rg_rsp_send(b.get(), req);
//
// The first error text set on a builder wins; when present it replaces the
// data and travels with its terminating zero.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "drivers/common/driver_status.h"
#include "drivers/common/error_text.h"  // RgErrorStringGetter
#include "server/rg_protocol.h"

struct RgRequest;

inline constexpr size_t kRgErrorTextSize = 1000;  // at most 999 characters

// Builder flags.
inline constexpr uint32_t kRgRspFailure = 1;
inline constexpr uint32_t kRgRspUnsolicited = 2;

struct RgResponseBuilder {
  uint32_t code = kRgCodeNotSet;
  std::unique_ptr<uint8_t[]> data;  // allocated at most once
  uint32_t write_cursor = 0;        // the payload length sent
  uint32_t capacity = 0;
  uint32_t flags = 0;
  std::unique_ptr<char[]> error_text;  // kRgErrorTextSize bytes, or none
};

// None when memory is exhausted.
RgResponseBuilder* rg_rsp_new();
void rg_rsp_free(RgResponseBuilder* b);  // accepts none

struct RgResponseFree {
  void operator()(RgResponseBuilder* b) const { rg_rsp_free(b); }
};
using RgResponsePtr = std::unique_ptr<RgResponseBuilder, RgResponseFree>;
inline RgResponsePtr rg_rsp_make() { return RgResponsePtr(rg_rsp_new()); }

void rg_rsp_set_code(RgResponseBuilder* b, uint32_t code);
uint32_t rg_rsp_get_code(const RgResponseBuilder* b);
uint8_t* rg_rsp_get_data(RgResponseBuilder* b);
// 0 clears every flag; otherwise OR-ed in (1 failure, 2 unsolicited).
void rg_rsp_set_flags(RgResponseBuilder* b, uint32_t f);
// Failure flag set, or a code other than 6 and 0x92.
int rg_rsp_is_failure(const RgResponseBuilder* b);
// The error text, or null.
const char* rg_rsp_get_error(const RgResponseBuilder* b);

// 1 once the data buffer of `size` bytes exists; 0 with code 0x8a on a
// second call or when out of memory.
int rg_rsp_alloc_data(RgResponseBuilder* b, uint32_t size);
// A working buffer the caller owns; empty (and 0x8a on b, if given) when
// out of memory.
std::unique_ptr<uint8_t[]> rg_rsp_alloc_buffer(size_t size, RgResponseBuilder* b);
// The answer when such a buffer of `size` bytes cannot be had (b may be
// none).
void rg_rsp_buffer_failed(RgResponseBuilder* b, size_t size);

// Writers append at the write cursor. A write that does not fit the data
// buffer (or with none allocated) is dropped whole and logged.
void rg_rsp_put_u8(RgResponseBuilder* b, uint8_t v);
void rg_rsp_put_u16(RgResponseBuilder* b, uint16_t v);
void rg_rsp_put_u32(RgResponseBuilder* b, uint32_t v);
void rg_rsp_put_bytes(RgResponseBuilder* b, const void* src, size_t n);
void rg_rsp_reset_data(RgResponseBuilder* b);
// Code 6 with the one byte v as the data; false (with 0x8a) when the data
// cannot be had.
bool rg_rsp_success_u8(RgResponseBuilder* b, uint8_t v);

void rg_rsp_set_error(RgResponseBuilder* b, uint32_t code, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void rg_rsp_vset_error(RgResponseBuilder* b, uint32_t code, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
// The handler's text, "; " and the module's pending text (taken through
// the getter; none gives "; Driver function pointer null").
void rg_rsp_set_driver_error(RgResponseBuilder* b, uint32_t code, RgErrorStringGetter getter,
                             const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void rg_rsp_vset_driver_error(RgResponseBuilder* b, uint32_t code, RgErrorStringGetter getter,
                              const char* fmt, va_list ap) __attribute__((format(printf, 4, 0)));

// The answer to a failed driver call, for every handler: code 0x87 with
// the handler's text and the module's pending text, as above.
void rg_rsp_driver_failed(RgResponseBuilder* b, RgErrorStringGetter getter, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// The same for a command that tells bad arguments apart: the code is the
// one the driver's outcome gives (rg_drv_response_code: 0x85 for status 1
// or 2, else 0x87).
void rg_rsp_driver_outcome(RgResponseBuilder* b, RgDriverStatus outcome,
                           RgErrorStringGetter getter, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The answer to a driver operation's result value: none for 0; 1 gives
// 0x85 "Invalid parameter", 2 0x8a "Allocate memory failed", 12 0x8c
// "Timed out waiting for completion", any other 0x87 "Failed to get result,
// error=<n>". True when it set one.
bool rg_rsp_driver_result_error(RgResponseBuilder* b, int err);

// Appends x as two big-endian u16: sign-and-magnitude integer part, then
// the fraction's magnitude in 1/65536.
void rg_float_to_fixed(RgResponseBuilder* b, float x);
// The two words rg_float_to_fixed appends (no log, no builder).
struct RgFixedWords {
  uint16_t integer;
  uint16_t fraction;
};
RgFixedWords rg_fixed_words(float x);

// Sends the response for req: to its connection, or to every client that
// takes unsolicited responses when so marked. Nothing is sent when the
// request asks for no response or has been handed to its command thread
// for deletion.
void rg_rsp_send(RgResponseBuilder* b, RgRequest* req);
// The same for dispatch, which already holds req->delete_mu.
void rg_rsp_send_held(RgResponseBuilder* b, RgRequest* req);

// A handler's whole run: a fresh builder, the command's work on it, then
// the answer sent (nothing at all when memory is exhausted).
using RgCommandBody = void (*)(RgRequest* req, RgResponseBuilder* b);
void rg_rsp_run(RgRequest* req, RgCommandBody body);

// The policy that lets error texts travel in responses; 1 here.
int RG_PAL_SECURITY_is_rigd_error_strings_allowed();
int rg_pal_security_is_data_pipe_allowed();
