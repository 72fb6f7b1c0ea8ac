// Simulated audio control nodes: every request lands in one journal as
// "<node> <request> <argument words>", get requests answer with set values,
// and any request can be made to fail.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device/device_io.h"
#include "drivers/audio/audio.h"

namespace rigd_test {

// One journal is shared by all the control nodes of an installation, so its lines show the order
// of requests across nodes and not just within one.
class AudioJournal {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  // Requests named here fail with EIO ("<node> <request>").
  void fail(const std::string& what) {
    std::lock_guard lock(mu_);
    failing_.insert(what);
  }
  // Matches the whole string, without argument words: a request is failed by node and name,
  // whatever values it carries.
  bool failing(const std::string& what) {
    std::lock_guard lock(mu_);
    return failing_.count(what) != 0;
  }
  uint32_t bit_format = 0;
  RgAudioInputConfig input_config{8000, 1};

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::set<std::string> failing_;
};

// Gives the word used in journal lines and in the names passed to fail(). A request without an
// entry here gets nullptr, which the node turns into ENOTTY without a journal line.
inline const char* audio_request_name(unsigned long r) {
  switch (r) {
    case kRgAudioSetOutputDevice: return "output_device";
    case kRgAudioSetOutputVolume: return "volume";
    case kRgAudioSetInputDevice: return "input_device";
    case kRgAudioSetInputGain: return "gain";
    case kRgAudioSetOutputRate: return "output_rate";
    case kRgAudioSetInputRate: return "input_rate";
    case kRgAudioBtBypass: return "bt_bypass";
    case kRgAudioStartSampling: return "start";
    case kRgAudioStopSampling: return "stop";
    case kRgAudioSetInputConfig: return "set_config";
    case kRgAudioGetInputConfig: return "get_config";
    case kRgAudioGetBitFormat: return "get_format";
    case kRgAudioSetBitFormat: return "set_format";
    default: return nullptr;
  }
}

class SimAudioNode : public platform::SimDevice {
 public:
  SimAudioNode(std::string name, std::shared_ptr<AudioJournal> j) : name_(std::move(name)), j_(std::move(j)) {}
  int ioctl(unsigned long request, void* arg) override {
    const char* what = audio_request_name(request);
    if (what == nullptr) {
      errno = ENOTTY;
      return -1;
    }
    std::string line = name_ + " " + what;
    // Checked before the argument is touched, so a failing get leaves the caller's buffer as it
    // was. The attempt is still journalled, as "<node> volume failed" for example.
    if (j_->failing(line)) {
      j_->add(line + " failed");
      errno = EIO;
      return -1;
    }
    // Arguments are handled as 32-bit words, and the request decides how many are used.
    auto* w = static_cast<uint32_t*>(arg);
    switch (request) {
      case kRgAudioSetOutputDevice:
      case kRgAudioSetInputDevice:
      case kRgAudioSetInputConfig:
        // These requests carry two words; a set_config with 8000 and 1 is logged as "<node>
        // set_config 8000 1".
        line += " " + std::to_string(w[0]) + " " + std::to_string(w[1]);
        break;
      case kRgAudioGetInputConfig:
        // Get requests write into the caller's argument, and their journal line has no words
        // because nothing was passed in.
        w[0] = j_->input_config.rate;
        w[1] = j_->input_config.stereo;
        break;
      case kRgAudioGetBitFormat:
        *w = j_->bit_format;
        break;
      case kRgAudioStartSampling:
      case kRgAudioStopSampling:
        // Start and stop expect no argument, so a non-null pointer is noted in the journal, where
        // a test comparing lines will see it.
        if (arg != nullptr) line += " with argument";
        break;
      default:
        // The remaining requests pass a pointer to a single word, which must not be null.
        line += " " + std::to_string(*w);
        break;
    }
    j_->add(line);
    return 0;
  }

 private:
  std::string name_;
  std::shared_ptr<AudioJournal> j_;
};

// Creates every audio node under the root (plain files; streams may be
// replaced by the test) and attaches the control nodes to one journal.
inline std::shared_ptr<AudioJournal> install_audio_nodes(const std::string& root) {
  auto j = std::make_shared<AudioJournal>();
  std::filesystem::create_directories(root + "/dev");
  const char* nodes[] = {kRgAudioCtl,      kRgAudioInCtl,      kRgAudioIn,          kRgAudioOut,
                         kRgAudioOutCtl,   kRgAudioBtOut,      kRgAudioBtOutCtl,    kRgAudioSpdifOut,
                         kRgAudioSpdifOutCtl, kRgAudioSelectCtl};
  // Opening the stream creates the file, or empties one that already exists. The files are made
  // under the root, while the devices below are attached by phone path without it.
  for (const char* n : nodes) std::ofstream(root + n).flush();
  const char* controls[] = {kRgAudioCtl,      kRgAudioInCtl,       kRgAudioOutCtl, kRgAudioBtOutCtl,
                            kRgAudioSpdifOutCtl, kRgAudioSelectCtl};
  // Only control nodes get a simulated device; the stream nodes remain plain files.
  for (const char* c : controls) {
    std::string name = std::string(c).substr(5);  // without "/dev/"
    platform::sim_device_io().attach(c, std::make_shared<SimAudioNode>(name, j));
  }
  return j;
}

}  // namespace rigd_test
