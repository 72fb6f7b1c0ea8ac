// Start-up: the stale pid-file check, the pid lock and the listener thread.
#pragma once

#include <span>
#include <string>

#include "server/rg_dispatch.h"

inline constexpr const char* kRgPidFile = "/data/local/tmp/ap_rigd.pid";
// A live instance's command line begins with this (the device build).
inline constexpr const char* kRgProgramPath = "/system/bin/rigd";

// The program path a live instance's command line begins with: the device
// path on the phone, this binary's own path in the host build.
std::string rg_program_path();

// The first decimal number in the file at `path`; 0 when it is missing or
// holds none (or one beyond a process id's range).
int rg_read_pid_file(const std::string& path);
// 1 when another live instance holds the pid file, else 0 (after writing
// this process's id into it when it can).
int rg_pid_lock();
// 0 after the listener ends; -1 when another instance runs or the listener
// cannot start.
int rg_engine_run(std::span<const RgOpcodeEntry> table);
// The program: stale pid file, then the engine; always 0.
int rg_main();
