// Input event devices and the key-code map.
//
// The test protocol names keys by a one-byte logical key code. The map file
// key_code_map.txt says, for each logical code, on which event node
// (/dev/input/eventN) the key is reported and with which event type and
// code. One line per key: "node type code key", four hexadecimal numbers;
// other lines are skipped.
//
// The map, the node descriptor table and the touch descriptor are built on
// first use and then live, unchanged, until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kRgKeyMapFile = "/data/local/k9t/key_code_map.txt";
inline constexpr const char* kRgKeyMapFileSystem = "/system/etc/halvorin/k9t/key_code_map.txt";
inline constexpr const char* kRgInputDir = "/dev/input";

inline constexpr size_t kRgKeyCodeCount = 256;
inline constexpr size_t kRgEventNodeCount = 16;
// The word of a key code that has no mapping.
inline constexpr uint32_t kRgKeyUnmapped = 0xFFFFFFFFu;

// One key's event. As a word: code in the low half, type in the third
// byte, node in the high byte; lookups compare whole words.
struct RgKeyCodeMapEntry {
  uint16_t event_code;
  uint8_t event_type;
  uint8_t event_node;
};

constexpr uint32_t rg_key_entry_word(RgKeyCodeMapEntry e) {
  return static_cast<uint32_t>(e.event_code) | (static_cast<uint32_t>(e.event_type) << 16) |
         (static_cast<uint32_t>(e.event_node) << 24);
}
constexpr RgKeyCodeMapEntry rg_key_entry_from_word(uint32_t w) {
  return {static_cast<uint16_t>(w & 0xFFFF), static_cast<uint8_t>((w >> 16) & 0xFF),
          static_cast<uint8_t>(w >> 24)};
}

// The first device under /dev/input that reports `event_code` of
// `event_type`, opened read-write and left to the caller; or -1.
int rg_cmn_drv_input_find_device(uint32_t event_type, uint32_t event_code);

// The touch panel's descriptor (a device reporting ABS_MT_POSITION_X),
// found once; a failed search is tried again on the next call.
int rg_cmn_drv_touch_get_input_fd();

// The 256 entry words indexed by key code, or null when no map file opens
// (the next call tries again).
const uint32_t* rg_cmn_drv_key_code_map_get();

// 1 and the lowest key code whose entry equals *word; else 0 and 0xFFFF.
int rg_cmn_drv_key_code_from_event(const uint32_t* word, uint16_t* key_code);

// 1 and the entry of a mapped key code; else 0 and all ones.
int rg_cmn_drv_event_from_key_code(uint32_t key_code, uint32_t* word);

// The 16 descriptors indexed by node (-1 where the map names no key),
// every node the map names opened read-write and non-blocking; or null when
// one of them would not open (nothing stays open then).
const int* rg_cmn_drv_key_event_nodes_open();

// Tests only: forgets the tables and closes what they opened.
void rg_cmn_drv_input_reset_for_test();
