// Host stand-in for the platform's sensors hardware module: the calls the
// daemon's sensor drivers make, under the platform's names, with only the
// fields those drivers read.
//
// The simulated module is described by a text file under the device root
// (kSensorsSimConfig), one directive a line:
//
//   sensor <type> <handle> <min delay in us>   a listed sensor, in list order
//   event <type> <v0> [<v1> <v2> <status>]     queued; each poll delivers one
//   steady <type> <v0> [<v1> <v2> <status>]    delivered by a poll while the
//                                              queue is empty and a sensor of
//                                              that type is active
//   fail <call> <result>                       get_module, open, list,
//                                              activate, deactivate,
//                                              set_delay, poll, close
//
// Without the file, loading the module fails as on a phone without one.
// Every call is recorded so tests can assert what the drivers asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* SENSORS_HARDWARE_MODULE_ID = "sensors";
inline constexpr const char* SENSORS_HARDWARE_POLL = "poll";

inline constexpr int SENSOR_TYPE_ACCELEROMETER = 1;
inline constexpr int SENSOR_TYPE_MAGNETIC_FIELD = 2;
inline constexpr int SENSOR_TYPE_LIGHT = 5;
inline constexpr int SENSOR_TYPE_PRESSURE = 6;

struct hw_module_t;
struct hw_device_t;

struct hw_module_methods_t {
  int (*open)(const hw_module_t* module, const char* id, hw_device_t** device);
};

struct hw_module_t {
  const char* id;
  hw_module_methods_t* methods;
};

struct hw_device_t {
  const hw_module_t* module;
  int (*close)(hw_device_t* device);
};

struct sensor_t {
  const char* name;
  int handle;
  int type;
  int32_t minDelay;  // microseconds
};

struct sensors_vec_t {
  float x;
  float y;
  float z;
  int8_t status;
};

struct sensors_event_t {
  int32_t sensor;  // handle
  int32_t type;
  int64_t timestamp;
  union {
    float data[4];
    sensors_vec_t magnetic;
    float light;
    float pressure;
  };
};

struct sensors_module_t {
  hw_module_t common;
  int (*get_sensors_list)(sensors_module_t* module, const sensor_t** list);
};

struct sensors_poll_device_t {
  hw_device_t common;
  int (*activate)(sensors_poll_device_t* dev, int handle, int enabled);
  int (*setDelay)(sensors_poll_device_t* dev, int handle, int64_t ns);
  int (*poll)(sensors_poll_device_t* dev, sensors_event_t* data, int count);
};

// 0 and the module, or a negative errno.
extern "C" int hw_get_module(const char* id, const hw_module_t** module);

namespace platform::sensors {

// Phone path of the simulated module's description.
inline constexpr const char* kSensorsSimConfig = "/system/lib/hw/sensors.sim";

// The calls made since the last clear, e.g. "get_module sensors",
// "open poll", "list", "activate 3 1", "set_delay 3 20000000", "poll",
// "close".
std::vector<std::string> calls();
void clear_calls();
// Devices opened and not yet closed.
int open_devices();

}  // namespace platform::sensors
