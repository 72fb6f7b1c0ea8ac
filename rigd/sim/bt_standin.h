// Test support: a stand-in for the phone's shell under a device root. It
// never runs the command it is given: it records the command line and
// answers with canned output and exit code, chosen by the command's
// beginning.
#pragma once

#include <string>
#include <vector>

#include "sim_root.h"

namespace rigd_test {

// A fresh device root for the Bluetooth tests.
class BtTestRoot : public SimRoot {
 public:
  BtTestRoot() : SimRoot("rigd_bt_") {}
};

struct BtShellAnswer {
  std::string prefix;  // the command line starts with this
  std::string output;  // printed on standard output
  int rc = 0;
  bool take_input = false;  // standard input is kept in <root>/bt_input
};

// Writes <root>/system/bin/sh. Commands matching no answer print nothing
// and exit with `other_rc`.
bool install_bt_shell(const std::string& root, const std::vector<BtShellAnswer>& answers,
                      int other_rc = 0);
// The command lines the stand-in was given, in order.
std::vector<std::string> bt_shell_commands(const std::string& root);

}  // namespace rigd_test
