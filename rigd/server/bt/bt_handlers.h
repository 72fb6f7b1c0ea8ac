// The Bluetooth command (0x0042): the factory's Bluetooth tests through the
// Bluetooth test driver, and the controller's wake line through the
// kernel's Bluetooth files.
#pragma once

struct RgRequest;
struct RgResponseBuilder;

inline constexpr const char* kBtPowerFile = "/proc/bt_power";
inline constexpr const char* kBtStatusFile = "/proc/bt_status";

// Parses, calls the driver and sets the response on b (sending is left to
// the caller).
void rg_bt_command(RgRequest* req, RgResponseBuilder* b);
