/*
 * Generates a shell script that compares its second argument with a list of prefixes, and reads
 * back the log which that script keeps. Outputs go into numbered files that the script prints with
 * cat, so their bytes never pass through shell quoting. Both functions must be given the same
 * root, since the log is found by path alone.
 */
#include "bt_standin.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>


namespace rigd_test {
namespace {

// A literal inside single quotes for the script.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so this closes the string, adds an
      // escaped quote and reopens it: it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

}  // namespace

bool install_bt_shell(const std::string& root, const std::vector<BtShellAnswer>& answers, int other_rc) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(root + "/system/bin", ec);
  fs::create_directories(root + "/bt_answers", ec);
  std::ostringstream s;
  s << "#!/bin/sh\n"
    << "r=" << quoted(root) << "\n"
    << "printf '%s\\n' \"$2\" >> \"$r/bt_commands.log\"\n"
    << "case \"$2\" in\n";
  for (size_t i = 0; i < answers.size(); ++i) {
    std::string out = root + "/bt_answers/" + std::to_string(i);
    std::ofstream(out, std::ios::binary | std::ios::trunc) << answers[i].output;
    // The first matching case arm wins, so a longer prefix must come before a shorter one that it
    // begins with.
    s << "  " << quoted(answers[i].prefix) << "*) ";
    if (answers[i].take_input) s << "cat > \"$r/bt_input\"; ";
    s << "cat \"$r/bt_answers/" << i << "\"; exit " << answers[i].rc << " ;;\n";
  }
  s << "esac\nexit " << other_rc << "\n";
  std::string path = root + "/system/bin/sh";
  {
    std::ofstream f(path, std::ios::trunc);
    f << s.str();
    if (!f) return false;
  }
  return ::chmod(path.c_str(), 0755) == 0;
}

std::vector<std::string> bt_shell_commands(const std::string& root) {
  std::vector<std::string> out;
  std::ifstream f(root + "/bt_commands.log");
  std::string line;
  while (std::getline(f, line)) out.push_back(line);
  return out;
}

}  // namespace rigd_test
