/*
 * Expands one macro list into compile-time tables and runtime queries, and from these chooses the
 * instruction set for a run. The environment is consulted first, and CPU detection decides only
 * when it names nothing. A name from the environment is returned only after passing both the build
 * test and the CPU test.
 */
#include "common/simd/simd_dispatch.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text/shown_text.h"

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

// The instruction set WS_ISA names, if set and not empty; refused as run_isa
// describes.
bool isa_from_environment(const char* program, Isa& isa) {
  const char* text = std::getenv("WS_ISA");
  if (text == nullptr || *text == '\0') return false;
  for (Isa candidate : every_isa) {
    if (std::strcmp(text, isa_name(candidate)) != 0) continue;
    // Tested before isa_available, which is also false for a set that is not built and would lead
    // to the message blaming the CPU.
    if (!isa_built(candidate)) {
      std::fprintf(stderr, "%s: WS_ISA=%s: this program is not built for that instruction set\n", program, text);
      std::exit(2);
    }
    if (!isa_available(candidate)) {
      std::fprintf(stderr, "%s: WS_ISA=%s: this CPU does not support that instruction set\n", program, text);
      std::exit(2);
    }
    isa = candidate;
    return true;
  }
  // The rejected text is escaped and shortened before it is echoed.
  std::string shown;
  append_shown_text(shown, text);
  std::fprintf(stderr, "%s: WS_ISA must be one of %s, not \"%s\"\n", program, every_name().c_str(), shown.c_str());
  std::exit(2);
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

Isa run_isa(const char* program) {
  // This initial value is never returned: isa is used only when the lookup returned true, and so
  // has assigned it.
  Isa isa{};
  return isa_from_environment(program, isa) ? isa : best_isa();
}

std::vector<Isa> isas_to_cover(const char* program) {
  Isa isa{};
  if (isa_from_environment(program, isa)) return {isa};
  std::vector<Isa> v;
  for (Isa candidate : built) {
    if (isa_available(candidate)) v.push_back(candidate);
  }
  return v;
}

void not_built(Isa isa) {
  std::fprintf(stderr, "instruction set %s is not built into this program\n", isa_name(isa));
  std::abort();
}

}  // namespace ws::simd
