/*
 * Defines the process-wide screen-ownership flag, 0 meaning not owned.
 */
#include "drivers/display/display_owned.h"

std::atomic<int> rg_display_owned{0};
