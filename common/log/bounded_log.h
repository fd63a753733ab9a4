// A cheap logarithm on 16 lanes with a proven error bound, for deciding a
// test without the correctly rounded logarithm: bounded_log(x) gives two
// floats lo <= hi with lo <= ws::log(x) <= hi for every positive normal x
// (tools/boundcheck.cpp checks that on every positive finite float, for
// every instruction set built; doc/speed.md has its result). lo = hi = 0
// exactly at x = 1; elsewhere lo and hi are normal, never zero or
// subnormal. Zero, subnormal, negative, infinite and NaN lanes are not
// usable: their bracket is that of 1, and the caller takes the exact path.
//
// Only float +, -, * and integer operations on positive normal inputs: it
// raises no floating-point flag (the check confirms that too).
#pragma once

#include <bit>

#include "common/log/log_kernel.h"
#include "common/model/model_common.h"
#include "common/simd/simd.h"

namespace ws::simd {
inline namespace WS_ISA {

// ln(1 + t) = t + t^2 q(t) for t = m - 1, m in [log_offset, 2 log_offset):
// q is a Chebyshev fit of (ln(1 + t) - t) / t^2 on [-0.30078125, 0.3984375]
// with coefficients rounded to binary32; its relative error in ln(1 + t)
// is about 2^-16.
inline constexpr float blog_q4 = -0x1.361cb4p-3f;
inline constexpr float blog_q3 = 0x1.c0043ap-3f;
inline constexpr float blog_q2 = -0x1.0260e0p-2f;
inline constexpr float blog_q1 = 0x1.54d478p-2f;
inline constexpr float blog_q0 = -0x1.fff8d8p-2f;
// The half-width of the bracket relative to the estimate: the estimate's
// relative error with all its roundings stays below it.
inline constexpr float blog_rel = 0x1p-15f;

struct LogBracket {
  VF lo;
  VF hi;
  VM usable;  // x positive normal
};

[[gnu::always_inline]] inline LogBracket bounded_log(VF x) {
  const VI b = bits_of(x);
  // As in log: everything but positive normal floats wraps to 0x7F000000 or above.
  const VM special = unsigned_ge(b - 0x00800000, 0x7F000000u);
  const VI bn = select(special, splat(0x3F800000), b);
  const VI t = bn - ws::log_offset;
  const VI e = t >> 23;
  const VF m = float_of_bits(bn - (t & static_cast<std::int32_t>(0xFF800000u)));
  const VF u = m - 1.0f;  // exact: m in [0.5, 2]
  VF q = (u * blog_q4) + blog_q3;
  q = (q * u) + blog_q2;
  q = (q * u) + blog_q1;
  q = (q * u) + blog_q0;
  const VF y = (to_float(e) * ws::LN2) + (u + ((u * u) * q));
  const VF h = abs(y) * blog_rel;
  return {y - h, y + h, ~special};
}

}  // namespace WS_ISA
}  // namespace ws::simd
