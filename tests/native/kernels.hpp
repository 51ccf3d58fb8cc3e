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

// Each search kernel by the core's name for it, which Finder and PatternSet take.
struct SearchKernel {
  const char* name;
  core::SearchKernel kernel;
};
inline constexpr SearchKernel kSearchKernels[] = {
    {"avx512vbmi", core::SearchKernel::avx512vbmi},
    {"avx512", core::SearchKernel::avx512},
    {"avx2", core::SearchKernel::avx2},
    {"sse2", core::SearchKernel::sse2},
    {"portable", core::SearchKernel::portable},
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
  return runnable("search", kSearchKernels,
                  [](const SearchKernel& k) { return core::search_kernel_available(k.kernel); });
}

// Every offset of `pattern` in `haystack` from `start` on, ascending, found by
// the kernel's Finder `batch` at a time (each batch from the offset after the
// last one found), as the module finds them 256 at a time.
inline std::vector<std::uint64_t> find_all(const SearchKernel& kernel, core::ByteSpan haystack, core::ByteSpan pattern,
                                           std::size_t start = 0, std::size_t batch = 5) {
  const core::Finder finder(pattern, kernel.kernel);
  std::vector<std::uint64_t> out;
  std::vector<std::size_t> found(batch);
  for (;;) {
    const std::size_t count = finder.find(haystack, start, found);
    out.insert(out.end(), found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count));
    if (count < batch) return out;
    start = found[count - 1] + 1;
  }
}

}  // namespace tolvern::testing
