// What the audio driver's and the audio command's tests stand on: a fresh
// device root with every audio node simulated, the log captured, no
// pending text at the start and no thread left running at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/device_io.h"
#include "drivers/audio/audio.h"
#include "drivers/common/error_text.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "sim_audio.h"

namespace rigd_test {

// The audio module's pending text, taken (and so cleared).
inline std::string take_audio_text() {
  char buf[kRgDrvErrorTextSize];
  RG_CMN_DRV_AUDIO_get_error_string(sizeof buf, buf);
  return buf;
}

class AudioRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    take_audio_text();
    j_ = install_audio_nodes(root_.path());
  }
  void TearDown() override {
    int s = 0;
    RG_CMN_DRV_AUDIO_stop_ap_loopback(&s);
    RG_CMN_DRV_AUDIO_stop_media_file(&s);
    platform::sim_device_io().detach_all();
  }
  // Writes a file at a phone path under the root.
  void put(const std::string& phone, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(root_.host(phone)).parent_path());
    std::ofstream f(root_.host(phone), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  DeviceRoot root_;
  platform::log::Capture log_;
  std::shared_ptr<AudioJournal> j_;
};

}  // namespace rigd_test
