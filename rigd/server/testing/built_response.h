// The check the handler tests make of a response as the handler built it,
// and the row of their tables of requests.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "server/rg_response.h"

namespace rigd_test {

// One row of a table of requests and the answer each must get: its code
// and its error text (null where the table says none, or says it apart).
struct RequestCase {
  const char* name;
  std::vector<uint8_t> payload;
  uint32_t code;
  const char* text;
};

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
