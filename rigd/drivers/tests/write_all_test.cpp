#include "drivers/common/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A descriptor that takes or gives at most one byte per call and is
// interrupted before every second one; `limit` bytes in all, then nothing.
struct Trickle {
  size_t limit = 0;
  size_t moved = 0;
  int calls = 0;
};
Trickle g_trickle;

ssize_t trickle(size_t n) {
  ++g_trickle.calls;
  if (g_trickle.calls % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  if (g_trickle.moved >= g_trickle.limit || n == 0) return 0;
  ++g_trickle.moved;
  return 1;
}

std::vector<uint8_t> g_written;

ssize_t trickle_write(int, const uint8_t* data, size_t n) {
  ssize_t r = trickle(n);
  if (r == 1) g_written.push_back(data[0]);
  return r;
}

ssize_t trickle_read(int, uint8_t* data, size_t n) {
  ssize_t r = trickle(n);
  if (r == 1) data[0] = static_cast<uint8_t>(0x40 + g_trickle.moved);
  return r;
}

ssize_t refused_write(int, const uint8_t*, size_t) {
  errno = EPIPE;
  return -1;
}

class WholeBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    g_trickle = {};
    g_written.clear();
  }
};

// Short and interrupted writes go on until everything is out.
TEST_F(WholeBuffer, WriteGoesOnThroughShortAndInterruptedSteps) {
  g_trickle.limit = 100;
  const uint8_t data[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(rg_write_all_fd(-1, data, sizeof data, trickle_write), sizeof data);
  EXPECT_EQ(g_written, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// A descriptor that takes nothing more ends the loop with what went out
// and EIO; a failing step leaves its own errno.
TEST_F(WholeBuffer, WriteStopsWhereTheDescriptorStops) {
  g_trickle.limit = 3;
  const uint8_t data[] = {1, 2, 3, 4, 5};
  errno = 0;
  EXPECT_EQ(rg_write_all_fd(-1, data, sizeof data, trickle_write), 3u);
  EXPECT_EQ(errno, EIO);
  errno = 0;
  EXPECT_EQ(rg_write_all_fd(-1, data, sizeof data, refused_write), 0u);
  EXPECT_EQ(errno, EPIPE);
}

// Reads fill the buffer piece by piece and stop at the end of the stream.
TEST_F(WholeBuffer, ReadFillsUntilTheEndOfTheStream) {
  g_trickle.limit = 3;
  uint8_t buf[5] = {};
  EXPECT_EQ(rg_read_all_fd(-1, buf, sizeof buf, trickle_read), 3u);
  EXPECT_EQ(buf[0], 0x41);
  EXPECT_EQ(buf[2], 0x43);
  EXPECT_EQ(buf[3], 0);
}

// The file form over a real pipe: all of it, or false when the reader is gone.
TEST_F(WholeBuffer, FileFormOverAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::vector<uint8_t> data(1000, 0x5a);
  EXPECT_TRUE(rg_write_all_file(fds[1], data));
  std::vector<uint8_t> back(data.size());
  EXPECT_EQ(rg_read_all_fd(fds[0], back.data(), back.size()), back.size());
  EXPECT_EQ(back, data);
  ::close(fds[1]);
  EXPECT_EQ(rg_read_all_fd(fds[0], back.data(), back.size()), 0u) << "end of stream";
  ::close(fds[0]);
}

}  // namespace
