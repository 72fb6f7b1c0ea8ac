// The daemon's 46-record command table; the default record is last.
#pragma once

#include <span>

#include "server/rg_dispatch.h"

inline constexpr size_t kRgCommandCount = 46;
std::span<const RgOpcodeEntry> rg_command_table();
