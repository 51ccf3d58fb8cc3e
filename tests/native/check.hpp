// The native tests' one assertion: a failure is counted and the first twenty
// are described, so that one run shows many faults; finish() reports the run
// and gives main's exit status.
#pragma once

#include <cstdio>
#include <string>

namespace tolvern::testing {

inline int failures = 0;

inline void check(bool ok, const std::string& what) {
  if (ok) return;
  if (++failures <= 20) std::fprintf(stderr, "FAIL: %s\n", what.c_str());
}

inline int finish(const char* test) {
  if (failures != 0) {
    std::fprintf(stderr, "%s: %d failure(s)\n", test, failures);
    return 1;
  }
  std::printf("%s: all passed\n", test);
  return 0;
}

}  // namespace tolvern::testing
