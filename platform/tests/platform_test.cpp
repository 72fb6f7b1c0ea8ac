/*
 * Exercises logging, path mapping, properties, simulated devices and machine-wide calls against a
 * throwaway device root. The fixture makes a fresh directory for each of its tests and points the
 * platform layer at it, so files a test creates there play the part of the phone's own. Observer
 * and simulated devices are process-wide state, which is why teardown resets them. Tests that run
 * programs write small shell scripts under the root and are skipped unless host tests are enabled.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "devroot/devroot.h"
#include "device/device_io.h"
#include "log/android_log.h"
#include "properties/properties.h"
#include "sysops/sysops.h"

namespace fs = std::filesystem;

namespace {

class DeviceRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/platform-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    platform::set_device_root_for_test(root_);
  }
  void TearDown() override {
    // A test's observer may capture its locals by reference, and those are gone by now, so it is
    // dropped before anything else can call it.
    platform::sys::set_observer(nullptr);
    platform::sim_device_io().detach_all();
    fs::remove_all(root_);
  }
  std::string root_;
};

TEST(Log, CaptureSeesExactLinesWithPriorityAndTag) {
  platform::log::Capture cap;
  __android_log_print(ANDROID_LOG_DEBUG, "RIGD", "RIGD: %s", "00 01 ");
  __android_log_write(ANDROID_LOG_ERROR, "X", "boom");
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].priority, ANDROID_LOG_DEBUG);
  EXPECT_EQ(lines[0].tag, "RIGD");
  // The trailing space is part of the expected text: the captured line must not be trimmed.
  EXPECT_EQ(lines[0].text, "RIGD: 00 01 ");
  EXPECT_TRUE(cap.contains("boom"));
  EXPECT_EQ(platform::log::priority_letter(lines[1].priority), 'E');
}

TEST_F(DeviceRoot, PhonePathsResolveUnderTheRoot) {
  EXPECT_EQ(platform::device_path("/data/local/tmp/ap_rigd.pid"),
            root_ + "/data/local/tmp/ap_rigd.pid");
  // Both mappings leave alone what they do not cover: a relative name going in, and a path outside
  // the root coming back.
  EXPECT_EQ(platform::device_path("relative/name"), "relative/name");
  EXPECT_EQ(platform::phone_path(root_ + "/dev/ttyUSB3"), "/dev/ttyUSB3");
  EXPECT_EQ(platform::phone_path("/elsewhere"), "/elsewhere");
}

TEST_F(DeviceRoot, PropertiesRoundTripAndLimits) {
  fs::create_directories(root_ + "/data/property");
  char v[PROP_VALUE_MAX];
  // The return value is the length of what was stored in v, here the four characters of the
  // default; a null default gives an empty string and 0.
  EXPECT_EQ(property_get("rigd.ctrl_adb", v, "dflt"), 4);
  EXPECT_STREQ(v, "dflt");
  EXPECT_EQ(property_get("rigd.ctrl_adb", v, nullptr), 0);
  EXPECT_STREQ(v, "");

  ASSERT_EQ(property_set("rigd.ctrl_adb", "1"), 0);
  ASSERT_EQ(property_set("sys.boot_completed", "yes"), 0);
  // Setting a name again replaces its value, and the other property set in between must survive
  // that.
  ASSERT_EQ(property_set("rigd.ctrl_adb", "2"), 0);
  EXPECT_EQ(property_get("rigd.ctrl_adb", v, "dflt"), 1);
  EXPECT_STREQ(v, "2");
  EXPECT_EQ(property_get("sys.boot_completed", v, ""), 3);

  // PROP_VALUE_MAX counts the terminating NUL, so the longest value accepted is one character
  // shorter, and one more is refused.
  std::string max(PROP_VALUE_MAX - 1, 'a');
  EXPECT_EQ(property_set("k", max.c_str()), 0);
  EXPECT_EQ(property_set("k", (max + "a").c_str()), -1);
  EXPECT_EQ(property_set("", "x"), -1);
  EXPECT_EQ(property_set("bad=name", "x"), -1);
  EXPECT_EQ(property_set("k", "line\nbreak"), -1);
}

// Answers with request + 1 through arg, which shows that both the request number and the caller's
// pointer arrived; arg must point to an unsigned long.
struct FakeFuse : platform::SimDevice {
  int calls = 0;
  int ioctl(unsigned long request, void* arg) override {
    ++calls;
    *static_cast<unsigned long*>(arg) = request + 1;
    return 0;
  }
};

TEST_F(DeviceRoot, IoctlReachesTheSimulatedDeviceOfThatNodeOnly) {
  fs::create_directories(root_ + "/dev");
  // The temporary stream closes at the end of the statement, so the node exists as a plain file
  // before it is opened below.
  std::ofstream(root_ + "/dev/fuse0").put('x');
  std::ofstream(root_ + "/dev/other").put('x');
  auto dev = std::make_shared<FakeFuse>();
  platform::sim_device_io().attach("/dev/fuse0", dev);

  int fd = open(platform::device_path("/dev/fuse0").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  unsigned long out = 0;
  EXPECT_EQ(platform::device_io().ioctl(fd, 41, &out), 0);
  EXPECT_EQ(out, 42u);
  close(fd);

  fd = open(platform::device_path("/dev/other").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Cleared so that the ENOTTY checked below can only come from this call.
  errno = 0;
  EXPECT_EQ(platform::device_io().ioctl(fd, 41, &out), -1);
  EXPECT_EQ(errno, ENOTTY);
  close(fd);
  // Still one call: the ioctl on the other node never got to the fake.
  EXPECT_EQ(dev->calls, 1);
}

TEST_F(DeviceRoot, MachineWideCallsAreRecordedNotPerformed) {
  std::vector<std::string> seen;
  platform::sys::set_observer([&](const std::string& l) { seen.push_back(l); });

  EXPECT_EQ(platform::sys::reboot(platform::sys::RebootKind::kRestart), 0);
  EXPECT_EQ(platform::sys::reboot(platform::sys::RebootKind::kRestartWithCommand, "recovery"), 0);
  struct timespec ts{};
  ts.tv_sec = 86400;
  EXPECT_EQ(platform::sys::set_wall_clock(ts), 0);
  EXPECT_EQ(platform::sys::insmod("/system/lib/modules/wlan.ko", ""), 0);
  // Not in a private namespace: refused, and nothing is mounted.
  if (!platform::sys::in_private_mount_namespace()) {
    fs::create_directories(root_ + "/pds");
    EXPECT_EQ(platform::sys::mount("/dev/block/pds", "/pds", "ext2", 0, ""), -1);
    EXPECT_EQ(errno, EPERM);
  }
  // At least four, not exactly four, because the mount attempt above may add a line of its own.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0], "reboot restart");
  EXPECT_EQ(seen[1], "reboot restart-with-command recovery");
  EXPECT_EQ(seen[2], "set-clock 86400");
  EXPECT_EQ(seen[3], "insmod /system/lib/modules/wlan.ko");

  // The root is new for this test, so the first journal line belongs to its first request.
  std::ifstream journal(root_ + "/host/sysops.log");
  std::string first;
  std::getline(journal, first);
  EXPECT_EQ(first, "reboot restart");
}

TEST_F(DeviceRoot, ProgramsRunOnlyAsStandInsUnderTheRoot) {
  if (!HANDSET_HOST_TESTS) GTEST_SKIP() << "runs a host program";
  // No stand-in: the shell's "not found" status, nothing run.
  EXPECT_EQ(platform::sys::run({"/system/bin/e2fsck", "-y", "/dev/block/x"}), 127 << 8);
  EXPECT_EQ(platform::sys::shell("stop adbd"), 127 << 8);

  fs::create_directories(root_ + "/system/bin");
  std::string tool = root_ + "/system/bin/echoargs";
  {
    // The inner scope closes the script before it is run; Linux refuses to execute a file still
    // open for writing (ETXTBSY).
    std::ofstream f(tool);
    f << "#!/bin/sh\necho \"$@\"\nexit 3\n";
  }
  chmod(tool.c_str(), 0755);
  std::string out;
  int st = platform::sys::run({"/system/bin/echoargs", "a", "b"}, &out);
  // The status is in waitpid form, where exit code 3 is 3 << 8 = 768, so it has to be unpacked
  // with the macros.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 3);
  EXPECT_EQ(out, "a b\n");
}

// A streamed run with a deadline: a program that ends in time gives its
// status; one that hangs (with its output open or closed) is killed with
// what it started, and the run ends at the deadline.
TEST_F(DeviceRoot, StreamedRunEndsAtItsDeadline) {
  if (!HANDSET_HOST_TESTS) GTEST_SKIP() << "runs a host program";
  fs::create_directories(root_ + "/system/bin");
  struct Case {
    const char* name;
    const char* script;  // $1: where the program's helper writes its pid
    int status;          // exit status, or -1 (timed out)
    const char* output;
  };
  // In both hanging cases the shell waits for a background sleep whose pid it has saved.
  // HangsWriting keeps the output open, so reading never reaches its end. HangsSilent redirects
  // its output away first, so reading ends early and the deadline has to cover the wait for exit
  // as well.
  const Case cases[] = {
      {"InTime", "echo hi\nexit 4\n", 4, "hi\n"},
      {"HangsWriting", "echo part\nsleep 30 &\necho $! > \"$1\"\nwait\n", -1, "part\n"},
      {"HangsSilent", "exec >/dev/null\nsleep 30 &\necho $! > \"$1\"\nwait\n", -1, ""},
  };
  for (const Case& c : cases) {
    const std::string tool = root_ + "/system/bin/tool";
    const std::string pid_file = root_ + "/helper.pid";
    // Without this a case could read the helper pid left by the one before it.
    fs::remove(pid_file);
    std::ofstream(tool, std::ios::trunc) << "#!/bin/sh\n" << c.script;
    chmod(tool.c_str(), 0755);
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    errno = 0;
    int st = platform::sys::run_streamed(
        {"/system/bin/tool", pid_file}, [&out](const char* d, size_t n) { out.append(d, n); },
        std::chrono::milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - start;
    // Far below the 30 seconds of the sleep, so a run that merely waited for the helper would fail
    // here.
    EXPECT_LT(took, std::chrono::seconds(2)) << c.name;
    EXPECT_EQ(out, c.output) << c.name;
    if (c.status < 0) {
      EXPECT_EQ(st, -1) << c.name;
      EXPECT_EQ(errno, ETIMEDOUT) << c.name;
      EXPECT_GE(took, std::chrono::milliseconds(300)) << c.name;
      // The helper it started is gone too.
      std::ifstream f(pid_file);
      int helper = 0;
      ASSERT_TRUE(f >> helper) << c.name;
      bool gone = false;
      // A killed process does not vanish at once, so this polls up to 100 times at 10 ms, about a
      // second in all.
      for (int i = 0; i < 100 && !gone; ++i) {
        // Gone, or dead and waiting for whoever reaps orphans here.
        std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
        std::string pid_text, comm, state;
        // The stat line starts with pid, name in parentheses and state, and "(sleep)" has no
        // blank, so three reads reach the state. A failed read means the process is gone; Z is a
        // zombie.
        gone = !(stat >> pid_text >> comm >> state) || state == "Z";
        if (!gone) usleep(10 * 1000);
      }
      EXPECT_TRUE(gone) << c.name;
    } else {
      ASSERT_TRUE(WIFEXITED(st)) << c.name;
      EXPECT_EQ(WEXITSTATUS(st), c.status) << c.name;
    }
  }
}

}  // namespace
