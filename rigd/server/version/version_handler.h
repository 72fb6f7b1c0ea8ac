// The VERSION command (0x0039): one version value chosen by a 16-bit type;
// types this side does not know go to the baseband's test engine.
#pragma once

#include <cstdint>

struct RgRequest;
struct RgResponseBuilder;

// A driver's err, then its status, as response codes and texts (the first
// text set on the builder stands).
void rg_version_report_err(int err, RgResponseBuilder* b);
void rg_version_report_status(uint32_t status, RgResponseBuilder* b);
// Unless b already reports failure: code 6 and data = u8 length, text.
void rg_version_put_string(const char* text, RgResponseBuilder* b);

// The handler's work on a builder it does not send (for tests).
void rg_version_handle(RgRequest* req, RgResponseBuilder* b);
