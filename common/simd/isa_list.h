// The instruction sets the vector code is built for: the one list from which
// the enum, the names, the CPU checks, the dispatcher and the build's
// per-instruction-set translation units are made (common/simd/CMakeLists.txt
// reads the X(...) entries below).
//
// X(name, architecture, compiler options, CPU feature)
//   name          the enum value, the WS_ISA spelling and the namespace of
//                 the unit's code;
//   architecture  "any", or the target architecture it is built for;
//   options       what the unit is compiled with besides the baseline;
//   feature       the CPU feature it needs, as __builtin_cpu_supports
//                 names it ("" for any).
// Narrowest first: the last available one is the best.
#pragma once

#define WS_ISA_LIST(X)              \
  X(generic, any, "", "")           \
  X(avx2, x86_64, "-mavx2", "avx2") \
  X(avx512, x86_64, "-mavx512f", "avx512f")

// Whether code for an architecture is built, and how its CPU feature is
// tested. No -mfma anywhere: contraction is off, and the code never asks
// for a fused operation.
#define WS_ISA_BUILT_any 1
#define WS_ISA_CPU_any(feature) true
#if defined(WS_HAVE_X86_VARIANTS)
#define WS_ISA_BUILT_x86_64 1
// The check also tells whether the operating system saves the wide
// registers (simd_dispatch.cpp).
#define WS_ISA_CPU_x86_64(feature) x86_feature_active(feature)
#else
#define WS_ISA_BUILT_x86_64 0
#define WS_ISA_CPU_x86_64(feature) false
#endif
