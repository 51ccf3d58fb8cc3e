#include "core/cpu_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>

namespace tolvern::core {
namespace {

struct Features {
  bool avx2 = false, avx512_kernel = false;
};

// XCR0 bits of the register states the operating system saves: SSE and AVX
// (bits 1, 2), and for AVX-512 the opmasks and both halves of the ZMM registers (5 to 7).
constexpr unsigned kAvxStates = 0x06, kAvx512States = 0xE6;

Features detect() {
  Features found;
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE) || !(ecx & bit_AVX)) return found;
  const bool popcnt = (ecx & bit_POPCNT) != 0;
  unsigned states, states_high;
  __asm__("xgetbv" : "=a"(states), "=d"(states_high) : "c"(0));
  if ((states & kAvxStates) != kAvxStates || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return found;
  found.avx2 = (ebx & bit_AVX2) != 0;
  found.avx512_kernel = (states & kAvx512States) == kAvx512States && (ebx & bit_AVX512F) && (ebx & bit_AVX512BW) &&
                        (ecx & bit_AVX512VBMI) && (ecx & bit_AVX512VBMI2) && (ebx & bit_BMI) && (ebx & bit_BMI2) &&
                        popcnt;
  return found;
}

const Features& features() {
  static const Features detected = detect();
  return detected;
}

}  // namespace

bool cpu_has_avx2() noexcept { return features().avx2; }
bool cpu_has_avx512_kernel_features() noexcept { return features().avx512_kernel; }

}  // namespace tolvern::core
#endif
