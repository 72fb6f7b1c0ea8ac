// A baseband for the handler tests of commands that ask it through the
// relay: answers from a set record and remembers what it was asked.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "server/rg_aux.h"
#include "server/rg_response.h"

namespace rigd_test {

struct FakeBaseband {
  uint32_t code = kRgCodeSuccess;
  bool failure = false;
  std::vector<uint8_t> data;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> asked;
};

// The one the running test installed; null outside a test.
inline FakeBaseband* g_fake_baseband = nullptr;

// Stands in for the relay's send: the answer's flags, data and code come
// from g_fake_baseband.
inline void fake_baseband_send(uint16_t opcode, uint32_t length, const uint8_t* data, RgResponseBuilder* b) {
  FakeBaseband* bb = g_fake_baseband;
  bb->asked.emplace_back(opcode, std::vector<uint8_t>(data, data + length));
  if (bb->failure) rg_rsp_set_flags(b, kRgRspFailure);
  if (!bb->data.empty() && rg_rsp_alloc_data(b, static_cast<uint32_t>(bb->data.size()))) {
    rg_rsp_put_bytes(b, bb->data.data(), bb->data.size());
  }
  rg_rsp_set_code(b, bb->code);
}

// The same answers as the drivers' baseband link.
inline bool fake_baseband_link(uint16_t opcode, std::span<const uint8_t> payload,
                               RgBasebandAnswer* answer) {
  return rg_aux_ask_with(fake_baseband_send, opcode, payload, answer);
}

}  // namespace rigd_test
