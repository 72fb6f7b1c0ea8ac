// A driver module's pending text, as a handler takes it.
#pragma once

#include <string>

#include "drivers/common/error_text.h"

namespace rigd_test {

// Takes (and so clears) the text the module behind `getter` holds.
inline std::string take_pending_text(RgErrorStringGetter getter) {
  char buf[kRgDrvErrorTextSize];
  getter(sizeof buf, buf);
  return buf;
}

}  // namespace rigd_test
