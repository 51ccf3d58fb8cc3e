// The kernels of the wildcard decoder and of the search as the tests run
// them: every one this processor has the instructions for (the others are
// skipped, not failed), each noted for the report of what ran. A new kernel
// is one more entry in its list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "check.hpp"
#include "core/cpu_features.hpp"
#include "core/search.hpp"
#include "core/wildcard.hpp"

namespace tolvern::testing {

// Each wildcard kernel by the path that asks for it alone.
struct WildcardKernel {
  const char* name;
  core::WildcardPath path;
};
inline constexpr WildcardKernel kWildcardKernels[] = {
    {"avx512", core::WildcardPath::avx512},
    {"avx2", core::WildcardPath::avx2},
    {"portable", core::WildcardPath::portable},
};

// Each search kernel by the Finder's argument that lets it take that one:
// the 32-byte loop where the processor has AVX2, else the 16-byte loop
// (SSE2) or, without SSE2, the portable one.
struct SearchKernel {
  const char* name;
  bool wide;
  bool (*available)();
};
inline constexpr SearchKernel kSearchKernels[] = {
    {"avx2", true, [] { return core::cpu_features().avx2; }},
#if defined(__SSE2__)
    {"sse2", false, [] { return true; }},
#else
    {"portable", false, [] { return true; }},
#endif
};

template <class Kernel, std::size_t N, class Available>
std::vector<Kernel> runnable(const char* family, const Kernel (&kernels)[N], Available available) {
  std::vector<Kernel> found;
  for (const Kernel& kernel : kernels) {
    const bool runs = available(kernel);
    note_kernel(family, kernel.name, runs);
    if (runs) found.push_back(kernel);
  }
  return found;
}

inline std::vector<WildcardKernel> wildcard_kernels() {
  return runnable("wildcard", kWildcardKernels,
                  [](const WildcardKernel& k) { return core::wildcard_path_available(k.path); });
}

inline std::vector<SearchKernel> search_kernels() {
  return runnable("search", kSearchKernels, [](const SearchKernel& k) { return k.available(); });
}

// Every offset of `pattern` in `haystack`, ascending, found by the kernel's
// Finder one after the other, as the module finds them.
inline std::vector<std::uint64_t> find_all(const SearchKernel& kernel, core::ByteSpan haystack, core::ByteSpan pattern) {
  const core::Finder finder(pattern, kernel.wide);
  std::vector<std::uint64_t> found;
  for (std::size_t p = finder.find(haystack); p != core::Finder::npos; p = finder.find(haystack, p + 1))
    found.push_back(p);
  return found;
}

}  // namespace tolvern::testing
