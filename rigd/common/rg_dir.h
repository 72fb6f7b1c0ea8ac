// Directory helpers shared by the commands and drivers that walk folders.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

struct RgDirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using RgUniqueDir = std::unique_ptr<DIR, RgDirCloser>;

// The entry names of an open directory (without "." and ".."), sorted by
// name; 0 or the errno of the failure (a listing cut short is a failure).
int rg_dir_sorted_names(int dir_fd, std::vector<std::string>* names);

// dir + "/" + name; the root directory gives "/name", not "//name".
std::string rg_path_join(const std::string& dir, const std::string& name);
