// The instruction set of a scan run: the one WS_ISA names, or the best
// available one (simd::choose_isa). A refused WS_ISA ends the run before any
// file is opened, its message on standard error, status 2.
#pragma once

#include "common/record_io/record_io.h"
#include "common/simd/simd_dispatch.h"

namespace ws {

inline simd::Isa scan_isa() {
  const simd::IsaChoice choice = simd::choose_isa();
  if (!choice.refusal.empty()) refuse_run(choice.refusal);
  return choice.isa;
}

}  // namespace ws
