// Opens files by a phone path without letting the path leave where it may
// go: the path is walked one folder at a time from the device root's
// descriptor (openat with O_NOFOLLOW/O_DIRECTORY), so "..", a symbolic link
// or a link swapped in between a check and its use cannot reach beyond the
// device root, and links below a caller's allowed folders are followed only
// to places the caller allows. In the host build nothing outside the device
// root is ever reached.
//
// Links are resolved here, as text, never by the kernel: an absolute target
// names a phone path (under the device root on the host), a relative one
// is taken from the link's folder. At most kRgPathMaxLinks links per walk.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "drivers/common/unique_fd.h"

inline constexpr int kRgPathMaxLinks = 40;

// The error of a path that leaves the places it may reach.
inline constexpr int kRgPathRefused = EXDEV;
// The error of an object that is neither a regular file nor a folder
// (FIFO, socket, device node): such objects are never opened.
inline constexpr int kRgPathSpecial = ENXIO;

// Where a walk may go. Links inside the first `trusted_prefix(path)`
// characters of the path belong to the system's own layout (for example
// /sdcard on the phone) and are followed; a link beyond that prefix is
// followed only when `allowed` accepts the path it leads to.
struct RgPathRule {
  size_t (*trusted_prefix)(std::string_view path);
  bool (*allowed)(std::string_view path);
};

// Anywhere under the device root; every link is followed within it.
extern const RgPathRule kRgPathAnywhere;
// The same, but the last component itself must not be a link: for the
// daemon's own files, where a link in their place is planted, not ours.
extern const RgPathRule kRgPathNoLinkedFile;

// The folder holding a path's last component, opened, and that component.
struct RgPathParent {
  RgUniqueFd dir;
  std::string name;   // "." when the path names the root itself
  std::string phone;  // the path as resolved (for log lines)
};

// Walks to the folder of the last component; the last component itself is
// neither resolved nor opened (mkdir, rmdir, unlink and rename work on the
// name). 0 or an errno.
int rg_path_parent(std::string_view phone_path, const RgPathRule& rule, RgPathParent* out);

// Opens the object a path names. `flags` are open(2) flags (O_CREAT with
// `mode` included); O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC are always added,
// and only a regular file or a folder is opened (else kRgPathSpecial).
// `resolved` (when given) receives the path as resolved. 0 or an errno.
int rg_path_open(std::string_view phone_path, int flags, mode_t mode, const RgPathRule& rule,
                 RgUniqueFd* out, std::string* resolved = nullptr);

// rg_path_open for a regular file only: a folder is refused as well
// (kRgPathSpecial), for callers that read or write the file's bytes.
int rg_path_open_file(std::string_view phone_path, int flags, mode_t mode, const RgPathRule& rule,
                      RgUniqueFd* out, std::string* resolved = nullptr);

// Opens a host path the daemon was given as is (not a phone path) for a
// regular file only, never through a link in its last component and never
// blocking on a special file. 0 or an errno (kRgPathSpecial for anything
// but a regular file).
int rg_open_regular(const char* host_path, int flags, mode_t mode, RgUniqueFd* out);
