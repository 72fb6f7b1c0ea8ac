// Test support: the batch engine's side of "batch_socket", listening on
// the reserved-namespace path under a device root. It keeps every frame it
// reads, answers each request with a frame the test chooses (by default
// the answer id, status 0 and the request's body echoed), sends reports on
// demand and writes the shared state file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rigd_test {

class BatchEngineSim {
 public:
  using Frame = std::vector<uint8_t>;
  // The frames to write back for one received frame (none: stay silent).
  using Responder = std::function<std::vector<Frame>(const Frame& received)>;

  explicit BatchEngineSim(const std::string& root);
  ~BatchEngineSim();
  BatchEngineSim(const BatchEngineSim&) = delete;
  BatchEngineSim& operator=(const BatchEngineSim&) = delete;

  bool listening() const { return listen_fd_ >= 0; }
  void set_responder(Responder r);
  // Called once a connection is accepted (the real engine connects back to
  // the daemon then).
  void set_on_accept(std::function<void()> f);

  std::vector<Frame> received() const;
  bool wait_received(size_t n, int timeout_ms = 3000) const;
  int connections() const { return connections_.load(); }
  // Waits until `n` connections have been accepted.
  bool wait_connections(int n, int timeout_ms = 3000) const;
  // Writes a frame on the current connection; false without one.
  bool send(const Frame& f);
  // Closes the current connection.
  void hang_up();
  // Writes the state word as the engine does ("%4x"), or raw bytes.
  void write_state(uint16_t state) const;
  void write_state_raw(const std::string& text) const;
  std::string state_text() const;

  static Frame frame(uint32_t id, const std::vector<uint8_t>& body);
  static Frame answer(uint16_t status, const std::vector<uint8_t>& data);
  static Frame report(uint16_t status, const std::vector<uint8_t>& data);

 private:
  void serve();

  std::string root_;
  std::string path_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<int> conn_fd_{-1};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  Responder responder_;
  std::function<void()> on_accept_;
  std::vector<Frame> received_;
  std::thread thread_;
};

}  // namespace rigd_test
