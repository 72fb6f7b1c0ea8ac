// Commands 0x002f (store an element) and 0x0020 (read an element).
#pragma once

#include "server/rg_handlers.h"  // RG_STOREELEM_handler_main, RG_READELEM_handler_main

struct RgResponseBuilder;

// The handlers' bodies on a builder the caller sends.
void rg_store_element(RgRequest* req, RgResponseBuilder* b);
void rg_read_element(RgRequest* req, RgResponseBuilder* b);
