/*
 * Plays the batch engine on a Unix socket: one background thread accepts connections, reads
 * length-prefixed frames, records them and writes back what the responder returns. Test threads
 * talk to it through setters and waits; the callbacks and the recorded frames are guarded by mu_,
 * the connection and its count are atomics. One connection is served at a time, and a new one
 * replaces the old.
 */
#include "batch_engine_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/rg_bytes.h"
#include "drivers/common/write_all.h"
#include "drivers/tests/phone_files.h"
#include "unix_listen.h"

namespace rigd_test {

// The length field counts the 8 header bytes too: a 3-byte body gives a total of 11.
BatchEngineSim::Frame BatchEngineSim::frame(uint32_t id, const std::vector<uint8_t>& body) {
  Frame f;
  rg_append_be32(&f, static_cast<uint32_t>(body.size() + 8));
  rg_append_be32(&f, id);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

BatchEngineSim::Frame BatchEngineSim::answer(uint16_t status, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body;
  rg_append_be16(&body, status);
  body.insert(body.end(), data.begin(), data.end());
  return frame(0xA2BC2, body);
}

// A report differs from an answer in its id and in the 0x8000 word placed before the status.
BatchEngineSim::Frame BatchEngineSim::report(uint16_t status, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body;
  rg_append_be16(&body, 0x8000);
  rg_append_be16(&body, status);
  body.insert(body.end(), data.begin(), data.end());
  return frame(0xA2BC3, body);
}

BatchEngineSim::BatchEngineSim(const std::string& root)
    : root_(root), path_(root + "/dev/socket/batch_socket") {
  std::error_code ec;
  std::filesystem::create_directories(root + "/dev/socket", ec);
  std::filesystem::create_directories(root + "/data/local/tmp", ec);
  // If the pipe or the socket cannot be made, no thread starts and listening() stays false.
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
  listen_fd_ = listen_unix_socket(path_);
  if (listen_fd_ < 0) return;
  thread_ = std::thread([this] { serve(); });
}

BatchEngineSim::~BatchEngineSim() {
  // The order matters: the byte in the pipe wakes the thread out of poll, the join waits for it to
  // end, and only then are the descriptors it uses closed.
  if (stop_pipe_[1] >= 0) {
    char c = 1;
    (void)!::write(stop_pipe_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  hang_up();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : stop_pipe_) {
    if (fd >= 0) ::close(fd);
  }
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void BatchEngineSim::set_responder(Responder r) {
  std::lock_guard l(mu_);
  responder_ = std::move(r);
}

void BatchEngineSim::set_on_accept(std::function<void()> f) {
  std::lock_guard l(mu_);
  on_accept_ = std::move(f);
}

std::vector<BatchEngineSim::Frame> BatchEngineSim::received() const {
  std::lock_guard l(mu_);
  return received_;
}

bool BatchEngineSim::wait_received(size_t n, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (received().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A last look after the deadline, so frames that came during the final sleep still count, and a
  // timeout of 0 checks once.
  return received().size() >= n;
}

bool BatchEngineSim::wait_connections(int n, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (connections_.load() < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return connections_.load() >= n;
}

bool BatchEngineSim::send(const Frame& f) {
  int fd = conn_fd_.load();
  if (fd < 0) return false;
  // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A partial write also
  // returns false.
  return ::send(fd, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size());
}

void BatchEngineSim::hang_up() {
  // The exchange hands the descriptor to one caller only, so two threads hanging up together
  // cannot close it twice.
  int fd = conn_fd_.exchange(-1);
  if (fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

void BatchEngineSim::write_state(uint16_t state) const {
  char buf[8];
  // Pads with spaces to four places: 0x2a is written as two spaces and "2a".
  std::snprintf(buf, sizeof buf, "%4x", state);
  write_state_raw(buf);
}

void BatchEngineSim::write_state_raw(const std::string& text) const {
  std::ofstream(root_ + "/data/local/tmp/batch_state", std::ios::binary | std::ios::trunc) << text;
}

std::string BatchEngineSim::state_text() const {
  return read_phone_file(root_ + "/data/local/tmp/batch_state");
}

void BatchEngineSim::serve() {
  for (;;) {
    pollfd pf[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int c = conn_fd_.load();
    pollfd all[3] = {pf[0], pf[1], {c, POLLIN, 0}};
    // Without a connection only the first two entries are polled. A failed poll, such as one
    // interrupted by a signal, is tried again.
    if (::poll(all, c >= 0 ? 3 : 2, -1) < 0) continue;
    if (all[1].revents != 0) return;
    if (all[0].revents != 0) {
      int n = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (n >= 0) {
        hang_up();
        conn_fd_ = n;
        ++connections_;
        std::function<void()> cb;
        {
          // The callback is copied under the lock and called after its release, so it may itself
          // use methods that take mu_.
          std::lock_guard l(mu_);
          cb = on_accept_;
        }
        if (cb) cb();
      }
      continue;
    }
    if (c < 0 || all[2].revents == 0) continue;
    uint8_t head[8];
    if (rg_read_all_fd(c, head, sizeof head) != sizeof head) {
      // Closes the descriptor only if it is still the current one; hang_up() may have taken and
      // closed it meanwhile.
      if (conn_fd_.compare_exchange_strong(c, -1)) ::close(c);
      continue;
    }
    uint32_t total = rg_get_be32(head);
    Frame f(head, head + 8);
    // A total of 8 or less, or of 1 MiB and more, reads no body, and the frame is recorded as its
    // header alone.
    if (total > 8 && total < (1u << 20)) {
      // A frame cut short keeps zeros where its end did not come.
      f.resize(total);
      rg_read_all_fd(c, f.data() + 8, total - 8);
    }
    Responder resp;
    {
      std::lock_guard l(mu_);
      received_.push_back(f);
      resp = responder_;
    }
    std::vector<Frame> out;
    // An empty list from the responder sends nothing. Without a responder the body behind the
    // 8-byte header is echoed with status 0.
    if (resp) {
      out = resp(f);
    } else {
      out.push_back(answer(0, Frame(f.begin() + 8, f.end())));
    }
    for (const Frame& o : out) send(o);
  }
}

}  // namespace rigd_test
