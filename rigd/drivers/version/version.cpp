/*
 * Fetches version values from two sources and reduces every outcome to a status of 0, 1 or 2. The
 * property getters go through read_property, which gives a zeroed buffer and a length; two of them
 * share get_text, and the software getter wraps the release getter. The baseband getters send a
 * two-byte payload through rg_cmn_drv_get_bp_version, which checks the length-prefixed answer
 * before copying it. Nothing is kept between calls, so they may come in any order.
 */
#include "drivers/version/version.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/rg_bytes.h"
#include "common/rg_log.h"
#include "drivers/common/baseband_link.h"
#include "properties/properties.h"

namespace {

// The property's text in a zeroed value buffer; its length, 0 when unset.
size_t read_property(const char* name, char (&value)[PROP_VALUE_MAX]) {
  std::memset(value, 0, sizeof value);
  int n = property_get(name, value, "");
  if (n <= 0) return 0;
  // The store never hands back more than the buffer, but the length is
  // taken from the text so a bad count cannot run the copy past it.
  return strnlen(value, sizeof value - 1);
}

// The common path of the two text getters.
void get_text(const char* name, const char* unset_line, char* dst, size_t max, uint32_t* status,
              bool log_too_large) {
  char value[PROP_VALUE_MAX];
  size_t n = read_property(name, value);
  if (n == 0) {
    rg_log_error("%s", unset_line);
    *status = kRgVersionMissing;
    return;
  }
  rg_log("read %s = %s", name, value);
  // One byte of dst has to stay free although no terminator is written: with max 8, seven
  // characters are copied and eight are refused. In a buffer the caller zeroed, that byte ends the
  // string.
  if (dst == nullptr || n >= max) {
    if (log_too_large) {
      rg_log_error("release_label version too large, release_label version size = %d, max = %d",
                   static_cast<int>(n), static_cast<int>(max));
    }
    *status = kRgVersionTooLong;
    return;
  }
  std::memcpy(dst, value, n);
  *status = kRgVersionOk;
}

}  // namespace

int RG_CMN_DRV_VERSION_get_build_config(char* dst, size_t max, uint32_t* status) {
  get_text(kRgPropBuildConfig, "Failed to get AP build config version!", dst, max, status, false);
  return 0;
}

int RG_CMN_DRV_VERSION_get_release(char* dst, size_t max, uint32_t* status) {
  get_text(kRgPropRelease, "Failed to get AP release version!", dst, max, status, true);
  return 0;
}

// max is ignored, since success writes exactly two bytes. A text such as "10A3" becomes 0x10,
// 0xA3.
int RG_CMN_DRV_VERSION_get_bootloader(uint8_t* dst, size_t /*max*/, uint16_t* length,
                                      uint32_t* status) {
  char value[PROP_VALUE_MAX];
  size_t n = read_property(kRgPropBootloader, value);
  if (n == 0) {
    rg_log_error("Failed to get vbt version!");
    *status = kRgVersionMissing;
    return 0;
  }
  rg_log("read %s = %s", kRgPropBootloader, value);
  *length = static_cast<uint16_t>(n);
  // Five characters have always been refused; values that do not fit the
  // two response bytes are refused too, rather than reported cut short.
  if (n == 5) {
    rg_log_error("BL Version %d characters. Expected 4. Abort", static_cast<int>(n));
    *status = kRgVersionMissing;
    return 0;
  }
  // strtol reports overflow through errno but does not clear it, so an ERANGE left by an earlier
  // call would refuse a good value.
  errno = 0;
  long v = std::strtol(value, nullptr, 16);
  if (errno == ERANGE || v < 0 || v > 0xFFFF) {
    rg_log_error("BL Version %s does not fit 16 bits. Abort", value);
    *status = kRgVersionMissing;
    return 0;
  }
  rg_put_be16(dst, static_cast<uint16_t>(v));
  *length = 2;
  *status = kRgVersionOk;
  return 0;
}

int RG_CMN_DRV_VERSION_get_software(char* dst, size_t max, uint32_t* status) {
  // get_text copies no terminator, so these zeros are what end the string for the log line below.
  if (dst != nullptr) std::memset(dst, 0, max);
  uint32_t st = kRgVersionMissing;
  int err = RG_CMN_DRV_VERSION_get_release(dst, max, &st);
  // A release text that is too long, status 2 from the release getter, is reported here as 1.
  if (st != kRgVersionOk) {
    *status = kRgVersionMissing;
    return err;
  }
  rg_log("Software version = %s", dst);
  *status = kRgVersionOk;
  return err;
}

uint32_t rg_cmn_drv_get_bp_version(char* dst, int max, const uint8_t payload[2]) {
  RgBasebandAnswer answer;
  if (!rg_baseband_ask(kRgVersionOpcode, std::span<const uint8_t>(payload, 2), &answer)) {
    return kRgVersionMissing;
  }
  if (answer.failed) {
    rg_log_error("BP Response indicates failure, response code = %d",
                 static_cast<int>(answer.code));
    return kRgVersionMissing;
  }
  const auto have = static_cast<uint32_t>(answer.data.size());
  // An empty answer has no length byte, so this must come before data[0] is read.
  if (have == 0) {
    rg_log_error("BP response not large enough, response length = %d", static_cast<int>(have));
    return kRgVersionMissing;
  }
  const uint8_t* data = answer.data.data();
  const uint32_t n = data[0];
  // n must be below max to leave room for the terminator at dst[n]. This runs before the check of
  // the received size, so an answer that is both too long and cut short gives status 2.
  if (dst == nullptr || max <= 0 || n >= static_cast<uint32_t>(max)) {
    rg_log_error("BP version too large, bp version size = %d, max = %d", static_cast<int>(n),
                 max);
    return kRgVersionTooLong;
  }
  // An answer shorter than its own length byte claims is not trusted.
  if (have < 1 + n) {
    rg_log_error("BP response not large enough, response length = %d", static_cast<int>(have));
    return kRgVersionMissing;
  }
  std::memcpy(dst, data + 1, n);
  dst[n] = '\0';
  return kRgVersionOk;
}

int RG_CMN_DRV_VERSION_get_factory_hardware(char* dst, int max, uint32_t* status) {
  static constexpr uint8_t kPayload[2] = {0x00, 0x03};
  *status = rg_cmn_drv_get_bp_version(dst, max, kPayload);
  return 0;
}

int RG_CMN_DRV_VERSION_get_platform(uint8_t* first, uint8_t* second, uint32_t* status) {
  static constexpr uint8_t kPayload[2] = {0x00, 0x01};
  // The length byte is at most 255, so a text and its terminator fit in 256 bytes. The zeros
  // supply both results when nothing is copied.
  char text[256] = {};
  *status = rg_cmn_drv_get_bp_version(text, sizeof text, kPayload);
  *first = static_cast<uint8_t>(text[2]);
  *second = static_cast<uint8_t>(text[3]);
  return 0;
}
