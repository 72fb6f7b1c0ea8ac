// The pid file: reading it and taking the pid lock.
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
