#include "core/cpu_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>

namespace tolvern::core {

CpuFeatures cpu_features_from(const CpuidLeaves& leaves) noexcept {
  CpuFeatures found;
  const unsigned ecx1 = leaves.leaf1_ecx, ebx7 = leaves.leaf7_ebx, ecx7 = leaves.leaf7_ecx;
  if (!leaves.has_leaf1 || !(ecx1 & bit_OSXSAVE) || !(ecx1 & bit_AVX)) return found;
  if ((leaves.xcr0 & kAvxStates) != kAvxStates || !leaves.has_leaf7) return found;
  found.avx2 = (ebx7 & bit_AVX2) != 0;
  found.avx2_kernel = found.avx2 && (ebx7 & bit_BMI) && (ebx7 & bit_BMI2) && (ecx1 & bit_POPCNT);
  found.avx512bw = (leaves.xcr0 & kAvx512States) == kAvx512States && (ebx7 & bit_AVX512F) && (ebx7 & bit_AVX512BW);
  found.avx512vbmi = found.avx512bw && (ecx7 & bit_AVX512VBMI);
  found.avx512_kernel =
      found.avx512vbmi && (ecx7 & bit_AVX512VBMI2) && (ebx7 & bit_BMI) && (ebx7 & bit_BMI2) && (ecx1 & bit_POPCNT);
  return found;
}

CpuidLeaves cpuid_leaves(const CpuInstructions& cpu) noexcept {
  CpuidLeaves leaves;
  unsigned ebx, ecx;
  leaves.has_leaf1 = cpu.cpuid(1, 0, ebx, ecx);
  if (!leaves.has_leaf1) return leaves;
  leaves.leaf1_ecx = ecx;
  if (ecx & bit_OSXSAVE) leaves.xcr0 = cpu.xcr0();  // xgetbv exists only then
  leaves.has_leaf7 = cpu.cpuid(7, 0, ebx, ecx);
  if (leaves.has_leaf7) leaves.leaf7_ebx = ebx, leaves.leaf7_ecx = ecx;
  return leaves;
}

namespace {
bool processor_cpuid(unsigned leaf, unsigned subleaf, unsigned& ebx, unsigned& ecx) {
  unsigned eax, edx;
  return __get_cpuid_count(leaf, subleaf, &eax, &ebx, &ecx, &edx);
}

unsigned processor_xcr0() {
  unsigned low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return low;
}

}  // namespace

// Asked once per process: C++ makes the initialisation of a local static
// thread-safe, so interpreters that ask at the same moment, each on its own
// thread and with its own lock, all wait for the one answer.
const CpuFeatures& cpu_features() noexcept {
  static const CpuFeatures detected = cpu_features_from(cpuid_leaves({processor_cpuid, processor_xcr0}));
  return detected;
}

}  // namespace tolvern::core

#else

namespace tolvern::core {
const CpuFeatures& cpu_features() noexcept {
  static constexpr CpuFeatures none;
  return none;
}
}  // namespace tolvern::core

#endif
