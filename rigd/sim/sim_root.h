// A fresh device root under /tmp that the process's path seam points at
// while the object lives; removed at the end. The stand-ins' test roots are
// this with their own name and folders.
#pragma once

#include <initializer_list>
#include <string>

namespace rigd_test {

class SimRoot {
 public:
  // /tmp/<prefix>XXXXXX, with the given phone folders made.
  explicit SimRoot(const char* prefix, std::initializer_list<const char*> folders = {});
  ~SimRoot();
  SimRoot(const SimRoot&) = delete;
  SimRoot& operator=(const SimRoot&) = delete;
  const std::string& path() const { return path_; }
  std::string host(const std::string& phone) const { return path_ + phone; }
  // Reads a file under the root ("" when missing).
  std::string read(const std::string& phone) const;

 private:
  std::string path_;
};

}  // namespace rigd_test
