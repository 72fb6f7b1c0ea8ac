/*
 * Link-only Android log calls; each aborts after printing its own name to stderr.
 */
#include "log/android_log.h"
#include "stubs/stub_abort.h"

extern "C" {
int __android_log_write(int, const char*, const char*) { STUB_BODY; }
int __android_log_print(int, const char*, const char*, ...) { STUB_BODY; }
int __android_log_vprint(int, const char*, const char*, va_list) { STUB_BODY; }
}
