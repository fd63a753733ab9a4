// The floating-point exception flags that a run reports when it ends.
#pragma once

#include <string>

namespace ws {

enum FpFlag : unsigned {
  fp_invalid = 1u << 0,
  fp_divbyzero = 1u << 1,
  fp_overflow = 1u << 2,
  fp_underflow = 1u << 3,
  fp_denormal = 1u << 4,  // x86 only: an operand was subnormal
};

// The sticky flags among the five above that are raised now.
unsigned raised_fp_flags();
// Raises the given flags on the calling thread, as though its own
// operations had raised them (the flags of a worker thread, say).
void raise_fp_flags(unsigned flags);
// Clears all sticky floating-point flags, inexact included.
void clear_fp_flags();
// "invalid operation, division by zero" and so on, in the order of FpFlag;
// empty when none is set.
std::string describe_fp_flags(unsigned flags);

}  // namespace ws
