// Whether the daemon owns the screen: set once the SUSPEND command has
// stopped the phone's user interface. Until then display work goes to an
// off-screen copy so the running interface is left alone.
#pragma once

#include <atomic>

// 0 or 1. Written only by the SUSPEND command; read by display work.
extern std::atomic<int> rg_display_owned;
