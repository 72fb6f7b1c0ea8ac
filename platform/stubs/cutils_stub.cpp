/*
 * Link-only property_get and property_set; calling either aborts the process.
 */
#include "properties/properties.h"
#include "stubs/stub_abort.h"

extern "C" {
int property_get(const char*, char*, const char*) { STUB_BODY; }
int property_set(const char*, const char*) { STUB_BODY; }
}
