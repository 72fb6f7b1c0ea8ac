// Process-wide set-up shared by the decoder's and the encoder's global
// init/delete calls, and the references that keep the tables alive while a
// decoder or encoder is open.
#pragma once

extern "C" {

enum { LUMO_SIDE_DECODER = 0, LUMO_SIDE_ENCODER = 1 };

// Tables one side builds beside the shared ones (the encoder's MV costs):
// build answers 0 or -1 and leaves nothing behind on failure.
struct lumo_side_tables {
  int (*build)(void);
  void (*release)(void);
};

// Takes a caller's reference for one side. The kernel tables and colour
// tables are filled once per process; the quantisation tables are built
// when nothing holds them yet, and `own` (may be null) when they are not
// built yet. Returns only when every table is complete, with
// the side's caller references afterwards (1: the first), or -1 for an
// unknown side or a failed build (no reference is then taken). Safe from
// any number of threads.
int lumo_global_ref(int side, const lumo_side_tables* own = nullptr);
// Drops one caller reference of a side. Tables are freed once neither a
// caller reference nor an open state holds them. Returns the side's caller
// references afterwards, or -1 (and does nothing) when the side holds none.
int lumo_global_unref(int side);
// The side's outstanding caller references.
int lumo_global_count(int side);

// An open decoder or encoder keeps the tables it reads: 0, or -1 when its
// side has no caller reference (the global set-up has not run).
int lumo_global_hold(int side);
// Drops a hold taken by lumo_global_hold.
void lumo_global_release(int side);

}  // extern "C"
