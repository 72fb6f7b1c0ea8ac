// What the PKI driver reaches, simulated under a fresh device root: the
// fuse device, the element store behind the daemon's own socket (answering
// element reads), and the platform's PKI libraries reset to their
// defaults.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/device_io.h"
#include "drivers/common/error_text.h"
#include "drivers/pki/pki.h"
#include "log/android_log.h"
#include "pds_partition.h"
#include "pki/pki_lib.h"
#include "client/client_api.h"
#include "sim_fuse.h"

namespace rigd_test {

// Answers element reads on the daemon's local socket with fixed bytes.
class ElementPeer {
 public:
  // The full path, root included, has to fit in sun_path; the copy is bounded to keep a final
  // zero. If bind or listen fails, no thread starts and nothing is answered.
  ElementPeer(const std::string& root, std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    std::string path = root + kRgApiSocket;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 4) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~ElementPeer() {
    // The order matters: the flag ends the loop, the join waits for it, and only then is the
    // socket closed, so serve never polls a closed descriptor.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) ::close(listen_);
  }
  // The (element, record, offset, length) of each read asked for.
  std::vector<std::vector<uint8_t>> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // A stream socket may deliver a message in pieces, so this reads until n bytes are in. A wait of
  // 2 seconds without data, an end of stream or an error gives false.
  static bool read_all(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
      pollfd pf{fd, POLLIN, 0};
      if (::poll(&pf, 1, 2000) != 1) return false;
      ssize_t r = ::read(fd, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  void serve() {
    while (!stop_) {
      pollfd pf{listen_, POLLIN, 0};
      // The 20 ms limit lets the loop look at stop_ again while no client comes.
      if (::poll(&pf, 1, 20) != 1) continue;
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      uint8_t head[12];
      uint8_t body[8];
      if (read_all(c, head, sizeof head) && read_all(c, body, sizeof body)) {
        {
          // Recorded before the reply goes out, so a client that has its answer finds its request
          // in the list.
          std::lock_guard lock(mu_);
          requests_.emplace_back(body, body + sizeof body);
        }
        // The length covers one leading zero byte plus the data and is sent high byte first: 10
        // data bytes give 11, and 23 bytes are written in all with the 12-byte header.
        const uint32_t len = static_cast<uint32_t>(bytes_.size() + 1);
        std::vector<uint8_t> out = {0xC0, head[1], head[2], head[3], 0, 6, 0, 0,
                                    static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                                    static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
        out.push_back(0);
        out.insert(out.end(), bytes_.begin(), bytes_.end());
        (void)!::write(c, out.data(), out.size());
      }
      ::close(c);
    }
  }
  std::vector<uint8_t> bytes_;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> requests_;
};

class PkiRig {
 public:
  PkiRig() {
    platform::pki::reset();
    rg_cmn_drv_pki_set_pds_update_pending(0);
    text();
    // The update marker /pds/misc/update can be created only if its folder exists.
    std::filesystem::create_directories(root_.host("/pds/misc"));
    std::filesystem::create_directories(root_.host("/dev"));
    // An empty file lets the driver's open succeed; the commands themselves are answered by the
    // attached SimFuse.
    std::ofstream(root_.host(kRgFuseDevice));
    fuse_ = std::make_shared<SimFuse>();
    platform::sim_device_io().attach(kRgFuseDevice, fuse_);
  }
  // The simulated device table outlives the rig, so the fuse is detached before another rig
  // attaches its own.
  ~PkiRig() { platform::sim_device_io().detach_all(); }
  static std::string text() {
    char buf[kRgDrvErrorTextSize];
    RG_CMN_DRV_PKI_get_error_string(sizeof buf, buf);
    return buf;
  }
  const DeviceRoot& root() const { return root_; }
  SimFuse& fuse() { return *fuse_; }
  platform::log::Capture& log() { return log_; }

 private:
  DeviceRoot root_;
  std::shared_ptr<SimFuse> fuse_;
  platform::log::Capture log_;
};

}  // namespace rigd_test
