/*
 * Keeps properties in a text file that is opened, locked and parsed afresh for each accepted call,
 * with no cache, so changes by other processes are seen. property_set rewrites the whole store
 * under an exclusive flock, property_get reads it under a shared one, and g_mu orders the threads
 * of this process. Both rely on valid_name and parse, which must agree on the line format.
 */
#include "properties/properties.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "devroot/devroot.h"

namespace {

std::mutex g_mu;

using Store = std::map<std::string, std::string>;

Store parse(const std::string& text) {
  Store s;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    size_t eq = line.find('=');
    // Splits at the first '=', so "a=b=c" gives a the value "b=c". A repeated name keeps its last
    // value, and a line without '=' or with an empty name is dropped.
    if (eq != std::string::npos && eq > 0) s[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  return s;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  if (lseek(fd, 0, SEEK_SET) < 0) return out;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool valid_name(const char* key) {
  if (key == nullptr) return false;
  size_t n = std::strlen(key);
  if (n == 0 || n >= PROP_NAME_MAX) return false;
  for (size_t i = 0; i < n; ++i) {
    // Either character would break the one-line "name=value" format.
    if (key[i] == '=' || key[i] == '\n') return false;
  }
  return true;
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  std::string found;
  bool have = false;
  if (valid_name(key)) {
    std::lock_guard lock(g_mu);
    std::string path = platform::device_path(platform::kPropertiesFile);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      flock(fd, LOCK_SH);
      Store s = parse(read_all(fd));
      // Closing the descriptor also releases the flock.
      close(fd);
      auto it = s.find(key);
      if (it != s.end()) {
        found = it->second;
        have = true;
      }
    }
  }
  if (!have) {
    if (default_value == nullptr) {
      value[0] = '\0';
      return 0;
    }
    found = default_value;
  }
  // Cuts to 91 bytes to leave room for the terminator; this matters for long defaults and for
  // values put in the file by other means.
  size_t n = std::min<size_t>(found.size(), PROP_VALUE_MAX - 1);
  std::memcpy(value, found.data(), n);
  value[n] = '\0';
  return static_cast<int>(n);
}

extern "C" int property_set(const char* key, const char* value) {
  if (!valid_name(key) || value == nullptr) return -1;
  if (std::strlen(value) >= PROP_VALUE_MAX || std::strchr(value, '\n')) return -1;
  std::lock_guard lock(g_mu);
  std::string path = platform::device_path(platform::kPropertiesFile);
  // No O_TRUNC: it would empty the file before the exclusive lock is held, and a reader could find
  // no properties.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  flock(fd, LOCK_EX);
  Store s = parse(read_all(fd));
  s[key] = value;
  std::string text;
  for (const auto& [k, v] : s) text += k + "=" + v + "\n";
  bool ok = ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0;
  size_t off = 0;
  while (ok && off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else off += static_cast<size_t>(n);
  }
  close(fd);
  return ok ? 0 : -1;
}
