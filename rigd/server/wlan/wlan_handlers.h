// The WLAN command (0x0c1f): the factory's WLAN tests through the WLAN test
// driver, one action per request.
#pragma once

struct RgRequest;
struct RgResponseBuilder;

// Parses, calls the driver and sets the response on b (sending is left to
// the caller).
void rg_wlan_command(RgRequest* req, RgResponseBuilder* b);
