/*
 * Runs one thread that accepts a client, reads its requests and writes replies until the client
 * leaves, a reply asks to close or the object is destroyed. Clients are served one after another,
 * so a second one waits while the first stays connected. Test threads set reply data or a
 * responder and read the request list while the thread runs; the mutex covers those three. A pipe
 * next to each socket poll lets the destructor end a wait that has no timeout.
 */
#include "gps_service_sim.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "drivers/gps/gps.h"
#include "unix_listen.h"

namespace rigd_test {

namespace {

bool is_short_id(uint8_t id) {
  switch (id) {
    case 12: case 13: case 17: case 18: case 19: case 22: case 23:
      return true;
    default:
      return false;
  }
}

// Until the peer has read everything written on fd (or 2 s).
void wait_drained(int fd) {
  for (int i = 0; i < 400; ++i) {
    int queued = 0;
    // When the queue size cannot be read, a fixed 50 ms pause stands in for the check.
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return;
    }
    if (queued == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

GpsServiceSim::GpsServiceSim(const std::string& host_path) : path_(host_path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  // The pipe has to exist before the thread starts, because each poll watches its read end. On
  // either early return no thread runs and listening() stays false.
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
  listen_fd_ = listen_unix_socket(path_);
  if (listen_fd_ < 0) return;
  thread_ = std::thread([this] { serve(); });
}

GpsServiceSim::~GpsServiceSim() {
  // The byte wakes a thread blocked in poll, which the flag alone could not do. Nothing reads it
  // back, so the pipe stays readable and stops read_exact() as well as the accept loop. The
  // descriptors are closed only after the join, since the thread uses them until then.
  stop_ = true;
  if (stop_pipe_[1] >= 0) {
    char c = 1;
    (void)!::write(stop_pipe_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : stop_pipe_) {
    if (fd >= 0) ::close(fd);
  }
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void GpsServiceSim::set_reply_data(uint8_t id, Bytes data) {
  std::lock_guard l(mu_);
  data_[id] = std::move(data);
}

void GpsServiceSim::set_responder(Responder r) {
  std::lock_guard l(mu_);
  responder_ = std::move(r);
}

GpsServiceSim::Reply GpsServiceSim::default_reply(const Request& r) const {
  Bytes data;
  {
    std::lock_guard l(mu_);
    auto it = data_.find(r.id);
    if (it != data_.end()) data = it->second;
  }
  // Empty data counts as unset. For id 17 without data the frame is 17, 153 and then 153 zeros,
  // 155 bytes in all.
  if (data.empty()) data.assign(reply_length(r.id), 0);
  return Reply{{frame(r.id, data)}, false};
}

std::vector<GpsServiceSim::Request> GpsServiceSim::requests() const {
  std::lock_guard l(mu_);
  return requests_;
}

Bytes GpsServiceSim::ids() const {
  Bytes out;
  for (const Request& r : requests()) out.push_back(r.id);
  return out;
}

bool GpsServiceSim::wait_requests(size_t n, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (requests().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Looks once more, as a request may have arrived during the last sleep; with a timeout of 0 this
  // is the only check.
  return requests().size() >= n;
}

Bytes GpsServiceSim::frame(uint8_t id, const Bytes& data) {
  Bytes f(2 + data.size());
  f[0] = id;
  // The length has one byte, so data must not exceed 255 bytes.
  f[1] = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), f.begin() + 2);
  return f;
}

Bytes GpsServiceSim::request_frame(uint8_t id, const Bytes& payload) {
  Bytes f = frame(id, payload);
  f.resize(kGpsFrameSize, 0);
  return f;
}

size_t GpsServiceSim::reply_length(uint8_t id) {
  switch (id) {
    case 23: return 3;
    case 17: return 153;
    case 26: case 28: return 255;
    default: return 1;
  }
}

bool GpsServiceSim::is_short(uint8_t id) { return is_short_id(id); }

// A stream socket may deliver a frame in pieces, so this loops until n bytes have arrived. It
// returns false on end of stream, on an error or when the stop pipe becomes readable, and bytes
// already read are then dropped by the caller.
bool GpsServiceSim::read_exact(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    pollfd pf[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(pf, 2, -1) < 0) return false;
    if (pf[1].revents != 0) return false;
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void GpsServiceSim::serve() {
  while (!stop_) {
    pollfd pf[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(pf, 2, -1) < 0) continue;
    if (pf[1].revents != 0) return;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ++connections_;
    for (;;) {
      Request r{};
      uint8_t f[kGpsFrameSize];
      if (!read_exact(c, f, 2)) break;
      r.id = f[0];
      // The id decides how much follows: short messages end after the two bytes already read,
      // others fill the whole frame whatever their length byte says. A wrong choice here would
      // shift every later request on the connection.
      size_t n = is_short_id(f[0]) ? 2 : sizeof f;
      if (n > 2 && !read_exact(c, f + 2, n - 2)) break;
      r.frame = Bytes(f, f + n);
      Responder resp;
      {
        std::lock_guard l(mu_);
        requests_.push_back(r);
        resp = responder_;
      }
      // The responder is a copy and runs with the mutex released, because it may call
      // default_reply() or requests(), which lock the same non-recursive mutex. The request is
      // already recorded by then, so wait_requests() can return before the reply is sent. A reply
      // without writes is silence, and the connection stays open unless close is set.
      Reply reply = resp ? resp(r) : default_reply(r);
      for (const Bytes& w : reply.writes) {
        (void)!::send(c, w.data(), w.size(), MSG_NOSIGNAL);
        // Separate writes must reach the client as separate receives: the
        // next one goes only once the client has read this one.
        if (reply.writes.size() > 1) wait_drained(c);
      }
      if (reply.close) break;
    }
    ::close(c);
  }
}

}  // namespace rigd_test
