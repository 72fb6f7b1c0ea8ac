/*
 * Satisfies the linker for hw_get_module; a call aborts the process.
 */
#include "hardware/sensors_hal.h"
#include "stubs/stub_abort.h"

extern "C" int hw_get_module(const char*, const hw_module_t**) { STUB_BODY; }
