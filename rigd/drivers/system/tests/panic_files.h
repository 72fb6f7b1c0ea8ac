// Crash-record files under a device root, with chosen modification times.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "drivers/tests/phone_files.h"

namespace rigd_test {

// Writes `content` at the phone path and sets its modification time to
// `mtime` seconds since 1970.
inline void put_file(const std::string& root, const std::string& phone, const std::string& content,
                     time_t mtime = 1700000000) {
  std::filesystem::path p(root + phone);
  write_phone_file(p.string(), content);
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Three ANR blocks with text around them.
inline std::string anr_traces() {
  return "header line\n"
         "----- pid 100 at 2026 -----\nmain thread\n----- end 100 -----\n"
         "\n"
         "----- pid 200 at 2026 -----\n----- end 200 -----\n"
         "----- pid 300 at 2026 -----\nx\ny\n----- end 300 -----\n";
}

}  // namespace rigd_test
