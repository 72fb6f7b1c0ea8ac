// The pieces of the display command the sub-command dispatch
// (display_handlers.cpp) hands its requests to, and what they share; for
// this folder only.
#pragma once

#include <cstdint>

#include "drivers/display/display.h"
#include "server/display/display_handlers.h"

struct RgRequest;
struct RgResponseBuilder;

// Code 6 with the result byte; a result other than 0 also sets the
// failure flag.
void rg_disp_answer_result(RgResponseBuilder* b, uint8_t result);

// The selected display's configuration as the driver gave it.
struct RgDispConfigRead {
  RgDisplayConfig cfg{};
  int err = 0;
  int status = 1;
  bool ok() const { return err == 0 && status == 0; }
};
RgDispConfigRead rg_disp_read_config();

// Draws the whole canvas at (0, 0); err 1 for an empty one.
void rg_disp_show_canvas(const RgDispCanvas* c, int* status, int* err);

// Sub-command 2: a test pattern over the whole screen.
void rg_disp_test_pattern(RgRequest* req, RgResponseBuilder* b);
// Sub-command 16: text at the text cursor.
void rg_disp_write_text(RgRequest* req, RgResponseBuilder* b);
// Sub-command 17: moves the text cursor.
void rg_disp_move_cursor(RgRequest* req, RgResponseBuilder* b);
// A newly selected display starts writing at its top left.
void rg_disp_home_cursor();
// Sub-command 19: answers the requester with the packet count and streams
// the capture as unsolicited packets; the last one is left in b for the
// caller to send.
void rg_disp_screen_dump(RgRequest* req, RgResponseBuilder* b);
