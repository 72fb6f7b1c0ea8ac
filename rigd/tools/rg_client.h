// A test-command client: connect, send one request, receive messages.
// Used by the test station, the tests and the benchmark.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/rg_protocol.h"

struct RgClientMessage {
  RgHeader header;
  std::vector<uint8_t> payload;
};

// A connected stream socket, or -1 (errno set).
int rg_client_connect_local(const std::string& path);
int rg_client_connect_tcp(const std::string& host, uint16_t port);

// Header and payload in one buffer, written whole; true on success.
bool rg_client_send(int fd, uint16_t opcode, uint8_t tag, uint8_t req_flags,
                    std::span<const uint8_t> payload);
// h with its length set to the payload's, encoded, then the payload.
std::vector<uint8_t> rg_client_frame_of(RgHeader h, std::span<const uint8_t> payload);
std::vector<uint8_t> rg_client_frame(uint16_t opcode, uint8_t tag, uint8_t req_flags,
                                     std::span<const uint8_t> payload);
bool rg_client_write_all(int fd, std::span<const uint8_t> bytes);

// The next whole message, or none at the time-out (in ms), on end of
// stream or on an error.
std::optional<RgClientMessage> rg_client_receive(int fd, int timeout_ms);

// "flags 0x82 tag 0x01 opcode 0x0050 code 0x06 length 3" and the payload
// as hex, with the error text of a failed response.
std::string rg_client_describe(const RgClientMessage& m);
