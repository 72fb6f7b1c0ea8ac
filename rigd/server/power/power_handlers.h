// Commands that end the run: power off (0x001e), restart (0x0022) and
// flash mode (0x000d). Each answers before the phone goes down.
#pragma once

struct RgRequest;
struct RgResponseBuilder;

// The steps before the response; true when the phone may go down once the
// response is sent.
bool rg_power_off_prepare(RgRequest* req, RgResponseBuilder* b);
bool rg_restart_prepare(RgRequest* req, RgResponseBuilder* b);
bool rg_flash_prepare(RgRequest* req, RgResponseBuilder* b);
