/*
 * Link-only bodies for the PKI calls, each aborting when reached; the SBK routine setters and
 * TPA_DEVICE_GetUniqueID have stub files of their own.
 */
#include "pki/pki_lib.h"
#include "stubs/stub_abort.h"

extern "C" {
int PKI_get_support_datatype(uint8_t, uint8_t, PkiSupportEntry**, uint8_t*) { STUB_BODY; }
int PKI_validate_key_pair(const uint8_t*, const uint8_t*, uint32_t, uint16_t, uint8_t) { STUB_BODY; }
uint8_t PKI_read_protocol_version() { STUB_BODY; }
int PKI_initialise_dh(uint8_t*, uint16_t, uint8_t) { STUB_BODY; }
int PKI_process_pki_data(const uint8_t*, uint16_t, uint8_t) { STUB_BODY; }
}
