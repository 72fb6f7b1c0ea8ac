// rigd: the factory test-command daemon, started by init.
#include "server/rg_engine.h"

int main() { return rg_main(); }
