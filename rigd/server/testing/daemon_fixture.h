// The fixture of the tests that drive the real daemon: a device root the
// test fills first, the daemon started on it, and one client connection.
// Only for test programs that find the harness (rigd_daemon_tests,
// rigd_daemon_locations); skipped where real processes cannot run.
#pragma once

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "daemon_harness.h"

namespace rigd_test {

class DaemonFixture : public ::testing::Test {
 protected:
  // What the root holds before the daemon starts.
  virtual void prepare() {}

  void SetUp() override {
    if (!HANDSET_HOST_TESTS) GTEST_SKIP() << "real processes";
    ASSERT_NO_FATAL_FAILURE(prepare());
    daemon_ = std::make_unique<Daemon>(RIGD_BIN, root_);
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->log();
    conn_.emplace(daemon_->connect_local());
    ASSERT_GE(fd(), 0);
  }
  // The daemon goes before anything the test's own fixture holds for it.
  void TearDown() override {
    disconnect();
    daemon_.reset();
    baseband_.reset();
  }

  // The stand-in baseband engine on the root; from prepare().
  void start_baseband() {
    baseband_.emplace(root_);
    ASSERT_TRUE(baseband_->ready());
  }

  int fd() const { return conn_ ? conn_->fd : -1; }
  void disconnect() { conn_.reset(); }

  TempRoot root_;
  std::unique_ptr<Daemon> daemon_;

 private:
  std::optional<Baseband> baseband_;
  std::optional<ClientFd> conn_;
};

}  // namespace rigd_test
