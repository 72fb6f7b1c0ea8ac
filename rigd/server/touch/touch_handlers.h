// Command 0x0c19: the touch panel's position, channel diagnostics, device
// selection, firmware-update status and the controller self tests.
//
// The command keeps one piece of state: the self-test mode flag. The self
// tests need the controller taken over from the kernel driver, every other
// action needs the kernel driver in charge, so while the flag is set only
// the self-test action is served.
#pragma once

#include <cstdint>
#include <memory>

#include "drivers/touch/touch.h"  // RgTouchLimit
#include "server/rg_handlers.h"   // RG_TOUCH_SCREEN_handler_main

struct RgResponseBuilder;

// The self-test message carrying the limits holds at most 255 bytes.
inline constexpr uint8_t kRgTouchMaxLimitPairs = 63;

// The signal limits of a self test at the request's cursor: the count and
// the {high, low} pairs behind it; null after setting an error on b.
std::unique_ptr<RgTouchLimit[]> rg_touch_parse_signal_limits(RgRequest* req, RgResponseBuilder* b,
                                                             uint8_t* count);

// The handler's body on a builder the caller sends.
void rg_touch_screen(RgRequest* req, RgResponseBuilder* b);

uint8_t rg_touch_self_test_mode();
void rg_touch_set_self_test_mode_for_test(uint8_t on);
