// The handler tests' side of a command body: running it on a request built
// for the test, taking what it built, and the check they make of that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/rg_request.h"
#include "server/rg_response.h"

namespace rigd_test {

// Runs `body` on a request of `opcode` carrying `payload`; the builder
// holds what it built (the body is not run when memory is exhausted).
inline RgResponsePtr build_response(RgCommandBody body, uint16_t opcode,
                                    const std::vector<uint8_t>& payload, uint8_t tag = 1) {
  auto req = rg_req_build(opcode, tag, 0, payload);
  RgResponsePtr b = rg_rsp_make();
  if (req && b) body(req.get(), b.get());
  return b;
}

// One row of a table of requests and the answer each must get: its code
// and its error text (null where the table says none, or says it apart).
struct RequestCase {
  const char* name;
  std::vector<uint8_t> payload;
  uint32_t code;
  const char* text;
};

// What a builder holds, as plain values.
struct BuiltAnswer {
  uint32_t code;
  std::optional<std::string> error;
  std::vector<uint8_t> data;
  uint32_t flags;
};

inline BuiltAnswer take_answer(const RgResponseBuilder* b) {
  BuiltAnswer a{rg_rsp_get_code(b), std::nullopt, {}, b->flags};
  if (const char* e = rg_rsp_get_error(b)) a.error = e;
  if (b->data) a.data.assign(b->data.get(), b->data.get() + b->write_cursor);
  return a;
}

// The code; then, with no expected error text, no error and exactly `data`,
// else exactly that text. Call under ASSERT_NO_FATAL_FAILURE where more
// checks follow, so a missing text still ends the test there.
inline void expect_built_response(const RgResponseBuilder* b, uint32_t code, const char* error,
                                  const std::vector<uint8_t>& data) {
  EXPECT_EQ(rg_rsp_get_code(b), code);
  const char* err = rg_rsp_get_error(b);
  if (error == nullptr) {
    EXPECT_EQ(err, nullptr) << err;
    EXPECT_EQ(std::vector<uint8_t>(b->data.get(), b->data.get() + b->write_cursor), data);
  } else {
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, error);
  }
}

}  // namespace rigd_test
