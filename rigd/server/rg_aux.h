// The relay to the baseband's own test engine on /dev/ttyUSB3: same framing
// as the sockets. The port opens on first use; a reader thread takes every
// message, fans unsolicited ones out to all clients and hands the awaited
// answer (matched by opcode and tag) to the one relay in progress.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "drivers/common/baseband_link.h"
#include "server/rg_protocol.h"

struct RgRequest;
struct RgResponseBuilder;

inline constexpr const char* kRgAuxDevice = "/dev/ttyUSB3";
inline constexpr int kRgAuxOpenTries = 30;
// Nothing awaited: no received tag (a byte) can match.
inline constexpr uint16_t kRgAuxNoOpcode = 0xFFFF;
inline constexpr int kRgAuxNoTag = 0xFFFF;
// How long a driver's own baseband request waits: below the shortest
// command time-out of the table (10 s), so the answer beats dispatch's.
inline constexpr uint32_t kRgAuxDriverBoundS = 9;

// One message from the engine, header in host order.
struct RgMessage {
  RgHeader header;
  std::vector<uint8_t> payload;
};

// Sends req to the engine and puts the answer (code, flags, payload) into b;
// timeout_s 0 waits without limit.
void rg_aux_relay(RgRequest* req, RgResponseBuilder* b, uint32_t timeout_s);
// rg_aux_relay bound to one second less than the time-out of the command
// the request belongs to, so the relay's own answer beats dispatch's.
void rg_aux_handle_command(RgRequest* req, RgResponseBuilder* b);
// For drivers: a request built here (flags 0, tag 0, response wanted).
void rg_aux_send_request(uint16_t opcode, uint32_t length, const uint8_t* data,
                         RgResponseBuilder* b);

// The three relay entry points as one value, for code that takes the relay
// as a parameter (and for fakes of it in tests).
struct RgAuxRelayCall {
  void (*relay)(RgRequest* req, RgResponseBuilder* b, uint32_t timeout_s);
  void (*handle_command)(RgRequest* req, RgResponseBuilder* b);
  void (*send_request)(uint16_t opcode, uint32_t length, const uint8_t* data,
                       RgResponseBuilder* b);
};
inline constexpr RgAuxRelayCall kRgAuxRelayCall = {rg_aux_relay, rg_aux_handle_command,
                                                   rg_aux_send_request};

// The relay's send as a driver's exchange: a builder for the answer, `send`
// with the request, then the answer as the drivers see it (false when no
// builder could be had).
using RgAuxSendFn = void (*)(uint16_t opcode, uint32_t length, const uint8_t* data,
                             RgResponseBuilder* b);
bool rg_aux_ask_with(RgAuxSendFn send, uint16_t opcode, std::span<const uint8_t> payload,
                     RgBasebandAnswer* answer);
// The drivers' baseband link over rg_aux_send_request.
bool rg_aux_baseband_link(uint16_t opcode, std::span<const uint8_t> payload,
                          RgBasebandAnswer* answer);
// Makes the relay the drivers' baseband link; the daemon does so at start.
void rg_aux_register_baseband_link();

// 0 once the port is open and set up, 1 after giving up.
int rg_aux_open();
// Opens the port and starts the reader, once; true when initialised. A
// call during an opening attempt waits for it and shares its outcome.
bool rg_aux_init();
// The same, but a call during an opening attempt waits at most wait_s
// seconds for it (0: without limit) and is false when that ends first.
bool rg_aux_init_within(uint32_t wait_s);
int rg_aux_write(size_t n, const uint8_t* buf);  // 1 or 0
int rg_aux_read(size_t n, uint8_t* buf);         // 1 or 0
void rg_aux_set_expected(uint16_t opcode, int tag);

// Tests shorten the opening tries and the relay bound.
void rg_aux_set_open_policy_for_test(int tries, std::chrono::milliseconds interval);
void rg_aux_set_bound_for_test(uint32_t seconds);
