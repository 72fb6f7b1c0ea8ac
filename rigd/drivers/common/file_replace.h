// Replaces a file whole: the new content goes to a file of its own beside
// the old one (O_EXCL|O_NOFOLLOW), reaches the disk, takes the old file's
// owner, group and mode, and only then is renamed over it; the folder is
// synced last. A reader sees the old file or the new one, never half of
// either, and a failure at any step leaves the old file as it was.
//
// A file that does not exist yet gets the owner and mode the persistent-data
// partition's table gives its path, or else the daemon's own ids and
// `new_mode`. Where the path stands is walked without following links out
// of the device root (path_walk.h); a link, FIFO, socket or device in the
// file's place is refused, never followed or written through.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

// The temporary is the file's name with this suffix, in the same folder.
inline constexpr const char* kRgReplaceSuffix = ".new";

// The step that failed, for the callers' own log lines.
enum class RgReplaceStep { kNone, kOpen, kWrite, kClose };

struct RgReplaceResult {
  RgReplaceStep failed = RgReplaceStep::kNone;
  int error = 0;  // errno of the failed step
  bool ok() const { return failed == RgReplaceStep::kNone; }
};

// Fills the new file through its descriptor (positioned at 0); false (with
// errno set) abandons the replacement. It must not replace files itself:
// replacements run one at a time.
using RgReplaceFill = std::function<bool(int fd)>;

RgReplaceResult rg_replace_file(std::string_view phone_path, mode_t new_mode,
                                const RgReplaceFill& fill);
RgReplaceResult rg_replace_file(std::string_view phone_path, std::span<const uint8_t> content,
                                mode_t new_mode);
