// State shared by the two halves of the camera module (camera.cpp: opening,
// preview, capture; camera_settings.cpp: settings and debug attributes).
#pragma once

#include <mutex>

#include "drivers/camera/camera.h"

namespace rg_camera {

// Held by every public operation for its whole run.
std::mutex& api_mutex();

// Starts the callback deadline of the operation that holds the API mutex;
// every wait for a callback until the next start ends by it.
void start_operation_clock();

// The open camera, or null. Caller holds the API mutex.
android::CameraHardwareInterface* camera();
// Its vendor extension, or null when the camera has none.
android::NvOmxCamera* vendor();

// Vendor calls that fail without a vendor extension.
bool set_debug_attrib(uint32_t attribute, uint32_t value);
uint32_t get_debug_attrib(uint32_t attribute);
bool debug_command(uint32_t command, const void* input, void* output);

// Sets (or appends to) the module's pending text.
void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The display driver's operations (camera_display.cpp).
extern const RgCameraDisplay kDisplayDriver;

// True when `name` is one of the comma-separated entries of `list`.
bool list_has_entry(const char* list, const char* name);

}  // namespace rg_camera
