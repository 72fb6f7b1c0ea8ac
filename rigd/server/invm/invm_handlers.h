// The master-clear command (0x0012): wipe the user data of the
// application processor (action 1) or of the baseband (action 3).
#pragma once

struct RgRequest;
struct RgResponseBuilder;

void rg_invm_handle(RgRequest* req, RgResponseBuilder* b);
