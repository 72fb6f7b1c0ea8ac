// The LED command (0x003e): one light on or off through the LED driver.
#pragma once

struct RgRequest;
struct RgResponseBuilder;

// Parses, calls the driver and sets the response on b (sending is left to
// the caller).
void rg_leds_command(RgRequest* req, RgResponseBuilder* b);
