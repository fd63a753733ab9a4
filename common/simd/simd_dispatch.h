// Instruction sets that the vector code is built for (common/simd/isa_list.h),
// the choice of one for a run, and the dispatcher that calls the code built
// for it.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/simd/isa_list.h"

namespace ws::simd {

enum class Isa {
#define WS_ISA_ENUM(name, arch, options, feature) name,
  WS_ISA_LIST(WS_ISA_ENUM)
#undef WS_ISA_ENUM
};

// Whether this binary carries code for isa.
constexpr bool isa_built(Isa isa) {
  switch (isa) {
#define WS_ISA_BUILT(name, arch, options, feature) \
  case Isa::name:                                  \
    return WS_ISA_BUILT_##arch != 0;
    WS_ISA_LIST(WS_ISA_BUILT)
#undef WS_ISA_BUILT
  }
  return false;
}

// The name WS_ISA spells it with.
const char* isa_name(Isa isa);
// Built into this binary and supported by this CPU and operating system.
bool isa_available(Isa isa);
// The fastest available one.
Isa best_isa();
// Every instruction set built into this binary (available or not).
std::span<const Isa> built_isas();

// The instruction set a run uses: the one the environment variable WS_ISA
// names, or the best available one when WS_ISA is unset or empty; or why
// the name is refused (a message for after "program: "): it is no
// instruction set, or one not built into this binary or not supported by
// this CPU. The programs refuse the run with it before they open any file.
struct IsaChoice {
  Isa isa{};
  std::string refusal;  // empty when isa stands
};
IsaChoice choose_isa();
// The instruction sets a test or benchmark covers: the one WS_ISA names
// (refused as by choose_isa), or without it every available one.
struct IsaCover {
  std::vector<Isa> isas;
  std::string refusal;
};
IsaCover isas_to_cover();

// Ends the run (abort) when a variant that is not built is dispatched.
[[noreturn]] void not_built(Isa isa);

// Calls f.template operator()<I>() for the instruction set I equal to isa,
// e.g. dispatch(isa, [&]<Isa I>() { return kernel<I>(args); }), where each
// kernel<I> is an explicit specialisation defined in the unit built for I
// (and declared, for every name of WS_ISA_LIST, where it is dispatched).
// Every variant has its case, so a new one cannot be left out unseen; one
// that is not built ends the run instead of falling back to another.
template <class F>
decltype(auto) dispatch(Isa isa, F&& f) {
  switch (isa) {
#define WS_ISA_CASE(name, arch, options, feature)                                                   \
  case Isa::name:                                                                                   \
    if constexpr (isa_built(Isa::name)) return std::forward<F>(f).template operator()<Isa::name>(); \
    break;
    WS_ISA_LIST(WS_ISA_CASE)
#undef WS_ISA_CASE
  }
  not_built(isa);
}

}  // namespace ws::simd

// Declares, for every instruction set I of the list, the explicit
// specialisation of a kernel template that the dispatcher calls; the includer
// defines WS_KERNEL(I) as its declarator first, e.g.
//   #define WS_KERNEL(I) void log_batch_for<I>(const float* in, float* out, std::size_t n)
//   WS_DECLARE_KERNELS
//   #undef WS_KERNEL
#define WS_DECLARE_KERNEL(name, arch, options, feature) \
  template <>                                           \
  WS_KERNEL(::ws::simd::Isa::name);
#define WS_DECLARE_KERNELS WS_ISA_LIST(WS_DECLARE_KERNEL)
