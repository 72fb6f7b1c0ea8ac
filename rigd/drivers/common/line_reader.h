// Reading the daemon's small text files line by line into a fixed buffer.
#pragma once

#include <cstddef>
#include <cstdio>

// Reads one line into buf (NUL-terminated, the newline kept when it fits).
// The tail of a line longer than the buffer is read and dropped, so it is
// never taken for a line of its own. False at the end of the file.
bool rg_read_line(std::FILE* f, char* buf, size_t size);
