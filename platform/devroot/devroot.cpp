/*
 * Turns phone paths into host paths and back by adding or removing a root directory; in the device
 * build both directions return the path unchanged. A root set by a test wins over RIGD_ROOT, and
 * g_mu guards it.
 */
#include "devroot/devroot.h"

#ifdef HANDSET_DEVICE_BUILD

// On the phone every path is used as it stands.
namespace platform {

std::string device_root() { return {}; }

std::string device_path(std::string_view p) { return std::string(p); }

std::string phone_path(std::string_view host) { return std::string(host); }

}  // namespace platform

#else

#include <cstdlib>
#include <mutex>
#include <optional>

namespace platform {
namespace {

constexpr const char* kMissingRoot = "/nonexistent-rigd-root";

std::mutex g_mu;
std::optional<std::string> g_override;

// Callers hold g_mu. Trailing slashes are cut from RIGD_ROOT so that "/tmp/r/" and "/dev/x" join
// as "/tmp/r/dev/x".
std::string root_locked() {
  if (g_override) return *g_override;
  const char* env = std::getenv("RIGD_ROOT");
  if (env == nullptr || *env == '\0') return kMissingRoot;
  std::string r = env;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

}  // namespace

std::string device_root() {
  std::lock_guard lock(g_mu);
  return root_locked();
}

std::string device_path(std::string_view p) {
  if (p.empty() || p.front() != '/') return std::string(p);
  std::string r = device_root();
  r.append(p);
  return r;
}

std::string phone_path(std::string_view host) {
  std::string r = device_root();
  // The slash check keeps "/tmp/r2/x" from matching root "/tmp/r"; the root itself is returned
  // unchanged.
  if (!r.empty() && host.size() > r.size() && host.substr(0, r.size()) == r &&
      host[r.size()] == '/') {
    return std::string(host.substr(r.size()));
  }
  return std::string(host);
}

void set_device_root_for_test(std::string root) {
  std::lock_guard lock(g_mu);
  g_override = std::move(root);
}

}  // namespace platform

#endif  // HANDSET_DEVICE_BUILD
