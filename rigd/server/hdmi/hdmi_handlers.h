// The video output commands: HDMI (0x0081: enable, cable state, E-EDID,
// CEC, video mode) and the analogue TV output (0x0071). Both answer only in
// suspend mode.
#pragma once

#include <cstdint>

struct RgRequest;
struct RgResponseBuilder;

inline constexpr uint16_t kRgHdmiOpcode = 0x0081;
inline constexpr uint16_t kRgTvOutOpcode = 0x0071;

// The bodies of the two handlers, on a builder the caller sends.
void rg_hdmi_command(RgRequest* req, RgResponseBuilder* b);
void rg_tv_out_command(RgRequest* req, RgResponseBuilder* b);

// Whether HDMI command 0 last switched the interface on.
int rg_hdmi_is_enabled();
void rg_hdmi_set_enabled_for_test(int enabled);
