// A handler's command function run on a built request, as its main runs
// it, without sending: what the handler tests look at.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/rg_request.h"
#include "server/rg_response.h"
#include "server/testing/built_response.h"

namespace rigd_test {

using HandlerBody = RgCommandBody;

// The builder after `body` handled a request of `opcode` with `payload`
// (and `tag`); none when the request or the builder could not be made.
inline RgResponsePtr built_by(HandlerBody body, uint16_t opcode,
                              std::span<const uint8_t> payload, uint8_t tag = 1) {
  auto req = rg_req_build(opcode, tag, 0, payload);
  if (!req) return nullptr;
  RgResponsePtr b = rg_rsp_make();
  if (b) body(req.get(), b.get());
  return b;
}

// What a builder holds, as plain values.
struct HandlerAnswer {
  uint32_t code = 0;
  uint32_t flags = 0;
  std::string error;  // "" when none
  std::vector<uint8_t> data;
  bool failed() const { return (flags & kRgRspFailure) != 0; }
};

inline HandlerAnswer answer_of(const RgResponseBuilder* b) {
  HandlerAnswer a;
  if (b == nullptr) return a;
  a.code = rg_rsp_get_code(b);
  a.flags = b->flags;
  if (const char* e = rg_rsp_get_error(b)) a.error = e;
  if (b->data) a.data.assign(b->data.get(), b->data.get() + b->write_cursor);
  return a;
}

inline HandlerAnswer call_handler(HandlerBody body, uint16_t opcode,
                                  std::span<const uint8_t> payload) {
  return answer_of(built_by(body, opcode, payload).get());
}

// As expect_built_response, except that an empty expected text stands for
// any failure: only the code is checked then.
inline void expect_built_response_or_any_error(const RgResponseBuilder* b, uint32_t code,
                                               const char* error,
                                               const std::vector<uint8_t>& data) {
  if (error != nullptr && *error == '\0') {
    EXPECT_EQ(rg_rsp_get_code(b), code);
    return;
  }
  expect_built_response(b, code, error, data);
}

}  // namespace rigd_test
