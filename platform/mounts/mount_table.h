// The mount table of this process's mount namespace, so callers can tell
// whether a device is mounted at a point before they touch the folder.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::mounts {

struct MountEntry {
  dev_t dev = 0;            // the mounted file system's device number
  std::string mount_point;  // as the kernel names it (escapes undone)
  std::string fstype;
  std::string source;
  bool read_only = false;   // the mount's own "ro" option
};

// Parses /proc/<pid>/mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The topmost mount at the phone path (resolved through device_path()), or
// none when nothing is mounted exactly there.
std::optional<MountEntry> mount_at(const std::string& phone_path);

// The topmost mount at `phone_mount_point` when it is the block device at
// `phone_device`, else none.
std::optional<MountEntry> device_mount_at(const std::string& phone_device,
                                          const std::string& phone_mount_point);
bool is_mounted_at(const std::string& phone_device, const std::string& phone_mount_point);

}  // namespace platform::mounts
