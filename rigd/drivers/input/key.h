// The key driver: presses and releases keys by logical key code, answers
// which key moved last, and in fast-key mode records every key event into
// a ring the test client fetches in bulk.
//
// Operations return err 0 and write status: 0 success; 1 key code not in
// the map, or no key code for the last event; 2 mode lock unavailable or a
// last-key query during fast-key mode; 3 resource or thread failure. The
// module keeps no pending text; failures go to the log.
#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kRgKeyRingCapacity = 2001;  // holds 2000: empty when read == write

// One event as read from a node, with its logical key code.
struct RgKeyEvent {
  uint16_t key_code;  // 0xFFFF: not mapped
  struct input_event ev;
  uint8_t node;
};

struct RgKeyRingEntry {
  uint8_t key_code;
  uint8_t state;  // 0 pressed (value 1), 1 anything else
};

int RG_CMN_DRV_KEY_press(uint32_t key_code, uint32_t* status);
int RG_CMN_DRV_KEY_release(uint32_t key_code, uint32_t* status);
// state: 0 pressed, 1 released, 2 no key event.
int RG_CMN_DRV_KEY_get_last_key(uint8_t* key_code, uint8_t* state, uint32_t* status);
int RG_CMN_DRV_KEY_start_fast_key(uint32_t* status);
int RG_CMN_DRV_KEY_stop_fast_key(uint32_t* status);
// Takes up to max_entries recorded events, oldest first, out of the ring.
int RG_CMN_DRV_KEY_get_fast_keys(RgKeyRingEntry* buffer, uint32_t max_entries, uint16_t* count,
                                 uint32_t* status);

// The steps.
int rg_cmn_drv_key_inject(uint32_t key_code, uint32_t* status, int32_t value);
int rg_cmn_drv_key_read_event(RgKeyEvent* out);
uint16_t rg_cmn_drv_key_event_to_key_code(const RgKeyEvent* e);
void rg_cmn_drv_key_clear_history();

// Tests only: stops recording and forgets the last key event.
void rg_cmn_drv_key_reset_for_test();
