/*
 * Satisfies the linker for TPA_DEVICE_GetUniqueID; a call aborts the process.
 */
#include "pki/pki_lib.h"
#include "stubs/stub_abort.h"

extern "C" int TPA_DEVICE_GetUniqueID(char**, uint32_t*) { STUB_BODY; }
