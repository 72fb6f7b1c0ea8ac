// The HDMI output: whether a sink answers on the display data channel, the
// sink's E-EDID base block, and the output video mode (through the display
// driver's mode file). Failures of the E-EDID read leave the module's
// pending text, taken through RG_CMN_DRV_HDMI_get_error_string.
#pragma once

#include <cstdint>

#include "drivers/common/error_text.h"

// The display data channel: a plain 256-byte read from the start of the
// E-EDID, no register address written first.
inline constexpr int kHdmiDdcBus = 2;
inline constexpr int kHdmiDdcAddress = 0x50;
inline constexpr int kHdmiDdcReadSize = 256;

inline constexpr int kHdmiEdidBlockSize = 128;
// u8 format (0 = EDID 1.3 base block), then the base block.
inline constexpr int kHdmiEdidRecordSize = 1 + kHdmiEdidBlockSize;
inline constexpr uint8_t kHdmiEdidFormat13 = 0;

inline constexpr int kHdmiModeHd = 4;       // "1280x720p-60"
inline constexpr int kHdmiModeFullHd = 5;   // "1920x1080p-60"

// err 0, status 0: the command keeps the state itself.
int RG_CMN_DRV_HDMI_set_state(int state, int* status);
// err 0, status 0; connected 1 when the sink answered.
int RG_CMN_DRV_HDMI_get_cable_state(int* connected, int* status);
// err 0; status 0 with the record filled, 1 failed (text pending). The
// base block is returned whatever block is asked for.
int RG_CMN_DRV_HDMI_query_e_edid(int block, uint8_t (*record)[kHdmiEdidRecordSize], int* status);
// err 0; status 0 set, 2 not (unknown mode, or the display driver failed).
int RG_CMN_DRV_HDMI_set_video_mode(int mode, int* status);

// CEC messages: the platform offers no CEC path, so this is the
// not-supported body (err 3, status untouched).
int RG_CMN_DRV_HDMI_send_cec_message(int message_type, int* status);

// The mode name of a video mode number, or null.
const char* rg_cmn_drv_hdmi_mode_name(int mode);
