/*
 * Checks that Guarded passes a body's result through, turns a throw into the given failure value,
 * even when a plain int is thrown, and is itself noexcept.
 */
#include "locengines/common/barrier.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

TEST(Barrier, AnswersTheBodyOrTheFailureValue) {
  EXPECT_EQ(locengines::Guarded(-1, [] { return 7; }), 7);
  EXPECT_EQ(locengines::Guarded(-1, []() -> int { throw std::bad_alloc(); }), -1);
  EXPECT_EQ(locengines::Guarded(0, []() -> int { throw std::length_error("too long"); }), 0);
  EXPECT_EQ(locengines::Guarded(5, []() -> int { throw 3; }), 5);
  static_assert(noexcept(locengines::Guarded(0, []() -> int { throw 1; })));
}

}  // namespace
