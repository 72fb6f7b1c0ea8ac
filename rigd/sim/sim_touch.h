// A simulated touch controller behind the touch module's bus: a register
// space with the information block and object table at address 0, an
// address pointer set by every write, a message queue read at the messages
// object, a self-test object that takes commands and a diagnostic object
// that pages through per-channel data.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "common/rg_bytes.h"
#include "drivers/touch/touch.h"

namespace rigd_test {

class SimTouch {
 public:
  struct Object {
    uint8_t type;
    uint16_t start;
    uint8_t size;
    uint8_t instances;
    uint8_t report_ids;
  };

  // The objects the tests use, in table order; report ids: 6 -> 1, 9 -> 2-3,
  // 25 -> 4, so the self test reports with id 4.
  static std::vector<Object> default_objects() {
    return {{kRgTouchObjMessages, 0x0100, 9, 1, 0}, {kRgTouchObjCommands, 0x0110, 6, 1, 1},
            {kRgTouchObjPower, 0x0120, 3, 1, 0},    {kRgTouchObjTouch, 0x0130, 31, 1, 2},
            {kRgTouchObjSelfTest, 0x0150, 20, 1, 1}, {kRgTouchObjDiag, 0x0200, 130, 1, 0}};
  }

  explicit SimTouch(std::vector<Object> objects = default_objects()) : regs(0x10000), objects_(std::move(objects)) {
    regs[6] = static_cast<uint8_t>(objects_.size());
    for (size_t i = 0; i < objects_.size(); ++i) {
      const Object& o = objects_[i];
      uint8_t* e = &regs[7 + 6 * i];
      e[0] = o.type;
      rg_put_le16(e + 1, o.start);
      e[3] = static_cast<uint8_t>(o.size - 1);
      e[4] = static_cast<uint8_t>(o.instances - 1);
      e[5] = o.report_ids;
    }
    set_lines(3, 4);
  }

  void set_lines(uint8_t x, uint8_t y) {
    const Object* touch = object(kRgTouchObjTouch);
    if (touch == nullptr) return;
    regs[touch->start + 3] = x;
    regs[touch->start + 4] = y;
  }

  // Bus behaviour the tests set.
  bool fail_writes = false;
  int fail_reads_after = -1;  // the n-th read from now fails; -1 never
  int accept_after = 1;       // self-test command taken on this ack read
  std::deque<std::vector<uint8_t>> messages;  // what the messages object hands out
  std::vector<uint8_t> self_test_result;      // queued when a command is taken
  bool diag_stuck = false;  // the diagnostic object never shows the page asked for

  std::vector<uint8_t> regs;
  std::vector<std::vector<uint8_t>> writes;  // every write, address bytes included
  int reads = 0;

  const Object* object(uint8_t type) const {
    for (const Object& o : objects_) {
      if (o.type == type) return &o;
    }
    return nullptr;
  }
  // Channel value j of a diagnostic mode, as this controller reports it.
  static uint16_t value(uint8_t mode, uint32_t j) { return static_cast<uint16_t>((mode << 8) + j); }

  int write(const uint8_t* data, int length) {
    std::lock_guard lock(mu_);
    writes.emplace_back(data, data + length);
    if (fail_writes || length < 2) return -1;
    pointer_ = rg_get_le16(data);
    for (int i = 2; i < length; ++i) regs[static_cast<uint16_t>(pointer_ + i - 2)] = data[i];
    if (length > 2) on_write(pointer_, data + 2, static_cast<size_t>(length - 2));
    return 0;
  }

  int read(uint8_t* buf, int length) {
    std::lock_guard lock(mu_);
    ++reads;
    if (fail_reads_after >= 0 && fail_reads_after-- == 0) return -1;
    const Object* msg = object(kRgTouchObjMessages);
    const Object* st = object(kRgTouchObjSelfTest);
    if (msg != nullptr && pointer_ == msg->start) {
      std::vector<uint8_t> m(static_cast<size_t>(length), 0xFF);
      if (!messages.empty()) {
        std::memcpy(m.data(), messages.front().data(), std::min(m.size(), messages.front().size()));
        messages.pop_front();
      }
      std::memcpy(buf, m.data(), m.size());
      return 0;
    }
    if (st != nullptr && pointer_ == st->start && pending_command_ && --ack_countdown_ <= 0) {
      regs[st->start + 1] = 0;
      pending_command_ = false;
      if (!self_test_result.empty()) messages.push_back(self_test_result);
    }
    for (int i = 0; i < length; ++i) buf[i] = regs[static_cast<uint16_t>(pointer_ + i)];
    return 0;
  }

 private:
  void on_write(uint16_t address, const uint8_t* data, size_t n) {
    const Object* st = object(kRgTouchObjSelfTest);
    const Object* cmd = object(kRgTouchObjCommands);
    if (st != nullptr && address == st->start) {
      pending_command_ = true;
      ack_countdown_ = accept_after;
    }
    if (cmd != nullptr && address == cmd->start + 5 && n == 1) {
      if (data[0] == 1) {
        ++page_;
      } else {
        mode_ = data[0];
        page_ = 0;
      }
      fill_page();
    }
  }

  // The bytes page p of the current mode carries, laid out as the
  // controller pages them (28 bytes on pages 7 and 15).
  void fill_page() {
    const Object* d = object(kRgTouchObjDiag);
    if (d == nullptr) return;
    regs[d->start] = mode_;
    regs[d->start + 1] = static_cast<uint8_t>(diag_stuck ? page_ + 1 : page_);
    uint32_t offset = 0;
    for (uint32_t p = 0; p < page_; ++p) offset += (p == 7 || p == 15) ? 28u : d->size - 2u;
    uint32_t chunk = (page_ == 7 || page_ == 15) ? 28u : d->size - 2u;
    for (uint32_t i = 0; i < chunk; ++i) {
      uint32_t byte = offset + i;
      uint16_t v = value(mode_, byte / 2);
      regs[d->start + 2 + i] = static_cast<uint8_t>(byte % 2 == 0 ? v >> 8 : v & 0xFF);
    }
  }

  std::mutex mu_;
  std::vector<Object> objects_;
  uint16_t pointer_ = 0;
  bool pending_command_ = false;
  int ack_countdown_ = 0;
  uint8_t mode_ = 0;
  uint32_t page_ = 0;
};

// Installs a SimTouch as the module's bus (and counts the waits instead of
// sleeping) for the life of the object.
class TouchBus {
 public:
  explicit TouchBus(SimTouch* sim) {
    g_sim = sim;
    g_slept_us = 0;
    rg_cmn_drv_touch_reset_for_test();
    rg_cmn_drv_touch_set_bus_for_test(&kOps);
    rg_cmn_drv_touch_set_sleep_for_test([](uint32_t us) { g_slept_us += us; });
  }
  ~TouchBus() {
    rg_cmn_drv_touch_set_bus_for_test(nullptr);
    rg_cmn_drv_touch_set_sleep_for_test(nullptr);
    rg_cmn_drv_touch_reset_for_test();
    g_sim = nullptr;
  }
  TouchBus(const TouchBus&) = delete;
  TouchBus& operator=(const TouchBus&) = delete;
  static uint64_t slept_us() { return g_slept_us; }

 private:
  static int bus_write(int bus, int address, int length, const uint8_t* data, uint32_t* status) {
    *status = (bus == kRgTouchBus && address == kRgTouchAddress && g_sim->write(data, length) == 0) ? 0 : 1;
    return 0;
  }
  static int bus_read(int bus, int address, int length, uint8_t* buffer, uint32_t* status) {
    *status = (bus == kRgTouchBus && address == kRgTouchAddress && g_sim->read(buffer, length) == 0) ? 0 : 1;
    return 0;
  }
  static inline SimTouch* g_sim = nullptr;
  static inline uint64_t g_slept_us = 0;
  static constexpr RgTouchBusOps kOps = {bus_write, bus_read};
};

}  // namespace rigd_test
