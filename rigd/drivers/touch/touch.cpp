/*
 * Talks to a touch controller over I2C and, for some operations, through the kernel's input device
 * and two device files. Object types are turned into register addresses through a table read from
 * the controller, which get_channels and taking over the interrupt build when it is empty. Sending
 * an address without data places the controller's read pointer, and later plain reads depend on
 * where it was left. That is why operations that move the pointer put it back on the message
 * object when they finish normally. Outcomes go to the caller's status word, with details in the
 * driver's error text.
 */
#include "drivers/touch/touch.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "drivers/common/driver_status.h"
#include "drivers/common/error_text.h"
#include "drivers/common/unique_fd.h"
#include "drivers/i2c/i2c.h"
#include "drivers/input/input_devices.h"

namespace {

// One step of the three polling loops. Twenty tries give 400 ms for a self-test to be accepted and
// for a diagnostic page to appear; thirty tries give 600 ms for the result message, after the
// fixed 2.5 s wait.
constexpr uint32_t kPollIntervalUs = 20000;
constexpr int kAcceptTries = 20;
constexpr int kDiagTries = 20;
constexpr int kResultTries = 30;
constexpr uint32_t kResultWaitUs = 2500000;
// Longest silence accepted in one poll; kInputReadBound limits the sum of them.
constexpr int kInputWaitMs = 500;
// A whole input read ends by this even while events of one axis keep
// coming, well inside the touch command's 15 s time-out.
constexpr auto kInputReadBound = std::chrono::milliseconds(2000);
constexpr uint8_t kInfoSize = 7;
constexpr uint8_t kElementSize = 6;
// The object table follows directly after the kInfoSize bytes at address 0, so these two values
// must change together.
constexpr uint16_t kTableStart = 7;
constexpr uint8_t kMessageSize = 8;
constexpr uint8_t kDiagModeByte = 5;
constexpr uint8_t kDiagShortPageBytes = 28;
constexpr uint8_t kDiagModeDeltas = 0x10;
constexpr uint8_t kDiagModeRefs = 0x11;

const RgTouchBusOps kI2cBus = {RG_CMN_DRV_I2C_write, RG_CMN_DRV_I2C_read};
// Null selects the real bus or the real sleep. Both hooks are atomic because the setters store
// them without taking g_op_mu.
std::atomic<const RgTouchBusOps*> g_bus{nullptr};
std::atomic<RgTouchSleepFn> g_sleep{nullptr};

// Every public operation runs under this lock.
std::mutex g_op_mu;
// The object table: built once, published only whole.
std::vector<RgTouchObject> g_objects;

const RgTouchBusOps& bus() {
  const RgTouchBusOps* ops = g_bus.load();
  return ops != nullptr ? *ops : kI2cBus;
}

void pause_us(uint32_t us) {
  RgTouchSleepFn fn = g_sleep.load();
  if (fn != nullptr) fn(us);
  else std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// The attribute lets the compiler check the arguments against the format string.
void set_text_v(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_text_v(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rg_cmn_drv_vset_error_string(RgDrvModule::kTouchScreen, fmt, ap);
  va_end(ap);
}

// Reads without sending an address first, so the bytes come from wherever the last write left the
// controller's pointer.
int read_plain(uint32_t n, uint8_t* buf) { return rg_cmn_drv_touch_i2c(0, nullptr, n, buf); }

// With no data, write_object sends just the two address bytes, which moves the read pointer and
// changes no register. Fails if the object table is empty.
int pointer_write(uint8_t type, uint16_t offset = 0) {
  return rg_cmn_drv_touch_write_object(type, offset, 0, nullptr);
}

// 0 when the file took the one character.
uint32_t write_irq_enable(char c) {
  std::string path = platform::device_path(kRgTouchIrqEnable);
  RgUniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // errno is saved first because the calls that follow may overwrite it.
    int e = errno;
    set_text_v("open irq_enable failed = %d, errno = %d %s", fd.get(), e, std::strerror(e));
    return kRgTouchCommFailed;
  }
  ssize_t n = write(fd.get(), &c, 1);
  if (n != 1) {
    int e = errno;
    set_text_v("write irq_enable failed = %d, errno = %d %s", static_cast<int>(n), e, std::strerror(e));
    return kRgTouchCommFailed;
  }
  return kRgTouchOk;
}

uint32_t position_from_controller(uint16_t* x, uint16_t* y) {
  uint8_t msg[kMessageSize] = {};
  // No address is sent, so the pointer must already be on the message object; set_irq,
  // get_channels and the self-test leave it there when they succeed.
  if (read_plain(sizeof msg, msg) != 0) return kRgTouchFailed;
  rg_log("i2c data = ");
  rg_hex_dump(msg, sizeof msg);
  // The top bit of byte 1 marks a touch; without it x and y are left unwritten.
  if ((msg[1] & 0x80) == 0) {
    rg_log("touch screen is not touched");
    return kRgTouchNotTouched;
  }
  rg_log("got a pressed coordinate");
  // Each axis has 12 bits: its own byte holds the upper eight, and byte 4 holds the lower four, x
  // in the high nibble and y in the low one. With msg[2] = 0x12 and msg[4] = 0xAB, raw_x is 18 *
  // 16 + 10 = 298. Dropping two bits gives 74 on a 0 to 1023 scale, which is then stretched to the
  // screen width.
  int raw_x = msg[2] * 16 + (msg[4] >> 4);
  int raw_y = msg[3] * 16 + (msg[4] & 15);
  rg_log("screen resolution x = %d, y = %d", kRgTouchScreenWidth, kRgTouchScreenHeight);
  *x = static_cast<uint16_t>((raw_x >> 2) * kRgTouchScreenWidth / 1023);
  *y = static_cast<uint16_t>((raw_y >> 2) * kRgTouchScreenHeight / 1023);
  rg_log("xpos = %d, ypos = %d", *x, *y);
  return kRgTouchOk;
}

// Collects events until both axes have been seen. Each value is stored as it arrives, so x or y
// may have changed even when the result is not kRgTouchOk.
uint32_t position_from_input(uint16_t* x, uint16_t* y) {
  int fd = rg_cmn_drv_touch_get_input_fd();
  if (fd < 0) {
    set_text_v("failed to open touch screen devices, fd = %d, errno = %s", fd, std::strerror(errno));
    return kRgTouchFailed;
  }
  bool have_x = false, have_y = false;
  const auto deadline = std::chrono::steady_clock::now() + kInputReadBound;
  while (!(have_x && have_y)) {
    // Rounding up keeps a remainder below one millisecond from becoming a zero time-out, which
    // would end the read as a silent poll just before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // Once the deadline has passed, poll is skipped and r is 0, so the next check ends the loop
    // even if events are still queued.
    int r = left.count() <= 0 ? 0 : poll(&p, 1, static_cast<int>(std::min<int64_t>(kInputWaitMs, left.count())));
    if (r == 0 && std::chrono::steady_clock::now() >= deadline) {
      rg_log("no position on both axes within %d ms", static_cast<int>(kInputReadBound.count()));
      return kRgTouchNotTouched;
    }
    if (r == 0) {
      rg_log("poll timed out waiting for event %s ", std::strerror(ETIMEDOUT));
      return kRgTouchNotTouched;
    }
    // The comparison is exact: POLLIN combined with an error or hang-up flag also counts as a
    // failure.
    if (r < 0 || p.revents != POLLIN) {
      set_text_v("poll error %s ", r < 0 ? std::strerror(errno) : "unexpected event");
      return kRgTouchFailed;
    }
    struct input_event ev{};
    ssize_t n = read(fd, &ev, sizeof ev);
    if (n != static_cast<ssize_t>(sizeof ev)) {
      set_text_v("Wrong bytes read = %d", static_cast<int>(n));
      return kRgTouchFailed;
    }
    // Other event types, such as the sync events between reports, are skipped without extending
    // the deadline.
    if (ev.type != EV_ABS) {
      rg_log("Wrong EV type = %x", ev.type);
      continue;
    }
    if (ev.code == ABS_MT_POSITION_X) {
      *x = static_cast<uint16_t>(ev.value);
      have_x = true;
      rg_log("X = 0x%4x", *x);
    } else if (ev.code == ABS_MT_POSITION_Y) {
      *y = static_cast<uint16_t>(ev.value);
      have_y = true;
      rg_log("Y = 0x%4x", *y);
    } else {
      rg_log("Neither x nor y, code = 0x%x", ev.code);
    }
  }
  return kRgTouchOk;
}

int self_test_op(uint8_t command, uint8_t count, const RgTouchLimit* limits, uint32_t* vendor_length,
                 uint8_t* vendor, uint32_t* status) {
  // The lock covers the whole test, including its waits of several seconds, so other locked
  // operations block until it ends.
  std::lock_guard lock(g_op_mu);
  uint32_t s = rg_cmn_drv_touch_self_test(command, count, limits, vendor_length, vendor);
  // The test runs even when the caller passes no status; its outcome is then reported just through
  // the vendor fields and the error text.
  if (status != nullptr) *status = s;
  return 0;
}

}  // namespace

// Does an optional write followed by an optional read, as two separate bus calls. The read is
// skipped if the write failed, since the pointer would not be where the caller expects. Both the
// return code and the status word must be 0 for success.
int rg_cmn_drv_touch_i2c(uint32_t write_length, const uint8_t* write_data, uint32_t read_length,
                         uint8_t* read_buffer) {
  int err = 0;
  uint32_t status = 0;
  if (write_length != 0) {
    err = bus().write(kRgTouchBus, kRgTouchAddress, static_cast<int>(write_length), write_data, &status);
  }
  if (err == 0 && status == 0 && read_length != 0) {
    err = bus().read(kRgTouchBus, kRgTouchAddress, static_cast<int>(read_length), read_buffer, &status);
    if (err == 0 && status == 0) {
      rg_log("read data dump");
      rg_hex_dump(read_buffer, read_length);
    }
  }
  if (err != 0 || status != 0) {
    set_text_v("I2c operation failed, err = %d, status = %d", err, static_cast<int>(status));
    return -1;
  }
  return 0;
}

// Returns the first match, or -1 when the type is absent or the table has not been built.
int rg_cmn_drv_touch_find_object(uint8_t type) {
  for (size_t i = 0; i < g_objects.size(); ++i) {
    if (g_objects[i].type == type) return static_cast<int>(i);
  }
  return -1;
}

// The pointer refers into g_objects and becomes invalid when the table is cleared.
const RgTouchObject* rg_cmn_drv_touch_object_at(int index) {
  if (index < 0 || static_cast<size_t>(index) >= g_objects.size()) return nullptr;
  return &g_objects[static_cast<size_t>(index)];
}

int rg_cmn_drv_touch_write_object(uint8_t type, uint16_t offset, uint32_t length, const uint8_t* data) {
  int index = rg_cmn_drv_touch_find_object(type);
  if (index < 0) return -1;
  rg_log("found element type at index %d", index);
  rg_log("element = %d", type);
  // Addresses go out low byte first: start 0x0123 with offset 5 gives 0x0128, sent as 0x28, 0x01.
  // The data bytes follow in the same transfer.
  uint16_t address = static_cast<uint16_t>(g_objects[static_cast<size_t>(index)].start + offset);
  std::vector<uint8_t> msg;
  msg.reserve(length + 2);
  msg.push_back(static_cast<uint8_t>(address & 0xFF));
  msg.push_back(static_cast<uint8_t>(address >> 8));
  if (length != 0 && data != nullptr) msg.insert(msg.end(), data, data + length);
  rg_log("i2c data to write = ");
  rg_hex_dump(msg.data(), msg.size());
  return rg_cmn_drv_touch_i2c(static_cast<uint32_t>(msg.size()), msg.data(), 0, nullptr);
}

// Reads the info block at address 0, then one entry per object. Entries collect in a local vector,
// so a failed read leaves g_objects empty and the next call starts over.
int rg_cmn_drv_touch_build_object_table() {
  if (!g_objects.empty()) {
    rg_log("object table built already");
    return 0;
  }
  const uint8_t zero[2] = {0, 0};
  uint8_t info[kInfoSize] = {};
  if (rg_cmn_drv_touch_i2c(sizeof zero, zero, sizeof info, info) != 0) return -1;
  rg_log("dev info = ");
  rg_hex_dump(info, sizeof info);
  uint8_t count = info[6];
  rg_log("Device has %d elements", count);
  if (count == 0) return -1;
  std::vector<RgTouchObject> table;
  try {
    table.reserve(count);
  } catch (const std::bad_alloc&) {
    set_text_v("Allocating memory for objective table failed");
    return -1;
  }
  for (uint8_t i = 0; i < count; ++i) {
    // Entry 2 lies at 7 + 6 * 2 = 19. Tables of more than 42 entries pass address 255, so both
    // address bytes are needed.
    uint16_t address = static_cast<uint16_t>(kTableStart + kElementSize * i);
    const uint8_t ptr[2] = {static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8)};
    uint8_t e[kElementSize] = {};
    if (rg_cmn_drv_touch_i2c(sizeof ptr, ptr, sizeof e, e) != 0) {
      set_text_v("reading element %d for obj table failed", i);
      return -1;
    }
    // The start address is stored low byte first. Bytes 3 and 4 hold one less than the real value,
    // hence the + 1: a stored 0 means 1.
    table.push_back(RgTouchObject{e[0], static_cast<uint16_t>(e[1] | (e[2] << 8)),
                                  static_cast<uint8_t>(e[3] + 1), static_cast<uint8_t>(e[4] + 1), e[5]});
  }
  g_objects = std::move(table);
  rg_log("object table built");
  return 0;
}

// Sends the command, waits for it to be accepted, then looks for the result among the incoming
// messages. The caller must hold g_op_mu and the object table must already be built, because this
// does not build it; with an empty table the first write fails and the result is
// kRgTouchCommFailed.
uint32_t rg_cmn_drv_touch_self_test(uint8_t command, uint8_t count, const RgTouchLimit* limits,
                                    uint32_t* vendor_length, uint8_t* vendor) {
  std::vector<uint8_t> msg = {3, command};
  // The other commands ignore limits. Each pair adds four bytes, high limit first and low byte
  // first: high 0x1234 and low 0x0100 become 34 12 00 01.
  if ((command == kRgTouchTest17 || command == kRgTouchTestAll) && limits != nullptr) {
    for (uint8_t i = 0; i < count; ++i) {
      const RgTouchLimit& l = limits[i];
      if (l.high < l.low) {
        set_text_v("high limit of 0x%x cannot be higher than low limit of 0x%x", l.high, l.low);
        return kRgTouchCommFailed;
      }
      msg.push_back(static_cast<uint8_t>(l.high & 0xFF));
      msg.push_back(static_cast<uint8_t>(l.high >> 8));
      msg.push_back(static_cast<uint8_t>(l.low & 0xFF));
      msg.push_back(static_cast<uint8_t>(l.low >> 8));
    }
  }
  rg_log("current comand %d", command);
  if (rg_cmn_drv_touch_write_object(kRgTouchObjSelfTest, 0, static_cast<uint32_t>(msg.size()), msg.data()) !=
      0) {
    return kRgTouchCommFailed;
  }
  bool taken = false;
  for (int i = 0; i < kAcceptTries && !taken; ++i) {
    pause_us(kPollIntervalUs);
    uint8_t ack[2] = {};
    if (read_plain(sizeof ack, ack) != 0) {
      set_text_v("i2c_write_read failed");
      return kRgTouchCommFailed;
    }
    // A zero in byte 1, the position the command was written to, shows that the command was taken.
    // It says nothing about pass or fail, which arrives later as a message.
    if (ack[1] == 0) {
      rg_log("self test is completed");
      taken = true;
    }
  }
  if (!taken) return kRgTouchCommFailed;
  // The pointer must move to the message object before the result is polled, as the loop below
  // uses plain reads.
  if (pointer_write(kRgTouchObjMessages) != 0) return kRgTouchCommFailed;
  // Report ids are numbered through the table in order, so the self-test
  // object's own id is the count up to and including it.
  int index = rg_cmn_drv_touch_find_object(kRgTouchObjSelfTest);
  uint32_t report_id = 0;
  // For example, if the objects up to the self-test have 1 instance with 0 ids, 2 with 3 and 1
  // with 1, the result carries id 0 + 6 + 1 = 7.
  for (int i = 0; i <= index; ++i) {
    const RgTouchObject& o = g_objects[static_cast<size_t>(i)];
    report_id += static_cast<uint32_t>(o.instances) * o.report_ids;
  }
  rg_log("self test object's report_ids = %d", static_cast<int>(report_id));
  pause_us(kResultWaitUs);
  uint32_t result = kRgTouchCommFailed;
  for (int i = 0; i < kResultTries; ++i) {
    pause_us(kPollIntervalUs);
    uint8_t m[kMessageSize] = {};
    if (read_plain(sizeof m, m) != 0) {
      set_text_v("i2c_write_read failed");
      result = kRgTouchCommFailed;
      break;
    }
    // Messages from other objects are dropped, and each one uses up a try.
    if (m[0] != report_id) continue;
    // The pass code equals kRgTouchTestAll whichever command was run. Any other code is a failure,
    // and the bytes from that code onward go to the caller; on a pass the vendor buffer is not
    // written.
    if (m[1] == kRgTouchTestAll) {
      rg_log("self test passed");
      result = kRgTouchOk;
    } else {
      if (vendor != nullptr) std::memcpy(vendor, m + 1, kRgTouchVendorLength);
      result = kRgTouchTestFailed;
    }
    break;
  }
  // Set on a pass and on a time-out too, so a length here does not mean that vendor data was
  // stored; the status tells that.
  if (vendor_length != nullptr) *vendor_length = kRgTouchVendorLength;
  rg_log("vendor err data = ");
  if (vendor != nullptr) rg_hex_dump(vendor, kRgTouchVendorLength);
  return result;
}

// Reads one 16-bit value per channel, page by page: select the mode, wait for the page, copy its
// data, ask for the next. The report must have room for two sets of channels values, as the mode
// decides which half is filled.
uint32_t rg_cmn_drv_touch_read_diag_data(uint8_t mode, uint8_t object_size, uint32_t channels,
                                         uint16_t object_address, RgTouchChannelReport* report) {
  uint32_t total = 2 * channels;
  if (total > kRgTouchMaxDiagBytes) {
    set_text_v("number of bytes to read %d is greater than max of %d", static_cast<int>(total),
               static_cast<int>(kRgTouchMaxDiagBytes));
    return kRgTouchDiagFailed;
  }
  // A page carries the object's bytes after its mode and page header; an
  // object without room for data would never finish.
  if (object_size <= 2) {
    set_text_v("failed to grab debug data");
    return kRgTouchDiagFailed;
  }
  const uint8_t m[1] = {mode};
  if (rg_cmn_drv_touch_write_object(kRgTouchObjCommands, kDiagModeByte, 1, m) != 0) return kRgTouchDiagFailed;
  uint8_t raw[kRgTouchMaxDiagBytes];
  uint32_t have = 0;
  for (uint32_t page = 0; have < total; ++page) {
    uint32_t left = total - have;
    // Pages 7 and 15 carry less data than the others. The cut to what is left keeps the copy
    // inside raw. With object_size 130 and 200 bytes wanted, page 0 gives 128, page 1 gives 72,
    // and one page-up is sent.
    uint32_t chunk = (page == 7 || page == 15) ? kDiagShortPageBytes : static_cast<uint32_t>(object_size - 2);
    if (chunk > left) chunk = left;
    bool ready = false;
    for (int i = 0; i < kDiagTries && !ready; ++i) {
      pause_us(kPollIntervalUs);
      uint8_t head[2] = {};
      // The pointer is set again before each try so that the read starts at the header, not after
      // the bytes read last time.
      if (pointer_write(kRgTouchObjDiag) != 0 || read_plain(sizeof head, head) != 0) break;
      // The controller needs time to fill the page. Until both mode and page number match, the
      // object may still hold the previous page, and copying it would mix up channels.
      if (head[0] == mode && head[1] == static_cast<uint8_t>(page)) {
        rg_log("got expected data");
        ready = true;
      } else {
        rg_log("debug data not updated, read again");
      }
    }
    // Skips the mode and page bytes checked above.
    uint16_t data_address = static_cast<uint16_t>(object_address + 2);
    const uint8_t ptr[2] = {static_cast<uint8_t>(data_address & 0xFF), static_cast<uint8_t>(data_address >> 8)};
    if (!ready || rg_cmn_drv_touch_i2c(sizeof ptr, ptr, chunk, raw + have) != 0) {
      set_text_v("failed to grab debug data");
      return kRgTouchDiagFailed;
    }
    have += chunk;
    // No page-up after the last chunk, since nothing would read the page it asks for.
    if (have < total) {
      const uint8_t up[1] = {1};
      if (rg_cmn_drv_touch_write_object(kRgTouchObjCommands, kDiagModeByte, 1, up) != 0) {
        set_text_v("set diag page up failed");
        return kRgTouchDiagFailed;
      }
    }
  }
  // References fill the first half of values and other modes the second, so the two calls from
  // get_channels do not overwrite each other.
  uint16_t* dst = report->values + (mode == kDiagModeRefs ? 0 : channels);
  for (uint32_t j = 0; j < channels; ++j) {
    // Samples arrive high byte first, unlike addresses: 0x12, 0x34 becomes 0x1234.
    dst[j] = static_cast<uint16_t>(raw[2 * j] * 256 + raw[2 * j + 1]);
  }
  return kRgTouchOk;
}

int RG_CMN_DRV_TOUCH_SCREEN_read_position(uint32_t type, uint16_t* x, uint16_t* y, uint32_t* status) {
  // A null pointer ends the call with 0 and nothing written, so a return of 0 alone does not prove
  // that a position was read.
  if (x == nullptr || y == nullptr || status == nullptr) return 0;
  std::lock_guard lock(g_op_mu);
  *status = type == 1 ? position_from_controller(x, y) : position_from_input(x, y);
  return 0;
}

int RG_CMN_DRV_TOUCH_SCREEN_read_pressure(uint32_t*) { return RG_CMN_DRV_not_supported(); }

int RG_CMN_DRV_TOUCH_SCREEN_simulate_press(uint16_t, uint16_t, uint32_t*) { return RG_CMN_DRV_not_supported(); }

int RG_CMN_DRV_TOUCH_SCREEN_get_channels(RgTouchChannelReport* report, uint32_t* status) {
  if (report == nullptr || status == nullptr) return 0;
  std::lock_guard lock(g_op_mu);
  *status = kRgTouchDiagFailed;
  // The status was preset to kRgTouchDiagFailed, so each early exit or skipped step below reports
  // a failure without setting it again.
  report->format = 1;
  if (rg_cmn_drv_touch_build_object_table() != 0) return 0;
  const uint8_t power[2] = {0xFE, 0xFE};
  int diag = rg_cmn_drv_touch_find_object(kRgTouchObjDiag);
  if (rg_cmn_drv_touch_write_object(kRgTouchObjPower, 0, sizeof power, power) == 0 && diag >= 0) {
    const RgTouchObject& d = g_objects[static_cast<size_t>(diag)];
    uint8_t info[5] = {};
    int channels = -1;
    if (pointer_write(kRgTouchObjTouch) == 0 && read_plain(sizeof info, info) == 0) {
      rg_log("x size = %d, y size = %d", info[3], info[4]);
      // Two bytes per channel and two data sets make four bytes per channel in the report: 20 by
      // 10 gives 200 channels and a byte_count of 800.
      channels = info[3] * info[4];
    }
    rg_log("num channels = %d", channels);
    if (channels > 0 && 2 * channels > static_cast<int>(kRgTouchMaxDiagBytes)) {
      set_text_v("number of channels %d is greater than max of %d", 2 * channels,
                 static_cast<int>(kRgTouchMaxDiagBytes));
    } else if (channels > 0) {
      uint32_t n = static_cast<uint32_t>(channels);
      report->byte_count = static_cast<uint16_t>(4 * n);
      uint32_t s = rg_cmn_drv_touch_read_diag_data(kDiagModeRefs, d.size, n, d.start, report);
      // The deltas are read after the references succeed, so the status is that of the first step
      // that failed.
      if (s == kRgTouchOk) s = rg_cmn_drv_touch_read_diag_data(kDiagModeDeltas, d.size, n, d.start, report);
      *status = s;
    }
  }
  // Runs even after a failed read, because the pointer may be on another object and a later
  // position read would take those bytes for a message. A failure here replaces an earlier
  // success.
  if (pointer_write(kRgTouchObjMessages) != 0) {
    set_text_v("reset touch pointer failed");
    *status = kRgTouchCommFailed;
  }
  return 0;
}

int RG_CMN_DRV_TOUCH_SCREEN_self_test_all(uint8_t count, const RgTouchLimit* limits, uint32_t* vendor_length,
                                          uint8_t vendor[6], uint32_t* status) {
  return self_test_op(kRgTouchTestAll, count, limits, vendor_length, vendor, status);
}

int RG_CMN_DRV_TOUCH_SCREEN_self_test_0x17(uint8_t count, const RgTouchLimit* limits, uint32_t* vendor_length,
                                           uint8_t vendor[6], uint32_t* status) {
  return self_test_op(kRgTouchTest17, count, limits, vendor_length, vendor, status);
}

int RG_CMN_DRV_TOUCH_SCREEN_self_test_0x11(uint32_t* vendor_length, uint8_t vendor[6], uint32_t* status) {
  return self_test_op(kRgTouchTest11, 0, nullptr, vendor_length, vendor, status);
}

int RG_CMN_DRV_TOUCH_SCREEN_self_test_0x01(uint32_t* vendor_length, uint8_t vendor[6], uint32_t* status) {
  return self_test_op(kRgTouchTest01, 0, nullptr, vendor_length, vendor, status);
}

int RG_CMN_DRV_TOUCH_SCREEN_set_irq(uint32_t take_over, uint32_t* status) {
  if (status == nullptr) return 0;
  std::lock_guard lock(g_op_mu);
  *status = kRgTouchOk;
  // Taking over writes the power object before switching the interrupt off, so if the controller
  // cannot be reached the irq file stays as it was.
  if (take_over != 0) {
    const uint8_t power[2] = {0xFF, 0xFF};
    if (rg_cmn_drv_touch_build_object_table() != 0 ||
        rg_cmn_drv_touch_write_object(kRgTouchObjPower, 0, sizeof power, power) != 0) {
      *status = kRgTouchCommFailed;
      return 0;
    }
    *status = write_irq_enable('0');
    return 0;
  }
  // When handing back, the pointer returns to the messages before the interrupt is enabled, so
  // that reads after it find them. The table is not built here, so this fails unless an earlier
  // call built it.
  if (pointer_write(kRgTouchObjMessages) != 0) {
    *status = kRgTouchCommFailed;
    return 0;
  }
  *status = write_irq_enable('1');
  return 0;
}

int RG_CMN_DRV_TOUCH_SCREEN_get_update_status(uint32_t* status) {
  if (status == nullptr) return 0;
  std::lock_guard lock(g_op_mu);
  *status = 1;
  RgUniqueFd fd(open(platform::device_path(kRgTouchUpdateStatus).c_str(), O_RDONLY | O_CLOEXEC));
  rg_log("fd = %d", fd.get());
  if (!fd.valid()) {
    int e = errno;
    set_text_v("open download status failed = %d, errno = %d %s", fd.get(), e, std::strerror(e));
    *status = kRgTouchFailed;
    return 0;
  }
  char buf[6] = {};
  ssize_t n = read(fd.get(), buf, 5);
  // A failed read is treated as empty text. Text that matches none of the codes below leaves the
  // preset status of 1.
  if (n < 0) n = 0;
  buf[n < 4 ? n : 4] = '\0';
  rg_log("update_status string = %s", buf);
  // Comparing three characters lets a trailing newline through, so "100\n" matches as well.
  if (std::strncmp(buf, "100", 3) == 0) {
    rg_log("upgrade is completed");
    *status = kRgTouchOk;
  } else if (std::strncmp(buf, "254", 3) == 0) {
    rg_log("upgrade is not needed");
    *status = kRgTouchOk;
  } else if (std::strncmp(buf, "255", 3) == 0) {
    *status = kRgTouchFailed;
  }
  return 0;
}

int RG_CMN_DRV_TOUCH_SCREEN_set_device(uint32_t device, uint32_t* status) {
  // Device 0 is the one accepted; the number is not stored.
  if (status != nullptr) *status = device == 0 ? kRgTouchOk : kRgTouchBadDevice;
  return 0;
}

int RG_CMN_DRV_TOUCH_SCREEN_download_firmware(const char* file_name, uint32_t* status) {
  // A file name is refused through the return value and status stays unwritten; a null name
  // succeeds without doing anything.
  if (file_name != nullptr) return kRgDrvErrNotSupported;
  if (status != nullptr) *status = kRgTouchOk;
  return 0;
}

// The pointer is kept, not the table behind it, so ops must stay alive until it is replaced. Null
// restores the real bus.
void rg_cmn_drv_touch_set_bus_for_test(const RgTouchBusOps* ops) { g_bus.store(ops); }

void rg_cmn_drv_touch_set_sleep_for_test(RgTouchSleepFn fn) { g_sleep.store(fn); }

void rg_cmn_drv_touch_reset_for_test() {
  std::lock_guard lock(g_op_mu);
  // The next operation that needs the table and can build it reads it from the controller again.
  g_objects.clear();
}
