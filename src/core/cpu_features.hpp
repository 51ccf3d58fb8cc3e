// What this processor and its operating system let the vector kernels use,
// asked of the processor itself: __builtin_cpu_supports relies on the
// compiler's runtime library filling in a CPU model at start-up, which not
// every runtime does (Zig's, in the release wheels, reports no feature at all).
#pragma once

namespace tolvern::core {

#if defined(__x86_64__)
// AVX2, for the 32-byte search loop.
bool cpu_has_avx2() noexcept;
// AVX-512 F, BW, VBMI and VBMI2 with BMI, BMI2 and POPCNT: the wildcard decoder's vector kernel.
bool cpu_has_avx512_kernel_features() noexcept;
#endif

}  // namespace tolvern::core
