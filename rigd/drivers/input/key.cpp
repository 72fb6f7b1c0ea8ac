/*
 * Writes key events to the event nodes that the key map names, and reads events back to tell which
 * key moved last or to record a run of them. The exported calls take g_mode_mu, and g_mode decides
 * what they may do: a last-key query drains the nodes itself, so it is refused while the monitor
 * thread is draining them. Recording must be started before recorded keys can be fetched; the
 * thread then fills the ring at one end and the fetch empties it at the other. g_last outlives
 * both modes, so a query after recording can still name a key seen during it.
 */
#include "drivers/input/key.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "common/rg_log.h"
#include "drivers/input/input_devices.h"

namespace {

// kLastKeyQuery is set and cleared within one hold of g_mode_mu, so other holders of the mutex
// find kIdle or kFastKey.
enum Mode { kIdle = 0, kLastKeyQuery = 1, kFastKey = 2 };

// State shared by the control calls and the monitor thread. The ring and its indexes are used
// under ring_mu while the thread runs; stop is atomic because the thread polls it without a lock.
struct RgFastKeyMonitor {
  std::unique_ptr<RgKeyRingEntry[]> ring;
  std::mutex ring_mu;
  uint16_t capacity = 0;
  // The oldest unread entry; write_idx is the next slot to fill.
  uint16_t read_idx = 0;
  uint16_t write_idx = 0;
  std::atomic<bool> stop{false};
  std::thread thread;

  // The process may end while recording runs: a joinable thread left in a
  // global would abort it on the way out.
  ~RgFastKeyMonitor() {
    stop.store(true);
    if (thread.joinable()) thread.join();
  }
};

std::mutex g_mode_mu;  // before the ring mutex
int g_mode = kIdle;
RgFastKeyMonitor g_monitor;

RgKeyEvent initial_last_event() {
  RgKeyEvent e{};
  e.key_code = 0xFFFF;
  e.ev.code = 0xFFFF;
  e.node = 0xFF;
  return e;
}
// Written by the history clearing (under the mode mutex) and by the monitor
// thread, which only runs in fast-key mode, when no one reads it.
RgKeyEvent g_last = initial_last_event();

// Nodes are drained in node order, not in time order, so the stamps decide. With g_last at 10 s
// 500 us, an event at 10 s 499 us or at the same time is not newer; one at 11 s 0 us is.
bool newer_than_last(const RgKeyEvent& e) {
  long long s = e.ev.input_event_sec, ls = g_last.ev.input_event_sec;
  return s > ls || (s == ls && e.ev.input_event_usec > g_last.ev.input_event_usec);
}

// Polls the nodes until stop is set. It must not take g_mode_mu: stop_locked joins this thread
// while holding that mutex, and the two would wait for each other.
void rg_cmn_drv_key_monitor_thread(RgFastKeyMonitor* m) {
  rg_log("Start fast key monitor thread");
  while (!m->stop.load()) {
    RgKeyEvent e{};
    if (!rg_cmn_drv_key_read_event(&e)) {
      // The nodes are non-blocking, so without this pause an idle keypad would keep the loop
      // spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    e.key_code = rg_cmn_drv_key_event_to_key_code(&e);
    // Events outside the map, such as evdev's sync reports when the map does not name them, do not
    // use up ring slots.
    if (e.key_code == 0xFFFF) continue;
    RgKeyRingEntry entry{static_cast<uint8_t>(e.key_code & 0xFF),
                         static_cast<uint8_t>(e.ev.value == 1 ? 0 : 1)};
    rg_log("record key event, key code: 0x%x, status: %d", entry.key_code, entry.state);
    {
      std::lock_guard lock(m->ring_mu);
      rg_log("before write key ring buf read_idx: %d, write_idx:%d", m->read_idx, m->write_idx);
      m->ring[m->write_idx] = entry;
      // With capacity 2001 and write_idx 2000, next is 0. If read_idx is 0 as well, it moves to 1
      // and the entry in slot 0 is dropped.
      uint16_t next = static_cast<uint16_t>((m->write_idx + 1) % m->capacity);
      // Full: the oldest entry gives way.
      if (next == m->read_idx) m->read_idx = static_cast<uint16_t>((m->read_idx + 1) % m->capacity);
      m->write_idx = next;
      rg_log("after write key ring buf read_idx: %d, write_idx:%d", m->read_idx, m->write_idx);
    }
    if (newer_than_last(e)) g_last = e;
  }
  rg_log("record key monitor thread finished");
}

// Ends recording; the mode mutex is held.
void stop_locked() {
  // The thread must be joined before the ring is freed, because it may still be storing an entry.
  // Entries not fetched by then are lost.
  if (g_mode != kFastKey) return;
  g_monitor.stop.store(true);
  if (g_monitor.thread.joinable()) {
    g_monitor.thread.join();
    rg_log("fast key monitor thread completed");
  }
  g_mode = kIdle;
  g_monitor.ring.reset();
}

}  // namespace

// Looks the key up before asking for the nodes, so an unmapped code touches no device. Press
// passes value 1 and release 0.
int rg_cmn_drv_key_inject(uint32_t key_code, uint32_t* status, int32_t value) {
  uint32_t word = 0;
  if (!rg_cmn_drv_event_from_key_code(key_code, &word)) {
    rg_log_error("invalid input key code: %d", static_cast<int>(key_code));
    *status = 1;
    return 0;
  }
  const int* nodes = rg_cmn_drv_key_event_nodes_open();
  if (nodes == nullptr) {
    *status = 3;
    return 0;
  }
  RgKeyCodeMapEntry m = rg_key_entry_from_word(word);
  rg_log("write event node: %d, type: %d, code: 0x%04x, value: %d", m.event_node, m.event_type,
         m.event_code, value);
  struct input_event ev{};
  ev.type = m.event_type;
  ev.code = m.event_code;
  ev.value = value;
  ssize_t n = write(nodes[m.event_node], &ev, sizeof ev);
  if (n != static_cast<ssize_t>(sizeof ev)) {
    // A short write does not set errno, so it is reported as EIO.
    int e = n < 0 ? errno : EIO;
    rg_log_error("write event device failed, errno = %d (%s)", e, std::strerror(e));
    *status = 3;
    return 0;
  }
  rg_log("write event device, key_code: 0x%02x, action: %d", key_code, value);
  *status = 0;
  return 0;
}

int RG_CMN_DRV_KEY_press(uint32_t key_code, uint32_t* status) {
  return rg_cmn_drv_key_inject(key_code, status, 1);
}

int RG_CMN_DRV_KEY_release(uint32_t key_code, uint32_t* status) {
  return rg_cmn_drv_key_inject(key_code, status, 0);
}

// Returns one event per call, from the lowest node that has one waiting, and leaves key_code for
// the caller to fill. A result of 0 means either that nothing is waiting or that the node table
// could not be opened.
int rg_cmn_drv_key_read_event(RgKeyEvent* out) {
  const int* nodes = rg_cmn_drv_key_event_nodes_open();
  if (nodes == nullptr) {
    rg_log_error("failed to get event handlers");
    return 0;
  }
  for (size_t n = 0; n < kRgEventNodeCount; ++n) {
    if (nodes[n] <= 0) continue;
    struct input_event ev{};
    if (read(nodes[n], &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) continue;
    rg_log("read out event, node: %d, type: %d, code: 0x%04x, status: %d", static_cast<int>(n), ev.type,
           ev.code, ev.value);
    out->ev = ev;
    out->node = static_cast<uint8_t>(n);
    return 1;
  }
  return 0;
}

// Rebuilds the word form of the map entry and searches for it: node 3, type 1, code 0x74 gives
// 0x03010074.
uint16_t rg_cmn_drv_key_event_to_key_code(const RgKeyEvent* e) {
  uint32_t word = rg_key_entry_word({e->ev.code, static_cast<uint8_t>(e->ev.type & 0xFF), e->node});
  uint16_t key = 0xFFFF;
  if (rg_cmn_drv_key_code_from_event(&word, &key)) {
    rg_log("this event is a mapped event: 0x%08x", word);
  } else {
    rg_log("this event is not a mapped event: 0x%08x", word);
  }
  return key;
}

// Drains what is waiting and keeps the newest mapped event in g_last. g_last has no lock of its
// own, so callers hold g_mode_mu and the monitor thread must not be running.
void rg_cmn_drv_key_clear_history() {
  rg_log("trying to clear all the history system event");
  RgKeyEvent e{};
  while (rg_cmn_drv_key_read_event(&e)) {
    e.key_code = rg_cmn_drv_key_event_to_key_code(&e);
    if (e.key_code != 0xFFFF && newer_than_last(e)) g_last = e;
  }
}

// Repeating the query without new events gives the same key again, because g_last is kept.
// *key_code is written only when a key is reported.
int RG_CMN_DRV_KEY_get_last_key(uint8_t* key_code, uint8_t* state, uint32_t* status) {
  rg_log("Getting last key event...");
  std::lock_guard lock(g_mode_mu);
  *state = 1;
  *status = 0;
  if (g_mode == kFastKey) {
    rg_log_error("Could not get last key in fast key mode");
    *status = 2;
    return 0;
  }
  g_mode = kLastKeyQuery;
  rg_cmn_drv_key_clear_history();
  if (g_last.ev.code == 0xFFFF) {
    rg_log("There is no key events in history!");
    *state = 2;
  } else if (g_last.key_code == 0xFFFF) {
    *state = 2;
    *status = 1;
  } else {
    *state = g_last.ev.value == 1 ? 0 : 1;
    *key_code = static_cast<uint8_t>(g_last.key_code & 0xFF);
  }
  g_mode = kIdle;
  return 0;
}

int RG_CMN_DRV_KEY_start_fast_key(uint32_t* status) {
  std::lock_guard lock(g_mode_mu);
  *status = 0;
  // Starting twice is a success and keeps the entries recorded so far.
  if (g_mode == kFastKey) return 0;
  // The previous stop left the flag true; a new thread would end at once if it were not cleared
  // first.
  g_monitor.stop.store(false);
  g_monitor.ring.reset(new (std::nothrow) RgKeyRingEntry[kRgKeyRingCapacity]);
  if (!g_monitor.ring) {
    rg_log_error("Allocate key event record ring buffer failed");
    rg_log_error("can't init the fast key event ring buffer");
    g_mode = kIdle;
    *status = 3;
    return 0;
  }
  g_monitor.capacity = kRgKeyRingCapacity;
  g_monitor.read_idx = 0;
  g_monitor.write_idx = 0;
  g_mode = kFastKey;
  // Done before the thread starts, so earlier key presses do not end up in the new recording.
  rg_cmn_drv_key_clear_history();
  try {
    g_monitor.thread = std::thread(rg_cmn_drv_key_monitor_thread, &g_monitor);
  } catch (const std::system_error&) {
    rg_log_error("creating fast key monitor thread failed");
    g_monitor.ring.reset();
    g_mode = kIdle;
    *status = 3;
  }
  return 0;
}

int RG_CMN_DRV_KEY_stop_fast_key(uint32_t* status) {
  std::lock_guard lock(g_mode_mu);
  *status = 0;
  stop_locked();
  return 0;
}

// Outside fast-key mode this gives count 0 with status 0. Entries beyond max_entries stay in the
// ring for the next call.
int RG_CMN_DRV_KEY_get_fast_keys(RgKeyRingEntry* buffer, uint32_t max_entries, uint16_t* count,
                                 uint32_t* status) {
  std::lock_guard lock(g_mode_mu);
  *status = 0;
  *count = 0;
  if (g_mode != kFastKey) {
    rg_log_error("Could not get fast key in normal key mode");
    return 0;
  }
  while (*count < max_entries && *count < 0xFFFF) {
    // Locked for each entry, so the monitor thread can add events during a long fetch.
    std::lock_guard ring(g_monitor.ring_mu);
    if (g_monitor.read_idx == g_monitor.write_idx) break;
    buffer[*count] = g_monitor.ring[g_monitor.read_idx];
    g_monitor.read_idx = static_cast<uint16_t>((g_monitor.read_idx + 1) % g_monitor.capacity);
    ++*count;
  }
  rg_log("%d elements successfully read from key event ring buffer", *count);
  return 0;
}

void rg_cmn_drv_key_reset_for_test() {
  std::lock_guard lock(g_mode_mu);
  stop_locked();
  g_mode = kIdle;
  g_last = initial_last_event();
}
