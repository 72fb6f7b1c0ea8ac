/*
 * Hands out zeroed, aligned blocks by asking the heap for more than needed and noting the offset
 * just before the returned pointer, so release needs that pointer alone. The rest are small
 * helpers without state and debug printers.
 */
#include "common/xx_mem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
framekit::HeapAlloc g_alloc = std::malloc;
framekit::HeapFree g_free = std::free;
}  // namespace

// A null argument restores the standard function. Blocks still held across a switch are released
// through the new g_free, so the pair must match them.
void framekit::set_heap_for_testing(HeapAlloc alloc, HeapFree release) {
  g_alloc = alloc ? alloc : std::malloc;
  g_free = release ? release : std::free;
}

extern "C" {

void* xx_malloc_aligned(size_t len, size_t align) {
  // One byte records the distance, so 128 is the widest alignment it can hold.
  if (align > 128 || (align & (align - 1)) != 0) return nullptr;
  const size_t room = align == 0 ? 1 : align;
  if (len > SIZE_MAX - room) return nullptr;
  auto* block = static_cast<uint8_t*>(g_alloc(len + room));
  if (!block) return nullptr;
  std::memset(block, 0, len + room);
  size_t dist = 1;
  if (align != 0) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(block);
    // A heap address 16 past a multiple of 64 gives 48 for align 64; an exact multiple gives 64.
    dist = align - (at & (align - 1));  // 1..align: never the block start itself
  }
  uint8_t* p = block + dist;
  p[-1] = static_cast<uint8_t>(dist);  // 128 fits; 0 never occurs
  return p;
}

void xx_free_aligned(void* p) {
  if (!p) return;
  auto* q = static_cast<uint8_t*>(p);
  const unsigned dist = q[-1];
  g_free(q - dist);
}

int xx_clip_uint8(int v) { return framekit::clip_uint8(v); }
int xx_clip3(int v, int low, int high) { return framekit::clip3(v, low, high); }

// Clamps c between the smaller and larger of a and b: (3, 9, 12) gives 9.
int xx_median(int a, int b, int c) {
  const int lo = a < b ? a : b;
  const int hi = a < b ? b : a;
  return c < lo ? lo : (c > hi ? hi : c);
}

int lumo_cpu_num_processors(void) { return 1; }

void printf_array_int16(const int16_t* values, int count) {
  for (int i = 0; i < count; i++) {
    std::printf("%4d ", values[i]);
    if (i % 8 == 7) std::printf("\n");
  }
  std::printf("\n");
}

void printf_8x8(const uint8_t* bytes, int stride) {
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) std::printf("%4d ", bytes[y * stride + x]);
    std::printf("\n");
  }
  std::printf("\n");
}

}  // extern "C"
