/*
 * Plays a WLAN chip behind a Unix stream socket, one request per connection. A background thread
 * started by the constructor accepts connections one after another; handle() reads a request,
 * records it, chooses an answer from the state the setters have prepared, and sends it back. That
 * state and the record of calls are guarded by one mutex, so a test may change or read them while
 * the thread serves. The destructor wakes the thread through a pipe and joins it before closing
 * anything it uses.
 */
#include "wlan_sim_chip.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>


#include "common/rg_bytes.h"
#include "drivers/common/write_all.h"
#include "drivers/wlan/wlan_netif.h"
#include "drivers/wlan/wlm.h"

namespace rigd_test {
namespace {

// True only when all n bytes arrived; a connection that ends early counts as a failure.
bool read_all(int fd, void* p, size_t n) {
  return rg_read_all_fd(fd, static_cast<uint8_t*>(p), n, rg_recv_step) == n;
}

void write_all(int fd, const void* p, size_t n) {
  rg_write_all_fd(fd, static_cast<const uint8_t*>(p), n, rg_send_step);
}

}  // namespace

// Lays out a 12-byte header, with the used length at 0 and the record count at 8, followed by
// 128-byte records. The count is the caller's and not aps.size(), so a test can announce more or
// fewer records than the buffer holds.
std::vector<uint8_t> wlan_sim_scan_buffer(const std::vector<WlanSimAp>& aps, uint32_t reported_count) {
  std::vector<uint8_t> b(kWlanSimMaxBuffer, 0);
  constexpr uint32_t kRecLen = 128;
  rg_put_le32(b.data() + 8, reported_count);
  size_t off = 12;
  for (const WlanSimAp& ap : aps) {
    // Records that no longer fit are left out, but the reported count stays as given.
    if (off + kRecLen > b.size()) break;
    rg_put_le32(b.data() + off, 109);
    rg_put_le32(b.data() + off + 4, kRecLen);
    std::memcpy(&b[off + 8], ap.bssid, 6);
    rg_put_le16(b.data() + off + 16, ap.capability);
    b[off + 18] = static_cast<uint8_t>(ap.ssid.size());
    // The SSID field holds 32 bytes; longer names spill into the fields
    // behind it only as far as offset 72.
    std::memcpy(&b[off + 19], ap.ssid.data(), std::min<size_t>(ap.ssid.size(), 53));
    b[off + 72] = ap.chanspec_low;
    // The cast keeps the two's complement bits: -60 is stored as 0xFFC4.
    rg_put_le16(b.data() + off + 78, static_cast<uint16_t>(ap.rssi));
    b[off + 88] = ap.control_channel;
    off += kRecLen;
  }
  // Written last because the total is known only now: two records give 12 + 2 * 128 = 268.
  rg_put_le32(b.data(), static_cast<uint32_t>(off));
  return b;
}

// Any early return leaves listen_fd_ at -1 and no thread running; listening() is how the caller
// finds out.
WlanSimChip::WlanSimChip(const std::string& root) {
  path_ = root + kWlanSimSocket;
  // bind creates the socket file but not its folder, and it fails if a file from an earlier run is
  // still there, hence the unlink.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  ::unlink(path_.c_str());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    ::close(fd);
    return;
  }
  // Set before the thread starts, because serve() polls this descriptor. From here on, a value of
  // 0 or more also means there is a thread to join.
  listen_fd_ = fd;
  thread_ = std::thread([this] { serve(); });
}

WlanSimChip::~WlanSimChip() {
  if (listen_fd_ >= 0) {
    char c = 'x';
    // serve() polls without a timeout, so this byte is what wakes it. A request already being
    // handled is finished first.
    ssize_t ignored = ::write(stop_pipe_[1], &c, 1);
    (void)ignored;
    thread_.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    ::unlink(path_.c_str());
  }
}

void WlanSimChip::serve() {
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listening socket, so connections still waiting do not delay the stop.
    if (p[1].revents != 0) return;
    if ((p[0].revents & POLLIN) == 0) continue;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    handle(c);
    ::close(c);
  }
}

void WlanSimChip::handle(int fd) {
  // The head holds the request at 0, the command at 20, the buffer length at 24 and the set flag
  // at 28, with integers in the machine's own byte order. Bytes 4 to 19 are not used.
  uint8_t head[29];
  if (!read_all(fd, head, sizeof head)) return;
  WlanSimCall call{};
  std::memcpy(&call.request, head, 4);
  std::memcpy(&call.cmd, head + 20, 4);
  std::memcpy(&call.len, head + 24, 4);
  call.set = head[28] != 0;
  // Checked before the allocation. As with a short read, the connection is then closed with no
  // answer and nothing recorded.
  if (call.len > kWlanSimMaxBuffer) return;
  std::vector<uint8_t> buf(call.len);
  if (call.len > 0 && !read_all(fd, buf.data(), call.len)) return;

  int32_t result = 0;
  int32_t err = 0;
  bool give_back = false;
  {
    std::lock_guard lock(mu_);
    if (call.request == kWlanSiocDevPrivate && (call.cmd == kWlcGetVar || call.cmd == kWlcSetVar)) {
      // A named-variable buffer is the name, a zero byte, then the value: "mpc", 0 and four bytes
      // give var "mpc" and a 4-byte value. Without a zero byte the whole buffer is the name and
      // the value stays empty.
      size_t z = 0;
      while (z < buf.size() && buf[z] != 0) ++z;
      call.var.assign(buf.begin(), buf.begin() + static_cast<long>(z));
      if (call.cmd == kWlcSetVar && z < buf.size()) {
        call.value.assign(buf.begin() + static_cast<long>(z) + 1, buf.end());
      }
    } else {
      call.value = buf;
    }
    // Recorded before the outcome is decided, so calls that are made to fail appear in calls() and
    // trace() too.
    calls_.push_back(call);

    auto fail = [&](int e) {
      result = -1;
      err = e;
    };
    if (call.request == kWlanSiocGifHwAddr) {
      // ifr_hwaddr: u16 family, then the address bytes.
      std::memset(buf.data(), 0, buf.size());
      std::memcpy(buf.data() + 2, mac_, 6);
      give_back = true;
    } else if (call.request == kWlanSiocGifFlags) {
      std::memset(buf.data(), 0, buf.size());
      give_back = true;
    } else if (call.request == kWlanSiocSifFlags) {
      // A positive count is used up one failure at a time, while a negative one never reaches zero
      // and fails every time. After fail_up_times(2), the third request brings the interface up.
      if (up_failures_ != 0) {
        if (up_failures_ > 0) --up_failures_;
        fail(ENODEV);
      } else {
        up_ = true;
      }
    } else if (call.request == kWlanSiocDevPrivate) {
      // Tested ahead of the individual commands, so a failure set by a test overrides the normal
      // answer and leaves the state unchanged.
      if (fail_cmds_.count(call.cmd) != 0 || (!call.var.empty() && fail_vars_.count(call.var) != 0)) {
        fail(EIO);
      } else if (call.cmd == kWlcGetElp) {
        rg_put_le32(buf.data(), 1);
        give_back = true;
      } else if (call.cmd == kWlcScanResults) {
        if (scan_busy_ > 0) {
          --scan_busy_;
          // Busy is a positive result with no error and no buffer, unlike fail(), which gives -1
          // and an error number.
          result = 1;
        } else {
          std::memset(buf.data(), 0, buf.size());
          std::memcpy(buf.data(), scan_.data(), std::min(scan_.size(), buf.size()));
          give_back = true;
        }
      } else if (call.cmd == kWlcGetVar) {
        // Clears the name out of the buffer, which call.var has already copied. A variable not
        // handled below, or one whose buffer is too small, therefore reads as zeros.
        std::memset(buf.data(), 0, buf.size());
        if (call.var == "bcmerror" && buf.size() >= 4) {
          rg_put_le32(buf.data(), static_cast<uint32_t>(bcmerror_));
        } else if (call.var == "counters" && buf.size() >= 660) {
          // The values go out in set_counters' order: a1 at 652, a2 at 656, b at 312, c at 468.
          // The last field ends at 660, the size required above.
          rg_put_le16(buf.data(), counters_version_);
          rg_put_le32(buf.data() + 652, counters_[0]);
          rg_put_le32(buf.data() + 656, counters_[1]);
          rg_put_le32(buf.data() + 312, counters_[2]);
          rg_put_le32(buf.data() + 468, counters_[3]);
        } else if (call.var == "pkteng_stats" && buf.size() >= 8) {
          rg_put_le32(buf.data() + 4, static_cast<uint32_t>(rssi_));
        }
        give_back = true;
      } else if (call.cmd == kWlcUp) {
        up_ = true;
      } else if (call.cmd == kWlcDown) {
        up_ = false;
      }
    } else {
      fail(ENOTTY);
    }
  }
  // The lock is released by now, so a peer that is slow to read does not hold up the setters. The
  // answer is result, error and byte count, followed by the buffer only when give_back was set.
  uint32_t n = give_back ? call.len : 0;
  uint8_t answer[12];
  std::memcpy(answer, &result, 4);
  std::memcpy(answer + 4, &err, 4);
  std::memcpy(answer + 8, &n, 4);
  write_all(fd, answer, sizeof answer);
  if (n > 0) write_all(fd, buf.data(), n);
}

void WlanSimChip::set_mac(const uint8_t mac[6]) {
  std::lock_guard lock(mu_);
  std::memcpy(mac_, mac, 6);
}
void WlanSimChip::fail_up_times(int n) {
  std::lock_guard lock(mu_);
  up_failures_ = n;
}
void WlanSimChip::fail_cmd(uint32_t cmd) {
  std::lock_guard lock(mu_);
  fail_cmds_.insert(cmd);
}
void WlanSimChip::fail_var(const std::string& name) {
  std::lock_guard lock(mu_);
  fail_vars_.insert(name);
}
void WlanSimChip::set_bcmerror(int32_t e) {
  std::lock_guard lock(mu_);
  bcmerror_ = e;
}
void WlanSimChip::set_counters(uint32_t a1, uint32_t a2, uint32_t b, uint32_t c, uint16_t version) {
  std::lock_guard lock(mu_);
  counters_[0] = a1;
  counters_[1] = a2;
  counters_[2] = b;
  counters_[3] = c;
  counters_version_ = version;
}
void WlanSimChip::set_rssi(int32_t rssi) {
  std::lock_guard lock(mu_);
  rssi_ = rssi;
}
void WlanSimChip::set_scan(std::vector<WlanSimAp> aps, uint32_t reported_count) {
  // Takes no lock itself: set_scan_raw does, and locking this mutex twice in one thread is not
  // allowed.
  set_scan_raw(wlan_sim_scan_buffer(aps, reported_count));
}
void WlanSimChip::set_scan_raw(std::vector<uint8_t> raw) {
  std::lock_guard lock(mu_);
  scan_ = std::move(raw);
}
void WlanSimChip::set_scan_busy(int times) {
  std::lock_guard lock(mu_);
  scan_busy_ = times;
}
std::vector<WlanSimCall> WlanSimChip::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
void WlanSimChip::clear_calls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}
bool WlanSimChip::up() const {
  std::lock_guard lock(mu_);
  return up_;
}

// Variables print as "mpc=0" or "mpc?", commands as "30 set 1" or "30 get"; a value is added only
// to a set of exactly four bytes. It is signed for variables and unsigned for commands, so
// 0xFFFFFFFF shows as -1 or as 4294967295.
std::vector<std::string> WlanSimChip::trace() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> t;
  for (const WlanSimCall& c : calls_) {
    if (c.request != kWlanSiocDevPrivate) continue;
    if (c.cmd == kWlcGetVar || c.cmd == kWlcSetVar) {
      if (c.var == "bcmerror") continue;  // error-text lookups
      std::string s = c.var + (c.cmd == kWlcSetVar ? "=" : "?");
      if (c.cmd == kWlcSetVar && c.value.size() == 4) {
        uint32_t v = rg_get_le32(c.value.data());
        s += std::to_string(static_cast<int32_t>(v));
      }
      t.push_back(s);
    } else {
      std::string s = std::to_string(c.cmd) + (c.set ? " set" : " get");
      if (c.set && c.value.size() == 4) {
        uint32_t v = rg_get_le32(c.value.data());
        s += " " + std::to_string(v);
      }
      t.push_back(s);
    }
  }
  return t;
}

}  // namespace rigd_test
