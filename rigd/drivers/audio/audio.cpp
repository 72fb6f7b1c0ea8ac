#include "drivers/audio/audio.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/rg_log.h"
#include "device/device_io.h"
#include "devroot/devroot.h"
#include "drivers/common/driver_status.h"
#include "drivers/common/error_text.h"
#include "drivers/common/ucs2.h"
#include "drivers/common/path_walk.h"
#include "drivers/common/unique_fd.h"

namespace {

constexpr int kErrNoMemory = 2;
constexpr int kErrBadArgument = 3;
constexpr int kErrNotDone = 4;

constexpr uint32_t kMonoBytes = 256;
constexpr uint32_t kStereoBytes = 512;
constexpr uint32_t kPlayChunk = 512;
constexpr uint32_t kSampleReadMax = 4096;
constexpr uint32_t kTagWindow = 100;
constexpr uint32_t kDefaultDataOffset = 40;

// One run flag and the thread it governs. The thread reads the flag under
// the mutex before every block; stop clears it under the same mutex.
struct Worker {
  std::mutex mu;
  uint8_t run = 0;
  std::mutex handle_mu;  // the handle and its number
  pthread_t handle{};
  bool has_thread = false;
  int number = 0;  // logged in place of the opaque handle
};

Worker g_loopback;
Worker g_play;
// Shared by both workers, each under its own handle mutex.
std::atomic<int> g_thread_numbers{0};

void set_run(Worker& w, uint8_t run) {
  std::lock_guard lock(w.mu);
  w.run = run;
}

uint8_t get_run(Worker& w) {
  std::lock_guard lock(w.mu);
  return w.run;
}

// Where a failure's text goes. The loopback thread and sampling write it
// to the log: the command has answered already, or answers from the
// status. The play thread leaves it as the module's pending text, which
// the next command's answer carries.
enum class Report { kLog, kPendingText };

constexpr Report kLoopbackReport = Report::kLog;
constexpr Report kPlayReport = Report::kPendingText;
constexpr Report kSampleReport = Report::kLog;

// Reports a failure; always false, so a step ends with its return.
bool vfailed(Report to, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
bool vfailed(Report to, const char* fmt, va_list ap) {
  if (to == Report::kPendingText) {
    rg_cmn_drv_vset_error_string(RgDrvModule::kAudio, fmt, ap);
    return false;
  }
  char text[kRgDrvErrorTextSize];
  std::vsnprintf(text, sizeof text, fmt, ap);
  rg_log_error("%s", text);
  return false;
}

bool failed(Report to, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool failed(Report to, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfailed(to, fmt, ap);
  va_end(ap);
  return false;
}

int open_node(const char* phone, int flags) {
  return open(platform::device_path(phone).c_str(), flags | O_CLOEXEC);
}

int ctl(int fd, unsigned long request, void* arg) { return platform::device_io().ioctl(fd, request, arg); }

// Joins a worker's thread, if one exists. 0, or 4 when the join failed.
int join(Worker& w, bool loopback) {
  std::lock_guard lock(w.handle_mu);
  if (!w.has_thread) return 0;
  int r = pthread_join(w.handle, nullptr);
  if (r != 0) {
    if (loopback) failed(Report::kPendingText, "AP loopback thread %d did not terminate correctly", w.number);
    else failed(Report::kPendingText, "Play thread %d did not terminate correctly", w.number);
    return kErrNotDone;
  }
  w.has_thread = false;
  if (loopback) rg_log("AP loopback thread %d completed", w.number);
  else rg_log("Play thread %d completed", w.number);
  return 0;
}

// Starts body(arg) as the worker's thread: 0, or pthread_create's error.
int start(Worker& w, void* (*body)(void*), void* arg) {
  std::lock_guard lock(w.handle_mu);
  // A thread that ended on its own is still joinable; collect it first.
  if (w.has_thread) {
    set_run(w, 0);
    pthread_join(w.handle, nullptr);
    w.has_thread = false;
  }
  set_run(w, 1);
  int r = pthread_create(&w.handle, nullptr, body, arg);
  if (r != 0) {
    set_run(w, 0);
    return r;
  }
  w.has_thread = true;
  w.number = ++g_thread_numbers;
  return 0;
}

// One request on a control node; a refused one is reported with the text.
bool vrequest(Report to, int fd, unsigned long req, void* arg, const char* fmt, va_list ap)
    __attribute__((format(printf, 5, 0)));
bool vrequest(Report to, int fd, unsigned long req, void* arg, const char* fmt, va_list ap) {
  if (ctl(fd, req, arg) >= 0) return true;
  return vfailed(to, fmt, ap);
}

bool request(Report to, int fd, unsigned long req, void* arg, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
bool request(Report to, int fd, unsigned long req, void* arg, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  bool ok = vrequest(to, fd, req, arg, fmt, ap);
  va_end(ap);
  return ok;
}

// The same with a u32 argument.
bool request_u32(Report to, int fd, unsigned long req, uint32_t value, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));
bool request_u32(Report to, int fd, unsigned long req, uint32_t value, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  bool ok = vrequest(to, fd, req, &value, fmt, ap);
  va_end(ap);
  return ok;
}

bool open_checked(Report to, RgUniqueFd* fd, const char* node, int flags, const char* text) {
  fd->reset(open_node(node, flags));
  if (fd->valid()) return true;
  return failed(to, "%s", text);
}

// A capture left running by an earlier activity is stopped first.
void force_stop_sampling(int in_ctl) {
  if (ctl(in_ctl, kRgAudioStopSampling, nullptr) < 0) {
    rg_log("Could not force stop sampling during start, continue anyway");
  }
}

bool set_bt_bypass(Report to, int audio_ctl, bool on) {
  if (on) return request_u32(to, audio_ctl, kRgAudioBtBypass, 1, "Cannot turn on bluetooth bypass");
  return request_u32(to, audio_ctl, kRgAudioBtBypass, 0, "Cannot turn off bluetooth bypass");
}

// Sets the bit format when the control reports another one; `announce`
// logs the change.
bool ensure_bit_format(Report to, int control, uint32_t want, bool announce) {
  uint32_t format = 0;
  if (!request(to, control, kRgAudioGetBitFormat, &format, "Could not get bit format")) return false;
  if (format == want) return true;
  if (announce) {
    rg_log(want == kRgAudioBitFormatDsp ? "Setting bit format to DSP" : "Setting bit format to default");
  }
  return request_u32(to, control, kRgAudioSetBitFormat, want, "Could not set bit format");
}

// Mono capture at 44.1 kHz, started.
bool start_mono_capture(Report to, int in_ctl) {
  RgAudioInputConfig cfg{kRgAudioRate, 0};
  if (!request(to, in_ctl, kRgAudioSetInputConfig, &cfg, "Could not set input config")) return false;
  return request(to, in_ctl, kRgAudioStartSampling, nullptr, "Could not start sampling");
}

// Starts the worker's thread, which takes the arguments over. A thread
// that could not start gives status 1 and its text.
template <typename Args>
bool launch(Worker& w, void* (*body)(void*), std::unique_ptr<Args>* args, int* status) {
  int r = start(w, body, args->get());
  if (r != 0) {
    *status = 1;
    failed(Report::kPendingText, "Create play thread failed, status = %d ", r);
    return false;
  }
  args->release();  // the thread's now
  return true;
}

struct LoopbackArgs {
  RgAudioOutputSettings out;
  RgAudioInputSettings in;
};

// The loopback's nodes, closed as the thread ends.
struct LoopbackNodes {
  RgUniqueFd in_ctl;
  RgUniqueFd audio_ctl;
  RgUniqueFd out_ctl;
  RgUniqueFd in_stream;
  RgUniqueFd out_stream;
  bool sampling = false;
};

bool open_capture_control(const RgAudioInputSettings& in, LoopbackNodes* n) {
  if (in.path > 1) return failed(kLoopbackReport, "Unsupported input path");
  if (!open_checked(kLoopbackReport, &n->in_ctl, kRgAudioInCtl, O_RDWR, "Audio input control open failed")) {
    return false;
  }
  force_stop_sampling(n->in_ctl.get());
  return true;
}

bool open_playback_controls(const RgAudioOutputSettings& out, LoopbackNodes* n) {
  if (out.path != 0 && out.path != 3 && out.path != 4) return failed(kLoopbackReport, "Unsupported output path");
  if (!open_checked(kLoopbackReport, &n->audio_ctl, kRgAudioCtl, O_RDWR, "Audio driver control open failed")) {
    return false;
  }
  return open_checked(kLoopbackReport, &n->out_ctl, kRgAudioOutCtl, O_RDWR, "Audio output control open failed");
}

// Output and input devices, gain and volume on the codec.
bool route_loopback(const LoopbackArgs& a, int audio_ctl) {
  constexpr Report to = kLoopbackReport;
  const RgAudioOutputSettings& out = a.out;
  RgAudioDeviceArg out_dev{rg_audio_output_device(out.path), (out.mute_left && out.mute_right) ? 0u : 1u};
  if (!request(to, audio_ctl, kRgAudioSetOutputDevice, &out_dev, "Cannot set output device")) return false;
  RgAudioDeviceArg in_dev{a.in.path, 1};
  if (!request(to, audio_ctl, kRgAudioSetInputDevice, &in_dev, "Cannot set input device")) return false;
  if (!request_u32(to, audio_ctl, kRgAudioSetInputGain, kRgAudioLoopbackGain, "Cannot set input gain to %d",
                   static_cast<int>(kRgAudioLoopbackGain))) {
    return false;
  }
  uint32_t volume = rg_audio_device_volume(out.volume);
  return request_u32(to, audio_ctl, kRgAudioSetOutputVolume, volume, "Cannot set output volume to %d",
                     static_cast<int>(volume));
}

// Both directions at 44.1 kHz, the capture mono and started.
bool configure_loopback(const LoopbackArgs& a, LoopbackNodes* n) {
  constexpr Report to = kLoopbackReport;
  const int audio_ctl = n->audio_ctl.get();
  if (!route_loopback(a, audio_ctl)) return false;
  RgAudioInputConfig cfg{};
  if (!request(to, n->in_ctl.get(), kRgAudioGetInputConfig, &cfg, "Cannot get input config")) return false;
  if (!request_u32(to, audio_ctl, kRgAudioSetOutputRate, kRgAudioRate, "Could not set output sample rate")) {
    return false;
  }
  if (!request_u32(to, audio_ctl, kRgAudioSetInputRate, kRgAudioRate, "Could not set input sample rate")) {
    return false;
  }
  if (!start_mono_capture(to, n->in_ctl.get())) return false;
  n->sampling = true;
  return true;
}

bool open_loopback_streams(LoopbackNodes* n) {
  if (!open_checked(kLoopbackReport, &n->in_stream, kRgAudioIn, O_RDONLY, "Audio input stream open failed")) {
    return false;
  }
  return open_checked(kLoopbackReport, &n->out_stream, kRgAudioOut, O_WRONLY, "Audio output stream open failed");
}

// Each mono sample goes to both channels.
void mono_to_stereo(const uint8_t* mono, uint8_t* stereo) {
  for (uint32_t i = 0; i < kMonoBytes / 2; ++i) {
    std::memcpy(stereo + 4 * i, mono + 2 * i, 2);
    std::memcpy(stereo + 4 * i + 2, mono + 2 * i, 2);
  }
}

// One block of 128 samples from the capture to the output.
bool loop_block(const LoopbackNodes& n, uint8_t* mono, uint8_t* stereo) {
  constexpr Report to = kLoopbackReport;
  ssize_t got = read(n.in_stream.get(), mono, kMonoBytes);
  if (got < 0) {
    int e = errno;
    return failed(to, "Read failed, errno %d, %s", e, std::strerror(e));
  }
  if (got != static_cast<ssize_t>(kMonoBytes)) {
    return failed(to, "Read failed, bytes read = %d, bytes_wanted = %d", static_cast<int>(got),
                  static_cast<int>(kMonoBytes));
  }
  mono_to_stereo(mono, stereo);
  ssize_t w = write(n.out_stream.get(), stereo, kStereoBytes);
  if (w < 0) {
    int e = errno;
    return failed(to, "Could not write to output stream, errno = %d, %s", e, std::strerror(e));
  }
  if (w != static_cast<ssize_t>(kStereoBytes)) {
    return failed(to, "Mismatch bytes written = %d read = %d", static_cast<int>(w), static_cast<int>(kStereoBytes));
  }
  return true;
}

// Blocks until the run flag is cleared or a block fails.
void run_loopback(const LoopbackNodes& n) {
  std::unique_ptr<uint8_t[]> mono(new (std::nothrow) uint8_t[kMonoBytes]);
  if (!mono) {
    failed(kLoopbackReport, "mono buffer malloc failed");
    return;
  }
  std::unique_ptr<uint8_t[]> stereo(new (std::nothrow) uint8_t[kStereoBytes]);
  if (!stereo) {
    failed(kLoopbackReport, "stereo buffer malloc failed");
    return;
  }
  while (get_run(g_loopback) == 1) {
    if (!loop_block(n, mono.get(), stereo.get())) return;
  }
}

void close_loopback(LoopbackNodes* n) {
  n->audio_ctl.reset();
  if (!n->sampling) return;
  if (ctl(n->in_ctl.get(), kRgAudioStopSampling, nullptr) < 0) {
    rg_log("Could not stop sampling during exit, quit normally");
  }
}

// The steps up to the loop; false at the first that fails.
bool prepare_loopback(const LoopbackArgs& a, LoopbackNodes* n) {
  if (!open_capture_control(a.in, n)) return false;
  if (!open_playback_controls(a.out, n)) return false;
  if (!configure_loopback(a, n)) return false;
  return open_loopback_streams(n);
}

void* rg_cmn_drv_audio_loopback_thread(void* p) {
  std::unique_ptr<LoopbackArgs> args(static_cast<LoopbackArgs*>(p));
  rg_log("AP loopback thread running");
  LoopbackNodes nodes;
  if (prepare_loopback(*args, &nodes)) run_loopback(nodes);
  close_loopback(&nodes);
  return nullptr;
}

struct PlayArgs {
  uint8_t path;
  uint8_t volume;  // device steps
  uint8_t mute;    // bit 0 left, bit 1 right
  std::string name;
};

// The output's stream and control nodes, and the bit format it needs.
struct OutputNodes {
  const char* stream;
  const char* control;
  uint32_t format;
  bool spdif;
};

// The file's audio data within its bytes.
struct AudioSpan {
  uint32_t start = 0;
  uint32_t length = 0;
};

void play_loop(int stream, const std::vector<uint8_t>& file, AudioSpan span) {
  uint32_t pos = 0;
  while (get_run(g_play) == 1) {
    uint32_t n = span.length - pos < kPlayChunk ? span.length - pos : kPlayChunk;
    ssize_t w = write(stream, file.data() + span.start + pos, n);
    bool ok = true;
    if (w < 0) {
      int e = errno;
      ok = failed(kPlayReport, "Could not copy to output, errno = %d, %s", e, std::strerror(e));
    } else if (w != static_cast<ssize_t>(n)) {
      ok = failed(kPlayReport, "Mismatch nw = %d nr = %d", static_cast<int>(w), static_cast<int>(n));
    }
    if (!ok) {
      rg_log("file fails to play, status =  %d ", -1);
      set_run(g_play, 0);
      return;
    }
    pos += n;
    if (pos >= span.length) pos = 0;  // the file plays in a loop until stopped
  }
}

// A capture left running would hold the codec; a play goes on without
// the input control. Held until the play ends.
RgUniqueFd stop_capture_for_play() {
  RgUniqueFd in_ctl(open_node(kRgAudioInCtl, O_RDWR));
  if (!in_ctl.valid()) {
    rg_log("Audio input control open failed during audio play media, continue anyway");
    return in_ctl;
  }
  force_stop_sampling(in_ctl.get());
  return in_ctl;
}

// The main output: its device, volume and rate on the codec.
bool route_main_output(const PlayArgs& a, int audio_ctl) {
  constexpr Report to = kPlayReport;
  if (!set_bt_bypass(to, audio_ctl, false)) return false;
  rg_log("Setting output path to %d and volume to %d", a.path, a.volume);
  RgAudioDeviceArg dev{rg_audio_output_device(a.path), (a.mute & 3) == 3 ? 0u : 1u};
  if (!request(to, audio_ctl, kRgAudioSetOutputDevice, &dev, "Cannot set output device to %d",
               static_cast<int>(dev.device))) {
    return false;
  }
  if (!request_u32(to, audio_ctl, kRgAudioSetOutputVolume, a.volume, "Cannot set volume to %d", a.volume)) {
    return false;
  }
  return request_u32(to, audio_ctl, kRgAudioSetOutputRate, kRgAudioRate, "Could not set output sample rate");
}

// Path 9 is S/PDIF, path 7 the Bluetooth output, anything else the main
// output.
bool choose_output(const PlayArgs& a, int audio_ctl, OutputNodes* nodes) {
  if (a.path == kRgAudioPathSpdif) {
    *nodes = {kRgAudioSpdifOut, kRgAudioSpdifOutCtl, kRgAudioBitFormatDefault, true};
    return true;
  }
  if (a.path == kRgAudioPathBluetooth) {
    if (!set_bt_bypass(kPlayReport, audio_ctl, true)) return false;
    *nodes = {kRgAudioBtOut, kRgAudioBtOutCtl, kRgAudioBitFormatDsp, false};
    return true;
  }
  if (!route_main_output(a, audio_ctl)) return false;
  *nodes = {kRgAudioOut, kRgAudioOutCtl, kRgAudioBitFormatDefault, false};
  return true;
}

// The stream and its control; the bit format set except for S/PDIF.
bool open_output(const OutputNodes& nodes, RgUniqueFd* stream, RgUniqueFd* control) {
  if (!open_checked(kPlayReport, stream, nodes.stream, O_WRONLY, "Audio driver open failed")) return false;
  if (!open_checked(kPlayReport, control, nodes.control, O_RDWR, "Output control open failed")) return false;
  if (nodes.spdif) return true;
  return ensure_bit_format(kPlayReport, control->get(), nodes.format, true);
}

// The whole file, read into memory.
bool read_play_file(const std::string& name, std::vector<uint8_t>* data) {
  constexpr Report to = kPlayReport;
  if (name.empty()) return failed(to, "Input filename is empty");
  // Walked within the device root; a FIFO or device there is refused at
  // once rather than waited on by a thread that stop must join.
  RgUniqueFd file;
  if (rg_path_open_file(name, O_RDONLY, 0, kRgPathAnywhere, &file) != 0) {
    return failed(to, "File <%s> could not be opened", name.c_str());
  }
  off_t end = lseek(file.get(), 0, SEEK_END);
  if (end < 1) return failed(to, "Empty file");
  // Test tones are seconds long; anything past what a u32 counts is not a
  // file this path plays.
  if (static_cast<uint64_t>(end) > 0xFFFFFFF0ull) return failed(to, "Buffer malloc fail");
  try {
    data->resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    return failed(to, "Buffer malloc fail");
  }
  if (lseek(file.get(), 0, SEEK_SET) != 0 || read(file.get(), data->data(), data->size()) != static_cast<ssize_t>(end)) {
    return failed(to, "Could not read <%s>", name.c_str());
  }
  return true;
}

// From the data tag to the end, in whole 4-byte frames.
bool find_audio(const std::vector<uint8_t>& data, AudioSpan* span) {
  uint32_t size = static_cast<uint32_t>(data.size());
  span->start = rg_cmn_drv_audio_data_offset(data.data(), size);
  span->length = span->start < size ? (size - span->start) & ~3u : 0;
  // Nothing after the header: the loop would spin on empty writes.
  if (span->length == 0) return failed(kPlayReport, "Empty file");
  return true;
}

void* rg_cmn_drv_audio_play_thread(void* p) {
  std::unique_ptr<PlayArgs> args(static_cast<PlayArgs*>(p));
  rg_log("Play thread start");
  RgUniqueFd in_ctl = stop_capture_for_play();
  RgUniqueFd audio_ctl;
  if (!open_checked(kPlayReport, &audio_ctl, kRgAudioCtl, O_RDWR, "Output control open failed")) return nullptr;
  OutputNodes nodes{};
  if (!choose_output(*args, audio_ctl.get(), &nodes)) return nullptr;
  RgUniqueFd stream, control;
  if (!open_output(nodes, &stream, &control)) return nullptr;
  std::vector<uint8_t> data;
  if (!read_play_file(args->name, &data)) return nullptr;
  AudioSpan span;
  if (!find_audio(data, &span)) return nullptr;
  play_loop(stream.get(), data, span);
  return nullptr;
}

// The sampling's nodes, closed as it ends.
struct SampleNodes {
  RgUniqueFd select;
  RgUniqueFd audio_ctl;
  RgUniqueFd in_ctl;
  RgUniqueFd stream;
};

// The Bluetooth side needs only the bypass; a microphone its device, gain
// and rate.
bool route_sample_input(const RgAudioInputSettings& in, uint32_t rate, int audio_ctl) {
  constexpr Report to = kSampleReport;
  if (in.path == kRgAudioInputBluetooth) return set_bt_bypass(to, audio_ctl, true);
  if (!set_bt_bypass(to, audio_ctl, false)) return false;
  RgAudioDeviceArg dev{in.path, 1};
  if (!request(to, audio_ctl, kRgAudioSetInputDevice, &dev, "Cannot set input device to %d",
               static_cast<int>(in.path))) {
    return false;
  }
  if (!request_u32(to, audio_ctl, kRgAudioSetInputGain, kRgAudioSampleGain, "Cannot set gain to %d",
                   static_cast<int>(kRgAudioSampleGain))) {
    return false;
  }
  return request_u32(to, audio_ctl, kRgAudioSetInputRate, rate == 1 ? kRgAudioRate : kRgAudioRateLow,
                     "Could not set input sample rate");
}

// Bit format, input route and a started mono capture.
bool start_sampling(const RgAudioInputSettings& in, uint32_t rate, SampleNodes* n) {
  constexpr Report to = kSampleReport;
  const bool bt = in.path == kRgAudioInputBluetooth;
  if (!open_checked(to, &n->select, kRgAudioSelectCtl, O_RDWR, "Audio select open failed")) return false;
  uint32_t want = bt ? kRgAudioBitFormatDsp : kRgAudioBitFormatDefault;
  if (!ensure_bit_format(to, n->select.get(), want, false)) return false;
  if (!open_checked(to, &n->audio_ctl, kRgAudioCtl, O_RDWR, "Audio control open failed")) return false;
  if (!route_sample_input(in, rate, n->audio_ctl.get())) return false;
  if (!open_checked(to, &n->in_ctl, kRgAudioInCtl, O_RDWR, "Input control open failed")) return false;
  RgAudioInputConfig cfg{};
  if (!request(to, n->in_ctl.get(), kRgAudioGetInputConfig, &cfg, "Could not get input config")) return false;
  return start_mono_capture(to, n->in_ctl.get());
}

// One read of the capture into the buffer; Bluetooth input is an
// interleaved pair, of which one channel is kept.
bool read_samples(bool bt, SampleNodes* nodes, uint8_t* buffer, uint32_t size) {
  if (!open_checked(kSampleReport, &nodes->stream, kRgAudioIn, O_RDONLY, "Audio driver open failed")) return false;
  std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[kSampleReadMax]);
  ssize_t n = raw ? read(nodes->stream.get(), raw.get(), kSampleReadMax) : -1;
  if (n < 0) {
    int e = raw ? errno : ENOMEM;
    return failed(kSampleReport, "Failed read of sampled data, %d: %s", e, std::strerror(e));
  }
  const uint32_t step = bt ? 2 : 1;
  const uint32_t delivered = static_cast<uint32_t>(n) / 2;
  for (uint32_t k = 0; 2 * k + 2 <= size && step * k < delivered; ++k) {
    std::memcpy(buffer + 2 * k, raw.get() + 2 * step * k, 2);
  }
  return true;
}

bool sample_steps(const RgAudioInputSettings* in, uint32_t rate, uint8_t* buffer, uint32_t size) {
  SampleNodes nodes;
  if (!start_sampling(*in, rate, &nodes)) return false;
  bool ok = read_samples(in->path == kRgAudioInputBluetooth, &nodes, buffer, size);
  if (ctl(nodes.in_ctl.get(), kRgAudioStopSampling, nullptr) < 0) rg_log("Could not stop sampling");
  return ok;
}

}  // namespace

void rg_cmn_drv_audio_set_loopback_run(uint8_t run) { set_run(g_loopback, run); }
void rg_cmn_drv_audio_set_play_run(uint8_t run) { set_run(g_play, run); }
uint8_t rg_cmn_drv_audio_loopback_running() { return get_run(g_loopback); }
uint8_t rg_cmn_drv_audio_play_running() { return get_run(g_play); }

uint32_t rg_cmn_drv_audio_data_offset(const uint8_t* file, uint32_t size) {
  uint32_t window = size < kTagWindow ? size : kTagWindow;
  for (uint32_t i = 0; i + 4 <= window; ++i) {
    if (std::memcmp(file + i, "data", 4) == 0) return i + 4;
  }
  return kDefaultDataOffset;
}

int RG_CMN_DRV_AUDIO_play_tones(const RgAudioOutputSettings*, const RgAudioTone*, uint32_t) {
  return kRgDrvErrNotConnected;
}

int RG_CMN_DRV_AUDIO_stop_tones() { return kRgDrvErrNotConnected; }

int RG_CMN_DRV_AUDIO_start_dsp_loopback(const RgAudioOutputSettings*, const RgAudioInputSettings*, uint32_t,
                                        int* status) {
  if (status != nullptr) *status = 1;
  return 0;
}

int RG_CMN_DRV_AUDIO_start_ic_loopback(const RgAudioOutputSettings*) { return kRgDrvErrNotConnected; }

int RG_CMN_DRV_AUDIO_start_ap_loopback(const RgAudioOutputSettings* out, const RgAudioInputSettings* in, uint32_t,
                                       int* status) {
  if (out == nullptr || in == nullptr || status == nullptr) return kErrBadArgument;
  *status = 0;
  std::unique_ptr<LoopbackArgs> args(new (std::nothrow) LoopbackArgs{*out, *in});
  if (!args) {
    *status = 1;
    failed(Report::kPendingText, "Thread args malloc failed");
    return kErrNoMemory;
  }
  rg_log("Attempt to start ap loopback thread");
  launch(g_loopback, rg_cmn_drv_audio_loopback_thread, &args, status);
  return 0;
}

int RG_CMN_DRV_AUDIO_stop_ap_loopback(int* status) {
  if (status != nullptr) *status = 0;
  set_run(g_loopback, 0);
  return join(g_loopback, true);
}

int RG_CMN_DRV_AUDIO_play_media_file(uint32_t path, uint32_t packed, const uint16_t* name, int* status) {
  if (status == nullptr) return kErrBadArgument;
  *status = 0;
  std::optional<std::string> utf8 = rg_ucs2_to_utf8(name);
  if (!utf8) return kErrNoMemory;
  const uint8_t mute_left = static_cast<uint8_t>((packed >> 16) & 0xFF);
  const uint8_t mute_right = static_cast<uint8_t>((packed >> 8) & 0xFF);
  const uint8_t volume = static_cast<uint8_t>(packed & 0xFF);
  rg_log("Play media file %s: outpath 0x%02x, mute_left = 0x%02x, mute_right = 0x%02x", utf8->c_str(),
         static_cast<unsigned>(path), mute_left, mute_right);
  struct stat st{};
  int file_status = stat(platform::device_path(*utf8).c_str(), &st);
  if (file_status != 0) {
    int e = errno;
    *status = 3;
    failed(Report::kPendingText, "File <%s> not existed, errno = %d (%s)", utf8->c_str(), e, std::strerror(e));
    return 0;
  }
  rg_log("Media file %s exists, file_status %d.", utf8->c_str(), file_status);
  std::unique_ptr<PlayArgs> args(new (std::nothrow) PlayArgs{});
  if (!args) {
    failed(Report::kPendingText, "Malloc error for thread_args");
    return kErrNoMemory;
  }
  args->path = static_cast<uint8_t>(path);
  args->volume = static_cast<uint8_t>(rg_audio_device_volume(volume));
  args->mute = static_cast<uint8_t>((mute_left ? 1 : 0) | (mute_right ? 2 : 0));
  args->name = std::move(*utf8);
  rg_log("Volume = %d", args->volume);
  rg_log("Attempt to play file");
  if (!launch(g_play, rg_cmn_drv_audio_play_thread, &args, status)) return 0;
  {
    std::lock_guard lock(g_play.handle_mu);
    rg_log("Create play thread %d successful", g_play.number);
  }
  return 0;
}

int RG_CMN_DRV_AUDIO_stop_media_file(int* status) {
  if (status != nullptr) *status = 0;
  set_run(g_play, 0);
  return join(g_play, false);
}

int rg_cmn_drv_audio_sample_input(const RgAudioInputSettings* in, uint32_t segments, uint32_t rate,
                                  uint8_t* buffer, int* status) {
  *status = 0;
  if (segments != 1) {
    *status = 1;
    rg_log_error("number of segments must be 1");
    return kErrBadArgument;
  }
  if (rate > 1) {
    *status = 2;
    rg_log_error("Invalid rate");
    return kErrBadArgument;
  }
  uint32_t size = segments * (rate == 1 ? kRgAudioSegmentBytes44k : kRgAudioSegmentBytes8k);
  if (in->path > 1 && in->path != kRgAudioInputBluetooth) {
    *status = 2;
    rg_log("Unsupported input path");
    return kErrBadArgument;
  }
  if (!sample_steps(in, rate, buffer, size)) *status = 1;
  return 0;
}

int RG_CMN_DRV_AUDIO_sample(const RgAudioInputSettings* in, uint32_t segments, uint32_t rate, uint32_t processor,
                            uint8_t* buffer, int* status) {
  if (in == nullptr || buffer == nullptr || status == nullptr) return kErrBadArgument;
  *status = 4;
  if (processor == 0) {
    rg_log("Forcing AP processor in use.");
  } else if (processor != 1) {
    return kErrBadArgument;
  }
  int err = rg_cmn_drv_audio_sample_input(in, segments, rate, buffer, status);
  rg_log("err = %d and status = %d ", err, *status);
  return err;
}
