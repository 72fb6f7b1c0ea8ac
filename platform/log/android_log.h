// Host stand-in for the Android log: the calls the native code makes, and a
// capture hook so tests can assert exact log lines.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT,
};

extern "C" {
int __android_log_write(int prio, const char* tag, const char* text);
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
}

namespace platform::log {

// One line as the log received it.
struct Line {
  int priority;
  std::string tag;
  std::string text;
};

using Sink = std::function<void(const Line&)>;

// Replaces the capture sink (empty to remove it). Lines still go to stderr
// unless `quiet` is set.
void set_capture(Sink sink, bool quiet = false);

// "V", "D", "I", "W", "E", "F" as logcat prints them.
char priority_letter(int priority);

// RAII capture for tests: collects every line while alive.
class Capture {
 public:
  explicit Capture(bool quiet = true);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Line> lines() const;
  // True when some line's text equals `text` exactly.
  bool contains(const std::string& text) const;
  void clear();

 private:
  struct State;
  State* state_;
};

}  // namespace platform::log
