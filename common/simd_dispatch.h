// Instruction sets that the vector scans are built for, and the choice of
// the best one the running CPU supports.
#pragma once

#include <span>

namespace ws::simd {

enum class Isa {
  generic,  // portable vector code for the build's baseline instruction set
  avx2,     // x86-64 with AVX2
  avx512,   // x86-64 with AVX-512F
};

const char* isa_name(Isa isa);
// Built into this binary and supported by this CPU and operating system.
bool isa_available(Isa isa);
// The fastest available one; the programs use it.
Isa best_isa();
// Every instruction set built into this binary (available or not).
std::span<const Isa> built_isas();

}  // namespace ws::simd
