// Files of the simulated phone under a test's device root, by their host
// paths (the root's host() of the phone path). Header only, for the driver
// tests and the daemon's tests alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace rigd_test {

// Writes `text` as the whole file, making its folders.
inline void write_phone_file(const std::string& host_path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(host_path).parent_path());
  std::ofstream(host_path, std::ios::binary | std::ios::trunc) << text;
}

inline void write_phone_file(const std::string& host_path, const std::vector<uint8_t>& bytes) {
  write_phone_file(host_path, std::string(bytes.begin(), bytes.end()));
}

// The whole file; "" when it cannot be read.
inline std::string read_phone_file(const std::string& host_path) {
  std::ifstream f(host_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<uint8_t> read_phone_bytes(const std::string& host_path) {
  std::string s = read_phone_file(host_path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace rigd_test
