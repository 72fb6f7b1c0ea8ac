/*
 * Answers the version command, whose first two bytes select what is asked for. The type picks one
 * of four routes: a text from the table, the platform pair, the bootloader bytes, or the relay to
 * the AUX engine for a type that none of the others knows. On the three local routes a driver call
 * yields an error value and a status, both are reported into the response builder, and data is
 * added only if the builder holds no failure. That order matters, since reporting is what turns a
 * driver's failure into the answer.
 */
#include "server/version/version_handler.h"

#include <cstring>

#include "common/rg_log.h"
#include "drivers/common/driver_status.h"
#include "drivers/version/version.h"
#include "server/rg_aux.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

// 255 characters and a terminator, so a full text still fits the single length byte.
constexpr size_t kTextSize = 256;

enum class Source { kBuildConfig, kRelease, kFactoryHardware, kNotProvided };

struct TextType {
  uint16_t type;
  const char* log_name;
  Source source;
};

// The types answered with a text (or with the not-provided error).
constexpr TextType kTextTypes[] = {
    {0x0003, "Factory Hardware", Source::kFactoryHardware},
    {0x0007, "Preloaded content", Source::kNotProvided},
    {0x0008, "AP Language pack", Source::kNotProvided},
    {0x0009, "AP Setup", Source::kNotProvided},
    {0x000b, "AP Secure Setup Flex", Source::kNotProvided},
    {0x000c, "AP Logo Flex", Source::kNotProvided},
    {0x000d, "AP Build Config", Source::kBuildConfig},
    {0x1004, "GPU Firmware", Source::kNotProvided},
    {0xffff, "Release Label", Source::kRelease},
};

constexpr uint16_t kTypePlatform = 0x0001;
constexpr uint16_t kTypeFlashBooter = 0x1200;

// Null means the type has no text, and the caller goes on to its other routes.
const TextType* find_text_type(uint16_t type) {
  for (const TextType& t : kTextTypes) {
    if (t.type == type) return &t;
  }
  return nullptr;
}

// The status values with a text of their own; any other non-zero status
// is reported with its number.
struct StatusText {
  uint32_t status;
  const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {2, "Buffer was too small"},
    {3, "Failed opening version file"},
    {4, "Failed reading version file"},
};

const char* status_text(uint32_t status) {
  for (const StatusText& t : kStatusTexts) {
    if (t.status == status) return t.text;
  }
  return nullptr;
}

// The error value goes first because the first error set is kept: err 7 with status 2 answers
// "Failed to get result, error=7", not "Buffer was too small".
void report(int err, uint32_t status, RgResponseBuilder* b) {
  rg_version_report_err(err, b);
  rg_version_report_status(status, b);
}

void answer_text(const TextType& t, RgResponseBuilder* b) {
  rg_log("RIGD: Version cmd handler : Retrieving %s Version", t.log_name);
  char text[kTextSize];
  std::memset(text, 0, sizeof text);
  uint32_t status = 0;
  int err = 0;
  switch (t.source) {
    case Source::kBuildConfig:
      err = RG_CMN_DRV_VERSION_get_build_config(text, sizeof text, &status);
      break;
    case Source::kRelease:
      err = RG_CMN_DRV_VERSION_get_release(text, sizeof text, &status);
      break;
    case Source::kFactoryHardware:
      err = RG_CMN_DRV_VERSION_get_factory_hardware(text, static_cast<int>(sizeof text), &status);
      break;
    case Source::kNotProvided:
      err = RG_CMN_DRV_not_supported();
      break;
  }
  // A failure recorded here makes rg_version_put_string do nothing, so no test is needed before
  // that call.
  report(err, status, b);
  // The drivers fill at most 255 characters, but the buffer's last byte
  // stays a terminator whatever they do.
  text[kTextSize - 1] = '\0';
  rg_version_put_string(text, b);
}

void answer_platform(RgResponseBuilder* b) {
  rg_log("RIGD: Version cmd handler : Retrieving Platform Version");
  uint8_t first = 0;
  uint8_t second = 0;
  uint32_t status = 0;
  int err = RG_CMN_DRV_VERSION_get_platform(&first, &second, &status);
  report(err, status, b);
  if (rg_rsp_is_failure(b) || !rg_rsp_alloc_data(b, 5)) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
  // With "ABCD" from the baseband the answer is 04 00 00 43 44, the last two being 'C' and 'D'.
  rg_rsp_put_u8(b, 0x04);
  rg_rsp_put_u16(b, 0x0000);
  rg_rsp_put_u8(b, first);
  rg_rsp_put_u8(b, second);
}

void answer_flash_booter(RgResponseBuilder* b) {
  rg_log("RIGD: Version cmd handler : Retrieving Flash Booter Version");
  uint8_t raw[kTextSize];
  std::memset(raw, 0, sizeof raw);
  uint16_t length = 0;
  uint32_t status = 0;
  int err = RG_CMN_DRV_VERSION_get_bootloader(raw, sizeof raw, &length, &status);
  report(err, status, b);
  if (rg_rsp_is_failure(b)) return;
  // The count comes from the driver and sizes both the allocation and the copy, so it is held to
  // the buffer's 256 bytes.
  if (length > sizeof raw) length = sizeof raw;
  if (!rg_rsp_alloc_data(b, length)) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
  rg_rsp_put_bytes(b, raw, length);
}

}  // namespace

void rg_version_report_err(int err, RgResponseBuilder* b) { rg_rsp_driver_result_error(b, err); }

void rg_version_report_status(uint32_t status, RgResponseBuilder* b) {
  if (status == 0) return;
  if (const char* text = status_text(status)) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "%s", text);
    return;
  }
  rg_rsp_set_error(b, kRgCodeDriverFailure, "Failed Status %d", static_cast<int>(status));
}

void rg_version_put_string(const char* text, RgResponseBuilder* b) {
  if (text == nullptr || rg_rsp_is_failure(b)) return;
  // The length has to fit one byte; texts from answer_text are at most 255 long, so the remainder
  // changes nothing for them. The terminator isn't sent: "R1" becomes 02 'R' '1'.
  const auto len = static_cast<uint8_t>(std::strlen(text) % 256);
  if (!rg_rsp_alloc_data(b, static_cast<uint32_t>(len) + 1)) return;
  rg_rsp_set_code(b, kRgCodeSuccess);
  rg_rsp_put_u8(b, len);
  rg_rsp_put_bytes(b, text, len);
}

void rg_version_handle(RgRequest* req, RgResponseBuilder* b) {
  rg_log("In RG_VERSION_handler_main begin to parse Request");
  // Only a minimum: the local types ignore bytes after the second, while a relayed request carries
  // them on.
  if (!rg_req_check_length_min(req, 2, b)) return;
  // The high byte comes first: 12 00 is type 0x1200.
  const uint16_t type = rg_req_get_u16(req);
  rg_log("version type = 0x%04x", static_cast<unsigned>(type));
  if (const TextType* t = find_text_type(type)) {
    answer_text(*t, b);
  } else if (type == kTypePlatform) {
    answer_platform(b);
  } else if (type == kTypeFlashBooter) {
    answer_flash_booter(b);
  } else {
    rg_log("RIGD: Version cmd handler : Call AUX engine to handle Command %d",
           static_cast<int>(type));
    // The engine reads the request from its start.
    req->cursor = 0;
    rg_aux_handle_command(req, b);
  }
}

extern "C" void RG_VERSION_handler_main(RgRequest* req) { rg_rsp_run(req, rg_version_handle); }
