// The phone calls (reboots, mounts, clock settings, tools run) that code
// under test makes, as the platform journal records them.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "sysops/sysops.h"

namespace rigd_test {

// Records every journal line while it lives; one at a time.
class PhoneJournal {
 public:
  PhoneJournal() {
    platform::sys::set_observer([this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    });
  }
  ~PhoneJournal() { platform::sys::set_observer(nullptr); }
  PhoneJournal(const PhoneJournal&) = delete;
  PhoneJournal& operator=(const PhoneJournal&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool saw(const std::string& line) const {
    std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace rigd_test
