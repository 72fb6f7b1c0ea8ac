// The real-time clock command (0x0029): read or write the power IC's clock
// counters, or set the system clock, in days since 2000 and seconds of day.
#pragma once

struct RgRequest;
struct RgResponseBuilder;

// Builds the answer for one request (rg_rtcc_handler_dispatch sends it).
void rg_rtcc_handle(RgRequest* req, RgResponseBuilder* b);
