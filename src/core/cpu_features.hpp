// What this processor and its operating system let the vector kernels use,
// asked of the processor itself: __builtin_cpu_supports relies on the
// compiler's runtime library filling in a CPU model at start-up, which not
// every runtime does (Zig's, in the release wheels, reports no feature at all).
#pragma once

namespace tolvern::core {

// What the vector code may use; on other processors than x86-64, nothing.
// avx512bw: AVX-512 F and BW with the opmask and ZMM register states;
// avx512vbmi: those and VBMI.
struct CpuFeatures {
  bool avx2 = false, avx2_kernel = false, avx512_kernel = false, avx512bw = false, avx512vbmi = false;
};
const CpuFeatures& cpu_features() noexcept;

#if defined(__x86_64__)
// What the answers are made of: the registers cpuid leaves 1 and 7 give, and
// XCR0, the register states the operating system saves (read only where
// leaf 1 reports OSXSAVE).
struct CpuidLeaves {
  bool has_leaf1 = false, has_leaf7 = false;
  unsigned leaf1_ecx = 0, leaf7_ebx = 0, leaf7_ecx = 0, xcr0 = 0;
  bool operator==(const CpuidLeaves&) const = default;
};
// XCR0 bits: SSE and AVX state (1, 2); for AVX-512 also the opmasks and both halves of the ZMM registers (5 to 7).
constexpr unsigned kAvxStates = 0x06, kAvx512States = 0xE6;

// The two instructions the leaves are read with, as functions, so that a test
// can stand in for a processor: cpuid of a leaf and sub-leaf, of whose
// registers only ebx and ecx are used (false for a leaf past the highest,
// they are then undefined), and xgetbv of XCR0.
struct CpuInstructions {
  bool (*cpuid)(unsigned leaf, unsigned subleaf, unsigned& ebx, unsigned& ecx);
  unsigned (*xcr0)();
};
CpuidLeaves cpuid_leaves(const CpuInstructions& cpu) noexcept;
CpuFeatures cpu_features_from(const CpuidLeaves& leaves) noexcept;
#endif

}  // namespace tolvern::core
