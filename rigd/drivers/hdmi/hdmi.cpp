/*
 * Serves HDMI requests from two sources: one DDC read over I2C, used by both the cable check and
 * the E-EDID query, and the display driver, which is given the name looked up for a video mode
 * number. The return value only tells whether the arguments were usable or the operation exists;
 * the outcome on the hardware goes into the status.
 */
#include "drivers/hdmi/hdmi.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/rg_log.h"
#include "drivers/common/driver_status.h"
#include "drivers/display/display.h"
#include "drivers/i2c/i2c.h"

namespace {

constexpr uint8_t kEdidHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
constexpr int kEdidVersionByte = 18;
constexpr int kEdidRevisionByte = 19;

bool read_ddc(uint8_t* buf) {
  // Starts as a failure, so only an explicit 0 counts as success. The I2C driver reports a read
  // shorter than the full 256 bytes as failed too.
  uint32_t status = 1;
  int err = RG_CMN_DRV_I2C_read(kHdmiDdcBus, kHdmiDdcAddress, kHdmiDdcReadSize, buf, &status);
  return err == 0 && status == 0;
}

}  // namespace

const char* rg_cmn_drv_hdmi_mode_name(int mode) {
  switch (mode) {
    case kHdmiModeHd: return "1280x720p-60";
    case kHdmiModeFullHd: return "1920x1080p-60";
    default: return nullptr;
  }
}

int RG_CMN_DRV_HDMI_set_state(int state, int* status) {
  (void)state;
  if (status != nullptr) *status = 0;
  return 0;
}

int RG_CMN_DRV_HDMI_get_cable_state(int* connected, int* status) {
  if (connected == nullptr || status == nullptr) return 1;
  *connected = 0;
  uint8_t buf[kHdmiDdcReadSize];
  if (read_ddc(buf)) *connected = 1;
  rg_log("Succeed reading HDMI cable state: %d", *connected);
  *status = 0;
  return 0;
}

int RG_CMN_DRV_HDMI_query_e_edid(int block, uint8_t (*record)[kHdmiEdidRecordSize], int* status) {
  rg_log("RG_CMN_DRV_HDMI_query_e_edid block: %d", block);
  if (status == nullptr) return 1;
  *status = 1;
  // The status already says failed at this point, and the record stays untouched until header and
  // version have both passed, so a failed query leaves the caller's bytes as they were.
  if (record == nullptr) return 1;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kHdmiDdcReadSize]);
  if (!buf) {
    rg_cmn_drv_set_error_string(RgDrvModule::kHdmi, "malloc EDID buffer failed");
    return 0;
  }
  if (!read_ddc(buf.get())) {
    rg_cmn_drv_set_error_string(RgDrvModule::kHdmi, "Could not read EDID");
    return 0;
  }
  const uint8_t* e = buf.get();
  if (std::memcmp(e, kEdidHeader, sizeof kEdidHeader) != 0) {
    rg_cmn_drv_set_error_string(RgDrvModule::kHdmi,
                                "Invalid EDID header: %02x%02x%02x%02x%02x%02x%02x%02x", e[0], e[1],
                                e[2], e[3], e[4], e[5], e[6], e[7]);
    return 0;
  }
  if (e[kEdidVersionByte] != 1 || e[kEdidRevisionByte] != 3) {
    rg_cmn_drv_set_error_string(RgDrvModule::kHdmi, "EDID VERSION is not 1.3, major: %d, minor: %d",
                                e[kEdidVersionByte], e[kEdidRevisionByte]);
    return 0;
  }
  rg_log("EDID VERSION is 1.3");
  (*record)[0] = kHdmiEdidFormat13;
  // Of the 256 bytes read only the first 128 are kept; they fill record bytes 1 to 128, behind the
  // format byte.
  std::memcpy(&(*record)[1], e, kHdmiEdidBlockSize);
  *status = 0;
  return 0;
}

int RG_CMN_DRV_HDMI_send_cec_message(int message_type, int* status) {
  (void)message_type;
  (void)status;
  return RG_CMN_DRV_not_supported();
}

int RG_CMN_DRV_HDMI_set_video_mode(int mode, int* status) {
  if (status == nullptr) return 1;
  *status = 2;
  const char* name = rg_cmn_drv_hdmi_mode_name(mode);
  // An unnamed mode such as 19 gives null, which skips the display call and leaves the status at
  // 2.
  if (name != nullptr && rg_cmn_drv_disp_set_hdmi_mode(name) == 0) *status = 0;
  return 0;
}
