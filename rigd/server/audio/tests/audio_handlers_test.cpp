/*
 * Feeds raw payloads straight to the audio command's body, without a socket, and checks the answer
 * code, error text, data and activity state. A helper builds each request and copies the answer
 * out, while a fixture on the audio rig puts the engine in suspend mode with no activity running.
 * A table covers the requests that start nothing, and separate tests follow sampling and the
 * start, conflict and stop sequences. Mode and activity state outlive a single request, so the
 * tests depend on the fixture resetting both.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_rig.h"
#include "drivers/audio/audio.h"
#include "server/audio/audio_handlers.h"
#include "server/rg_dispatch.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What a test looks at after the builder is gone. An empty error means that the builder held no
// error text, which differs from an empty text.
struct Answer {
  uint32_t code;
  std::optional<std::string> error;
  Bytes data;
};

Answer run(const Bytes& payload) {
  auto req = rg_req_build(0x0079, 1, 0, payload);
  RgResponsePtr b = rg_rsp_make();
  rg_audio(req.get(), b.get());
  Answer a{rg_rsp_get_code(b.get()), std::nullopt, {}};
  // The getter gives null when no error was set, and a std::string must not be assigned from null.
  // The text is copied because the builder is freed on return.
  if (const char* e = rg_rsp_get_error(b.get())) a.error = e;
  // Only the bytes up to the write cursor are taken, so unused room in the allocated buffer never
  // counts as answer data.
  if (b->data) a.data.assign(b->data.get(), b->data.get() + b->write_cursor);
  return a;
}

class AudioCommand : public rigd_test::AudioRigTest {
 protected:
  void SetUp() override {
    AudioRigTest::SetUp();
    // In normal mode even a stop is refused, so without this no payload would reach the parsers.
    rg_set_engine_mode(kRgModeSuspend);
    // A state left over from earlier would turn the starts and samples under test into refusals.
    rg_audio_set_state_for_test(kRgAudioNone);
  }
  void TearDown() override {
    AudioRigTest::TearDown();
    // Set directly and not through a stop command, so the state is idle again even when a failed
    // ASSERT ended the test before its own stop.
    rg_audio_set_state_for_test(kRgAudioNone);
    rg_set_engine_mode(kRgModeNormal);
  }
};

struct Case {
  const char* name;
  Bytes payload;
  uint32_t code;
  const char* error;  // null: none
};
// GoogleTest finds this by argument lookup and prints the case's name in a failure instead of its
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AudioRequests : public AudioCommand, public ::testing::WithParamInterface<Case> {};

TEST_P(AudioRequests, Answer) {
  const Case& c = GetParam();
  Answer a = run(c.payload);
  EXPECT_EQ(a.code, c.code);
  if (c.error == nullptr) {
    EXPECT_FALSE(a.error) << *a.error;
  } else {
    // Must be an ASSERT: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(a.error);
    EXPECT_EQ(*a.error, c.error);
  }
  EXPECT_EQ(rg_audio_state(), kRgAudioNone) << "no request here starts an activity";
}

// Payloads start with a two-byte action, high byte first. Outputs then give path, left mute, right
// mute and volume; a loopback gives input path, output settings, type and an optional two-byte
// balance, so none is accepted but one byte is too short. Each tone takes 4 bytes: three tones
// need 12, and with 8 left the answer is 0x80. Code 0x85 marks a bad value and 0x87 a driver
// failure, whose text carries err and status. Texts are compared whole, so the trailing "; "
// belongs to them.
INSTANTIATE_TEST_SUITE_P(
    Table, AudioRequests,
    ::testing::Values(
        Case{"Empty", {}, 0x80, "Invalid Data Length, expected at least 2 bytes"},
        Case{"UnknownAction", {0x00, 0x09}, 0x85, "Invalid action = 0x0009"},
        Case{"StopIdle", {0x00, 0x00}, 6, nullptr},
        Case{"OutputShort", {0x00, 0x01, 0x00, 0x00}, 0x80, "Invalid Data Length: 4 requested; 2 remain"},
        Case{"OutputMute", {0x00, 0x01, 0x00, 0x02, 0x00, 0x32}, 0x85, "Invalid output mute setting"},
        Case{"OutputVolume", {0x00, 0x01, 0x00, 0x00, 0x00, 101}, 0x85, "Invalid output volume setting = 101%"},
        Case{"OutputPath", {0x00, 0x01, 0x0a, 0x00, 0x00, 0x32}, 0x85, "Invalid output path setting = 0x0a"},
        Case{"ToneCountMissing", {0x00, 0x01, 0x00, 0x00, 0x00, 0x32}, 0x80, "Invalid Data Length: 1 requested; 0 remain"},
        Case{"ToneCountZero", {0x00, 0x01, 0x00, 0x00, 0x00, 0x32, 0x00}, 0x85, "Invalid number of tones = 0x00"},
        Case{"ToneCountFive", {0x00, 0x01, 0x00, 0x00, 0x00, 0x32, 0x05}, 0x85, "Invalid number of tones = 0x05"},
        Case{"ThreeTonesEightBytes", {0x00, 0x01, 0x00, 0x00, 0x00, 0x32, 0x03, 1, 0xB8, 0, 1, 2, 0x70, 0, 1}, 0x80,
             "Invalid Data Length: 12 requested; 8 remain"},
        Case{"TonesNotImplemented", {0x00, 0x01, 0x00, 0x00, 0x00, 0x32, 0x01, 1, 0xB8, 0, 1}, 0x87,
             "Playing tone failed, err = 4, status = 0; "},
        Case{"MediaNoName", {0x00, 0x02, 0x00, 0x00, 0x00, 0x32}, 0x80, "Zero filename length for media file"},
        Case{"MediaOddName", {0x00, 0x02, 0x00, 0x00, 0x00, 0x32, 0x00, 'a', 0x00}, 0x80,
             "Odd filename length for media file, len = 3"},
        Case{"MediaOneUnit", {0x00, 0x02, 0x00, 0x00, 0x00, 0x32, 0x00, 'a'}, 0x80,
             "Invalid Data Length: 4 requested; 2 remain"},
        Case{"MediaMissingRelative", {0x00, 0x02, 0x00, 0x00, 0x00, 0x32, 0x00, 'a', 0x00, 'b'}, 0x87,
             "Playing media file failed, err = 0, status = 3; File </data/local/k9t/ab> not existed, errno = 2 "
             "(No such file or directory)"},
        Case{"LoopbackInputPath", {0x00, 0x03, 0x0a}, 0x85, "Invalid input path setting = 0x0a"},
        Case{"LoopbackTypeMissing", {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x32}, 0x80,
             "Invalid Data Length: 1 requested; 0 remain"},
        Case{"LoopbackTypeSeven", {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x32, 0x07, 0x00, 0x01}, 0x85,
             "Invalid loopback type = 0x07"},
        Case{"BalanceBoth", {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x32, 0x05, 0x01, 0x01}, 0x85,
             "Invalid settings to mute both left and right channels"},
        Case{"BalanceValue", {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x32, 0x05, 0x02, 0x00}, 0x85,
             "Invalid input mute setting"},
        Case{"BalanceOneByte", {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x32, 0x05, 0x00}, 0x80,
             "Invalid Data Length: 2 requested; 1 remain"},
        Case{"IcLoopback", {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x32, 0x00}, 0x87,
             "Starting IC loopback failed, err = 4, status = 0; "},
        Case{"DspLoopback", {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x32, 0x03}, 0x87,
             "Starting DSP loopback failed, err = 0, status = 1; "},
        Case{"SampleShort", {0x00, 0x04, 0x00, 0x00, 0x01, 0x01}, 0x80, "Invalid Data Length: 5 requested; 4 remain"},
        Case{"SampleAction", {0x00, 0x04, 0x00, 0x01, 0x01, 0x01, 0x01}, 0x85, "Invalid action = 0x01"},
        Case{"SampleRate", {0x00, 0x04, 0x00, 0x00, 0x02, 0x01, 0x01}, 0x85, "Invalid sample rate = 0x02"},
        Case{"SampleSegments", {0x00, 0x04, 0x00, 0x00, 0x01, 0x01, 0x00}, 0x85, "Invalid number of segments = 0x00"},
        Case{"SampleProcessor", {0x00, 0x04, 0x00, 0x00, 0x01, 0x02, 0x01}, 0x85, "Invalid processor = 0x02"},
        Case{"SampleInputPath", {0x00, 0x04, 0x0c, 0x00, 0x01, 0x01, 0x01}, 0x85, "Invalid input path setting = 0x0c"},
        Case{"SampleTwoSegments", {0x00, 0x04, 0x00, 0x00, 0x01, 0x01, 0x02}, 0x87,
             "Sampling audio failed, err = 3, status = 1; "},
        Case{"SampleUnsupportedPath", {0x00, 0x04, 0x02, 0x00, 0x01, 0x01, 0x01}, 0x87,
             "Sampling audio failed, err = 3, status = 2; "}),
    [](const auto& p) { return std::string(p.param.name); });

// Uses the idle stop, which needs no device and otherwise succeeds, so the mode alone decides the
// answer.
TEST_F(AudioCommand, RefusedOutsideSuspendMode) {
  rg_set_engine_mode(kRgModeNormal);
  Answer a = run({0x00, 0x00});
  EXPECT_EQ(a.code, 0x83u);
  EXPECT_EQ(a.error, std::optional<std::string>("Phone must be in suspend mode"));
  rg_set_engine_mode(kRgModeSuspend2);
  EXPECT_EQ(run({0x00, 0x00}).code, 6u) << "the second suspend mode has bit 1 too";
}

TEST_F(AudioCommand, SampleAnswersCountAndSamples) {
  Bytes mic(4096);
  // The step of 7 makes neighbouring bytes differ and repeats only after 256 bytes, so a shifted
  // or broken copy shows up.
  for (size_t i = 0; i < mic.size(); ++i) mic[i] = static_cast<uint8_t>(i * 7);
  put(kRgAudioIn, mic);
  Answer a = run({0x00, 0x04, 0x01, 0x00, 0x01, 0x01, 0x01});
  ASSERT_EQ(a.code, 6u) << a.error.value_or("");
  // One count byte plus 1764 sample bytes. Over 20 ms that is 88200 bytes a second, as 44100
  // two-byte samples make.
  ASSERT_EQ(a.data.size(), 1765u);
  EXPECT_EQ(a.data[0], 1);
  EXPECT_EQ(Bytes(a.data.begin() + 1, a.data.end()), Bytes(mic.begin(), mic.begin() + 1764));

  // Rate byte 0 gives 320 sample bytes after the count, or 16000 bytes a second. The last two
  // bytes are the optional balance; muting one channel is valid, muting both is not.
  Answer low = run({0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  ASSERT_EQ(low.code, 6u) << low.error.value_or("");
  EXPECT_EQ(low.data.size(), 321u);
}

TEST_F(AudioCommand, SamplingFailureCarriesNoSamples) {
  j_->fail("audio_ctl gain");
  Answer a = run({0x00, 0x04, 0x01, 0x00, 0x01, 0x01, 0x01});
  EXPECT_EQ(a.code, 0x87u);
  // Nothing follows the "; " because the driver adds no text of its own for this failure.
  EXPECT_EQ(a.error, std::optional<std::string>("Sampling audio failed, err = 0, status = 1; "));
}

TEST_F(AudioCommand, OneActivityAtATime) {
  put(kRgAudioIn, Bytes(256, 0));
  // AP loopback from the microphone to the speaker.
  Answer start = run({0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x32, 0x05});
  // The refusals below mean something only while the loopback runs, so a failed start ends the
  // test.
  ASSERT_EQ(start.code, 6u) << start.error.value_or("");
  EXPECT_EQ(rg_audio_state(), kRgAudioApLoopback);
  EXPECT_TRUE(log_.contains("RIGD: Successfully started AP loopback"));

  // No file ab is put in this test, yet the answer is about the running activity: that check comes
  // before the file is looked for.
  Answer again = run({0x00, 0x02, 0x00, 0x00, 0x00, 0x32, 0x00, 'a', 0x00, 'b'});
  EXPECT_EQ(again.code, 0x87u);
  EXPECT_EQ(again.error, std::optional<std::string>("Audio command already active, state = 5"));
  // Sampling has its own refusal, tied to loopbacks and not to just any running activity.
  Answer sample = run({0x00, 0x04, 0x01, 0x00, 0x01, 0x01, 0x01});
  EXPECT_EQ(sample.error, std::optional<std::string>("Unable to do sample audio while doing loopback"));

  Answer stop = run({0x00, 0x00});
  EXPECT_EQ(stop.code, 6u);
  EXPECT_EQ(rg_audio_state(), kRgAudioNone);
  EXPECT_TRUE(log_.contains("RIGD: Stopping active audio command, active command = 5"));
  EXPECT_TRUE(log_.contains("RIGD: Successfully stopped active audio"));
}

TEST_F(AudioCommand, MediaPlaysWhileSamplingIsAllowed) {
  // The codec refuses the set-up, so the play thread ends at once.
  j_->fail("audio_ctl bt_bypass");
  put("/data/local/k9t/ab", Bytes(100, 1));
  put(kRgAudioIn, Bytes(4096, 2));
  // Volume 0x64 is 100%, which the log below shows as driver level 15.
  Answer play = run({0x00, 0x02, 0x04, 0x00, 0x00, 0x64, 0x00, 'a', 0x00, 'b'});
  ASSERT_EQ(play.code, 6u) << play.error.value_or("");
  // The state stays at media although the play thread ends by itself; it goes back to none only
  // with the stop at the end.
  EXPECT_EQ(rg_audio_state(), kRgAudioMedia);
  EXPECT_TRUE(log_.contains("RIGD: Play media file /data/local/k9t/ab: outpath 0x04, mute_left = 0x00, mute_right = 0x00"));
  EXPECT_TRUE(log_.contains("RIGD: Volume = 15"));

  // Sampling is let through to the driver (whose bypass request fails
  // here too), not refused as during a loopback.
  Answer sample = run({0x00, 0x04, 0x04, 0x00, 0x01, 0x01, 0x01});
  EXPECT_EQ(sample.code, 0x87u);
  ASSERT_TRUE(sample.error);
  // Only the start of the text is compared, leaving room for driver text after the "; ".
  EXPECT_EQ(sample.error->rfind("Sampling audio failed, err = 0, status = 1; ", 0), 0u) << *sample.error;
  EXPECT_EQ(rg_audio_state(), kRgAudioMedia);

  // The stop must also succeed when the play thread has already finished.
  Answer stop = run({0x00, 0x00});
  EXPECT_EQ(stop.code, 6u);
  EXPECT_EQ(rg_audio_state(), kRgAudioNone);
}

// The state may change only once the driver has started the loopback. Otherwise a failed start
// would block later activities until a stop.
TEST_F(AudioCommand, LoopbackFailureKeepsTheStateIdle) {
  Answer a = run({0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x32, 0x02, 0x00, 0x01});
  EXPECT_EQ(a.code, 0x87u);
  EXPECT_EQ(rg_audio_state(), kRgAudioNone);
  EXPECT_EQ(run({0x00, 0x00}).code, 6u);
}

}  // namespace
