#include "common/rg_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

int rg_dir_sorted_names(const std::string& host_dir, std::vector<std::string>* names) {
  RgUniqueDir d(opendir(host_dir.c_str()));
  if (!d) return errno;
  errno = 0;
  while (struct dirent* e = readdir(d.get())) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names->emplace_back(e->d_name);
    }
  }
  if (errno != 0) return errno;
  std::sort(names->begin(), names->end());
  return 0;
}

std::string rg_path_join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}
