/*
 * Reads /proc/self/mountinfo, turns its well-formed lines into MountEntry values and looks mounts
 * up by mount point. mount_at does the lookup, device_mount_at adds a check against a block
 * device's number, and is_mounted_at reduces that to a yes or no. Nothing is cached: a query reads
 * the table again, so its answer can be out of date once a mount changes.
 */
#include "mounts/mount_table.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

#include "devroot/devroot.h"

namespace platform::mounts {
namespace {

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The first digit stops at 3 so the value fits a byte; \040 gives (0 << 6) | (4 << 3) | 0 =
    // 32, a space. Anything else is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
        s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) |
                                      (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Runs of spaces count as one separator. The views point into the text behind `line`, so they are
// valid only as long as it is.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> f;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) f.push_back(line.substr(start, i - start));
  }
  return f;
}

std::optional<dev_t> parse_dev(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= s.size()) return std::nullopt;
  unsigned long long maj = 0, min = 0;
  for (char c : s.substr(0, colon)) {
    if (c < '0' || c > '9') return std::nullopt;
    maj = maj * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the 64-bit total cannot overflow however long the number is.
    if (maj > 0xffffffffULL) return std::nullopt;
  }
  for (char c : s.substr(colon + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    min = min * 10 + static_cast<unsigned>(c - '0');
    if (min > 0xffffffffULL) return std::nullopt;
  }
  return makedev(static_cast<unsigned>(maj), static_cast<unsigned>(min));
}

// The kernel lists resolved paths, so symlinks are followed first; a path that cannot be resolved
// is used unchanged.
std::string canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) != nullptr) return buf;
  return path;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto f = split_fields(text.substr(pos, end - pos));
    pos = end + 1;
    // id parent maj:min root mount-point options [optional...] - fstype source super
    if (f.size() < 10) continue;
    // The optional fields vary in number, so the separator is searched for from index 6. With none
    // of them it is f[6], the type f[7] and the source f[8].
    size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    if (sep + 2 >= f.size()) continue;
    auto dev = parse_dev(f[2]);
    if (!dev) continue;
    MountEntry e;
    e.dev = *dev;
    e.mount_point = unescape(f[4]);
    e.fstype = unescape(f[sep + 1]);
    e.source = unescape(f[sep + 2]);
    std::string_view opts = f[5];
    // The comma keeps a longer option that merely begins with "ro" from matching.
    e.read_only = opts == "ro" || opts.substr(0, 3) == "ro,";
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<MountEntry> mount_at(const std::string& phone_path) {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string target = canonical(device_path(phone_path));
  std::optional<MountEntry> found;
  // Later lines are mounted on top of earlier ones.
  for (auto& e : parse_mountinfo(ss.str())) {
    if (e.mount_point == target) found = std::move(e);
  }
  return found;
}

std::optional<MountEntry> device_mount_at(const std::string& phone_device,
                                          const std::string& phone_mount_point) {
  struct stat st{};
  if (stat(device_path(phone_device).c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  auto m = mount_at(phone_mount_point);
  // st_rdev is the device the node stands for; st_dev would name the file system holding the node.
  if (!m || m->dev != st.st_rdev) return std::nullopt;
  return m;
}

bool is_mounted_at(const std::string& phone_device, const std::string& phone_mount_point) {
  return device_mount_at(phone_device, phone_mount_point).has_value();
}

}  // namespace platform::mounts
