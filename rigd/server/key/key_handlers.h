// Commands 0x0045 (press or release one key), 0x0013 (type a sequence of
// keys) and 0x003f (last key and the fast-key recorder).
#pragma once

#include <cstdint>

#include "server/rg_handlers.h"  // RG_KEY_PRESS_, RG_KEY_CODES_, RG_FAST_KEY_handler_main

struct RgResponseBuilder;

inline constexpr uint32_t kRgMaxKeyCodes = 20;
inline constexpr uint32_t kRgFastKeyBufferSize = 4000;  // bytes: 2000 entries

// The handlers' bodies on a builder the caller sends.
void rg_key_press(RgRequest* req, RgResponseBuilder* b);
void rg_key_codes(RgRequest* req, RgResponseBuilder* b);
void rg_fast_key(RgRequest* req, RgResponseBuilder* b);

// 0 done, 1 key code not in the map, -1 after setting an error on b.
int rg_key_inject_action(RgResponseBuilder* b, uint8_t key_code, bool press);
void rg_key_report_last_key(RgResponseBuilder* b);
