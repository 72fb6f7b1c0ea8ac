#include "drivers/audio/audio.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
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

void set_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_text(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rg_cmn_drv_vset_error_string(RgDrvModule::kAudio, fmt, ap);
  va_end(ap);
}

int open_node(const char* phone, int flags) {
  return open(platform::device_path(phone).c_str(), flags | O_CLOEXEC);
}

int ctl(int fd, unsigned long request, void* arg) { return platform::device_io().ioctl(fd, request, arg); }

int ctl_u32(int fd, unsigned long request, uint32_t value) { return ctl(fd, request, &value); }

// Joins a worker's thread, if one exists. 0, or 4 when the join failed.
int join(Worker& w, bool loopback) {
  std::lock_guard lock(w.handle_mu);
  if (!w.has_thread) return 0;
  int r = pthread_join(w.handle, nullptr);
  if (r != 0) {
    if (loopback) set_text("AP loopback thread %d did not terminate correctly", w.number);
    else set_text("Play thread %d did not terminate correctly", w.number);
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

struct LoopbackArgs {
  RgAudioOutputSettings out;
  RgAudioInputSettings in;
};

void* loopback_body(void* p) {
  std::unique_ptr<LoopbackArgs> args(static_cast<LoopbackArgs*>(p));
  rg_log("AP loopback thread running");
  const RgAudioOutputSettings& out = args->out;
  const RgAudioInputSettings& in = args->in;
  if (in.path > 1) {
    rg_log_error("Unsupported input path");
    return nullptr;
  }
  RgUniqueFd in_ctl(open_node(kRgAudioInCtl, O_RDWR));
  if (!in_ctl.valid()) {
    rg_log_error("Audio input control open failed");
    return nullptr;
  }
  if (ctl(in_ctl.get(), kRgAudioStopSampling, nullptr) < 0) {
    rg_log("Could not force stop sampling during start, continue anyway");
  }
  bool sampling = false;
  RgUniqueFd audio_ctl, out_ctl, in_stream, out_stream;
  [&] {
    if (out.path != 0 && out.path != 3 && out.path != 4) {
      rg_log_error("Unsupported output path");
      return;
    }
    audio_ctl.reset(open_node(kRgAudioCtl, O_RDWR));
    if (!audio_ctl.valid()) {
      rg_log_error("Audio driver control open failed");
      return;
    }
    out_ctl.reset(open_node(kRgAudioOutCtl, O_RDWR));
    if (!out_ctl.valid()) {
      rg_log_error("Audio output control open failed");
      return;
    }
    RgAudioDeviceArg out_dev{rg_audio_output_device(out.path), (out.mute_left && out.mute_right) ? 0u : 1u};
    if (ctl(audio_ctl.get(), kRgAudioSetOutputDevice, &out_dev) < 0) {
      rg_log_error("Cannot set output device");
      return;
    }
    RgAudioDeviceArg in_dev{in.path, 1};
    if (ctl(audio_ctl.get(), kRgAudioSetInputDevice, &in_dev) < 0) {
      rg_log_error("Cannot set input device");
      return;
    }
    if (ctl_u32(audio_ctl.get(), kRgAudioSetInputGain, kRgAudioLoopbackGain) < 0) {
      rg_log_error("Cannot set input gain to %d", static_cast<int>(kRgAudioLoopbackGain));
      return;
    }
    uint32_t volume = rg_audio_device_volume(out.volume);
    if (ctl_u32(audio_ctl.get(), kRgAudioSetOutputVolume, volume) < 0) {
      rg_log_error("Cannot set output volume to %d", static_cast<int>(volume));
      return;
    }
    RgAudioInputConfig cfg{};
    if (ctl(in_ctl.get(), kRgAudioGetInputConfig, &cfg) < 0) {
      rg_log_error("Cannot get input config");
      return;
    }
    if (ctl_u32(audio_ctl.get(), kRgAudioSetOutputRate, kRgAudioRate) < 0) {
      rg_log_error("Could not set output sample rate");
      return;
    }
    if (ctl_u32(audio_ctl.get(), kRgAudioSetInputRate, kRgAudioRate) < 0) {
      rg_log_error("Could not set input sample rate");
      return;
    }
    cfg = {kRgAudioRate, 0};
    if (ctl(in_ctl.get(), kRgAudioSetInputConfig, &cfg) < 0) {
      rg_log_error("Could not set input config");
      return;
    }
    if (ctl(in_ctl.get(), kRgAudioStartSampling, nullptr) < 0) {
      rg_log_error("Could not start sampling");
      return;
    }
    sampling = true;
    in_stream.reset(open_node(kRgAudioIn, O_RDONLY));
    if (!in_stream.valid()) {
      rg_log_error("Audio input stream open failed");
      return;
    }
    out_stream.reset(open_node(kRgAudioOut, O_WRONLY));
    if (!out_stream.valid()) {
      rg_log_error("Audio output stream open failed");
      return;
    }
    std::unique_ptr<uint8_t[]> mono(new (std::nothrow) uint8_t[kMonoBytes]);
    if (!mono) {
      rg_log_error("mono buffer malloc failed");
      return;
    }
    std::unique_ptr<uint8_t[]> stereo(new (std::nothrow) uint8_t[kStereoBytes]);
    if (!stereo) {
      rg_log_error("stereo buffer malloc failed");
      return;
    }
    while (get_run(g_loopback) == 1) {
      ssize_t n = read(in_stream.get(), mono.get(), kMonoBytes);
      if (n < 0) {
        int e = errno;
        rg_log_error("Read failed, errno %d, %s", e, std::strerror(e));
        return;
      }
      if (n != static_cast<ssize_t>(kMonoBytes)) {
        rg_log_error("Read failed, bytes read = %d, bytes_wanted = %d", static_cast<int>(n),
                     static_cast<int>(kMonoBytes));
        return;
      }
      // Each mono sample goes to both channels.
      for (uint32_t i = 0; i < kMonoBytes / 2; ++i) {
        std::memcpy(stereo.get() + 4 * i, mono.get() + 2 * i, 2);
        std::memcpy(stereo.get() + 4 * i + 2, mono.get() + 2 * i, 2);
      }
      ssize_t w = write(out_stream.get(), stereo.get(), kStereoBytes);
      if (w < 0) {
        int e = errno;
        rg_log_error("Could not write to output stream, errno = %d, %s", e, std::strerror(e));
        return;
      }
      if (w != static_cast<ssize_t>(kStereoBytes)) {
        rg_log_error("Mismatch bytes written = %d read = %d", static_cast<int>(w), static_cast<int>(kStereoBytes));
        return;
      }
    }
  }();
  audio_ctl.reset();
  if (sampling && ctl(in_ctl.get(), kRgAudioStopSampling, nullptr) < 0) {
    rg_log("Could not stop sampling during exit, quit normally");
  }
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

void play_loop(int stream, const std::vector<uint8_t>& file, uint32_t start, uint32_t length) {
  uint32_t pos = 0;
  while (get_run(g_play) == 1) {
    uint32_t n = length - pos < kPlayChunk ? length - pos : kPlayChunk;
    ssize_t w = write(stream, file.data() + start + pos, n);
    int status = 0;
    if (w < 0) {
      int e = errno;
      set_text("Could not copy to output, errno = %d, %s", e, std::strerror(e));
      status = -1;
    } else if (w != static_cast<ssize_t>(n)) {
      set_text("Mismatch nw = %d nr = %d", static_cast<int>(w), static_cast<int>(n));
      status = -1;
    }
    if (status != 0) {
      rg_log("file fails to play, status =  %d ", status);
      set_run(g_play, 0);
      return;
    }
    pos += n;
    if (pos >= length) pos = 0;  // the file plays in a loop until stopped
  }
}

void* play_body(void* p) {
  std::unique_ptr<PlayArgs> args(static_cast<PlayArgs*>(p));
  rg_log("Play thread start");
  RgUniqueFd in_ctl(open_node(kRgAudioInCtl, O_RDWR));
  if (!in_ctl.valid()) {
    rg_log("Audio input control open failed during audio play media, continue anyway");
  } else if (ctl(in_ctl.get(), kRgAudioStopSampling, nullptr) < 0) {
    rg_log("Could not force stop sampling during start, continue anyway");
  }
  RgUniqueFd audio_ctl(open_node(kRgAudioCtl, O_RDWR));
  if (!audio_ctl.valid()) {
    set_text("Output control open failed");
    return nullptr;
  }
  OutputNodes nodes{kRgAudioOut, kRgAudioOutCtl, kRgAudioBitFormatDefault, false};
  if (args->path == kRgAudioPathSpdif) {
    nodes = {kRgAudioSpdifOut, kRgAudioSpdifOutCtl, kRgAudioBitFormatDefault, true};
  } else if (args->path == kRgAudioPathBluetooth) {
    if (ctl_u32(audio_ctl.get(), kRgAudioBtBypass, 1) < 0) {
      set_text("Cannot turn on bluetooth bypass");
      return nullptr;
    }
    nodes = {kRgAudioBtOut, kRgAudioBtOutCtl, kRgAudioBitFormatDsp, false};
  } else {
    if (ctl_u32(audio_ctl.get(), kRgAudioBtBypass, 0) < 0) {
      set_text("Cannot turn off bluetooth bypass");
      return nullptr;
    }
    rg_log("Setting output path to %d and volume to %d", args->path, args->volume);
    RgAudioDeviceArg dev{rg_audio_output_device(args->path), (args->mute & 3) == 3 ? 0u : 1u};
    if (ctl(audio_ctl.get(), kRgAudioSetOutputDevice, &dev) < 0) {
      set_text("Cannot set output device to %d", static_cast<int>(dev.device));
      return nullptr;
    }
    if (ctl_u32(audio_ctl.get(), kRgAudioSetOutputVolume, args->volume) < 0) {
      set_text("Cannot set volume to %d", args->volume);
      return nullptr;
    }
    if (ctl_u32(audio_ctl.get(), kRgAudioSetOutputRate, kRgAudioRate) < 0) {
      set_text("Could not set output sample rate");
      return nullptr;
    }
  }
  RgUniqueFd stream(open_node(nodes.stream, O_WRONLY));
  if (!stream.valid()) {
    set_text("Audio driver open failed");
    return nullptr;
  }
  RgUniqueFd control(open_node(nodes.control, O_RDWR));
  if (!control.valid()) {
    set_text("Output control open failed");
    return nullptr;
  }
  if (!nodes.spdif) {
    uint32_t format = 0;
    if (ctl(control.get(), kRgAudioGetBitFormat, &format) < 0) {
      set_text("Could not get bit format");
      return nullptr;
    }
    if (format != nodes.format) {
      if (nodes.format == kRgAudioBitFormatDsp) rg_log("Setting bit format to DSP");
      else rg_log("Setting bit format to default");
      if (ctl_u32(control.get(), kRgAudioSetBitFormat, nodes.format) < 0) {
        set_text("Could not set bit format");
        return nullptr;
      }
    }
  }
  if (args->name.empty()) {
    set_text("Input filename is empty");
    return nullptr;
  }
  // Walked within the device root; a FIFO or device there is refused at
  // once rather than waited on by a thread that stop must join.
  RgUniqueFd file;
  if (rg_path_open_file(args->name, O_RDONLY, 0, kRgPathAnywhere, &file) != 0) {
    set_text("File <%s> could not be opened", args->name.c_str());
    return nullptr;
  }
  off_t end = lseek(file.get(), 0, SEEK_END);
  if (end < 1) {
    set_text("Empty file");
    return nullptr;
  }
  // Test tones are seconds long; anything past what a u32 counts is not a
  // file this path plays.
  if (static_cast<uint64_t>(end) > 0xFFFFFFF0ull) {
    set_text("Buffer malloc fail");
    return nullptr;
  }
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    set_text("Buffer malloc fail");
    return nullptr;
  }
  if (lseek(file.get(), 0, SEEK_SET) != 0 || read(file.get(), data.data(), data.size()) != static_cast<ssize_t>(end)) {
    set_text("Could not read <%s>", args->name.c_str());
    return nullptr;
  }
  file.reset();
  uint32_t size = static_cast<uint32_t>(end);
  uint32_t start_at = rg_cmn_drv_audio_data_offset(data.data(), size);
  uint32_t length = start_at < size ? (size - start_at) & ~3u : 0;
  if (length == 0) {
    // Nothing after the header: the loop would spin on empty writes.
    set_text("Empty file");
    return nullptr;
  }
  play_loop(stream.get(), data, start_at, length);
  return nullptr;
}

bool sample_steps(const RgAudioInputSettings* in, uint32_t rate, uint8_t* buffer, uint32_t size) {
  const bool bt = in->path == kRgAudioInputBluetooth;
  RgUniqueFd select(open_node(kRgAudioSelectCtl, O_RDWR));
  if (!select.valid()) {
    rg_log_error("Audio select open failed");
    return false;
  }
  uint32_t format = 0;
  if (ctl(select.get(), kRgAudioGetBitFormat, &format) < 0) {
    rg_log_error("Could not get bit format");
    return false;
  }
  uint32_t want = bt ? kRgAudioBitFormatDsp : kRgAudioBitFormatDefault;
  if (format != want && ctl_u32(select.get(), kRgAudioSetBitFormat, want) < 0) {
    rg_log_error("Could not set bit format");
    return false;
  }
  RgUniqueFd audio_ctl(open_node(kRgAudioCtl, O_RDWR));
  if (!audio_ctl.valid()) {
    rg_log_error("Audio control open failed");
    return false;
  }
  if (bt) {
    if (ctl_u32(audio_ctl.get(), kRgAudioBtBypass, 1) < 0) {
      rg_log_error("Cannot turn on bluetooth bypass");
      return false;
    }
  } else {
    if (ctl_u32(audio_ctl.get(), kRgAudioBtBypass, 0) < 0) {
      rg_log_error("Cannot turn off bluetooth bypass");
      return false;
    }
    RgAudioDeviceArg dev{in->path, 1};
    if (ctl(audio_ctl.get(), kRgAudioSetInputDevice, &dev) < 0) {
      rg_log_error("Cannot set input device to %d", static_cast<int>(in->path));
      return false;
    }
    if (ctl_u32(audio_ctl.get(), kRgAudioSetInputGain, kRgAudioSampleGain) < 0) {
      rg_log_error("Cannot set gain to %d", static_cast<int>(kRgAudioSampleGain));
      return false;
    }
    if (ctl_u32(audio_ctl.get(), kRgAudioSetInputRate, rate == 1 ? kRgAudioRate : kRgAudioRateLow) < 0) {
      rg_log_error("Could not set input sample rate");
      return false;
    }
  }
  RgUniqueFd in_ctl(open_node(kRgAudioInCtl, O_RDWR));
  if (!in_ctl.valid()) {
    rg_log_error("Input control open failed");
    return false;
  }
  RgAudioInputConfig cfg{};
  if (ctl(in_ctl.get(), kRgAudioGetInputConfig, &cfg) < 0) {
    rg_log_error("Could not get input config");
    return false;
  }
  cfg = {kRgAudioRate, 0};
  if (ctl(in_ctl.get(), kRgAudioSetInputConfig, &cfg) < 0) {
    rg_log_error("Could not set input config");
    return false;
  }
  if (ctl(in_ctl.get(), kRgAudioStartSampling, nullptr) < 0) {
    rg_log_error("Could not start sampling");
    return false;
  }
  bool ok = true;
  RgUniqueFd stream(open_node(kRgAudioIn, O_RDONLY));
  if (!stream.valid()) {
    rg_log_error("Audio driver open failed");
    ok = false;
  } else {
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[kSampleReadMax]);
    ssize_t n = raw ? read(stream.get(), raw.get(), kSampleReadMax) : -1;
    if (n < 0) {
      int e = raw ? errno : ENOMEM;
      rg_log_error("Failed read of sampled data, %d: %s", e, std::strerror(e));
      ok = false;
    } else {
      // Bluetooth input is an interleaved pair: keep one channel.
      const uint32_t step = bt ? 2 : 1;
      const uint32_t delivered = static_cast<uint32_t>(n) / 2;
      for (uint32_t k = 0; 2 * k + 2 <= size && step * k < delivered; ++k) {
        std::memcpy(buffer + 2 * k, raw.get() + 2 * step * k, 2);
      }
    }
  }
  if (ctl(in_ctl.get(), kRgAudioStopSampling, nullptr) < 0) rg_log("Could not stop sampling");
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
    set_text("Thread args malloc failed");
    return kErrNoMemory;
  }
  rg_log("Attempt to start ap loopback thread");
  int r = start(g_loopback, loopback_body, args.get());
  if (r != 0) {
    *status = 1;
    set_text("Create play thread failed, status = %d ", r);
    return 0;
  }
  args.release();  // the thread's now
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
    set_text("File <%s> not existed, errno = %d (%s)", utf8->c_str(), e, std::strerror(e));
    return 0;
  }
  rg_log("Media file %s exists, file_status %d.", utf8->c_str(), file_status);
  std::unique_ptr<PlayArgs> args(new (std::nothrow) PlayArgs{});
  if (!args) {
    set_text("Malloc error for thread_args");
    return kErrNoMemory;
  }
  args->path = static_cast<uint8_t>(path);
  args->volume = static_cast<uint8_t>(rg_audio_device_volume(volume));
  args->mute = static_cast<uint8_t>((mute_left ? 1 : 0) | (mute_right ? 2 : 0));
  args->name = std::move(*utf8);
  rg_log("Volume = %d", args->volume);
  rg_log("Attempt to play file");
  int r = start(g_play, play_body, args.get());
  if (r != 0) {
    *status = 1;
    set_text("Create play thread failed, status = %d ", r);
    return 0;
  }
  args.release();  // the thread's now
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
