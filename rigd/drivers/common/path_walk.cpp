#include "drivers/common/path_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "devroot/devroot.h"

namespace {

size_t everything(std::string_view) { return std::numeric_limits<size_t>::max(); }
bool anywhere(std::string_view) { return true; }
size_t folders(std::string_view p) {
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? 0 : slash;
}
bool nowhere(std::string_view) { return false; }

// The components of a path, without empty ones and ".".
std::vector<std::string> split(std::string_view p) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= p.size()) {
    size_t end = p.find('/', at);
    if (end == std::string_view::npos) end = p.size();
    std::string_view c = p.substr(at, end - at);
    if (!c.empty() && c != ".") out.emplace_back(c);
    at = end + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& comps, size_t from) {
  std::string s;
  for (size_t i = from; i < comps.size(); ++i) {
    if (!s.empty()) s.push_back('/');
    s += comps[i];
  }
  return s;
}

// "/" and the components; ".." kept for the walk to take.
std::string clean(std::string_view p) { return "/" + join(split(p), 0); }

// ".." taken as text, never above the root. Used on a link's target only,
// joined to the folder the link stands in (which was walked for real).
std::string lexical(std::string_view p) {
  std::vector<std::string> kept;
  for (std::string& c : split(p)) {
    if (c == "..") {
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(std::move(c));
    }
  }
  return "/" + join(kept, 0);
}

std::string dir_text(const std::vector<std::string>& names) {
  return names.empty() ? std::string() : "/" + join(names, 0);
}

bool read_link(int dir, const std::string& name, std::string* target) {
  struct stat st {};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return false;
  std::vector<char> buf(4096);
  ssize_t n = readlinkat(dir, name.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return false;
  target->assign(buf.data(), static_cast<size_t>(n));
  return true;
}

// Where a walk stands: the text still to walk and how much of it is the
// system's own layout.
struct Cursor {
  std::string text;
  size_t trusted = 0;
};

// The text a link leads to, or kRgPathRefused when the rule forbids it.
int follow(const Cursor& cur, const std::string& dir, const std::string& name,
           const std::string& target, const std::string& rest, const RgPathRule& rule,
           Cursor* next) {
  const std::string location = dir + "/" + name;
  std::string head = lexical(target.front() == '/' ? target : dir + "/" + target);
  if (head == "/") head.clear();
  next->text = head;
  if (!rest.empty()) next->text += "/" + rest;
  if (next->text.empty()) next->text = "/";
  const bool system_link = location.size() <= cur.trusted &&
                           cur.text.compare(0, location.size(), location) == 0;
  if (system_link) {
    next->trusted = cur.trusted >= cur.text.size()
                        ? next->text.size()
                        : std::min(head.size() + (cur.trusted - location.size()), next->text.size());
    return 0;
  }
  if (!rule.allowed(next->text)) return kRgPathRefused;
  next->trusted = rule.trusted_prefix(next->text);
  return 0;
}

RgUniqueFd open_root() {
  std::string root = platform::device_root();
  if (root.empty()) root = "/";
  return RgUniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

struct Walked {
  RgUniqueFd dir;
  std::string dir_text;  // "" for the root
  std::string name;
};

enum class Step { kDone, kLink, kError };

// Walks every component but the last. On a link, *next is where to start
// over.
Step walk(const Cursor& cur, const RgPathRule& rule, Walked* out, Cursor* next, int* err) {
  const std::vector<std::string> comps = split(cur.text);
  RgUniqueFd root = open_root();
  if (!root.valid()) {
    *err = errno;
    return Step::kError;
  }
  std::vector<RgUniqueFd> fds;
  std::vector<std::string> names;
  auto top = [&] { return fds.empty() ? root.get() : fds.back().get(); };
  auto up = [&] {
    if (!fds.empty()) {
      fds.pop_back();
      names.pop_back();
    }
  };
  for (size_t i = 0; i + 1 < comps.size(); ++i) {
    const std::string& c = comps[i];
    if (c == "..") {
      up();
      continue;
    }
    int fd = ::openat(top(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      fds.emplace_back(fd);
      names.push_back(c);
      continue;
    }
    const int e = errno;
    std::string target;
    if ((e == ELOOP || e == ENOTDIR) && read_link(top(), c, &target)) {
      *err = follow(cur, dir_text(names), c, target, join(comps, i + 1), rule, next);
      return *err == 0 ? Step::kLink : Step::kError;
    }
    *err = e;
    return Step::kError;
  }
  std::string last = comps.empty() ? "." : comps.back();
  if (last == "..") {
    up();
    last = ".";
  }
  out->dir_text = dir_text(names);
  out->name = last;
  out->dir = fds.empty() ? std::move(root) : std::move(fds.back());
  return Step::kDone;
}

std::string phone_of(const Walked& w) {
  if (w.name == ".") return w.dir_text.empty() ? "/" : w.dir_text;
  return w.dir_text + "/" + w.name;
}

}  // namespace

const RgPathRule kRgPathAnywhere = {everything, anywhere};
const RgPathRule kRgPathNoLinkedFile = {folders, nowhere};

namespace {

// What a walk's last step answers when it followed a link (or lost a race
// with one) and the walk goes on from *next; any other value ends it.
constexpr int kWalkOn = -1;

// The walk every lookup shares: components in turn, links in the path
// followed by the rule, at most kRgPathMaxLinks of them. `last` takes the
// final component.
template <typename Last>
int walk_path(std::string_view phone_path, const RgPathRule& rule, Last last) {
  Cursor cur{clean(phone_path), 0};
  cur.trusted = rule.trusted_prefix(cur.text);
  for (int links = 0; links <= kRgPathMaxLinks; ++links) {
    Walked w;
    Cursor next;
    int err = 0;
    Step s = walk(cur, rule, &w, &next, &err);
    if (s == Step::kError) return err;
    if (s == Step::kLink) {
      cur = std::move(next);
      continue;
    }
    int r = last(w, cur, &next);
    if (r != kWalkOn) return r;
    cur = std::move(next);
  }
  return ELOOP;
}

// The last component of an open: a link is followed by the rule; anything
// but a file or a folder is refused before it is opened (opening a FIFO or
// a device can block or act on hardware).
int open_last(Walked& w, const Cursor& cur, const RgPathRule& rule, int flags, mode_t mode,
              RgUniqueFd* out, std::string* resolved, Cursor* next) {
  struct stat st {};
  if (fstatat(w.dir.get(), w.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      std::string target;
      if (!read_link(w.dir.get(), w.name, &target)) return ELOOP;
      int err = follow(cur, w.dir_text, w.name, target, "", rule, next);
      return err != 0 ? err : kWalkOn;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return kRgPathSpecial;
  } else if (errno != ENOENT) {
    return errno;
  }
  int fd = ::openat(w.dir.get(), w.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno != ELOOP) return errno;
    // A link put in its place since the check: start over.
    *next = cur;
    return kWalkOn;
  }
  RgUniqueFd opened(fd);
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return kRgPathSpecial;
  if (resolved != nullptr) *resolved = phone_of(w);
  *out = std::move(opened);
  return 0;
}

}  // namespace

int rg_path_parent(std::string_view phone_path, const RgPathRule& rule, RgPathParent* out) {
  return walk_path(phone_path, rule, [out](Walked& w, const Cursor&, Cursor*) {
    out->phone = phone_of(w);
    out->name = std::move(w.name);
    out->dir = std::move(w.dir);
    return 0;
  });
}

int rg_path_open(std::string_view phone_path, int flags, mode_t mode, const RgPathRule& rule,
                 RgUniqueFd* out, std::string* resolved) {
  return walk_path(phone_path, rule, [&](Walked& w, const Cursor& cur, Cursor* next) {
    return open_last(w, cur, rule, flags, mode, out, resolved, next);
  });
}

int rg_path_open_file(std::string_view phone_path, int flags, mode_t mode, const RgPathRule& rule,
                      RgUniqueFd* out, std::string* resolved) {
  RgUniqueFd fd;
  int e = rg_path_open(phone_path, flags, mode, rule, &fd, resolved);
  if (e != 0) return e;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return kRgPathSpecial;
  *out = std::move(fd);
  return 0;
}

int rg_open_regular(const char* host_path, int flags, mode_t mode, RgUniqueFd* out) {
  // Refused before it is opened: opening a device can act on hardware.
  struct stat seen {};
  if (lstat(host_path, &seen) == 0) {
    if (S_ISLNK(seen.st_mode)) return kRgPathRefused;
    if (!S_ISREG(seen.st_mode)) return kRgPathSpecial;
  } else if (errno != ENOENT) {
    return errno;
  }
  RgUniqueFd fd(::open(host_path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) return errno == ELOOP ? kRgPathRefused : errno;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return kRgPathSpecial;
  *out = std::move(fd);
  return 0;
}
