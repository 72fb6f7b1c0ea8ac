// Bodies of the link-only platform libraries. The device build links the
// deliverables against these so the link proves every other symbol is
// present; the phone's image supplies the real libraries, so reaching one
// of these means the wrong library was loaded.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void stub_abort(const char* what) {
  std::fprintf(stderr, "link-only platform stub called: %s\n", what);
  std::abort();
}

#define STUB_BODY stub_abort(__func__)
