// Writes (and reads) a whole buffer on a descriptor: short transfers go
// on, EINTR is retried. The one such loop each way; a caller with its own
// way of moving one piece (send without SIGPIPE, a stop flag, a deadline)
// passes it as the step.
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

// One read step with ::read's contract.
using RgReadStep = ssize_t (*)(int fd, uint8_t* data, size_t n);
// ::read itself.
ssize_t rg_read_step(int fd, uint8_t* data, size_t n);
// ::recv without flags.
ssize_t rg_recv_step(int fd, uint8_t* data, size_t n);

// The bytes that came: n when all did; fewer at the end of the stream or
// when a step failed (errno set).
size_t rg_read_all_fd(int fd, uint8_t* data, size_t n, RgReadStep step = rg_read_step);
