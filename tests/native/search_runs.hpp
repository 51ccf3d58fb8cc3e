// The search kernels as the tests run them: those this processor runs (a
// kernel whose instructions it lacks is skipped, not failed, and named), and
// searches through each.
#pragma once

#include <string>
#include <vector>

#include "core/search.hpp"

namespace tolvern::testing {

inline const char* search_kernel_name(core::SearchKernel kernel) {
  switch (kernel) {
    case core::SearchKernel::portable: return "portable";
    case core::SearchKernel::sse2: return "sse2";
    case core::SearchKernel::avx2: return "avx2";
    case core::SearchKernel::avx512: return "avx512";
  }
  return "?";
}

inline std::vector<core::SearchKernel> runnable_search_kernels() {
  std::vector<core::SearchKernel> kernels;
  for (auto kernel : core::kSearchKernels)
    if (core::search_kernel_available(kernel)) kernels.push_back(kernel);
  return kernels;
}

// "search kernels run: portable sse2 avx2; not run, for want of instructions: avx512"
inline std::string search_kernels_line() {
  std::string ran, skipped;
  for (auto kernel : core::kSearchKernels)
    (core::search_kernel_available(kernel) ? ran : skipped) += std::string(" ") + search_kernel_name(kernel);
  return "search kernels run:" + ran + (skipped.empty() ? "" : "; not run, for want of instructions:" + skipped);
}

// Every offset of the pattern from `start` on, `batch` at a time (each batch
// from the offset after the last one found).
inline std::vector<std::uint64_t> find_every(const core::Finder& finder, core::ByteSpan haystack,
                                             std::size_t start = 0, std::size_t batch = 5) {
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
