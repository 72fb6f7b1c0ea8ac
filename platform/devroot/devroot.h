// The one seam through which the daemon names files and devices.
//
// On the phone a path is used as it stands. In the host build every absolute
// path resolves under the directory named by RIGD_ROOT, so the daemon and
// its tests run against a simulated device tree and never touch the
// machine's own /dev, /sys, /data or /system.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Maps a path as the phone names it to the path to open here. Relative
// paths are returned unchanged. Host: RIGD_ROOT + path; when RIGD_ROOT is
// unset, a root that does not exist, so opens fail instead of reaching the
// host's own files.
std::string device_path(std::string_view phone_path);

// The device root in use ("" in the device build).
std::string device_root();

// Strips the device root from a resolved path (for log lines and replies
// that must name the phone's path). Paths outside the root are returned
// unchanged.
std::string phone_path(std::string_view host_path);

#ifndef HANDSET_DEVICE_BUILD
// Tests point the seam elsewhere without touching the environment.
void set_device_root_for_test(std::string root);
#endif

}  // namespace platform
