// Calls that act on the whole machine: restart, power off, the clock,
// mounts, kernel modules and the phone's own programs.
//
// On the phone they are the real system calls. In the host build none of
// them may reach the build machine (tests run as root): each is written to
// the journal (<device root>/host/sysops.log and the in-process observer),
// and only the harmless forms run:
//  - mount/umount only inside a private mount namespace, and only on
//    targets under the device root;
//  - programs only when a stand-in exists at the program's phone path
//    under the device root (for example <root>/system/bin/e2fsck);
//  - reboot, power off, clock setting and module loading are recorded and
//    report success.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform::sys {

// How restart and power off are asked for.
enum class RebootKind { kRestart, kPowerOff, kRestartWithCommand };

// Returns 0 or -1 with errno set (as the system calls do).
int reboot(RebootKind kind, const std::string& command = {});
int set_wall_clock(const struct timespec& ts);
int mount(const std::string& source, const std::string& target, const std::string& fstype,
          unsigned long flags, const std::string& data);
int umount(const std::string& target);
int insmod(const std::string& module_path, const std::string& params);

// Runs a program (argv[0] a phone path) and waits; returns its exit status
// as waitpid reports it, or -1 with errno set. `output`, when given,
// receives its standard output.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

// As run, with the standard output handed to `sink` chunk by chunk as it
// is read, so output of any size takes no memory of its own.
using OutputSink = std::function<void(const char* data, size_t n)>;
int run_streamed(const std::vector<std::string>& argv, const OutputSink& sink);
// The same within `deadline` in all: a program still running then is
// killed with everything it started and reaped, and -1 is returned with
// errno ETIMEDOUT (the output read so far has reached `sink`).
int run_streamed(const std::vector<std::string>& argv, const OutputSink& sink,
                 std::chrono::milliseconds deadline);

// system(3) on a phone shell command line: runs <root>/system/bin/sh -c
// in the host build when that stand-in exists, else records it and returns
// the status of a shell that did not find the command (127 << 8).
int shell(const std::string& command_line);

// True when this process's mount namespace is not init's.
bool in_private_mount_namespace();

#ifndef HANDSET_DEVICE_BUILD
// Every request, one line each ("reboot restart", "mount /dev/x /pds ext2"...).
using Observer = std::function<void(const std::string& line)>;
void set_observer(Observer obs);
#endif

}  // namespace platform::sys
