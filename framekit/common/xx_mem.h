// Aligned allocation and the small arithmetic helpers every stage uses.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Zeroed block whose start is a multiple of `align` (a power of two up to
// 128, or 0); the distance to the heap block sits in the byte before it.
// Null when the heap is short or `align` is not usable.
void* xx_malloc_aligned(size_t len, size_t align);
void xx_free_aligned(void* p);

int xx_clip_uint8(int v);
int xx_clip3(int v, int low, int high);
int xx_median(int a, int b, int c);
int lumo_cpu_num_processors(void);

// Debug aids, printed to standard output.
void printf_array_int16(const int16_t* values, int count);
void printf_8x8(const uint8_t* bytes, int stride);

}  // extern "C"

namespace framekit {

inline int clip_uint8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int clip3(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }

// Lets tests see which heap blocks the aligned allocator takes and returns.
using HeapAlloc = void* (*)(size_t);
using HeapFree = void (*)(void*);
void set_heap_for_testing(HeapAlloc alloc, HeapFree release);

}  // namespace framekit
