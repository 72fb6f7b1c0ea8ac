/*
 * Plays the part of a sensor module from a text script, so code that uses sensors runs without
 * hardware. hw_get_module reads the script and hands out the module, whose open gives a device
 * with activate, setDelay, poll and close. They share one SimState under its mutex, write each
 * call to a log, and can be made to return a result the script names for that call.
 */
#include "hardware/sensors_hal.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "devroot/devroot.h"

namespace {

struct SimState {
  std::mutex mu;
  std::vector<sensor_t> sensors;
  // Each event is delivered once, in script order; a steady reading repeats while its sensor is
  // active and no event is queued.
  std::deque<sensors_event_t> events;
  std::vector<sensors_event_t> steady;
  std::vector<int> active;  // handles activated on the open device
  std::map<std::string, int> failures;
  std::vector<std::string> calls;
  int open_devices = 0;
};

SimState& state() {
  static SimState s;
  return s;
}

// The result the description asks of a call, 0 when it names none.
int result_of(SimState& s, const std::string& call) {
  auto it = s.failures.find(call);
  return it == s.failures.end() ? 0 : it->second;
}

void record(SimState& s, const std::string& call) { s.calls.push_back(call); }

bool load(SimState& s) {
  std::ifstream f(platform::device_path(platform::sensors::kSensorsSimConfig));
  if (!f) return false;
  // A missing script leaves the old state alone. The call log, active handles and open count carry
  // over a reload.
  s.sensors.clear();
  s.events.clear();
  s.steady.clear();
  s.failures.clear();
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    if (word == "sensor") {
      sensor_t t{"sim", 0, 0, 0};
      if (in >> t.type >> t.handle >> t.minDelay) s.sensors.push_back(t);
    } else if (word == "event" || word == "steady") {
      sensors_event_t e{};
      // Read as int because a stream would take an int8_t as a character. Values missing at the
      // end of the line stay 0.
      int st = 0;
      if (!(in >> e.type >> e.data[0])) continue;
      in >> e.data[1] >> e.data[2] >> st;
      e.magnetic.status = static_cast<int8_t>(st);
      (word == "event" ? s.events.push_back(e) : s.steady.push_back(e));
    } else if (word == "fail") {
      std::string call;
      int result = 0;
      if (in >> call >> result) s.failures[call] = result;
    }
  }
  return true;
}

// The steady reading of the first active sensor that has one.
const sensors_event_t* steady_reading(const SimState& s) {
  // Goes by order of activation: handle to type, then the first steady line of that type.
  for (int handle : s.active) {
    for (const sensor_t& t : s.sensors) {
      if (t.handle != handle) continue;
      for (const sensors_event_t& e : s.steady) {
        if (e.type == t.type) return &e;
      }
    }
  }
  return nullptr;
}

int dev_close(hw_device_t* dev) {
  SimState& s = state();
  std::lock_guard lock(s.mu);
  record(s, "close");
  // A scripted failure changes only the return value; the device is freed and uncounted all the
  // same.
  int r = result_of(s, "close");
  --s.open_devices;
  delete reinterpret_cast<sensors_poll_device_t*>(dev);
  return r;
}

int dev_activate(sensors_poll_device_t*, int handle, int enabled) {
  SimState& s = state();
  std::lock_guard lock(s.mu);
  record(s, "activate " + std::to_string(handle) + " " + std::to_string(enabled));
  int r = result_of(s, enabled ? "activate" : "deactivate");
  if (r == 0) {
    // Erasing first keeps a handle listed once and moves it to the end when it is activated again.
    // A scripted failure leaves the list as it was.
    std::erase(s.active, handle);
    if (enabled) s.active.push_back(handle);
  }
  return r;
}

int dev_set_delay(sensors_poll_device_t*, int handle, int64_t ns) {
  SimState& s = state();
  std::lock_guard lock(s.mu);
  record(s, "set_delay " + std::to_string(handle) + " " + std::to_string(ns));
  return result_of(s, "set_delay");
}

int dev_poll(sensors_poll_device_t*, sensors_event_t* data, int count) {
  SimState& s = state();
  std::lock_guard lock(s.mu);
  record(s, "poll");
  int r = result_of(s, "poll");
  if (r != 0) return r;
  if (count < 1 || data == nullptr) return -EINVAL;
  if (!s.events.empty()) {
    *data = s.events.front();
    s.events.pop_front();
  } else if (const sensors_event_t* e = steady_reading(s)) {
    *data = *e;
  } else {
    // A phone would wait; nothing more will come here.
    return -ETIMEDOUT;
  }
  // The script gives events by type only, so the handle is filled in here; with several sensors of
  // one type the last one wins.
  for (const sensor_t& t : s.sensors) {
    if (t.type == data->type) data->sensor = t.handle;
  }
  return 1;
}

int module_open(const hw_module_t*, const char* id, hw_device_t** device) {
  SimState& s = state();
  std::lock_guard lock(s.mu);
  record(s, std::string("open ") + (id != nullptr ? id : ""));
  int r = result_of(s, "open");
  if (r != 0) return r;
  if (id == nullptr || std::string(id) != SENSORS_HARDWARE_POLL || device == nullptr) return -EINVAL;
  auto* dev = new sensors_poll_device_t{};
  dev->common.close = dev_close;
  dev->activate = dev_activate;
  dev->setDelay = dev_set_delay;
  dev->poll = dev_poll;
  ++s.open_devices;
  // Activations belong to the shared state, so opening a second device clears those of the first.
  s.active.clear();
  *device = &dev->common;
  return 0;
}

// The list points into the shared vector, so it holds only until the next hw_get_module reads the
// script again.
int module_list(sensors_module_t*, const sensor_t** list) {
  SimState& s = state();
  std::lock_guard lock(s.mu);
  record(s, "list");
  int r = result_of(s, "list");
  if (r != 0) return r;
  *list = s.sensors.empty() ? nullptr : s.sensors.data();
  return static_cast<int>(s.sensors.size());
}

hw_module_methods_t g_methods{module_open};
sensors_module_t g_module{{SENSORS_HARDWARE_MODULE_ID, &g_methods}, module_list};

}  // namespace

// dev_close casts the common part back to the whole device, which needs it at offset 0.
static_assert(offsetof(sensors_poll_device_t, common) == 0);

extern "C" int hw_get_module(const char* id, const hw_module_t** module) {
  SimState& s = state();
  std::lock_guard lock(s.mu);
  record(s, std::string("get_module ") + (id != nullptr ? id : ""));
  if (id == nullptr || module == nullptr || std::string(id) != SENSORS_HARDWARE_MODULE_ID) return -ENOENT;
  // Loaded before the lookup below because the scripted results come from this file. Each
  // successful load also refills the event queue from the start.
  if (!load(s)) return -ENOENT;
  int r = result_of(s, "get_module");
  if (r != 0) return r;
  *module = &g_module.common;
  return 0;
}

namespace platform::sensors {

std::vector<std::string> calls() {
  SimState& s = state();
  std::lock_guard lock(s.mu);
  return s.calls;
}

void clear_calls() {
  SimState& s = state();
  std::lock_guard lock(s.mu);
  s.calls.clear();
}

int open_devices() {
  SimState& s = state();
  std::lock_guard lock(s.mu);
  return s.open_devices;
}

}  // namespace platform::sensors
