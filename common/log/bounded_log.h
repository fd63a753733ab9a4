// Cheap logarithms on 16 lanes with proven error bounds, for deciding a
// test without the correctly rounded logarithm: bounded_log(x) and
// coarse_log(x) give two floats lo <= hi with lo <= ws::log(x) <= hi for
// every positive normal x (tools/boundcheck.cpp checks both on every
// positive finite float, for every instruction set built; doc/speed.md has
// its result). lo = hi = 0 exactly at x = 1; elsewhere lo and hi are
// normal and of one sign, never zero or subnormal. Zero, subnormal,
// negative, infinite and NaN lanes are not usable: their bracket is that
// of 1, and the caller takes the exact path. coarse_log is the reduction's
// linear term with a margin for the rest, a third of bounded_log's work
// and wide (its ends up to about 0.12 apart): rscan's AVX-512 kernel tries
// it first and bounded_log only on the vectors it leaves undecided.
//
// Only float +, -, * and integer operations on positive normal inputs: they
// raise no floating-point flag (the check confirms that too).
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

// x = 2^e m as the logarithm's table reduction splits it, u = m - 1.
struct LogReduced {
  VF e;
  VF u;
  VM usable;
};
[[gnu::always_inline]] inline LogReduced reduce_for_bracket(VF x) {
  const VI b = bits_of(x);
  // As in log: everything but positive normal floats wraps to 0x7F000000 or above.
  const VM special = unsigned_ge(b - 0x00800000, 0x7F000000u);
  const VI bn = select(special, splat(0x3F800000), b);
  const VI t = bn - ws::log_offset;
  const VF m = float_of_bits(bn - (t & static_cast<std::int32_t>(0xFF800000u)));
  return {to_float(t >> 23), m - 1.0f, ~special};  // m - 1 exact: m in [0.5, 2]
}

[[gnu::always_inline]] inline LogBracket bounded_log(VF x) {
  const auto [e, u, usable] = reduce_for_bracket(x);
  VF q = (u * blog_q4) + blog_q3;
  q = (q * u) + blog_q2;
  q = (q * u) + blog_q1;
  q = (q * u) + blog_q0;
  const VF y = (e * ws::LN2) + (u + ((u * u) * q));
  const VF h = abs(y) * blog_rel;
  return {y - h, y + h, usable};
}

// ln(1 + t) lies in [t - t^2 / (2 (1 + t)), t], and 1 / (2 (1 + t)) <= 3/4
// for t >= -1/3: the bracket is [y - (3/4 t^2 + a), y + a] for
// y = e ln 2 + t, with a = 2^-20 |y| for the roundings of y and of ln 2
// (t = m - 1 as in bounded_log).
inline constexpr float clog_quadratic = 0.75f;
inline constexpr float clog_rel = 0x1p-20f;

[[gnu::always_inline]] inline LogBracket coarse_log(VF x) {
  const auto [e, u, usable] = reduce_for_bracket(x);
  const VF y = (e * ws::LN2) + u;
  const VF a = abs(y) * clog_rel;
  return {y - (((u * u) * clog_quadratic) + a), y + a, usable};
}

}  // namespace WS_ISA
}  // namespace ws::simd
