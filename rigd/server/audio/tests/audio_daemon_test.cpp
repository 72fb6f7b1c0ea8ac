// The audio command inside the real daemon. The host has no audio driver,
// so no control node answers: what runs for real is the suspend-mode gate,
// the parsers, the activity state across commands and the driver's threads
// starting, failing on their own and being joined by the stop.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "daemon_steps.h"
#include "server/testing/daemon_fixture.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// The file ab put here is the one the media steps below can play; zz is left absent for the
// failing step.
class AudioDaemon : public rigd_test::DaemonFixture {
 protected:
  void prepare() override { put("/data/local/k9t/ab", std::string(100, 'x')); }
};

TEST_F(AudioDaemon, CommandsOverTheSocket) {
  // Stopping while idle succeeds in suspend mode, as the first step below shows, so code 3 here
  // comes from the mode gate and not from the action.
  auto normal = exchange(fd(), 0x0079, 1, Bytes{0x00, 0x00});
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->header.code, 0x03) << "the command table allows it in suspend mode only";

  // A failure here ends the test, because outside suspend mode every step below would get the
  // gate's answer.
  auto suspend = exchange(fd(), 0x0036, 2, Bytes{0x00});
  ASSERT_TRUE(suspend);
  ASSERT_EQ(suspend->header.code, 6);

  using Step = DaemonStep;
  // Action 2, output path 0, two mute bytes, volume 0x32 (50%), then the name as two-byte units
  // with the high byte first.
  const Bytes media_ab = {0x00, 0x02, 0x00, 0x00, 0x00, 0x32, 0x00, 'a', 0x00, 'b'};
  // Order matters, since the steps share the daemon's activity state. The media start leaves state
  // 2, which refuses the loopback; after the stop the same loopback bytes are accepted.
  const Step steps[] = {
      {"stop with nothing running", {0x00, 0x00}, 6, {}},
      {"volume out of range", {0x00, 0x01, 0x00, 0x00, 0x00, 101, 0x01, 0, 1, 0, 1}, 0x85,
       with_nul("Invalid output volume setting = 101%")},
      {"sampling without a device", {0x00, 0x04, 0x00, 0x00, 0x01, 0x01, 0x01}, 0x87,
       with_nul("Sampling audio failed, err = 0, status = 1; ")},
      {"one-unit media name", {0x00, 0x02, 0x00, 0x00, 0x00, 0x32, 0x00, 'z'}, 0x80,
       with_nul("Invalid Data Length: 4 requested; 2 remain")},
      {"missing media file", {0x00, 0x02, 0x00, 0x00, 0x00, 0x32, 0x00, 'z', 0x00, 'z'}, 0x87,
       with_nul("Playing media file failed, err = 0, status = 3; File </data/local/k9t/zz> not existed, errno = 2 "
                "(No such file or directory)")},
      {"media file starts", media_ab, 6, {}},
      {"second activity", {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x32, 0x05}, 0x87,
       with_nul("Audio command already active, state = 2")},
      {"stop joins the play thread", {0x00, 0x00}, 6, {}},
      {"ap loopback starts", {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x32, 0x05}, 6, {}},
      {"no sampling during loopback", {0x00, 0x04, 0x00, 0x00, 0x01, 0x01, 0x01}, 0x87,
       with_nul("Unable to do sample audio while doing loopback")},
      {"stop joins the loopback thread", {0x00, 0x00}, 6, {}},
  };
  // Numbering goes on from the two exchanges above. The macro is needed because a fatal failure
  // inside the helper returns only from the helper.
  ASSERT_NO_FATAL_FAILURE(expect_steps(fd(), 0x0079, steps, 3));
  disconnect();
  // The numbers are the activity states: 2 for media, 5 for the AP loopback.
  EXPECT_TRUE(daemon_->contains("RIGD: Stopping active audio command, active command = 2"));
  EXPECT_TRUE(daemon_->contains("RIGD: Stopping active audio command, active command = 5"));
  // The media and loopback starts answered success without a device, so their threads' failures
  // show in the log and not in those answers.
  EXPECT_TRUE(daemon_->contains("RIGD ERROR:Audio input control open failed")) << daemon_->log();
  EXPECT_TRUE(daemon_->wait_for_text("Play thread start", 1000));
}

}  // namespace
