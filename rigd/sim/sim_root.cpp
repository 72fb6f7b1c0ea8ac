/*
 * Makes a unique directory under /tmp, points the process-wide device root at it, and on
 * destruction moves the root away before deleting the tree.
 */
#include "sim_root.h"

#include <stdlib.h>

#include <filesystem>

#include "devroot/devroot.h"
#include "drivers/tests/phone_files.h"

namespace rigd_test {

SimRoot::SimRoot(const char* prefix, std::initializer_list<const char*> folders) {
  std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
  // mkdtemp fills in the X's inside tmpl itself, so path_ is copied from it only after success.
  if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  std::error_code ec;
  for (const char* f : folders) std::filesystem::create_directories(path_ + f, ec);
  platform::set_device_root_for_test(path_);
}

SimRoot::~SimRoot() {
  // Never back to an empty root: that would name the host's own files.
  platform::set_device_root_for_test("/nonexistent-rigd-root");
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string SimRoot::read(const std::string& phone) const { return read_phone_file(host(phone)); }

}  // namespace rigd_test
