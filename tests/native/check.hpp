// The native tests' one assertion: a failure is counted and the first twenty
// are described, so that one run shows many faults; finish() reports the run,
// with the kernels it ran and those it skipped for want of instructions, and
// gives main's exit status.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tolvern::testing {

inline int failures = 0;

inline void check(bool ok, const std::string& what) {
  if (ok) return;
  if (++failures <= 20) std::fprintf(stderr, "FAIL: %s\n", what.c_str());
}

// The kernels run and skipped, as "family name", each once.
inline std::vector<std::string> kernels_run, kernels_skipped;

inline void note_kernel(const char* family, const char* name, bool runs) {
  std::vector<std::string>& list = runs ? kernels_run : kernels_skipped;
  const std::string kernel = std::string(family) + " " + name;
  if (std::find(list.begin(), list.end(), kernel) == list.end()) list.push_back(kernel);
}

// "kernels run: wildcard avx2, ...; skipped, the processor lacks their instructions: wildcard avx512".
inline std::string kernel_report() {
  auto join = [](const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& kernel : list) text += (text.empty() ? "" : ", ") + kernel;
    return text;
  };
  return "kernels run: " + (kernels_run.empty() ? "none" : join(kernels_run)) +
         (kernels_skipped.empty() ? "; none skipped"
                                  : "; skipped, the processor lacks their instructions: " + join(kernels_skipped));
}

// The report alone, for a program without an end of its own to report at
// (a fuzz target): once, on standard error beside the fuzzer's own lines.
inline bool report_kernels(const char* program) {
  std::fprintf(stderr, "%s: %s\n", program, kernel_report().c_str());
  return true;
}

inline int finish(const char* test) {
  if (failures != 0) {
    std::fprintf(stderr, "%s: %d failure(s)\n", test, failures);
    return 1;
  }
  std::printf("%s: all passed; %s\n", test, kernel_report().c_str());
  return 0;
}

}  // namespace tolvern::testing
