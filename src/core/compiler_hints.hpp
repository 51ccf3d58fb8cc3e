// Hand-tuning for the code the compilers emit: each hint names the compilers
// it is for and what a build without it costs, as measured by the benchmark
// side by side (bench/), so that whoever moves to a new compiler knows what
// to measure again. Hints that the bench showed to make no difference are
// gone. Beside these macros, functions are inlined by force or kept out of
// line where Clang, the release wheels' compiler, chose otherwise than GCC;
// each such attribute says why where it stands.
#pragma once

// Keeps `x` in a register and hides its value from the optimizer, by an empty
// asm that claims to change it. For GCC and clang, which both otherwise
//   - branch on a mask running empty in the wildcard kernels' loops written
//     to be free of branches (list_bits: 10% to 25% on streams dense with
//     tokens under either compiler),
//   - form a table's and the input's addresses anew for every token in the
//     AVX2 kernel's token loop (3% to 8%),
//   - turn read_boolean's choice between two objects back into a branch
//     around their loads, which random data mispredicts (13% to 16%).
#if defined(__GNUC__)  // GCC, and clang, which defines it too
#define TOLVERN_HIDE_FROM_GCC_CLANG(x) __asm__("" : "+r"(x))
#else
#define TOLVERN_HIDE_FROM_GCC_CLANG(x) static_cast<void>(x)
#endif
