// The panic log command (0x006e): a summary of the crash records, one
// record's size, a byte range of one record, and erasing them all.
#pragma once

#include <cstdint>

struct RgRequest;
struct RgResponseBuilder;

void rg_panic_handle(RgRequest* req, RgResponseBuilder* b);

// A driver result or status as the response's error; false for none.
bool rg_panic_result_to_error(RgResponseBuilder* b, int result);
bool rg_panic_status_to_error(RgResponseBuilder* b, uint32_t status);
