// Writes a whole buffer to a descriptor: short writes go on, EINTR is
// retried. The one such loop; the sockets' writer with its deadline
// (server/rg_connection.h) keeps its own step.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

// One write step with ::write's contract.
using RgWriteStep = ssize_t (*)(int fd, const uint8_t* data, size_t n);
// ::write itself.
ssize_t rg_write_step(int fd, const uint8_t* data, size_t n);
// ::send without SIGPIPE, for a stream socket whose peer may be gone.
ssize_t rg_send_step(int fd, const uint8_t* data, size_t n);

// The bytes that went out: n when all did; fewer when a step failed
// (errno set) or took nothing (errno EIO).
size_t rg_write_all_fd(int fd, const uint8_t* data, size_t n, RgWriteStep step = rg_write_step);

// True when every byte went out; else false with errno set as above.
bool rg_write_all_file(int fd, std::span<const uint8_t> data);
