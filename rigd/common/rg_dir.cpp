#include "common/rg_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "drivers/common/unique_fd.h"

int rg_dir_sorted_names(int dir_fd, std::vector<std::string>* names) {
  // The listing gets a descriptor of its own: closedir closes it, and the
  // caller's stays open for the *at calls on the entries.
  RgUniqueFd fd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  RgUniqueDir d(fdopendir(fd.get()));
  if (!d) return errno;
  fd.release();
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
