// Commands about the test engine and the phone as a whole: SUSPEND
// (0x0036), ADB control (0x0097), the power-up check (0x009a), the AT link
// test (0x0fff) and the two-operand computation (0x0074).
#pragma once

#include <cstdint>

#include "server/rg_dispatch.h"

struct RgRequest;
struct RgResponseBuilder;

// One row of the suspend-mode table: the value SUSPEND carries on the wire
// and the engine mode it stands for.
struct RgSuspendMode {
  uint8_t wire_value;
  RgEngineMode engine_mode;
};
inline constexpr int kRgSuspendNotGiven = -1;
// By wire value or by engine mode (the other kRgSuspendNotGiven); null when
// nothing matches or both are given.
const RgSuspendMode* rg_suspend_mode_lookup(int wire_value, int engine_mode);

// Two-operand computation on unsigned 32-bit values.
inline constexpr uint16_t kRgCompareOk = 0;
inline constexpr uint16_t kRgCompareDivByZero = 1;
inline constexpr uint16_t kRgCompareOverflow = 2;
inline constexpr uint16_t kRgCompareBadOperator = 3;
struct RgCompareResult {
  uint16_t status;
  uint32_t value;  // meaningful with status 0
};
RgCompareResult rg_compare_compute(uint16_t op, uint32_t a, uint32_t b);

// Bodies on a builder the caller sends.
void rg_ctrl_adb_handle(RgRequest* req, RgResponseBuilder* b);
void rg_pwr_up_chk_handle(RgRequest* req, RgResponseBuilder* b);
void rg_link_test_handle(RgRequest* req, RgResponseBuilder* b);
void rg_compare_handle(RgRequest* req, RgResponseBuilder* b);

// Pauses tests shorten: after stopping the interface (1 s) and the wait
// for the AT link's reply (5 s). Negative restores the default.
void rg_system_set_timing_for_test(int suspend_settle_ms, int link_reply_ms);
