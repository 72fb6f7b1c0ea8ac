// The pid file: reading it and taking the pid lock.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "devroot/devroot.h"
#include "log/android_log.h"
#include "server/rg_engine.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct PidTextCase {
  const char* text;  // null: no file
  int expected;
};

TEST(PidFile, FirstDecimalNumberOrZero) {
  TempRoot root;
  const std::string path = root.host("/data/local/tmp/ap_rigd.pid");
  const PidTextCase cases[] = {
      {nullptr, 0},       {"", 0},           {"1234\n", 1234}, {"  42 x", 42},
      {"abc", 0},         {"-5", 5},  // never a process group
      {"99999999999", 0}, {"pid=77;", 77},
  };
  for (const PidTextCase& c : cases) {
    ::unlink(path.c_str());
    if (c.text != nullptr) std::ofstream(path) << c.text;
    EXPECT_EQ(rg_read_pid_file(path), c.expected) << (c.text ? c.text : "(no file)");
  }
}

class PidLock : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_device_root_for_test(root_.path()); }
  void TearDown() override { platform::set_device_root_for_test(""); }
  std::string pid_path() const { return root_.host("/data/local/tmp/ap_rigd.pid"); }
  TempRoot root_;
};

TEST_F(PidLock, OwnIdIsWrittenAgainWholeAndALiveOtherHoldsIt) {
  // Own id followed by junk: the probe is skipped, the file is rewritten.
  std::ofstream(pid_path()) << getpid() << "0000000000\n";
  EXPECT_EQ(rg_pid_lock(), 0);
  EXPECT_EQ(slurp(pid_path()), std::to_string(getpid()));

  // A live process (init) in the file: another instance holds it.
  std::ofstream(pid_path(), std::ios::trunc) << 1;
  EXPECT_EQ(rg_pid_lock(), 1);
  EXPECT_EQ(slurp(pid_path()), "1");

  // A dead one does not.
  pid_t child = fork();
  if (child == 0) _exit(0);
  int st = 0;
  waitpid(child, &st, 0);
  std::ofstream(pid_path(), std::ios::trunc) << child;
  EXPECT_EQ(rg_pid_lock(), 0);
  EXPECT_EQ(slurp(pid_path()), std::to_string(getpid()));
}

TEST_F(PidLock, MissingDirectoryRunsWithoutPidFile) {
  platform::set_device_root_for_test(root_.path() + "/nowhere");
  platform::log::Capture log;
  EXPECT_EQ(rg_pid_lock(), 0);
  EXPECT_TRUE(log.lines().empty());  // no log line for it
}

// Runs rg_pid_lock in a child: its result, or -1 when it has not returned
// within a second (then it is killed).
int pid_lock_within_a_second() {
  pid_t child = fork();
  if (child == 0) _exit(rg_pid_lock());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int st = 0;
  while (waitpid(child, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(child, SIGKILL);
      waitpid(child, &st, 0);
      return -1;
    }
    usleep(10 * 1000);
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A link or a FIFO in the pid file's place: neither written through nor
// waited on; start-up goes on without a pid file.
TEST_F(PidLock, LinkOrFifoInItsPlaceIsNeitherWrittenNorWaitedOn) {
  namespace fs = std::filesystem;
  fs::create_directories(root_.host("/pds/security"));
  std::ofstream(root_.host("/pds/security/key")) << "KEY-CONTENT";
  struct Case {
    const char* name;
    bool fifo;
    const char* target;
  };
  const Case cases[] = {
      {"RelativeLink", false, "../../../pds/security/key"},
      {"DanglingLink", false, "../../../pds/security/none"},
      {"Fifo", true, nullptr},
  };
  for (const Case& c : cases) {
    fs::remove(pid_path());
    if (c.fifo) {
      ASSERT_EQ(mkfifo(pid_path().c_str(), 0644), 0);
    } else {
      fs::create_symlink(c.target, pid_path());
    }
    EXPECT_EQ(rg_read_pid_file(pid_path()), 0) << c.name;
    EXPECT_EQ(pid_lock_within_a_second(), 0) << c.name;
    EXPECT_EQ(slurp(root_.host("/pds/security/key")), "KEY-CONTENT") << c.name;
    EXPECT_FALSE(fs::exists(root_.host("/pds/security/none"))) << c.name;
    if (c.fifo) {
      EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pid_path()))) << c.name;
    } else {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(pid_path()))) << c.name;
    }
  }
}

}  // namespace
