/*
 * Answers which instruction sets are compiled in and usable, from a fixed enumeration and one
 * build macro. The same macro guards the table and the CPU tests, so a set left out of the build
 * is also reported unavailable.
 */
#include "common/simd_dispatch.h"

namespace ws::simd {

namespace {
constexpr Isa built[] = {
    Isa::generic,
#if defined(WS_HAVE_X86_VARIANTS)
    Isa::avx2,
    Isa::avx512,
#endif
};
}  // namespace

const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::generic: return "generic";
    case Isa::avx2: return "avx2";
    case Isa::avx512: return "avx512";
  }
  return "unknown";
}

bool isa_available(Isa isa) {
  switch (isa) {
    case Isa::generic: return true;
#if defined(WS_HAVE_X86_VARIANTS)
    // The CPU feature test also checks that the OS saves the wide registers.
    case Isa::avx2: return __builtin_cpu_supports("avx2");
    case Isa::avx512: return __builtin_cpu_supports("avx512f");
#else
    case Isa::avx2:
    case Isa::avx512: return false;
#endif
  }
  return false;
}

Isa best_isa() {
  // Widest first, so the first hit is the answer; generic needs no test.
  if (isa_available(Isa::avx512)) return Isa::avx512;
  if (isa_available(Isa::avx2)) return Isa::avx2;
  return Isa::generic;
}

std::span<const Isa> built_isas() { return built; }

}  // namespace ws::simd
