// The command table and dispatch: one detached command thread per request,
// waited for up to the record's time-out in whole seconds.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <sys/time.h>

#include "server/rg_request.h"

struct RgResponseBuilder;

// A handler reads its request, builds and sends its own response and frees
// its builder; it never frees the request.
using RgHandler = void (*)(RgRequest* req);

struct RgOpcodeEntry {
  uint32_t opcode;      // low 16 bits compared
  uint32_t mode;        // RgEngineMode needed, or kRgModeAny
  RgHandler handler;    // none: answered as an opcode not found
  uint32_t reserved;
  uint32_t timeout_ms;  // the client waits timeout_ms / 1000 whole seconds
};

// The engine mode: a process-wide int, initially normal; only the SUSPEND
// handler sets it. Handlers that need a suspended phone test bit 1.
using RgEngineMode = int;
inline constexpr RgEngineMode kRgModeNormal = 1;
inline constexpr RgEngineMode kRgModeSuspend = 2;
inline constexpr RgEngineMode kRgModeSuspend2 = 6;  // wire value 2 of SUSPEND
inline constexpr uint32_t kRgModeAny = 8;          // record mode only

// The last record: everything not in the table goes to the baseband.
inline constexpr uint32_t kRgOpcodeDefault = 0xdead;

void rg_set_opcode_table(std::span<const RgOpcodeEntry> table);
RgEngineMode rg_get_engine_mode();
void rg_set_engine_mode(RgEngineMode mode);
// True when the phone is suspended; else false with code 0x83 "Phone must
// be in suspend mode" set on b.
bool rg_require_suspend(RgResponseBuilder* b);

// The record for an opcode: the first that names it or the default record;
// null without a table.
const RgOpcodeEntry* rg_find_opcode_entry(uint16_t opcode);

// Tests replace the wall-clock reading of the clock guard (gettimeofday's
// contract); null restores it.
using RgWallClockReader = int (*)(struct timeval* tv);
void rg_set_wall_clock_reader_for_test(RgWallClockReader reader);

// Run by the client thread for each complete request; returns once the
// request is answered or has timed out. Takes ownership of the request.
void rg_dispatch(std::unique_ptr<RgRequest> req);
