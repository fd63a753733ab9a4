#include "common/simd/simd_dispatch.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text/shown_text.h"

// glibc's header is C (clang's C++ does not take its _Bool).
#if defined(WS_HAVE_X86_VARIANTS) && defined(__GLIBC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#define WS_GLIBC_CPU_FEATURES 1
#include <sys/platform/x86.h>
#endif

namespace ws::simd {

namespace {

constexpr Isa every_isa[] = {
#define WS_ISA_VALUE(name, arch, options, feature) Isa::name,
    WS_ISA_LIST(WS_ISA_VALUE)
#undef WS_ISA_VALUE
};

constexpr std::size_t built_count = [] {
  std::size_t n = 0;
  for (Isa isa : every_isa) n += isa_built(isa) ? 1 : 0;
  return n;
}();

// Filled under the same test that built_count counts with, so n ends exactly at the array's size;
// change both together. List order is kept.
constexpr std::array<Isa, built_count> built = [] {
  std::array<Isa, built_count> a{};
  std::size_t n = 0;
  for (Isa isa : every_isa) {
    if (isa_built(isa)) a[n++] = isa;
  }
  return a;
}();

// Every name, separated by ", ", for the message that refuses another one.
std::string every_name() {
  std::string names;
  for (Isa isa : every_isa) {
    if (!names.empty()) names += ", ";
    names += isa_name(isa);
  }
  return names;
}

// The instruction set WS_ISA names, if set and not empty, into isa; false
// with an empty refusal when it is unset or empty. A refused name is shown
// as a diagnostic shows any value from outside.
bool isa_from_environment(Isa& isa, std::string& refusal) {
  const char* text = std::getenv("WS_ISA");
  if (text == nullptr || *text == '\0') return false;
  std::string shown;
  append_shown_text(shown, text);
  for (Isa candidate : every_isa) {
    if (std::strcmp(text, isa_name(candidate)) != 0) continue;
    if (!isa_built(candidate)) {
      refusal = "WS_ISA=" + shown + ": this program is not built for that instruction set";
    } else if (!isa_available(candidate)) {
      refusal = "WS_ISA=" + shown + ": this CPU does not support that instruction set";
    } else {
      isa = candidate;
      return true;
    }
    return false;
  }
  refusal = "WS_ISA must be one of " + every_name() + ", not \"" + shown + "\"";
  return false;
}

}  // namespace

const char* isa_name(Isa isa) {
  switch (isa) {
#define WS_ISA_NAME(name, arch, options, feature) \
  case Isa::name:                                 \
    return #name;
    WS_ISA_LIST(WS_ISA_NAME)
#undef WS_ISA_NAME
  }
  return "unknown";
}

#if defined(WS_HAVE_X86_VARIANTS)
// Where the C library has examined the CPU as the process started (glibc),
// its findings are read: the compiler's own check would examine it again
// as the program starts, and each CPUID instruction traps to the
// hypervisor on a virtual machine.
bool x86_feature_active(const char* feature) {
#if defined(WS_GLIBC_CPU_FEATURES)
  if (std::strcmp(feature, "avx2") == 0) return CPU_FEATURE_ACTIVE(AVX2);
  if (std::strcmp(feature, "avx512f") == 0) return CPU_FEATURE_ACTIVE(AVX512F);
  return false;
#else
  __builtin_cpu_init();
  if (std::strcmp(feature, "avx2") == 0) return __builtin_cpu_supports("avx2");
  if (std::strcmp(feature, "avx512f") == 0) return __builtin_cpu_supports("avx512f");
  return false;
#endif
}
#endif

bool isa_available(Isa isa) {
  switch (isa) {
#define WS_ISA_AVAILABLE(name, arch, options, feature) \
  case Isa::name:                                      \
    return isa_built(Isa::name) && WS_ISA_CPU_##arch(feature);
    WS_ISA_LIST(WS_ISA_AVAILABLE)
#undef WS_ISA_AVAILABLE
  }
  return false;
}

Isa best_isa() {
  // The last available entry wins, so the list must run from slowest to fastest. If none is
  // available, the first entry is returned untested.
  Isa best = every_isa[0];
  for (Isa isa : every_isa) {
    if (isa_available(isa)) best = isa;
  }
  return best;
}

// The span points at a namespace-scope constant, so it stays valid after the call.
std::span<const Isa> built_isas() { return built; }

IsaChoice choose_isa() {
  IsaChoice choice;
  if (!isa_from_environment(choice.isa, choice.refusal) && choice.refusal.empty()) choice.isa = best_isa();
  return choice;
}

IsaCover isas_to_cover() {
  IsaCover cover;
  Isa isa{};
  if (isa_from_environment(isa, cover.refusal)) {
    cover.isas.push_back(isa);
  } else if (cover.refusal.empty()) {
    for (Isa candidate : built) {
      if (isa_available(candidate)) cover.isas.push_back(candidate);
    }
  }
  return cover;
}

void not_built(Isa isa) {
  std::fprintf(stderr, "instruction set %s is not built into this program\n", isa_name(isa));
  std::abort();
}

}  // namespace ws::simd
