// Command 0x0c2e: are the part's fuses set as shipped (application
// processor, baseband, eMMC fuse test).
#pragma once

#include "server/rg_handlers.h"  // RG_VERIFY_EFUSE_handler_main

struct RgResponseBuilder;

// The handler's body on a builder the caller sends.
void rg_verify_efuse(RgRequest* req, RgResponseBuilder* b);
