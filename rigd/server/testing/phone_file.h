// A file of the phone under a test's device root (any root type with
// host(phone_path)), written whole with its folders made first.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace rigd_test {

template <class Root>
void put_phone_file(const Root& root, const std::string& phone, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(root.host(phone)).parent_path());
  std::ofstream(root.host(phone), std::ios::binary | std::ios::trunc) << content;
}

}  // namespace rigd_test
