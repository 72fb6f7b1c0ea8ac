// Command 0x009d: mount, unmount, save, restore and check the
// persistent-data partition.
#pragma once

#include "server/rg_handlers.h"  // RG_PDB_handler_main

struct RgResponseBuilder;

// The handler's body on a builder the caller sends.
void rg_pdb_command(RgRequest* req, RgResponseBuilder* b);
