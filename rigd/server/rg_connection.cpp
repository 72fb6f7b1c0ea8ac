#include "server/rg_connection.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "common/rg_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// One connected client's write side, shared by the list node and any
// broadcast under way, so a broadcast can write without the list lock.
struct ClientLink {
  explicit ClientLink(int f) : fd(f) {}
  const int fd;
  // Serialises whole messages to this client.
  std::timed_mutex write_mu;
  // Set under write_mu once the client has left the list: the descriptor
  // may be closed and reused, so nothing more is written to it.
  bool gone = false;
};

struct RgClientNode {
  RgClientNode* next = nullptr;
  int receives_unsolicited = 1;
  std::shared_ptr<ClientLink> link;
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

std::shared_ptr<ClientLink> link_for(int fd) {
  ClientList& l = clients();
  std::lock_guard lock(l.mu);
  for (RgClientNode* n = l.head; n != nullptr; n = n->next) {
    if (n->link->fd == fd) return n->link;
  }
  return nullptr;
}

// Takes the node of `fd` off the list.
std::shared_ptr<ClientLink> take_off_list(int fd) {
  ClientList& l = clients();
  std::unique_ptr<RgClientNode> gone;
  std::lock_guard lock(l.mu);
  for (RgClientNode** at = &l.head; *at != nullptr; at = &(*at)->next) {
    if ((*at)->link->fd == fd) {
      gone.reset(*at);
      *at = gone->next;
      return gone->link;
    }
  }
  return nullptr;
}

// No more broadcasts to the client of `link`; it stays listed until its own
// thread removes it, which also ends all writes to it.
void stop_broadcasts_to(const ClientLink* link) {
  ClientList& l = clients();
  std::lock_guard lock(l.mu);
  for (RgClientNode* n = l.head; n != nullptr; n = n->next) {
    if (n->link.get() == link) n->receives_unsolicited = 0;
  }
}

ssize_t write_some(int fd, const uint8_t* p, size_t n) {
  // No SIGPIPE from a peer that has gone: the write just fails.
  ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (w < 0 && errno == ENOTSOCK) w = ::write(fd, p, n);
  return w;
}

enum class WriteResult { kDone, kFailed, kTimedOut };

// Writes all n bytes, waiting for room at most `bound`; with `per_chunk`
// the bound starts afresh whenever the peer takes some bytes, otherwise it
// covers the whole message.
WriteResult write_within(int fd, const uint8_t* data, size_t n, std::chrono::milliseconds bound,
                         bool per_chunk) {
  auto deadline = Clock::now() + bound;
  size_t done = 0;
  while (done < n) {
    ssize_t w = write_some(fd, data + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      if (per_chunk) deadline = Clock::now() + bound;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return WriteResult::kTimedOut;
      struct pollfd p {fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
        return WriteResult::kFailed;
      }
      continue;
    }
    return WriteResult::kFailed;
  }
  return WriteResult::kDone;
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

void log_write_failure(int fd, size_t n) {
  rg_log_error("Write data to fd = %d failed! Length attempted = %d", fd, static_cast<int>(n));
}

int write_frame(int fd, const std::vector<uint8_t>& buf) {
  if (write_within(fd, buf.data(), buf.size(), kRgAnswerStallBound, true) != WriteResult::kDone) {
    log_write_failure(fd, buf.size());
    return -1;
  }
  return 0;
}

// A client that cannot take a broadcast in time gets no more of them; when
// the caller holds its write lock (so the descriptor is still this
// client's), the connection is also shut down, so its own thread ends,
// removes it from the list and closes it.
void drop_client(ClientLink& link, bool write_locked) {
  rg_log_error("Send response to fd %d failed", link.fd);
  rg_log_error("Client on fd %d took no unsolicited response within %d ms, dropped", link.fd,
               static_cast<int>(kRgUnsolicitedBound.count()));
  stop_broadcasts_to(&link);
  if (write_locked) ::shutdown(link.fd, SHUT_RDWR);
}

// One broadcast to one client, all of it within the bound, the wait for a
// message already going to it included.
void send_unsolicited_to(ClientLink& link, const std::vector<uint8_t>& buf) {
  const auto deadline = Clock::now() + kRgUnsolicitedBound;
  std::unique_lock lock(link.write_mu, std::defer_lock);
  if (!lock.try_lock_until(deadline)) {
    drop_client(link, false);
    return;
  }
  if (link.gone) return;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() < 1) left = std::chrono::milliseconds(1);
  switch (write_within(link.fd, buf.data(), buf.size(), left, false)) {
    case WriteResult::kDone:
      return;
    case WriteResult::kFailed:
      log_write_failure(link.fd, buf.size());
      rg_log_error("Send response to fd %d failed", link.fd);
      return;
    case WriteResult::kTimedOut:
      log_write_failure(link.fd, buf.size());
      drop_client(link, true);
      return;
  }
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

int rg_start_detached_thread(void* (*entry)(void*), void* arg) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_attr_setstacksize(&attr, kRgThreadStackSize);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  if (rc == 0) rc = pthread_create(&tid, &attr, entry, arg);
  pthread_attr_destroy(&attr);
  return rc;
}

std::unique_ptr<uint8_t[]> rg_read_payload(int fd, uint32_t length, bool dump, bool* no_memory) {
  *no_memory = false;
  std::unique_ptr<uint8_t[]> buf;
  size_t have = 0;
  while (have < length) {
    // Doubling keeps the copies few; the chunk bounds what an announced
    // but unsent payload holds.
    const size_t room = std::min<size_t>(length, have + std::max(have, kRgPayloadChunk));
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[room]);
    if (!grown) {
      *no_memory = true;
      return nullptr;
    }
    if (have != 0) std::memcpy(grown.get(), buf.get(), have);
    buf = std::move(grown);
    if (rg_read_exact(fd, buf.get() + have, room - have, dump) != 0) return nullptr;
    have = room;
  }
  return buf;
}

int rg_send_to_fd(int fd, const RgHeader& h, std::span<const uint8_t> payload) {
  std::vector<uint8_t> buf = frame(h, payload);
  std::shared_ptr<ClientLink> link = link_for(fd);
  if (!link) return write_frame(fd, buf);
  std::lock_guard lock(link->write_mu);
  if (link->gone) {
    log_write_failure(fd, buf.size());
    return -1;
  }
  return write_frame(fd, buf);
}

void rg_send_unsolicited(const RgHeader& h, std::span<const uint8_t> payload) {
  std::vector<uint8_t> buf = frame(h, payload);
  // The list lock is held only to take the receivers: accepting a client
  // and the other clients' answers never wait on one client's socket.
  std::vector<std::shared_ptr<ClientLink>> receivers;
  {
    ClientList& l = clients();
    std::lock_guard lock(l.mu);
    for (RgClientNode* n = l.head; n != nullptr; n = n->next) {
      if (n->receives_unsolicited == 1) receivers.push_back(n->link);
    }
  }
  for (const auto& link : receivers) send_unsolicited_to(*link, buf);
}

int rg_client_list_add(int fd) {
  RgClientNode* node = new (std::nothrow) RgClientNode;
  if (node == nullptr) return 0;
  node->link = std::shared_ptr<ClientLink>(new (std::nothrow) ClientLink(fd));
  if (!node->link) {
    delete node;
    return 0;
  }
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
  std::shared_ptr<ClientLink> link = take_off_list(fd);
  if (!link) return;
  // Waits out a write in progress (each one is bounded); after this nothing
  // is written to the descriptor, which the caller may then close.
  std::lock_guard lock(link->write_mu);
  link->gone = true;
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
