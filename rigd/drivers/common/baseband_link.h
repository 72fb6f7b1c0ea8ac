// How a driver asks the baseband's test engine: one request out, its answer
// back. The daemon's relay provides the link at start-up; driver tests set a
// fake. Drivers see only this record, never the daemon's response builder.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/rg_codes.h"

// The engine's answer to one request.
struct RgBasebandAnswer {
  uint32_t code = kRgCodeNotSet;
  // The failure flag was set, or the code is neither success nor "not set".
  bool failed = false;
  std::vector<uint8_t> data;
};

// Sends {opcode, payload} to the engine and waits for the answer within the
// relay's bound for driver requests. False when no exchange could be made
// at all (out of memory); a failed exchange is an answer marked failed.
using RgBasebandLink = bool (*)(uint16_t opcode, std::span<const uint8_t> payload,
                                RgBasebandAnswer* answer);

// The link every driver uses from now on; null leaves none.
void rg_baseband_link_set(RgBasebandLink link);
// One exchange through the link; false when none is set or it could make
// no exchange.
bool rg_baseband_ask(uint16_t opcode, std::span<const uint8_t> payload, RgBasebandAnswer* answer);
