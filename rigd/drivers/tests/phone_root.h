// A fixture's private device root, with the phone's files written and read
// by their phone paths.
#pragma once

#include <string>

#include "pds_partition.h"
#include "phone_files.h"

namespace rigd_test {

class PhoneRoot {
 protected:
  void put(const std::string& phone, const std::string& text) const {
    write_phone_file(root_.host(phone), text);
  }
  std::string get(const std::string& phone) const { return read_phone_file(root_.host(phone)); }

  DeviceRoot root_;
};

}  // namespace rigd_test
