/*
 * Keeps one process-wide link pointer and forwards driver requests through it.
 */
#include "drivers/common/baseband_link.h"

#include <atomic>

namespace {

std::atomic<RgBasebandLink> g_link{nullptr};

}  // namespace

void rg_baseband_link_set(RgBasebandLink link) { g_link.store(link); }

bool rg_baseband_ask(uint16_t opcode, std::span<const uint8_t> payload, RgBasebandAnswer* answer) {
  // One load, so the pointer tested is the pointer called.
  RgBasebandLink link = g_link.load();
  if (link == nullptr) return false;
  return link(opcode, payload, answer);
}
