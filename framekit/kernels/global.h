// Process-wide set-up shared by the decoder's and the encoder's global
// init/delete calls.
#pragma once

extern "C" {

enum { LUMO_SIDE_DECODER = 0, LUMO_SIDE_ENCODER = 1 };

// Takes a reference for one side. The kernel tables and colour tables are
// filled once per process; the quantisation tables are built when the
// first reference of either side is taken. Returns the side's reference
// count afterwards (1: this was the side's first), or -1 for an unknown
// side or when the quantisation tables cannot be allocated (no reference
// is then taken).
int lumo_global_ref(int side);
// Drops one reference of a side; the last reference overall frees the
// quantisation tables. Returns the side's count afterwards, or -1 (and does
// nothing) when the side holds none.
int lumo_global_unref(int side);
// The side's outstanding references.
int lumo_global_count(int side);

}  // extern "C"
