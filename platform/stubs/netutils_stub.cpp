/*
 * Link-only network interface calls; each aborts the process when reached.
 */
#include "netutils/ifc.h"
#include "stubs/stub_abort.h"

extern "C" {
int ifc_init() { STUB_BODY; }
int ifc_up(const char*) { STUB_BODY; }
void ifc_close() { STUB_BODY; }
}
