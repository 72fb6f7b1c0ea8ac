// A baseband test engine on a pseudo-terminal linked at the device root's
// baseband port: it takes one request per exchange and answers with a
// header carrying the chosen code (or stays silent).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rigd_test {

class SimBaseband {
 public:
  // answer_code < 0: never answer.
  SimBaseband(const std::string& root, const std::string& phone_port, int answer_code)
      : answer_code_(answer_code) {
    int slave = -1;
    char name[256];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    ::close(slave);
    std::filesystem::path link(root + phone_port);
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::remove(link);
    std::filesystem::create_symlink(name, link);
    thread_ = std::thread([this] { serve(); });
  }
  ~SimBaseband() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
  }
  SimBaseband(const SimBaseband&) = delete;
  SimBaseband& operator=(const SimBaseband&) = delete;

  bool ok() const { return master_ >= 0; }
  std::vector<std::vector<uint8_t>> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  static constexpr size_t kRequestSize = 13;

  void serve() {
    std::vector<uint8_t> got;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10) != 1 || !(p.revents & POLLIN)) {
        // No terminal open on the other side yet (or any more).
        if (p.revents & POLLHUP) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      uint8_t buf[64];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      got.insert(got.end(), buf, buf + n);
      while (got.size() >= kRequestSize) {
        std::vector<uint8_t> req(got.begin(), got.begin() + kRequestSize);
        got.erase(got.begin(), got.begin() + kRequestSize);
        {
          std::lock_guard lock(mu_);
          requests_.push_back(req);
        }
        if (answer_code_ < 0) continue;
        uint8_t h[12] = {0x80, req[1], req[2], req[3], 0, static_cast<uint8_t>(answer_code_),
                         0, 0, 0, 0, 0, 0};
        if (::write(master_, h, sizeof h) != static_cast<ssize_t>(sizeof h)) return;
      }
    }
  }

  int master_ = -1;
  int answer_code_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> requests_;
  std::thread thread_;
};

}  // namespace rigd_test
