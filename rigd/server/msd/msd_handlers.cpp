/*
 * Answers requests that detect a storage card or read raw bytes from it. The entry point hands
 * rg_tst_msd_command to rg_rsp_run; the command takes a two-byte category off the request, picks a
 * branch by it and passes the same request on. The request works as a cursor, so the fields must
 * be taken in wire order. The command sets the success code first, and the branches below it
 * change the code only when something fails.
 */
#include "server/msd/msd_handlers.h"

#include "common/rg_log.h"
#include "drivers/msd/msd.h"
#include "server/rg_handlers.h"
#include "server/rg_request.h"
#include "server/rg_response.h"

namespace {

enum MsdCategory : uint16_t {
  kReadShortAddress = 2,
  kDetect = 3,
  kReadLongAddress = 5,
};

// Lengths count the category too: 2 + 2 device + 4 address + 2 length makes 10, and the long
// form's 8-byte address makes 14.
constexpr uint32_t kReadShortLength = 10;
constexpr uint32_t kReadLongLength = 14;
constexpr uint32_t kDetectWithDevice = 4;
// Presence and type take one byte each, capacity and serial four each: 10 bytes.
constexpr uint32_t kCardRecordSize = 10;

void detect(RgRequest* req, RgResponseBuilder* b) {
  uint16_t device = 0;
  // Any other length keeps device 0, so a three-byte request is answered for device 0 and its last
  // byte is not read.
  if (rg_req_get_length(req) == kDetectWithDevice) device = rg_req_get_u16(req);
  RgMsdCardInfo info{};
  uint32_t status = 0;
  int err = RG_CMN_DRV_TST_MSD_detect_device_status(device, &info, &status);
  if (err != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "TST_MSD: Failed to check card status. Errcode: %d",
                     err);
    return;
  }
  switch (status) {
    case 0:
      if (!rg_rsp_alloc_data(b, kCardRecordSize)) return;
      rg_rsp_put_u8(b, 1);
      rg_rsp_put_u8(b, info.type);
      rg_rsp_put_u32(b, static_cast<uint32_t>(info.capacity));
      rg_rsp_put_u32(b, info.serial);
      return;
    case kMsdInvalidDevice:
      rg_rsp_set_error(b, kRgCodeDriverFailure, "TST_MSD: Invalid device id, %d", device);
      return;
    case kMsdNoCard:
      // No card is a successful answer of one zero byte.
      if (rg_rsp_alloc_data(b, 1)) rg_rsp_put_u8(b, 0);
      return;
    default:
      rg_rsp_set_error(b, kRgCodeDriverFailure, "TST_MSD: Invalid status. Status: %d",
                       static_cast<int>(status));
      return;
  }
}

}  // namespace

// The caller must have checked the length, because the fields are taken here without a check.
void rg_tst_msd_read_command(RgRequest* req, RgResponseBuilder* b, bool wide_address) {
  uint16_t device = rg_req_get_u16(req);
  if (device == kMsdEmmc) {
    rg_rsp_set_error(b, kRgCodeInvalidParameter, "TST_MSD: Read is not allowed on eMMC device");
    return;
  }
  uint64_t address = rg_req_get_u32(req);
  // The high half comes first: the words 1 and 1 give 0x100000001.
  if (wide_address) address = (address << 32) | rg_req_get_u32(req);
  uint16_t length = rg_req_get_u16(req);
  rg_log("Start_Address: %llx; num_bytes: %4x", static_cast<unsigned long long>(address), length);
  auto buf = rg_rsp_alloc_buffer(length, b);
  if (!buf) return;
  uint32_t got = 0;
  uint32_t status = 0;
  int err = RG_CMN_DRV_TST_MSD_read(device, address, length, buf.get(), &got, &status);
  if (err != 0) {
    rg_rsp_set_error(b, kRgCodeDriverFailure, "TST_MSD: Failed to read SD data. Errcode: %d", err);
    return;
  }
  switch (status) {
    case 0:
      // The copy below must stay inside buf, which was asked for with length bytes; this also
      // keeps the count within 16 bits.
      if (got > length) got = length;
      if (!rg_rsp_alloc_data(b, 2 + got)) return;
      rg_rsp_put_u16(b, static_cast<uint16_t>(got));
      rg_rsp_put_bytes(b, buf.get(), got);
      return;
    case kMsdInvalidDevice:
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "TST_MSD: Invalid device id, %d", device);
      return;
    case kMsdSeekFailed:
      // The whole 64-bit address, not its low half.
      rg_rsp_set_error(b, kRgCodeDriverFailure, "TST_MSD: Invalid address, %llu",
                       static_cast<unsigned long long>(address));
      return;
    case 3:
      rg_rsp_set_error(b, kRgCodeDriverFailure, "TST_MSD: Invalid length, %d", length);
      return;
    case kMsdAccessFailed:
      rg_rsp_set_error(b, kRgCodeDriverFailure, "TST_MSD: Read failed");
      return;
    case kMsdNoCard:
      rg_rsp_set_error(b, kRgCodeDriverFailure, "TST_MSD: No card is inserted");
      return;
    default:
      rg_rsp_set_error(b, kRgCodeDriverFailure, "TST_MSD: Invalid status. Status: %d",
                       static_cast<int>(status));
      return;
  }
}

void rg_tst_msd_command(RgRequest* req, RgResponseBuilder* b) {
  rg_rsp_set_code(b, kRgCodeSuccess);
  if (!rg_req_check_length_min(req, 2, b)) return;
  uint16_t category = rg_req_get_u16(req);
  rg_log("mmc_cmd = %4x.", category);
  switch (category) {
    case kReadShortAddress:
      if (rg_req_check_length_equal(req, kReadShortLength, b)) rg_tst_msd_read_command(req, b, false);
      return;
    case kReadLongAddress:
      if (rg_req_check_length_equal(req, kReadLongLength, b)) rg_tst_msd_read_command(req, b, true);
      return;
    case kDetect: detect(req, b); return;
    // These get the same code as an unknown category and differ only in the text.
    case 0:
    case 1:
    case 256:
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "TST_MSD: Unsupported MSD category, %4x",
                       category);
      return;
    default:
      rg_rsp_set_error(b, kRgCodeInvalidParameter, "TST_MSD: Invalid MSD category, %4x", category);
      return;
  }
}

extern "C" void RG_TST_MSD_handler_main(RgRequest* req) { rg_rsp_run(req, rg_tst_msd_command); }
