// A scripted run of requests against a started daemon: one command, each
// step's payload in turn, each answer checked for its code and payload.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"

struct DaemonStep {
  const char* what;
  std::vector<uint8_t> payload;
  uint8_t code;
  std::vector<uint8_t> answer;
};

// Tags count up from first_tag. Call under ASSERT_NO_FATAL_FAILURE so a step
// with no answer ends the test as it would inline.
inline void expect_steps(int fd, uint16_t opcode, std::span<const DaemonStep> steps, uint8_t first_tag = 1,
                         int timeout_ms = 5000) {
  uint8_t tag = first_tag;
  for (const DaemonStep& s : steps) {
    auto m = exchange(fd, opcode, tag++, s.payload, timeout_ms);
    ASSERT_TRUE(m) << s.what;
    EXPECT_EQ(m->header.code, s.code) << s.what;
    EXPECT_EQ(m->payload, s.answer) << s.what;
  }
}
