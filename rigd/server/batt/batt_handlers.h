// The battery (0x0085) and dock (0x0c38) commands.
#pragma once

struct RgRequest;
struct RgResponseBuilder;

// Each parses, calls its driver and sets the response on b.
void rg_batt_command(RgRequest* req, RgResponseBuilder* b);
void rg_dock_command(RgRequest* req, RgResponseBuilder* b);
