/*
 * Connects a table of key codes with the kernel's input devices. The map file is parsed once into
 * packed event words; lookups go through that table in both directions, and the event nodes it
 * names are opened from it. A separate search asks each input device which events it supports, and
 * the touch descriptor comes from that search. Map, node table and touch descriptor are built on
 * first use, each under its own mutex, and stay cached until the test reset; a failed attempt is
 * not cached, so the next call tries again.
 */
#include "drivers/input/input_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "common/rg_log.h"
#include "devroot/devroot.h"
#include "device/device_io.h"

namespace {

// The kernel's input-event limits by event type, 0 to 30.
constexpr uint32_t kMaxEventType = 30;
// Indexed by event type. Since a code must be below the entry, a 0 entry rejects every code of
// that type.
constexpr uint16_t kMaxCode[kMaxEventType + 1] = {
    0x002, 0x1ff, 0x00f, 0x03f, 0x007, 0x00f, 0, 0, 0, 0, 0,     0, 0,     0, 0, 0,
    0,     0x00f, 0x007, 0,     0x001, 0x07f, 0, 0x001, 0, 0, 0, 0, 0, 0, 0};

std::mutex g_map_mu;
// Indexed by key code; each word packs the event code, event type and node number.
uint32_t g_map[kRgKeyCodeCount];
std::atomic<bool> g_map_ready{false};

// Taken before the map mutex, because opening the nodes loads the map while holding this one. Code
// holding the map mutex must not take it, or the two could deadlock.
std::mutex g_nodes_mu;
int g_nodes[kRgEventNodeCount];
std::atomic<bool> g_nodes_ready{false};

std::mutex g_touch_mu;
std::atomic<int> g_touch_fd{-1};

// Four hexadecimal numbers separated by white space, as the map writes
// them; anything after the fourth is ignored.
bool parse_map_line(const char* line, unsigned long long out[4]) {
  const char* p = line;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    // A successful strtoull leaves errno alone, so an old ERANGE would otherwise be taken for an
    // overflow of this number.
    errno = 0;
    unsigned long long v = std::strtoull(p, &end, 16);
    // No digits were consumed, so the line has fewer than four numbers and is skipped as a whole.
    if (end == p) return false;
    if (errno == ERANGE) v = ~0ull;
    out[i] = v;
    p = end;
  }
  return true;
}

void read_map(std::FILE* f) {
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long v[4];
    if (!parse_map_line(line, v)) continue;
    unsigned node = static_cast<unsigned>(v[0] & 0xFF);
    unsigned type = static_cast<unsigned>(v[1] & 0xFF);
    unsigned code = static_cast<unsigned>(v[2] & 0xFFFF);
    rg_log("event node: %d, event_type: %d, event code: 0x%04x, key code: 0x%02x", static_cast<int>(node),
           static_cast<int>(type), code, static_cast<unsigned>(v[3] & 0xFFFFFFFFu));
    // Tested on the full value, not a masked one: key code 0x105 is dropped and cannot land on key
    // 5. It also keeps the index below at 255 or less.
    if (v[3] > 0xFF) continue;
    // The node table has 16 slots; a line naming another node would send
    // the key nowhere, or past the table.
    if (node >= kRgEventNodeCount) {
      rg_log_error("event node %d out of range, key code 0x%02x not mapped", static_cast<int>(node),
                   static_cast<unsigned>(v[3]));
      continue;
    }
    // The line "2 1 74 1a" stores code 0x74, type 1 and node 2 under key 0x1a. If a key code
    // occurs twice, the later line wins.
    g_map[v[3]] = rg_key_entry_word({static_cast<uint16_t>(code), static_cast<uint8_t>(type),
                                     static_cast<uint8_t>(node)});
  }
}

// The caller must hold the node mutex. Resetting each slot to -1 keeps a closed descriptor from
// being used or closed again.
void close_nodes() {
  for (int& fd : g_nodes) {
    if (fd >= 0) {
      rg_log("close event device fd: %d", fd);
      close(fd);
    }
    fd = -1;
  }
}

}  // namespace

const uint32_t* rg_cmn_drv_key_code_map_get() {
  // The acquire load pairs with the release store after parsing, so a thread that sees the flag
  // set also sees the filled table, without taking the lock.
  if (g_map_ready.load(std::memory_order_acquire)) return g_map;
  std::lock_guard lock(g_map_mu);
  // Another thread may have finished loading while this one waited for the lock.
  if (g_map_ready.load(std::memory_order_relaxed)) return g_map;
  for (uint32_t& w : g_map) w = kRgKeyUnmapped;
  const char* used = kRgKeyMapFile;
  std::FILE* f = std::fopen(platform::device_path(used).c_str(), "re");
  if (f == nullptr) {
    used = kRgKeyMapFileSystem;
    f = std::fopen(platform::device_path(used).c_str(), "re");
  }
  if (f == nullptr) {
    // Both files failed to open; errno belongs to the second, the system map.
    int e = errno;
    rg_log_error("open key code map file failed, errno = %d (%s)", e, std::strerror(e));
    return nullptr;
  }
  rg_log("use key code map file: %s", used);
  read_map(f);
  std::fclose(f);
  g_map_ready.store(true, std::memory_order_release);
  return g_map;
}

int rg_cmn_drv_key_code_from_event(const uint32_t* word, uint16_t* key_code) {
  *key_code = 0xFFFF;
  const uint32_t* map = rg_cmn_drv_key_code_map_get();
  if (map != nullptr && word != nullptr) {
    // Searches upwards, so if two key codes share one event word the lower one is returned.
    for (size_t k = 0; k < kRgKeyCodeCount; ++k) {
      if (map[k] == *word) {
        *key_code = static_cast<uint16_t>(k);
        break;
      }
    }
  }
  rg_log("key code is 0x%04x for event code: 0x%08x", *key_code, word != nullptr ? *word : kRgKeyUnmapped);
  return *key_code != 0xFFFF ? 1 : 0;
}

int rg_cmn_drv_event_from_key_code(uint32_t key_code, uint32_t* word) {
  *word = kRgKeyUnmapped;
  // An out-of-range key code is answered as unmapped without loading the map.
  if (key_code < kRgKeyCodeCount) {
    const uint32_t* map = rg_cmn_drv_key_code_map_get();
    if (map != nullptr) *word = map[key_code];
  }
  rg_log("event code is 0x%08x for key code 0x%04x", *word, key_code);
  return *word != kRgKeyUnmapped ? 1 : 0;
}

const int* rg_cmn_drv_key_event_nodes_open() {
  if (g_nodes_ready.load(std::memory_order_acquire)) return g_nodes;
  std::lock_guard lock(g_nodes_mu);
  if (g_nodes_ready.load(std::memory_order_relaxed)) return g_nodes;
  // Zero is a valid descriptor number, so the zero-initialised slots must become -1 before the
  // check for nodes already open.
  for (int& fd : g_nodes) fd = -1;
  const uint32_t* map = rg_cmn_drv_key_code_map_get();
  if (map == nullptr) {
    rg_log_error("get key code map failed");
    return nullptr;
  }
  for (size_t k = 0; k < kRgKeyCodeCount; ++k) {
    if (map[k] == kRgKeyUnmapped) continue;
    unsigned node = rg_key_entry_from_word(map[k]).event_node;
    // Many keys can share one node, which is opened once. Nodes that no key uses keep -1 in the
    // returned table.
    if (node >= kRgEventNodeCount || g_nodes[node] >= 0) continue;
    char name[64];
    std::snprintf(name, sizeof name, "%s/event%u", kRgInputDir, node);
    int fd = open(platform::device_path(name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      rg_log_error("Open device :%s error!  errno = %d (%s)", name, e, std::strerror(e));
      // All or nothing: one node that cannot be opened closes those opened before it, so a retry
      // starts from an empty table.
      close_nodes();
      return nullptr;
    }
    g_nodes[node] = fd;
    rg_log("open event device %s, node [%u] fd = %d", name, node, fd);
  }
  g_nodes_ready.store(true, std::memory_order_release);
  return g_nodes;
}

// Returns an open descriptor that the caller then owns, or -1. The first match in directory order
// wins, and that order is not sorted.
int rg_cmn_drv_input_find_device(uint32_t event_type, uint32_t event_code) {
  std::string dir_path = platform::device_path(kRgInputDir);
  DIR* dir = opendir(dir_path.c_str());
  if (dir == nullptr) {
    int e = errno;
    rg_log_error("Open input device directory: %s error! errno = %d (%s)", kRgInputDir, e, std::strerror(e));
    return -1;
  }
  int found = -1;
  // The 64-bit form: a 32-bit reader of a filesystem with 64-bit directory
  // offsets would otherwise see the listing end early.
  while (struct dirent64* de = readdir64(dir)) {
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    std::string name = std::string(kRgInputDir) + "/" + de->d_name;
    if (event_type > kMaxEventType || event_code >= kMaxCode[event_type]) {
      rg_log_error("Event type or code error, type = %d, code =%d", static_cast<int>(event_type),
                   static_cast<int>(event_code));
      continue;
    }
    // Bytes needed for the capability bits: EV_ABS gives (0x3f + 1) / 8 = 8 and EV_KEY gives 64,
    // the full array. Small types such as 0, with 3 / 8 = 0, are raised to one byte.
    size_t mask_len = (kMaxCode[event_type] + 1u) / 8u;
    if (mask_len == 0) mask_len = 1;
    uint8_t mask[(0x1ff + 1) / 8] = {};
    int fd = open(platform::device_path(name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      rg_log_error("Open device :%s error!", name.c_str());
      continue;
    }
    rg_log("Device : %s opened!", name.c_str());
    if (platform::device_io().ioctl(fd, EVIOCGBIT(event_type, mask_len), mask) < 0) {
      close(fd);
      rg_log_error("Verify event_type %d failed!", static_cast<int>(event_type));
      continue;
    }
    // One bit per code, lowest bit first: ABS_MT_POSITION_X is 0x35, or 53, so it is bit 5 of byte
    // 6.
    if (mask[event_code / 8] & (1u << (event_code % 8))) {
      rg_log("%s support event_code %d!", name.c_str(), static_cast<int>(event_code));
      // Leaving the loop here skips the close below, so the matching device stays open for the
      // caller.
      found = fd;
      break;
    }
    close(fd);
    rg_log("%s does not support event_code %d!", name.c_str(), static_cast<int>(event_code));
  }
  closedir(dir);
  return found;
}

int rg_cmn_drv_touch_get_input_fd() {
  int fd = g_touch_fd.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  std::lock_guard lock(g_touch_mu);
  // Checked again under the lock, so two first callers cannot both search and leave one descriptor
  // unowned.
  fd = g_touch_fd.load(std::memory_order_relaxed);
  if (fd < 0) {
    fd = rg_cmn_drv_input_find_device(EV_ABS, ABS_MT_POSITION_X);
    // A failed search stores -1, which the check above treats as not yet found, so a touch device
    // that appears later can still be picked up.
    g_touch_fd.store(fd, std::memory_order_release);
  }
  return fd;
}

void rg_cmn_drv_input_reset_for_test() {
  {
    std::lock_guard lock(g_nodes_mu);
    // Before the first open the slots are still 0, and closing them would close descriptor 0; a
    // failed open has already closed its own. Descriptors handed out earlier are invalid after
    // this.
    if (g_nodes_ready.load()) close_nodes();
    g_nodes_ready.store(false);
  }
  {
    std::lock_guard lock(g_map_mu);
    g_map_ready.store(false);
  }
  std::lock_guard lock(g_touch_mu);
  int fd = g_touch_fd.exchange(-1);
  if (fd >= 0) close(fd);
}
