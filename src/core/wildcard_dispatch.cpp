// Which wildcard kernel runs: a pure function of the path asked for and the
// processor's features (so that the tests can try every processor), and the
// kernels in a table indexed by its answer.
#include "core/cpu_features.hpp"
#include "core/wildcard_windows.hpp"

namespace tolvern::core {
namespace wildcard {

Kernel kernel_for(WildcardPath path, const CpuFeatures& cpu) noexcept {
  switch (path) {
    case WildcardPath::fastest:
      return cpu.avx512_kernel ? Kernel::avx512 : cpu.avx2_kernel ? Kernel::avx2 : Kernel::portable;
    case WildcardPath::avx512:
      return cpu.avx512_kernel ? Kernel::avx512 : Kernel::portable;
    case WildcardPath::avx2:
      return cpu.avx2_kernel ? Kernel::avx2 : Kernel::portable;
    case WildcardPath::portable:
      break;
  }
  return Kernel::portable;
}

bool path_runs(WildcardPath path, const CpuFeatures& cpu) noexcept {
  switch (path) {
    case WildcardPath::avx512: return cpu.avx512_kernel;
    case WildcardPath::avx2: return cpu.avx2_kernel;
    case WildcardPath::fastest:
    case WildcardPath::portable: break;
  }
  return true;
}

namespace {
using KernelFunction = Progress (*)(ByteSpan, OutputBuffer&);
constexpr KernelFunction kKernels[] = {decode_windows_portable, decode_windows_avx2, decode_windows_avx512};
static_assert(kKernels[static_cast<int>(Kernel::portable)] == decode_windows_portable);
static_assert(kKernels[static_cast<int>(Kernel::avx2)] == decode_windows_avx2);
static_assert(kKernels[static_cast<int>(Kernel::avx512)] == decode_windows_avx512);
}  // namespace

Progress decode_windows(WildcardPath path, ByteSpan input, OutputBuffer& out) {
  return kKernels[static_cast<int>(kernel_for(path, cpu_features()))](input, out);
}

}  // namespace wildcard

bool wildcard_path_available(WildcardPath path) noexcept { return wildcard::path_runs(path, cpu_features()); }

}  // namespace tolvern::core
