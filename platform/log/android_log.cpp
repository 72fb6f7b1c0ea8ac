/*
 * Receives log lines through the C entry points and hands them to an optional capture sink and,
 * unless quiet, to stderr. The printf-style calls format their text and end in
 * __android_log_write, which does the delivery. One Global holds the sink, its quiet flag and the
 * mutex guarding both. Capture installs a sink that fills its own State, so with several alive
 * only the last one installed receives lines.
 */
#include "log/android_log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::log {
namespace {

struct Global {
  std::mutex mu;
  Sink sink;
  bool quiet = false;
};

Global& global() {
  static Global g;
  return g;
}

}  // namespace

char priority_letter(int priority) {
  switch (priority) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return '?';
  }
}

void set_capture(Sink sink, bool quiet) {
  Global& g = global();
  std::lock_guard lock(g.mu);
  g.sink = std::move(sink);
  // Quiet counts only together with a sink, so removing the sink brings stderr output back.
  g.quiet = g.sink ? quiet : false;
}

struct Capture::State {
  mutable std::mutex mu;
  std::vector<Line> lines;
};

Capture::Capture(bool quiet) : state_(new State) {
  State* s = state_;
  set_capture([s](const Line& l) {
    std::lock_guard lock(s->mu);
    s->lines.push_back(l);
  }, quiet);
}

Capture::~Capture() {
  // Taking the global lock here waits out a sink call in progress, so state_ can be deleted once
  // the sink is gone.
  set_capture(nullptr);
  delete state_;
}

std::vector<Line> Capture::lines() const {
  std::lock_guard lock(state_->mu);
  return state_->lines;
}

bool Capture::contains(const std::string& text) const {
  std::lock_guard lock(state_->mu);
  for (const Line& l : state_->lines) {
    if (l.text == text) return true;
  }
  return false;
}

void Capture::clear() {
  std::lock_guard lock(state_->mu);
  state_->lines.clear();
}

}  // namespace platform::log

using platform::log::global;

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  platform::log::Line line{prio, tag ? tag : "", text ? text : ""};
  auto& g = global();
  std::lock_guard lock(g.mu);
  // The sink runs with the non-recursive g.mu held, so it must not log or call set_capture.
  if (g.sink) g.sink(line);
  if (!g.quiet) {
    std::fprintf(stderr, "%c/%s: %s\n", platform::log::priority_letter(prio),
                 line.tag.c_str(), line.text.c_str());
  }
  return 1;
}

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
  // Longer text is cut to 4095 characters plus the terminator.
  char buf[4096];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  return __android_log_write(prio, tag, buf);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = __android_log_vprint(prio, tag, fmt, ap);
  va_end(ap);
  return r;
}
