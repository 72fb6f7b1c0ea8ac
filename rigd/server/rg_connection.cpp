#include "server/rg_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "common/rg_log.h"

namespace {

struct RgClientNode {
  RgClientNode* next = nullptr;
  int fd = -1;
  int receives_unsolicited = 1;
  // Serialises whole messages to this client.
  std::shared_ptr<std::mutex> write_mu = std::make_shared<std::mutex>();
};

struct ClientList {
  std::mutex mu;
  RgClientNode* head = nullptr;
  bool exclude_next = false;
};

ClientList& clients() {
  static ClientList l;
  return l;
}

std::shared_ptr<std::mutex> write_lock_for(int fd) {
  ClientList& l = clients();
  std::lock_guard lock(l.mu);
  for (RgClientNode* n = l.head; n != nullptr; n = n->next) {
    if (n->fd == fd) return n->write_mu;
  }
  return nullptr;
}

ssize_t write_some(int fd, const uint8_t* p, size_t n) {
  // No SIGPIPE from a peer that has gone: the write just fails.
  ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
  if (w < 0 && errno == ENOTSOCK) w = ::write(fd, p, n);
  return w;
}

std::vector<uint8_t> frame(const RgHeader& h, std::span<const uint8_t> payload) {
  std::vector<uint8_t> buf(kRgHeaderSize + payload.size());
  rg_header_encode(h, buf.data());
  if (!payload.empty()) std::memcpy(buf.data() + kRgHeaderSize, payload.data(), payload.size());
  if (rg_body_may_be_logged(h.opcode)) {
    rg_hex_dump(buf.data(), buf.size());
  } else {
    rg_hex_dump(buf.data(), kRgHeaderSize);
    rg_log("Body of %zu bytes not logged", payload.size());
  }
  return buf;
}

int write_frame(int fd, const std::vector<uint8_t>& buf) {
  if (rg_write_all(fd, buf.data(), buf.size()) != 0) {
    rg_log_error("Write data to fd = %d failed! Length attempted = %d", fd,
                 static_cast<int>(buf.size()));
    return -1;
  }
  return 0;
}

}  // namespace

int rg_read_exact(int fd, void* buf, size_t n, bool dump) {
  auto* p = static_cast<uint8_t*>(buf);
  size_t have = 0;
  int failures = 0;
  while (have < n) {
    ssize_t r = ::read(fd, p + have, n - have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r < 0) {
        rg_log_error("Read failed, current_bytes_read = %d, errno = %d", static_cast<int>(have),
                     errno);
      }
      if (++failures >= kRgReadRetries) {
        rg_log_error("Read Failed on fd %d, over number of retries.", fd);
        return -1;
      }
      continue;
    }
    if (dump) rg_hex_dump(p + have, static_cast<size_t>(r));
    have += static_cast<size_t>(r);
  }
  return 0;
}

int rg_write_all(int fd, const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = write_some(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    done += static_cast<size_t>(w);
  }
  return 0;
}

int rg_send_to_fd(int fd, const RgHeader& h, std::span<const uint8_t> payload) {
  std::vector<uint8_t> buf = frame(h, payload);
  std::shared_ptr<std::mutex> mu = write_lock_for(fd);
  if (!mu) return write_frame(fd, buf);
  std::lock_guard lock(*mu);
  return write_frame(fd, buf);
}

void rg_send_unsolicited(const RgHeader& h, std::span<const uint8_t> payload) {
  std::vector<uint8_t> buf = frame(h, payload);
  ClientList& l = clients();
  std::lock_guard lock(l.mu);
  for (RgClientNode* n = l.head; n != nullptr; n = n->next) {
    if (n->receives_unsolicited != 1) continue;
    std::lock_guard wlock(*n->write_mu);
    if (write_frame(n->fd, buf) != 0) rg_log_error("Send response to fd %d failed", n->fd);
  }
}

int rg_client_list_add(int fd) {
  RgClientNode* node = new (std::nothrow) RgClientNode;
  if (node == nullptr) return 0;
  node->fd = fd;
  ClientList& l = clients();
  {
    std::lock_guard lock(l.mu);
    if (l.exclude_next) {
      node->receives_unsolicited = 0;
      l.exclude_next = false;
    }
    node->next = l.head;
    l.head = node;
  }
  rg_log("Successfully added client to list, socket = %d", fd);
  return 1;
}

void rg_client_list_remove(int fd) {
  ClientList& l = clients();
  RgClientNode* gone = nullptr;
  {
    std::lock_guard lock(l.mu);
    for (RgClientNode** at = &l.head; *at != nullptr; at = &(*at)->next) {
      if ((*at)->fd == fd) {
        gone = *at;
        *at = gone->next;
        break;
      }
    }
  }
  delete gone;
}

void rg_exclude_next_client() {
  ClientList& l = clients();
  std::lock_guard lock(l.mu);
  l.exclude_next = true;
}

size_t rg_client_count() {
  ClientList& l = clients();
  std::lock_guard lock(l.mu);
  size_t n = 0;
  for (RgClientNode* c = l.head; c != nullptr; c = c->next) ++n;
  return n;
}
