// A simulated WLAN chip for tests: answers the interface requests the host
// build sends to the socket under the device root, as the chip driver on
// "eth0" would, and records every request.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim_root.h"

namespace rigd_test {

struct WlanSimCall {
  uint32_t request;  // the ioctl
  uint32_t cmd;      // private command number (0 for the others)
  bool set;
  std::string var;             // named-variable calls: the name
  std::vector<uint8_t> value;  // the value bytes (set) or the whole buffer
  uint32_t len;                // the length the caller gave
};

// One access point of the scan results.
struct WlanSimAp {
  uint8_t bssid[6];
  uint16_t capability;
  std::string ssid;  // up to 255 bytes: the record carries the length byte as given
  uint8_t chanspec_low;
  int16_t rssi;
  uint8_t control_channel;
};

class WlanSimChip {
 public:
  // Listens under `root` (a device root); stops when destroyed.
  explicit WlanSimChip(const std::string& root);
  ~WlanSimChip();
  WlanSimChip(const WlanSimChip&) = delete;
  WlanSimChip& operator=(const WlanSimChip&) = delete;
  bool listening() const { return listen_fd_ >= 0; }

  // Behaviour (all under the lock).
  void set_mac(const uint8_t mac[6]);
  void fail_up_times(int n);  // SIOCSIFFLAGS fails n times (-1: always)
  void fail_cmd(uint32_t cmd);
  void fail_var(const std::string& name);
  void set_bcmerror(int32_t e);
  void set_counters(uint32_t a1, uint32_t a2, uint32_t b, uint32_t c, uint16_t version = 5);
  void set_rssi(int32_t rssi);
  void set_scan(std::vector<WlanSimAp> aps, uint32_t reported_count);
  void set_scan_raw(std::vector<uint8_t> raw);
  void set_scan_busy(int times);  // scan results answer 1 this many times first

  std::vector<WlanSimCall> calls() const;
  void clear_calls();
  // The private commands and variable names in order, e.g. "30 set", "mpc=".
  std::vector<std::string> trace() const;
  bool up() const;

 private:
  void serve();
  void handle(int fd);

  std::string path_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<WlanSimCall> calls_;
  uint8_t mac_[6] = {0x00, 0x90, 0x4c, 0x11, 0x22, 0x33};
  int up_failures_ = 0;
  bool up_ = false;
  std::set<uint32_t> fail_cmds_;
  std::set<std::string> fail_vars_;
  int32_t bcmerror_ = 0;
  uint32_t counters_[4] = {};
  uint16_t counters_version_ = 5;
  int32_t rssi_ = 0;
  std::vector<uint8_t> scan_;
  int scan_busy_ = 0;
};

// A fresh device root for the WLAN tests, with the property store's folder
// as on the phone.
class WlanTestRoot : public SimRoot {
 public:
  WlanTestRoot() : SimRoot("rigd_wlan_", {"/data/property"}) {}
};

// Builds the chip driver's scan result buffer.
std::vector<uint8_t> wlan_sim_scan_buffer(const std::vector<WlanSimAp>& aps, uint32_t reported_count);

}  // namespace rigd_test
