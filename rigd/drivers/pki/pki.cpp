/*
 * Turns PKI library, device identity and fuse device calls into operations that return an error
 * code and fill output arguments. Two of them are linked by a pending flag: a successful insert
 * sets it, and the next successful key-pair check writes the PDS update marker and then clears it.
 * The mode helpers produce the values that select the supported types. The two secure boot key
 * functions answer with the yes and no bytes instead of error codes.
 */
#include "drivers/pki/pki.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/rg_log.h"
#include "device/device_io.h"
#include "devroot/devroot.h"
#include "drivers/common/error_text.h"
#include "drivers/common/node_ioctl.h"
#include "drivers/common/unique_fd.h"
#include "drivers/pds/pds.h"
#include "pki/pki_lib.h"
#include "client/client_api.h"

namespace {

constexpr RgDrvModule kSlot = RgDrvModule::kPki;
constexpr int kVoltageRaised = 95;
constexpr int kVoltageFailed = 85;
constexpr uint32_t kImeiTimeoutMs = 10000;
constexpr uint16_t kImeiBytes = 10;

std::atomic<uint8_t> g_pds_update_pending{0};

}  // namespace

uint8_t rg_cmn_drv_pki_pds_update_pending() { return g_pds_update_pending.load(); }
void rg_cmn_drv_pki_set_pds_update_pending(uint8_t v) { g_pds_update_pending.store(v); }

int rg_cmn_drv_fuse_voltage_control() { return kVoltageFailed; }

int rg_cmn_drv_fuse_command(unsigned long command, void* arg) { return rg_cmn_drv_node_ioctl(kRgFuseDevice, command, arg); }

int RG_CMN_DRV_PKI_get_factory_mode(uint8_t* factory_mode, uint8_t* status) {
  *factory_mode = 0;
  *status = 0;
  return 0;
}

// No hardware or library is asked: the mode is the constant 1, which
// RG_CMN_DRV_PKI_get_supported_types turns into an eng value of 0.
int RG_CMN_DRV_PKI_get_security_mode(uint8_t* mode, uint8_t* status) {
  rg_log("trying to get phone security mode");
  rg_log("SecICTypeRead() hack-around");
  *mode = 1;
  rg_log("phone security mode: %d", *mode);
  rg_log("get security mode prod mode");
  *status = 0;
  rg_log("leaving getting security mode");
  return 0;
}

// Modes 1 and 2 give 1, mode 3 gives 4. Any other value returns 1 and leaves pki_mode unwritten,
// so check the return before using it. The status is not written on any path.
int RG_CMN_DRV_PKI_map_mode(uint8_t test_mode, uint8_t* pki_mode, uint8_t* status) {
  rg_log("map, rigd mode: %d", test_mode);
  (void)status;
  int err = 0;
  if (test_mode == 1 || test_mode == 2) {
    *pki_mode = 1;
  } else if (test_mode == 3) {
    *pki_mode = 4;
  } else {
    rg_cmn_drv_set_error_string(kSlot, "rigd_mode: rigd mode %d is invalid", test_mode);
    err = 1;
  }
  rg_log("leaving mode mapping");
  return err;
}

// Outputs are cleared first, so a failure leaves an empty result instead of old entries. Both
// arrays must hold kPkiMaxTypes elements, since they are cleared in full whatever the count.
int RG_CMN_DRV_PKI_get_supported_types(uint8_t pki_mode, uint8_t security_mode, uint16_t types[kPkiMaxTypes],
                                       uint8_t groups[kPkiMaxTypes], uint8_t* count, uint8_t* status) {
  std::memset(types, 0, sizeof(uint16_t) * kPkiMaxTypes);
  std::memset(groups, 0, kPkiMaxTypes);
  *count = 0;
  *status = 0;
  PkiSupportEntry* list = nullptr;
  uint8_t n = 0;
  uint8_t eng = security_mode == 1 ? 0 : 1;
  int r = PKI_get_support_datatype(pki_mode, eng, &list, &n);
  int err = 0;
  if (r == kPkiLibSuccess) {
    // The upper bound keeps the copy inside the caller's arrays: a list of 17 is dropped whole,
    // leaving count 0 with a return of 0.
    if (list != nullptr && n > 0 && n <= kPkiMaxTypes) {
      for (uint8_t i = 0; i < n; ++i) {
        types[i] = list[i].type;
        groups[i] = list[i].group;
        rg_log("pki type: 0x%04x, pki group: %d", types[i], groups[i]);
      }
      *count = n;
    }
  } else {
    rg_cmn_drv_set_error_string(kSlot, "pki get supported pki type error: %d", r);
    err = kPkiErrFailed;
  }
  // The list belongs to this function after the call, so it is released on both paths; it starts
  // as null, which free accepts.
  std::free(list);
  return err;
}

// The return is 0 even when the pair is not valid; the answer is in result, which starts at 1 and
// drops to 0 only on a pass.
int RG_CMN_DRV_PKI_verify_req(uint16_t pki_type, uint8_t pki_mode, uint8_t* result, uint8_t* status) {
  *status = 0;
  *result = 1;
  rg_log("trying to verify pki type: %d", pki_type);
  if (PKI_validate_key_pair(nullptr, nullptr, 0, pki_type, pki_mode) == kPkiLibSuccess) {
    rg_log("validate pass, it is an valid key pair");
    *result = 0;
    // The partition is saved once the inserted data has proved usable.
    if (g_pds_update_pending.load() == 1 && rg_cmn_drv_pdb_set_update_marker("RG_CMN_DRV_PKI_verify_req", nullptr, "Pds Update File") == 0) {
      rg_log("PDS UPDATE requested");
      // Cleared only after the marker is written, so a failed write leaves the flag at 1 and the
      // next successful check tries again. Such a failure does not change result.
      g_pds_update_pending.store(0);
    }
  }
  rg_log("leaving verify key pair");
  return 0;
}

int RG_CMN_DRV_PKI_get_protocol_version(uint8_t* version, uint8_t* status) {
  *status = 0;
  uint8_t v = PKI_read_protocol_version();
  if (v == 0) {
    rg_cmn_drv_set_error_string(kSlot, "pki protocol version error: %d", v);
    return kPkiErrFailed;
  }
  *version = v;
  return 0;
}

int RG_CMN_DRV_PKI_init_dh(uint8_t* block, uint16_t pki_type, uint8_t pki_mode, uint8_t* status) {
  *status = 0;
  int r = PKI_initialise_dh(block, pki_type, pki_mode);
  if (r != kPkiLibSuccess) {
    rg_cmn_drv_set_error_string(kSlot, "pki initialise DH error: %d", r);
    return kPkiErrFailed;
  }
  return 0;
}

int RG_CMN_DRV_PKI_get_uid(uint8_t* buffer, uint8_t* size, uint8_t* status) {
  *status = 0;
  char* id = nullptr;
  uint32_t length = 0;
  int r = TPA_DEVICE_GetUniqueID(&id, &length);
  int err = 0;
  // The size is one byte, so an accepted length fits the cast below. With a size of 32 and an id
  // of 15 bytes, 15 are copied, 17 stay zero and size becomes 15; an id filling the buffer gets no
  // terminating zero. A rejected id leaves buffer and size unchanged.
  if (r == 0 && id != nullptr && length >= 1 && length <= *size) {
    std::memset(buffer, 0, *size);
    std::memcpy(buffer, id, length);
    *size = static_cast<uint8_t>(length);
  } else {
    rg_cmn_drv_set_error_string(kSlot, "Get UID failed, status = %d", r);
    err = kPkiErrFailed;
  }
  if (id != nullptr) {
    rg_log("trying to free uid string");
    std::free(id);
  }
  return err;
}

int RG_CMN_DRV_PKI_process_insert(const uint8_t* pack, uint16_t length, uint8_t pki_mode, uint8_t* status) {
  *status = 0;
  int r = PKI_process_pki_data(pack, length, pki_mode);
  if (r == kPkiLibSuccess) {
    // The marker is not written yet: RG_CMN_DRV_PKI_verify_req does that once a key pair passes.
    // Several inserts before one check share a single marker.
    g_pds_update_pending.store(1);
    rg_log("process pki data set update request");
    return 0;
  }
  rg_log("process pki data fail");
  rg_cmn_drv_set_error_string(kSlot, "pki process driver error: %d", r);
  return kPkiErrFailed;
}

int RG_CMN_DRV_PKI_process_delete(const uint8_t*, uint16_t, uint8_t, uint8_t* status) {
  *status = 0;
  rg_cmn_drv_set_error_string(kSlot, "pki process delete not supported");
  return 3;
}

int RG_CMN_DRV_PKI_get_mua(uint16_t, uint8_t*, uint16_t, uint8_t* status) {
  *status = 0;
  rg_log_error("pki get mua not supported");
  return 3;
}

int RG_CMN_DRV_PKI_is_drm_type(uint16_t pki_type) { return pki_type == kPkiDrmType ? 1 : 0; }

// The text is left unwritten when the read fails. The phone type is 1 on every call and test_mode
// has no effect.
int check_imei_or_meid(char text[20], uint8_t test_mode, uint8_t* phone_type, uint8_t* status) {
  (void)test_mode;
  *status = 0;
  *phone_type = 1;
  uint8_t bytes[kImeiBytes] = {};
  int r = RG_API_DORN_read(kImeiElement, 1, 0, kImeiBytes, kImeiTimeoutMs, kImeiTimeoutMs, bytes);
  rg_log("get imei status: %d", r);
  for (uint8_t b : bytes) rg_log("0x%02x", b);
  if (r != 0) {
    rg_cmn_drv_set_error_string(kSlot, "get imei failed, status = %d", r);
    rg_cmn_drv_set_error_string(kSlot, "fail to get imei/meid");
    return kPkiErrFailed;
  }
  rg_log("imei ascii bytes in decimal:");
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < kImeiBytes; ++i) {
    // Bytes are taken last to first, high half first: if bytes[9] is 0x12 and bytes[0] is 0xAB,
    // the text starts with 12 and ends with AB.
    uint8_t b = bytes[kImeiBytes - 1 - i];
    text[2 * i] = kHex[b >> 4];
    text[2 * i + 1] = kHex[b & 0x0F];
  }
  for (int i = 0; i < 2 * kImeiBytes; ++i) rg_log("imei: %d", text[i]);
  return 0;
}

int RG_CMN_DRV_PKI_burn_drm_efuse(uint8_t* status) {
  *status = 0;
  int err = 0;
  rg_log("trying to raise voltage");
  if (rg_cmn_drv_fuse_voltage_control() != kVoltageRaised) {
    rg_log_error("raise voltage fail");
    rg_cmn_drv_set_error_string(kSlot, "burn drm efuse fail");
    *status = kPkiStatusDrmFuse;
    return kPkiErrFailed;
  }
  rg_log("raise voltage success");
  if (rg_cmn_drv_fuse_voltage_control() == kVoltageFailed) {
    rg_log("disable bound sign fail");
    rg_cmn_drv_set_error_string(kSlot, "burn drm efuse fail");
    *status = kPkiStatusDrmFuse;
    err = kPkiErrFailed;
  }
  rg_log("trying to lower voltage");
  rg_cmn_drv_fuse_voltage_control();
  rg_log("lower voltage success");
  rg_log("leaving burning drm efuse");
  return err;
}

// A device that does not open gives the same no as a verify command whose result is not 1, so the
// caller cannot tell the two apart.
uint8_t RG_CMN_DRV_PKI_get_fuse_state() {
  RgUniqueFd fd(open(platform::device_path(kRgFuseDevice).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return kPkiCallbackNo;
  rg_log("/dev/tegra_fuse opended with fd: %d", fd.get());
  int r = platform::device_io().ioctl(fd.get(), kRgFuseSbkVerify, nullptr);
  rg_log("ioctl ret value : %d", r);
  return r == 1 ? kPkiCallbackYes : kPkiCallbackNo;
}

// A null key becomes -1 and never reaches the device. Success here is a command result of 0,
// whereas RG_CMN_DRV_PKI_get_fuse_state needs 1.
uint8_t RG_CMN_DRV_PKI_program_sbk(const uint8_t* key) {
  rg_log("programming SBK...");
  // The key goes to the fuse device only; it is never logged or copied.
  int r = key != nullptr ? rg_cmn_drv_fuse_command(kRgFuseProgramSbk, const_cast<uint8_t*>(key)) : -1;
  if (r == 0) {
    rg_log("SBK successfully blown!!!");
    return kPkiCallbackYes;
  }
  rg_log("SBK pogramming has failed!!!");
  return kPkiCallbackNo;
}
