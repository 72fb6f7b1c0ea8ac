// Key provisioning in the factory: the PKI module wraps the platform's PKI
// provisioning and device identity libraries, programs the secure boot key
// through the fuse device and reads the IMEI through the daemon's own
// socket.
//
// Operations return an error (0 success, 1 invalid mode, 3 not supported,
// 4 failure) and write a one-byte status; failures leave the PKI module's
// pending text. Keys and pack contents are never logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/common/fuse_node.h"

inline constexpr uint8_t kPkiCallbackYes = 0xF0;
inline constexpr uint8_t kPkiCallbackNo = 0x0F;

inline constexpr uint16_t kPkiDrmType = 0x3014;
inline constexpr uint16_t kImeiElement = 0x5A5B;
inline constexpr int kPkiMaxTypes = 16;
inline constexpr int kPkiErrFailed = 4;
inline constexpr uint8_t kPkiStatusDrmFuse = 22;

int RG_CMN_DRV_PKI_get_factory_mode(uint8_t* factory_mode, uint8_t* status);
int RG_CMN_DRV_PKI_get_security_mode(uint8_t* mode, uint8_t* status);
int RG_CMN_DRV_PKI_map_mode(uint8_t test_mode, uint8_t* pki_mode, uint8_t* status);
int RG_CMN_DRV_PKI_get_supported_types(uint8_t pki_mode, uint8_t security_mode, uint16_t types[kPkiMaxTypes],
                                       uint8_t groups[kPkiMaxTypes], uint8_t* count, uint8_t* status);
// result 0: a valid key pair exists; 1: none.
int RG_CMN_DRV_PKI_verify_req(uint16_t pki_type, uint8_t pki_mode, uint8_t* result, uint8_t* status);
int RG_CMN_DRV_PKI_get_protocol_version(uint8_t* version, uint8_t* status);
int RG_CMN_DRV_PKI_init_dh(uint8_t* block, uint16_t pki_type, uint8_t pki_mode, uint8_t* status);
// size: the buffer's size in, the id's length out.
int RG_CMN_DRV_PKI_get_uid(uint8_t* buffer, uint8_t* size, uint8_t* status);
int RG_CMN_DRV_PKI_process_insert(const uint8_t* pack, uint16_t length, uint8_t pki_mode, uint8_t* status);
int RG_CMN_DRV_PKI_process_delete(const uint8_t* pack, uint16_t length, uint8_t pki_mode, uint8_t* status);
int RG_CMN_DRV_PKI_get_mua(uint16_t pki_type, uint8_t* buffer, uint16_t length, uint8_t* status);
int RG_CMN_DRV_PKI_is_drm_type(uint16_t pki_type);
// The IMEI as 20 hexadecimal characters (not terminated).
int check_imei_or_meid(char text[20], uint8_t test_mode, uint8_t* phone_type, uint8_t* status);
int RG_CMN_DRV_PKI_burn_drm_efuse(uint8_t* status);
// The PKI library's secure-boot-key callbacks: 0xF0 yes/success, 0x0F no.
uint8_t RG_CMN_DRV_PKI_get_fuse_state();
uint8_t RG_CMN_DRV_PKI_program_sbk(const uint8_t* key);

// The fuse supply; 85 on every call here (no control exists).
int rg_cmn_drv_fuse_voltage_control();
// One command on the fuse device (opened and closed around it): the
// command's result, or -1 when the device does not open.
int rg_cmn_drv_fuse_command(unsigned long command, void* arg);

// Set after a stored insert until the update marker has been written.
uint8_t rg_cmn_drv_pki_pds_update_pending();
void rg_cmn_drv_pki_set_pds_update_pending(uint8_t v);
