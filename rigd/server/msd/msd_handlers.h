// The removable storage command (0x0c1b): card detection and raw reads.
#pragma once

struct RgRequest;
struct RgResponseBuilder;

void rg_tst_msd_command(RgRequest* req, RgResponseBuilder* b);
void rg_tst_msd_read_command(RgRequest* req, RgResponseBuilder* b, bool wide_address);
