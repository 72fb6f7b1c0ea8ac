/*
 * Drives the audio driver's sampling, loopback and file playback against simulated device nodes
 * and checks the returned codes, the requests the nodes recorded and the bytes that arrive. Input
 * files, the reported bit format and any failing request are set up first, because the driver
 * meets them as soon as an operation starts. Sampling finishes on the calling thread, so its
 * results are checked directly. Loopback and playback carry on in threads after the start has
 * answered, so their tests wait for a log line or output bytes, or rely on the stop, whose join
 * makes journal, output and pending text final.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio_rig.h"
#include "drivers/audio/audio.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using rigd_test::take_audio_text;

// n 16-bit samples 0, 1, 2, ... in host order, as a device hands them out.
Bytes ramp(uint32_t n) {
  // The result is 2 * n bytes long, so a byte count must be halved by the caller. Values wrap to 0
  // after 65535.
  Bytes b(2 * n);
  for (uint32_t k = 0; k < n; ++k) {
    uint16_t v = static_cast<uint16_t>(k);
    std::memcpy(b.data() + 2 * k, &v, 2);
  }
  return b;
}

// k counts samples, not bytes, and 2 * k + 2 must not exceed the size, as nothing is checked here.
// The memcpy avoids reading a uint16_t through a byte pointer.
uint16_t sample_at(const Bytes& b, size_t k) {
  uint16_t v;
  std::memcpy(&v, b.data() + 2 * k, 2);
  return v;
}

// The reading end of a FIFO standing in for an output stream: keeps the
// first `keep` bytes and drains the rest until it is stopped, so a writer
// never blocks for good.
class FifoSink {
 public:
  // Replaces whatever stands at the path, since mkfifo fails on an existing name. Opening with
  // O_RDWR lets the open return without waiting for a writer, and keeps a write end open so that
  // reads do not hit end of file when the driver closes its side. If either call fails, fd_ stays
  // -1 and no thread starts.
  FifoSink(const std::string& path, size_t keep) : keep_(keep) {
    fs::remove(path);
    if (mkfifo(path.c_str(), 0600) == 0) fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ >= 0) reader_ = std::thread([this] { drain(); });
  }
  // The descriptor is closed only after the join, because drain() polls and reads it until it sees
  // stop_.
  ~FifoSink() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Polls about once a millisecond, so timeout_ms counts rounds and the real wait can be longer. n
  // must not exceed keep_, because kept_ never grows beyond that and the wait would run out.
  bool wait_for(size_t n, int timeout_ms = 5000) {
    for (int i = 0; i < timeout_ms; ++i) {
      {
        // The lock ends with this inner block, so drain() can append while this thread sleeps.
        std::lock_guard lock(mu_);
        if (kept_.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Returns a copy made under the lock, since the reader thread may still be appending.
  Bytes kept() {
    std::lock_guard lock(mu_);
    return kept_;
  }

 private:
  void drain() {
    uint8_t buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 10 ms limit lets the loop look at stop_ again when no data comes, which bounds how
      // long the destructor's join takes.
      if (poll(&p, 1, 10) != 1) continue;
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard lock(mu_);
      // Takes only what still fits under keep_; the rest of the read is dropped but has left the
      // FIFO. With keep_ 1220 and 1200 bytes kept, a read of 404 adds 20. The inner min keeps the
      // unsigned subtraction from wrapping.
      size_t take = std::min(static_cast<size_t>(n), keep_ - std::min(keep_, kept_.size()));
      kept_.insert(kept_.end(), buf, buf + take);
    }
  }
  size_t keep_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  Bytes kept_;
  std::thread reader_;
};

// Adds ways to look at what the driver left behind: file contents by phone path, and log lines by
// prefix or after a wait.
class Audio : public rigd_test::AudioRigTest {
 protected:
  // A file that cannot be opened gives an empty result, just like an empty one.
  Bytes get(const std::string& phone) {
    std::ifstream f(root_.host(phone), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // For log lines whose tail the tests do not pin down. rfind with position 0 matches only at the
  // start of the line.
  bool log_has_prefix(const std::string& prefix) {
    for (const auto& l : log_.lines()) {
      if (l.text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // Needed for lines written by the driver's threads, which may come after the start operation has
  // returned.
  bool wait_log(const std::string& line, int timeout_ms = 5000) {
    for (int i = 0; i < timeout_ms; ++i) {
      if (log_.contains(line)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

// ---- sampling ----

struct SampleCase {
  const char* name;
  uint32_t path;
  // The driver's selector, not a frequency: 0 means 8 kHz and 1 means 44.1 kHz.
  uint32_t rate;
  uint32_t bit_format;  // what the sampling path's control reports
  uint32_t delivered;   // bytes the input stream holds
  uint32_t size;        // buffer bytes
  uint32_t step;        // input samples per output sample
  // Requests in the exact order expected; the comparison allows no extra or missing entry.
  Lines journal;
};
// Makes gtest name the case in its messages instead of dumping the struct's bytes.
void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

class AudioSample : public Audio, public ::testing::WithParamInterface<SampleCase> {};

// Runs one segment through the sampling operation and compares the buffer with the ramp that was
// fed in. As each input sample equals its own index, a wrong step or offset shows up directly in
// the values.
TEST_P(AudioSample, FillsTheBuffer) {
  const SampleCase& c = GetParam();
  j_->bit_format = c.bit_format;
  // An odd byte count is rounded down to whole samples: 101 delivered bytes become 50 samples, or
  // 100 bytes in the stream.
  const Bytes input = ramp(c.delivered / 2);
  put(kRgAudioIn, input);
  Bytes buf(c.size + 8, 0);  // guard bytes behind the buffer
  RgAudioInputSettings in{c.path, 0, 0};
  int status = 99;
  EXPECT_EQ(RG_CMN_DRV_AUDIO_sample(&in, 1, c.rate, 1, buf.data(), &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(j_->lines(), c.journal);
  const uint32_t samples = c.size / 2;
  for (uint32_t k = 0; k < samples; ++k) {
    // Output sample k comes from input sample step * k, and stays 0 once the input has run out.
    // With step 2 and 50 input samples, k = 24 expects 48, while k = 25 would need sample 50 and
    // so expects 0.
    uint16_t want = c.step * k < c.delivered / 2 ? static_cast<uint16_t>(c.step * k) : 0;
    ASSERT_EQ(sample_at(buf, k), want) << k;
  }
  EXPECT_EQ(Bytes(buf.end() - 8, buf.end()), Bytes(8, 0)) << "nothing past the buffer";
  EXPECT_TRUE(log_.contains("RIGD: err = 0 and status = 0 "));
}

// Shared by the two cases with path 1 at 44.1 kHz. The control already reports format 0, which
// this path wants, so no set_format follows the get.
const Lines kMicJournal44k = {"audio1_ctl get_format",     "audio_ctl bt_bypass 0",        "audio_ctl input_device 1 1",
                              "audio_ctl gain 19",         "audio_ctl input_rate 44100",   "audio1_in_ctl get_config",
                              "audio1_in_ctl set_config 44100 0", "audio1_in_ctl start", "audio1_in_ctl stop"};

// set_format is expected only where the reported format differs from the wanted one: path 0
// reporting 1 is set to 0, path 4 reporting 0 is set to 1, and path 4 reporting 1 is left alone.
// Path 4 also turns the bypass on and skips input device, gain and rate. At 8 kHz only the codec's
// input_rate changes; the stream's set_config still carries 44100.
INSTANTIATE_TEST_SUITE_P(
    Paths, AudioSample,
    ::testing::Values(
        SampleCase{"Microphone44k", 1, 1, 0, 4096, 1764, 1, kMicJournal44k},
        SampleCase{"Main8k", 0, 0, 1, 4096, 320, 1,
                   {"audio1_ctl get_format", "audio1_ctl set_format 0", "audio_ctl bt_bypass 0",
                    "audio_ctl input_device 0 1", "audio_ctl gain 19", "audio_ctl input_rate 8000",
                    "audio1_in_ctl get_config", "audio1_in_ctl set_config 44100 0", "audio1_in_ctl start",
                    "audio1_in_ctl stop"}},
        SampleCase{"BluetoothTakesOneChannel", 4, 1, 0, 4096, 1764, 2,
                   {"audio1_ctl get_format", "audio1_ctl set_format 1", "audio_ctl bt_bypass 1",
                    "audio1_in_ctl get_config", "audio1_in_ctl set_config 44100 0", "audio1_in_ctl start",
                    "audio1_in_ctl stop"}},
        SampleCase{"ShortReadLeavesZeros", 1, 1, 0, 100, 1764, 1, kMicJournal44k},
        SampleCase{"BluetoothShortRead", 4, 0, 1, 101, 320, 2,
                   {"audio1_ctl get_format", "audio_ctl bt_bypass 1", "audio1_in_ctl get_config",
                    "audio1_in_ctl set_config 44100 0", "audio1_in_ctl start", "audio1_in_ctl stop"}}),
    [](const auto& p) { return std::string(p.param.name); });

struct SampleArgCase {
  const char* name;
  uint32_t path, segments, rate, processor;
  int err, status;
  // Null when the case expects no particular log line.
  const char* line;
};
void PrintTo(const SampleArgCase& c, std::ostream* os) { *os << c.name; }

class AudioSampleArgs : public Audio, public ::testing::WithParamInterface<SampleArgCase> {};

// Checks that bad arguments are turned down before a control request is made, which the empty
// journal shows.
TEST_P(AudioSampleArgs, RefusedBeforeAnyNode) {
  const SampleArgCase& c = GetParam();
  // Room for two segments, so that the case asking for two passes a buffer of matching size.
  Bytes buf(2 * kRgAudioSegmentBytes44k, 0);
  RgAudioInputSettings in{c.path, 0, 0};
  int status = 99;
  EXPECT_EQ(RG_CMN_DRV_AUDIO_sample(&in, c.segments, c.rate, c.processor, buf.data(), &status), c.err);
  EXPECT_EQ(status, c.status);
  EXPECT_TRUE(j_->lines().empty());
  if (c.line != nullptr) {
    EXPECT_TRUE(log_.contains(c.line)) << c.line;
  }
}

// Each case spoils one argument of an otherwise accepted call. They all return err 3, and the
// status tells them apart: 1 for the segment count, 2 for the rate or the input path, 4 for the
// processor.
INSTANTIATE_TEST_SUITE_P(
    Args, AudioSampleArgs,
    ::testing::Values(SampleArgCase{"TwoSegments", 0, 2, 1, 1, 3, 1, "RIGD ERROR:number of segments must be 1"},
                      SampleArgCase{"Rate", 0, 1, 2, 1, 3, 2, "RIGD ERROR:Invalid rate"},
                      SampleArgCase{"InputPath", 2, 1, 1, 1, 3, 2, "RIGD: Unsupported input path"},
                      SampleArgCase{"Processor", 0, 1, 1, 2, 3, 4, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// Processor 0 is accepted, not refused: the call succeeds as with 1 and only leaves a log line
// about the switch.
TEST_F(Audio, SampleProcessorZeroIsForcedToAp) {
  put(kRgAudioIn, ramp(2048));
  Bytes buf(kRgAudioSegmentBytes8k, 0);
  RgAudioInputSettings in{0, 0, 0};
  int status = 99;
  EXPECT_EQ(RG_CMN_DRV_AUDIO_sample(&in, 1, 0, 0, buf.data(), &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(log_.contains("RIGD: Forcing AP processor in use."));
}

struct SampleFailCase {
  const char* name;
  const char* failing;  // "<node> <request>"; null: the input stream is missing
  int status;
  const char* line;
  bool stops;  // sampling was started, so it is stopped again
};
void PrintTo(const SampleFailCase& c, std::ostream* os) { *os << c.name; }

class AudioSampleFailure : public Audio, public ::testing::WithParamInterface<SampleFailCase> {};

// Breaks one step of sampling and checks how far the driver got. The operation still returns 0, so
// a failure shows only in the status and the log.
TEST_P(AudioSampleFailure, SkipsTheRest) {
  const SampleFailCase& c = GetParam();
  if (c.failing != nullptr) {
    j_->fail(c.failing);
    put(kRgAudioIn, ramp(2048));
  } else {
    // Only the stream node goes; its control node still answers. Sampling therefore starts, the
    // open of the stream fails, and a stop has to follow.
    fs::remove(root_.host(kRgAudioIn));
  }
  Bytes buf(kRgAudioSegmentBytes44k, 0);
  RgAudioInputSettings in{1, 0, 0};
  int status = 99;
  EXPECT_EQ(RG_CMN_DRV_AUDIO_sample(&in, 1, 1, 1, buf.data(), &status), 0);
  EXPECT_EQ(status, c.status);
  EXPECT_TRUE(log_.contains(c.line)) << c.line;
  Lines j = j_->lines();
  // A failed request is journalled with "failed" appended, so a stop that was tried but failed
  // does not match here. That is why StopOnlyLogs has stops false.
  EXPECT_EQ(!j.empty() && j.back() == "audio1_in_ctl stop", c.stops);
  // StopOnlyLogs ends with status 0 after the samples were read, so its buffer is filled and is
  // left out of this check.
  if (c.status != 0) {
    EXPECT_EQ(buf, Bytes(kRgAudioSegmentBytes44k, 0));
  }
}

// A failure before or at the start request must leave no stop behind, while a missing stream comes
// after the start and must. A failing stop costs only a log line, as the samples are already in
// the buffer.
INSTANTIATE_TEST_SUITE_P(
    Steps, AudioSampleFailure,
    ::testing::Values(SampleFailCase{"BitFormat", "audio1_ctl get_format", 1, "RIGD ERROR:Could not get bit format", false},
                      SampleFailCase{"Gain", "audio_ctl gain", 1, "RIGD ERROR:Cannot set gain to 19", false},
                      SampleFailCase{"InputDevice", "audio_ctl input_device", 1,
                                     "RIGD ERROR:Cannot set input device to 1", false},
                      SampleFailCase{"Start", "audio1_in_ctl start", 1, "RIGD ERROR:Could not start sampling", false},
                      SampleFailCase{"NoStream", nullptr, 1, "RIGD ERROR:Audio driver open failed", true},
                      SampleFailCase{"StopOnlyLogs", "audio1_in_ctl stop", 0, "RIGD: Could not stop sampling", false}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- loopback ----

TEST_F(Audio, LoopbackCopiesMonoToBothChannels) {
  // 256 samples are 512 bytes, which the driver reads as two blocks of 256 bytes. Every sample is
  // written twice, so 1024 bytes are expected at the output.
  const Bytes mono = ramp(256);  // two blocks, then the stream ends
  put(kRgAudioIn, mono);
  RgAudioOutputSettings out{3, 0, 0, 50};
  RgAudioInputSettings in{1, 0, 0};
  int status = 99;
  ASSERT_EQ(RG_CMN_DRV_AUDIO_start_ap_loopback(&out, &in, 5, &status), 0);
  EXPECT_EQ(status, 0);
  // This line marks the end of the input, after both blocks were copied. Stopping without waiting
  // for it could cut the copy short.
  ASSERT_TRUE(wait_log("RIGD ERROR:Read failed, bytes read = 0, bytes_wanted = 256"));
  EXPECT_EQ(RG_CMN_DRV_AUDIO_stop_ap_loopback(&status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(log_has_prefix("RIGD: AP loopback thread "));
  EXPECT_TRUE(log_.contains("RIGD: AP loopback thread running"));

  Bytes stereo = get(kRgAudioOut);
  ASSERT_EQ(stereo.size(), 1024u);
  for (uint32_t k = 0; k < 256; ++k) {
    // Output samples come in pairs, so input sample k lands at 2 * k and 2 * k + 1; sample 5 is
    // found at 10 and 11.
    ASSERT_EQ(sample_at(stereo, 2 * k), k) << k;
    ASSERT_EQ(sample_at(stereo, 2 * k + 1), k) << k;
  }
  // Output path 3 maps to codec device 1, and 50 percent becomes volume step 50 * 15 / 100 = 7.
  // The journal opens with a stop, sent before the devices are set up, and closes with the one
  // sent as the thread ends.
  EXPECT_EQ(j_->lines(),
            (Lines{"audio1_in_ctl stop", "audio_ctl output_device 1 1", "audio_ctl input_device 1 1", "audio_ctl gain 8",
                   "audio_ctl volume 7", "audio1_in_ctl get_config", "audio_ctl output_rate 44100",
                   "audio_ctl input_rate 44100", "audio1_in_ctl set_config 44100 0", "audio1_in_ctl start",
                   "audio1_in_ctl stop"}));
}

// Swaps the input stream for a FIFO that is kept filled, so the loopback does not meet an end of
// input and has to be ended by the stop operation.
TEST_F(Audio, LoopbackRunsUntilStopped) {
  fs::remove(root_.host(kRgAudioIn));
  ASSERT_EQ(mkfifo(root_.host(kRgAudioIn).c_str(), 0600), 0);
  // O_RDWR opens the FIFO without waiting for the other side and keeps a writer present for the
  // driver's open and reads.
  int mic = open(root_.host(kRgAudioIn).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(mic, 0);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    const Bytes block = ramp(128);
    while (!done) {
      pollfd p{mic, POLLOUT, 0};
      // Writes only when poll reports room, since a write to a full FIFO would block and the later
      // join would hang. The 5 ms limit lets the loop notice done.
      if (poll(&p, 1, 5) == 1) (void)!write(mic, block.data(), block.size());
    }
  });
  RgAudioOutputSettings out{0, 1, 1, 0};  // both muted: the output is switched off
  RgAudioInputSettings in{0, 0, 0};
  int status = 99;
  ASSERT_EQ(RG_CMN_DRV_AUDIO_start_ap_loopback(&out, &in, 6, &status), 0);
  // One input block of 256 bytes gives 512 bytes of stereo output, so this waits for at least four
  // blocks before the stop.
  for (int i = 0; i < 5000 && fs::file_size(root_.host(kRgAudioOut)) < 4 * 512; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(rg_cmn_drv_audio_loopback_running(), 1);
  // The feeder is still writing at this point, so the loopback thread does not run dry while the
  // stop waits to join it. done is set only afterwards.
  EXPECT_EQ(RG_CMN_DRV_AUDIO_stop_ap_loopback(&status), 0);
  done = true;
  feeder.join();
  close(mic);
  EXPECT_EQ(rg_cmn_drv_audio_loopback_running(), 0);
  EXPECT_FALSE(log_has_prefix("RIGD ERROR:Read failed")) << "ended by the stop, not by an error";
  EXPECT_GE(fs::file_size(root_.host(kRgAudioOut)), 4u * 512u);
  Lines j = j_->lines();
  ASSERT_GE(j.size(), 2u);
  // Entry 0 is the stop sent at the start; entry 1 switches device 0 with on = 0 because both
  // sides are muted.
  EXPECT_EQ(j[1], "audio_ctl output_device 0 0");
  EXPECT_EQ(j.back(), "audio1_in_ctl stop");
}

struct LoopbackFailCase {
  const char* name;
  uint32_t in_path, out_path;
  const char* failing;
  const char* line;
  Lines journal;
  // Stays 0 for the cases that end before a block has been copied.
  size_t out_bytes = 0;  // what reached the output before the end
};
void PrintTo(const LoopbackFailCase& c, std::ostream* os) { *os << c.name; }

class AudioLoopbackFailure : public Audio, public ::testing::WithParamInterface<LoopbackFailCase> {};

// The start answers 0 with status 0 before the thread has met the failure, so the outcome is read
// from the log, the journal and the output size.
TEST_P(AudioLoopbackFailure, ThreadEndsAfterStartAnswered) {
  const LoopbackFailCase& c = GetParam();
  if (c.failing != nullptr) j_->fail(c.failing);
  put(kRgAudioIn, ramp(128));
  RgAudioOutputSettings out{c.out_path, 0, 0, 100};
  RgAudioInputSettings in{c.in_path, 0, 0};
  int status = 99;
  EXPECT_EQ(RG_CMN_DRV_AUDIO_start_ap_loopback(&out, &in, 5, &status), 0);
  EXPECT_EQ(status, 0) << "the start has succeeded whatever the thread meets";
  // Waits for the failure itself, so the stop cannot end the thread before it reaches the step
  // under test.
  EXPECT_TRUE(wait_log(c.line)) << c.line;
  EXPECT_EQ(RG_CMN_DRV_AUDIO_stop_ap_loopback(&status), 0);
  EXPECT_EQ(j_->lines(), c.journal);
  EXPECT_EQ(get(kRgAudioOut).size(), c.out_bytes);
}

// An unsupported input path is refused before any request, an unsupported output path after the
// first stop. A failed setup request is the last one made. When the stop request fails, loopback
// still runs: one block of 128 samples gives 512 output bytes, and both the opening and the
// closing stop are journalled as failed.
INSTANTIATE_TEST_SUITE_P(
    Steps, AudioLoopbackFailure,
    ::testing::Values(
        LoopbackFailCase{"InputPath", 2, 0, nullptr, "RIGD ERROR:Unsupported input path", {}},
        LoopbackFailCase{"OutputPath", 0, 1, nullptr, "RIGD ERROR:Unsupported output path", {"audio1_in_ctl stop"}},
        LoopbackFailCase{"InputDevice", 0, 0, "audio_ctl input_device", "RIGD ERROR:Cannot set input device",
                         {"audio1_in_ctl stop", "audio_ctl output_device 0 1", "audio_ctl input_device failed"}},
        LoopbackFailCase{"StartSampling", 0, 4, "audio1_in_ctl start", "RIGD ERROR:Could not start sampling",
                         {"audio1_in_ctl stop", "audio_ctl output_device 1 1", "audio_ctl input_device 0 1",
                          "audio_ctl gain 8", "audio_ctl volume 15", "audio1_in_ctl get_config",
                          "audio_ctl output_rate 44100", "audio_ctl input_rate 44100",
                          "audio1_in_ctl set_config 44100 0", "audio1_in_ctl start failed"}},
        LoopbackFailCase{"ForceStopOnlyLogs", 0, 0, "audio1_in_ctl stop",
                         "RIGD: Could not stop sampling during exit, quit normally",
                         {"audio1_in_ctl stop failed", "audio_ctl output_device 0 1", "audio_ctl input_device 0 1",
                          "audio_ctl gain 8", "audio_ctl volume 15", "audio1_in_ctl get_config",
                          "audio_ctl output_rate 44100", "audio_ctl input_rate 44100",
                          "audio1_in_ctl set_config 44100 0", "audio1_in_ctl start", "audio1_in_ctl stop failed"},
                         512}),
    [](const auto& p) { return std::string(p.param.name); });

// The loopback and sampling report to the log only: the command has
// answered already, or answers from the status, and its next answer must
// not carry their texts.
TEST_F(Audio, LoopbackAndSamplingFailuresLeaveNoPendingText) {
  // Both operations send this request, with gain 8 for loopback and 19 for sampling, so one
  // setting makes both fail.
  j_->fail("audio_ctl gain");
  put(kRgAudioIn, ramp(128));
  RgAudioOutputSettings out{0, 0, 0, 100};
  RgAudioInputSettings in{0, 0, 0};
  int status = 99;
  ASSERT_EQ(RG_CMN_DRV_AUDIO_start_ap_loopback(&out, &in, 5, &status), 0);
  ASSERT_TRUE(wait_log("RIGD ERROR:Cannot set input gain to 8"));
  // The stop joins the thread, so nothing can add a pending text after the check that follows.
  EXPECT_EQ(RG_CMN_DRV_AUDIO_stop_ap_loopback(&status), 0);
  EXPECT_EQ(take_audio_text(), "");

  Bytes buf(kRgAudioSegmentBytes44k, 0);
  EXPECT_EQ(RG_CMN_DRV_AUDIO_sample(&in, 1, 1, 1, buf.data(), &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(log_.contains("RIGD ERROR:Cannot set gain to 19"));
  EXPECT_EQ(take_audio_text(), "");
}

// ---- media file ----

struct OffsetCase {
  const char* name;
  Bytes file;
  uint32_t offset;
};
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

// Fills with 'x', which cannot form a tag by chance. An offset that leaves no room for four bytes,
// such as 999, gives a file without a tag.
Bytes with_tag_at(size_t size, size_t at) {
  Bytes b(size, 'x');
  if (at + 4 <= size) std::memcpy(b.data() + at, "data", 4);
  return b;
}

class AudioDataOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(AudioDataOffset, Finds) {
  const OffsetCase& c = GetParam();
  EXPECT_EQ(rg_cmn_drv_audio_data_offset(c.file.data(), static_cast<uint32_t>(c.file.size())), c.offset);
}

// The result is the tag's position plus 4. A tag at 96 fills bytes 96 to 99, the last that fit in
// the 100-byte window, and gives 100; at 97 it ends outside and the fallback 40 applies. The
// fallback ignores the size, so a 3-byte file also gives 40 and the caller must compare the offset
// with the size.
INSTANTIATE_TEST_SUITE_P(Files, AudioDataOffset,
                         ::testing::Values(OffsetCase{"Canonical", with_tag_at(444, 36), 40},
                                           OffsetCase{"Extended", with_tag_at(444, 60), 64},
                                           OffsetCase{"LastInWindow", with_tag_at(444, 96), 100},
                                           OffsetCase{"PastWindow", with_tag_at(444, 97), 40},
                                           OffsetCase{"NoTag", with_tag_at(444, 999), 40},
                                           OffsetCase{"Tiny", with_tag_at(3, 999), 40}),
                         [](const auto& p) { return std::string(p.param.name); });

// A canonical 44-byte header, then `n` bytes of data 0, 1, 2, ...
Bytes wav(uint32_t n) {
  // The size fields stay zero. The tag is at byte 36, so playback begins at byte 40 and the last
  // four header bytes are played along with the data.
  Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
             0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  for (uint32_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

// Widens byte by byte, which suits the ASCII paths used here, and adds the terminator the play
// operation expects.
std::vector<uint16_t> wide(const std::string& s) {
  std::vector<uint16_t> w(s.begin(), s.end());
  w.push_back(0);
  return w;
}

struct PlayCase {
  const char* name;
  uint32_t path;
  uint8_t volume;
  uint32_t bit_format;
  // The output node the case replaces with a FIFO, which shows that the path was sent to the right
  // stream.
  const char* stream;
  Lines journal;
};
void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

class AudioPlay : public Audio, public ::testing::WithParamInterface<PlayCase> {};

// Plays a short file until it has wrapped several times, then checks that the output repeats
// without a gap or stray bytes.
TEST_P(AudioPlay, LoopsTheFileToItsOutput) {
  const PlayCase& c = GetParam();
  j_->bit_format = c.bit_format;
  // The file has 446 bytes, so 406 follow byte 40. Only whole 4-byte words are played, which drops
  // the last two.
  const Bytes file = wav(402);  // 404 bytes from byte 40: 101 words
  put("/data/local/k9t/tone.wav", file);
  // Keeps three full passes and the first 8 bytes of a fourth, 1220 in all. The FIFO must be in
  // place before the play starts, as the driver opens the node by its path.
  FifoSink sink(root_.host(c.stream), 3 * 404 + 8);
  ASSERT_TRUE(sink.ok());
  const auto name = wide("/data/local/k9t/tone.wav");
  int status = 99;
  ASSERT_EQ(RG_CMN_DRV_AUDIO_play_media_file(c.path, rg_audio_pack_output(0, 1, c.volume), name.data(), &status), 0);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(sink.wait_for(3 * 404 + 8)) << take_audio_text();
  EXPECT_EQ(RG_CMN_DRV_AUDIO_stop_media_file(&status), 0);
  EXPECT_EQ(status, 0);
  Bytes got = sink.kept();
  // Byte 403 of the output is file[443], the last one played, and byte 404 is file[40] again.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], file[40 + i % 404]) << i;
  EXPECT_EQ(j_->lines(), c.journal);
  // The "0x0" in front works because the paths used here have a single digit.
  EXPECT_TRUE(log_.contains("RIGD: Play media file /data/local/k9t/tone.wav: outpath 0x0" + std::to_string(c.path) +
                            ", mute_left = 0x00, mute_right = 0x01"));
  EXPECT_TRUE(log_has_prefix("RIGD: Create play thread "));
  EXPECT_EQ(take_audio_text(), "");
}

// Volume 40 gives step 40 * 15 / 100 = 6, and path 4 selects device 1. Path 7 sends no codec
// device, volume or rate requests, but turns the bypass on and sets format 1. Path 9 sends nothing
// beyond the opening stop, even though the format is reported as 1.
INSTANTIATE_TEST_SUITE_P(
    Outputs, AudioPlay,
    ::testing::Values(
        PlayCase{"Speaker", 0, 100, 0, kRgAudioOut,
                 {"audio1_in_ctl stop", "audio_ctl bt_bypass 0", "audio_ctl output_device 0 1", "audio_ctl volume 15",
                  "audio_ctl output_rate 44100", "audio0_out_ctl get_format"}},
        PlayCase{"HeadsetResetsFormat", 4, 40, 1, kRgAudioOut,
                 {"audio1_in_ctl stop", "audio_ctl bt_bypass 0", "audio_ctl output_device 1 1", "audio_ctl volume 6",
                  "audio_ctl output_rate 44100", "audio0_out_ctl get_format", "audio0_out_ctl set_format 0"}},
        PlayCase{"Bluetooth", 7, 100, 0, kRgAudioBtOut,
                 {"audio1_in_ctl stop", "audio_ctl bt_bypass 1", "audio1_out_ctl get_format",
                  "audio1_out_ctl set_format 1"}},
        PlayCase{"SpdifLeavesFormatAlone", 9, 100, 1, kRgAudioSpdifOut, {"audio1_in_ctl stop"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The missing file is reported by the start call itself, with err 0 and status 3, and no play
// thread start is logged. A stop with nothing playing must still succeed.
TEST_F(Audio, MissingFileIsStatusThree) {
  const auto name = wide("/data/local/k9t/none.wav");
  int status = 0;
  EXPECT_EQ(RG_CMN_DRV_AUDIO_play_media_file(0, rg_audio_pack_output(0, 0, 50), name.data(), &status), 0);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(take_audio_text(), "File </data/local/k9t/none.wav> not existed, errno = 2 (No such file or directory)");
  EXPECT_FALSE(log_has_prefix("RIGD: Play thread start"));
  EXPECT_EQ(RG_CMN_DRV_AUDIO_stop_media_file(&status), 0) << "nothing to stop";
  EXPECT_EQ(status, 0);
}

// A FIFO named by the station is refused at once; stopping the play (the
// next command) is answered at once, not after a thread stalled on it.
TEST_F(Audio, FifoIsRefusedAndStopAnsweredAtOnce) {
  const std::string fifo = root_.host("/data/local/k9t/f.wav");
  fs::create_directories(fs::path(fifo).parent_path());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const auto name = wide("/data/local/k9t/f.wav");
  int status = 99;
  ASSERT_EQ(RG_CMN_DRV_AUDIO_play_media_file(0, rg_audio_pack_output(0, 0, 100), name.data(), &status), 0);
  EXPECT_EQ(status, 0);
  // The stop runs on another thread so that the wait for it can be limited. Both get() and the
  // destructor of a future from std::async wait for the task, so a stalled stop would otherwise
  // hang the test.
  auto stopped = std::async(std::launch::async, [] {
    int s = 99;
    return RG_CMN_DRV_AUDIO_stop_media_file(&s);
  });
  if (stopped.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    ADD_FAILURE() << "stop waited on the play thread";
    // Lets the stalled open end, so the test itself can.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  EXPECT_EQ(stopped.get(), 0);
  // Read after the stop has finished, because the start had already answered with status 0 and the
  // refusal shows only in the pending text.
  EXPECT_EQ(take_audio_text(), "File </data/local/k9t/f.wav> could not be opened");
  EXPECT_EQ(get(kRgAudioOut).size(), 0u);
}

struct PlayFailCase {
  const char* name;
  Bytes file;
  const char* failing;
  const char* text;
};
void PrintTo(const PlayFailCase& c, std::ostream* os) { *os << c.name; }

class AudioPlayFailure : public Audio, public ::testing::WithParamInterface<PlayFailCase> {};

// The start succeeds in every case and the failure is left as pending text. The stop joins the
// play thread first, so the text is complete without polling.
TEST_P(AudioPlayFailure, LeavesItsText) {
  const PlayFailCase& c = GetParam();
  if (c.failing != nullptr) j_->fail(c.failing);
  put("/data/local/k9t/t.wav", c.file);
  const auto name = wide("/data/local/k9t/t.wav");
  int status = 99;
  ASSERT_EQ(RG_CMN_DRV_AUDIO_play_media_file(0, rg_audio_pack_output(0, 0, 100), name.data(), &status), 0);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(RG_CMN_DRV_AUDIO_stop_media_file(&status), 0);
  EXPECT_EQ(take_audio_text(), c.text);
  EXPECT_EQ(get(kRgAudioOut).size(), 0u);
}

// wav(8) has 12 playable bytes, so those cases fail only through the broken request. The other
// three have less than one 4-byte word from byte 40 on: a 40-byte file leaves nothing, and 43
// bytes leave three.
INSTANTIATE_TEST_SUITE_P(
    Steps, AudioPlayFailure,
    ::testing::Values(PlayFailCase{"Bypass", wav(8), "audio_ctl bt_bypass", "Cannot turn off bluetooth bypass"},
                      PlayFailCase{"Volume", wav(8), "audio_ctl volume", "Cannot set volume to 15"},
                      PlayFailCase{"BitFormat", wav(8), "audio0_out_ctl get_format", "Could not get bit format"},
                      PlayFailCase{"EmptyFile", {}, nullptr, "Empty file"},
                      PlayFailCase{"HeaderOnly", Bytes(40, 'h'), nullptr, "Empty file"},
                      PlayFailCase{"ThreeDataBytes", with_tag_at(43, 36), nullptr, "Empty file"}),
    [](const auto& p) { return std::string(p.param.name); });

// The tone and audio-IC operations answer with err 4, whereas DSP loopback returns err 0 and
// reports through status 1. None of them may touch a node.
TEST_F(Audio, UnimplementedOperations) {
  RgAudioOutputSettings out{0, 0, 0, 50};
  RgAudioInputSettings in{0, 0, 0};
  RgAudioTone tone{440, 1};
  int status = 0;
  EXPECT_EQ(RG_CMN_DRV_AUDIO_play_tones(&out, &tone, 1), 4);
  EXPECT_EQ(RG_CMN_DRV_AUDIO_stop_tones(), 4);
  EXPECT_EQ(RG_CMN_DRV_AUDIO_start_ic_loopback(&out), 4);
  EXPECT_EQ(RG_CMN_DRV_AUDIO_start_dsp_loopback(&out, &in, 1, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(j_->lines().empty());
}

}  // namespace
