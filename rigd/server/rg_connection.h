// Connections: reading whole messages, writing them, and the list of
// connected clients that unsolicited responses go to.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "server/rg_protocol.h"

// A payload length above this is not allocated: the connection ends as if
// the allocation had failed. Far above any command's real payload.
inline constexpr uint32_t kRgMaxPayload = 16u * 1024u * 1024u;

// Reads retried on EINTR; a read returning 0 or an error counts as one
// failure, and the third failure ends the call.
inline constexpr int kRgReadRetries = 3;

// 0 once all n bytes are in; -1 after the third failed read. Chunks are
// hex-dumped unless `dump` is false.
int rg_read_exact(int fd, void* buf, size_t n, bool dump = true);

// Writes until every byte is out (EINTR retried); 0 or -1.
int rg_write_all(int fd, const uint8_t* data, size_t n);

// A broadcast must be taken by a client within this, or the client is
// dropped; an answer fails when its client takes nothing for the stall
// bound (below the shortest command time-out).
inline constexpr std::chrono::milliseconds kRgUnsolicitedBound{2000};
inline constexpr std::chrono::milliseconds kRgAnswerStallBound{5000};

// Header and payload as one buffer, written whole; 0 or -1. Writes to one
// listed client never interleave with another message to it.
int rg_send_to_fd(int fd, const RgHeader& h, std::span<const uint8_t> payload);

// To every listed client that takes unsolicited responses, one after the
// other, each within kRgUnsolicitedBound.
void rg_send_unsolicited(const RgHeader& h, std::span<const uint8_t> payload);

// Adds a client (taking unsolicited responses unless the exclude flag was
// set, which this clears): 1, or 0 when out of memory.
int rg_client_list_add(int fd);
void rg_client_list_remove(int fd);
void rg_exclude_next_client();
// Listed clients (for tests and the log).
size_t rg_client_count();
