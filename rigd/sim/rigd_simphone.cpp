// rigd_simphone: the daemon on a simulated phone. Every simulated device
// of rigd/sim is registered at its phone path and the peers listen under
// the device root (RIGD_ROOT) before the daemon starts as init would start
// it, so each command answers as on the handset. Host build only.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "devroot/devroot.h"
#include "server/rg_engine.h"
#include "sim_phone.h"

int main() {
  const std::string root = platform::device_root();
  struct stat st {};
  if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "rigd_simphone: RIGD_ROOT must name the simulated phone's device root (a folder)\n");
    return 2;
  }
  rigd_test::SimPhone phone(root);
  if (!phone.problem().empty()) {
    std::fprintf(stderr, "rigd_simphone: %s\n", phone.problem().c_str());
  }
  return rg_main();
}
