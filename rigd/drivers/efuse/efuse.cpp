/*
 * Answers whether a part is secure and whether its fuses pass, by two routes. Application
 * processor checks become one ioctl on the kernel's fuse device, while baseband checks send one
 * type byte over the link and translate the answer. The station entry points choose the route,
 * return 0 whatever happens and put the outcome in the status byte; with a null status they do
 * nothing at all.
 */
#include "drivers/efuse/efuse.h"

#include <cstring>

#include "common/rg_log.h"
#include "drivers/common/baseband_link.h"
#include "drivers/common/error_text.h"
#include "drivers/common/node_ioctl.h"

namespace {

uint8_t rg_cmn_drv_verify_efuse_ap(uint8_t type) {
  rg_log("Checking part secure AP only  ...");
  rg_log("Verify AP efuse, type = %d", type);
  uint8_t status;
  // Just a result of 1 counts as secure, so a device that does not open and yields -1 ends as not
  // verified, the same as an insecure part.
  if (rg_cmn_drv_fuse_is_secure() == 1) {
    rg_log("part is secure");
    status = kRgEfuseVerified;
  } else {
    rg_log("part is not secure");
    status = kRgEfuseNotVerified;
  }
  rg_log("Verify AP efuse complete, status = %d", status);
  return status;
}

}  // namespace

int rg_cmn_drv_efuse_device_command(unsigned long command) {
  int e = 0;
  int r = rg_cmn_drv_node_ioctl(kRgFuseDevice, command, nullptr, &e);
  if (e != 0) rg_log_error("open %s failed, errno = %d (%s)", kRgFuseDevice, e, std::strerror(e));
  return r;
}

int rg_cmn_drv_fuse_is_secure() { return rg_cmn_drv_efuse_device_command(kRgFuseIsSecure); }

int rg_cmn_drv_fuse_emmc_test() { return rg_cmn_drv_efuse_device_command(kRgFuseEmmcTest); }

uint8_t rg_cmn_drv_verify_efuse_bp_request(uint8_t type) {
  rg_log("Sending verify efuse req to BP");
  const uint8_t payload[1] = {type};
  RgBasebandAnswer answer;
  if (!rg_baseband_ask(kRgVerifyEfuseOpcode, payload, &answer)) {
    rg_cmn_drv_set_error_string(RgDrvModule::kVerifyEfuse, "BP rigd response invalid");
    return kRgEfuseBasebandFailed;
  }
  if (answer.failed) {
    rg_cmn_drv_set_error_string(RgDrvModule::kVerifyEfuse, "BP rigd failed, rsp code = 0x%x",
                                answer.code);
    return kRgEfuseBasebandFailed;
  }
  if (answer.data.size() == 1) {
    // The polarity flips here: a byte of 1 becomes status 0, and another value, such as 0, becomes
    // status 1.
    return answer.data[0] == 1 ? kRgEfuseVerified : kRgEfuseNotVerified;
  }
  rg_cmn_drv_set_error_string(RgDrvModule::kVerifyEfuse, "BP rigd response invalid");
  return kRgEfuseBasebandFailed;
}

int RG_CMN_DRV_VERIFY_EFUSE_check_part(uint8_t type, uint8_t* status) {
  if (status == nullptr) return 0;
  *status = type == kRgEfuseTypeAp ? rg_cmn_drv_verify_efuse_ap(type)
                                    : rg_cmn_drv_verify_efuse_bp_request(type);
  return 0;
}

int RG_CMN_DRV_VERIFY_EFUSE_bp(uint8_t* status) {
  if (status == nullptr) return 0;
  *status = rg_cmn_drv_verify_efuse_bp_request(3);
  return 0;
}

int RG_CMN_DRV_VERIFY_EFUSE_emmc(uint8_t* status) {
  if (status == nullptr) return 0;
  *status = kRgEfuseEmmcFailed;
  rg_log(" testing EMMC fuse from user space ");
  // The test reports success as 0, so a -1 from the device leaves the preset status 2 in place.
  if (rg_cmn_drv_fuse_emmc_test() == 0) *status = kRgEfuseVerified;
  return 0;
}
