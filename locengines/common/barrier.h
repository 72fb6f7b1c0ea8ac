// The exception barrier in front of every native of the location engines.
#pragma once

#include <utility>

namespace locengines {

// Runs one native's body. Any C++ exception (an allocation the device
// cannot satisfy above all) ends the call with `failure` instead of
// unwinding into the virtual machine, which would abort the application.
// Bodies write their Java results last, so a failure leaves them unchanged.
template <typename R, typename Body>
R Guarded(R failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return failure;
  }
}

}  // namespace locengines
