// Writes a whole buffer to a file: short writes go on, EINTR is retried.
// For files only; the sockets' writer keeps its own deadline
// (server/rg_connection.h).
#pragma once

#include <cstdint>
#include <span>

// True when every byte went out; else false with errno set (EIO when the
// file took nothing).
bool rg_write_all_file(int fd, std::span<const uint8_t> data);
