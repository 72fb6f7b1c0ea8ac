/*
 * Link-only setters for the SBK routines; calling either aborts.
 */
#include "pki/pki_lib.h"
#include "stubs/stub_abort.h"

extern "C" {
void Init_SBK_Programming_Routine(PkiSbkProgramRoutine) { STUB_BODY; }
void Init_SBK_Verification_Routine(PkiSbkVerifyRoutine) { STUB_BODY; }
}
