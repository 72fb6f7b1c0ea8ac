// Connections: reading whole messages, writing them, and the list of
// connected clients that unsolicited responses go to.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "server/rg_protocol.h"

// Messages from the baseband test engine, and answers, carry at most this;
// a longer one from the engine is not allocated. Requests from clients are
// held to kRgMaxRequestPayload.
inline constexpr uint32_t kRgMaxPayload = 16u * 1024u * 1024u;

// A request's payload above this is refused. The largest commands carry a
// file-access write (as much of a file as the station sends at once) and a
// PKI pack (at most 64 KiB); payloads are taken as they arrive, so an
// announced length costs nothing until its bytes are sent.
inline constexpr uint32_t kRgMaxRequestPayload = 4u * 1024u * 1024u;

// Connected clients at once; a connection past them is closed at once.
// Test stations hold a few.
inline constexpr size_t kRgMaxClients = 64;

// The stack of a client or command thread. Every daemon test passes with
// 28 KiB built with the address sanitizer (and fails with 24 KiB), so this
// leaves the deepest handler a wide margin; the process default (8 MiB)
// lets a few hundred connections fill a 32-bit address space.
inline constexpr size_t kRgThreadStackSize = 256u * 1024u;

// Starts entry(arg) as a detached thread with kRgThreadStackSize of stack:
// 0, or pthread_create's error.
int rg_start_detached_thread(void* (*entry)(void*), void* arg);

// The payload of `length` announced bytes, read from fd into a buffer that
// grows as they arrive (to at most twice what has come, and at least
// kRgPayloadChunk), so that an announced length costs nothing until it is
// sent. None when the peer stops sending (logged as rg_read_exact does) or
// memory runs out (*no_memory set).
inline constexpr size_t kRgPayloadChunk = 64u * 1024u;
std::unique_ptr<uint8_t[]> rg_read_payload(int fd, uint32_t length, bool dump, bool* no_memory);

// Reads retried on EINTR; a read returning 0 or an error counts as one
// failure, and the third failure ends the call.
inline constexpr int kRgReadRetries = 3;

// 0 once all n bytes are in; -1 after the third failed read. Chunks are
// hex-dumped unless `dump` is false.
int rg_read_exact(int fd, void* buf, size_t n, bool dump = true);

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
