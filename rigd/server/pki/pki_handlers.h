// The PKI provisioning command (0x006a): data requests, the PKI data pack
// in packets, and the key-pair query.
#pragma once

#include <cstdint>

struct RgRequest;
struct RgResponseBuilder;

void rg_pki_command(RgRequest* req, RgResponseBuilder* b);

// Back to no request pending; frees the pack.
void rg_pki_reset_exchange();

// Seconds since the epoch as the exchange sees them; tests move the clock
// of the exchange (never the machine's) with an offset.
void rg_pki_set_clock_offset_for_test(int64_t seconds);
