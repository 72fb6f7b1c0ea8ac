// Test support: the GPS service's side of the test interface, listening on
// the phone's socket path under a device root. It answers each request
// with {id, length, data} (data set per message id, status 0 and zeros by
// default), or does whatever a responder asks: several writes, a wrong id,
// silence or closing the connection. Every request it read is kept.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rigd_test {

using Bytes = std::vector<uint8_t>;

class GpsServiceSim {
 public:
  struct Request {
    uint8_t id;
    Bytes frame;  // as received: 2 bytes for the short messages, else 257
  };
  struct Reply {
    std::vector<Bytes> writes;  // each written with one call
    bool close = false;         // then close the connection
  };
  using Responder = std::function<Reply(const Request&)>;

  // Listens on `host_path` (the parent folder is created).
  explicit GpsServiceSim(const std::string& host_path);
  ~GpsServiceSim();
  GpsServiceSim(const GpsServiceSim&) = delete;
  GpsServiceSim& operator=(const GpsServiceSim&) = delete;

  bool listening() const { return listen_fd_ >= 0; }

  // The data of the usual reply to `id` (status first).
  void set_reply_data(uint8_t id, Bytes data);
  // Replaces the usual replies; `default_reply` gives them.
  void set_responder(Responder r);
  Reply default_reply(const Request& r) const;

  std::vector<Request> requests() const;
  Bytes ids() const;
  int connections() const { return connections_.load(); }
  // Waits until `n` requests have been read.
  bool wait_requests(size_t n, int timeout_ms = 3000) const;

  // The reply frame {id, data length, data}.
  static Bytes frame(uint8_t id, const Bytes& data);
  // A request as the driver sends it: the same, zero-filled to 257 bytes.
  static Bytes request_frame(uint8_t id, const Bytes& payload);
  // Data bytes the client expects in the reply to `id`.
  static size_t reply_length(uint8_t id);
  static bool is_short(uint8_t id);

 private:
  void serve();
  bool read_exact(int fd, uint8_t* p, size_t n);

  std::string path_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::map<uint8_t, Bytes> data_;
  Responder responder_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace rigd_test
