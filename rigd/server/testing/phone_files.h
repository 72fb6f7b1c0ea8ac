// Files of the simulated phone under a test's device root, by their host
// paths (the root's host() of the phone path).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace rigd_test {

// Writes `text` as the whole file, making its folders.
inline void write_phone_file(const std::string& host_path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(host_path).parent_path());
  std::ofstream(host_path, std::ios::binary | std::ios::trunc) << text;
}

// The whole file; "" when it cannot be read.
inline std::string read_phone_file(const std::string& host_path) {
  std::ifstream f(host_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace rigd_test
