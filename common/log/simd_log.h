// The correctly rounded logarithm on 16 lanes. Positive normal lanes run the
// same reduction, double-precision kernel and ambiguity test as the scalar
// ws::log (common/log/log_kernel.h, instantiated with the vector types; AVX2
// runs the dividing kernel there instead) and round once; lanes whose kernel
// result lies too close to a rounding boundary, and zero, subnormal,
// negative, infinite and NaN lanes, take the scalar path. So every lane has
// exactly the bits (and raises exactly the flags) of the scalar function.
#pragma once

#include "common/log/log.h"
#include "common/log/log_kernel.h"
#include "common/simd/simd.h"

namespace ws::simd {
inline namespace WS_ISA {

// The vector forms of the operations of the kernel templates.
[[gnu::always_inline]] inline VD log_lookup(const double (&table)[16], VI k) { return lookup16(table, k); }
[[gnu::always_inline]] inline VD widen_float_bits(VI bits) { return to_double(float_of_bits(bits)); }
[[gnu::always_inline]] inline VD widen(VI e) { return to_double(e); }

#if !defined(__AVX512F__)
// AVX2 has no lookup in a 16-entry table cheaper than a division: permutes
// and blends over four registers per table made its scans slower than
// log_kernel_divide (bench/scan_bench; doc/speed.md has the measurement).
// The baseline variants look up with scalar loads, cheaper than their
// division.
#if defined(__AVX2__)
inline constexpr bool log_divides = true;
#else
inline constexpr bool log_divides = false;
#endif

// With 16 registers the kernel runs one register of doubles at a time: on
// all 16 lanes at once its temporaries do not fit the registers.
struct LogIndexPart {
  ih k;
};
[[gnu::always_inline]] inline dn log_lookup(const double (&table)[16], LogIndexPart k) {
  return lookup16_part(table, k.k);
}
[[gnu::always_inline]] inline VD log_kernel_by_register(VI bits) {
  const ws::LogSplit<VI> s = ws::log_split(bits, splat(0));
  const VD m = widen_float_bits(s.mbits);
  const VD e = widen(s.e);
  VD y;
  if constexpr (log_divides) {
    for (int q = 0; q < 2 * parts; ++q) y.p[q] = ws::log_kernel_divide(m.p[q], e.p[q]);
    return y;
  }
  for (int q = 0; q < parts; ++q) {
    y.p[2 * q] = ws::log_kernel(m.p[2 * q], e.p[2 * q], LogIndexPart{detail::lo(s.k.p[q], detail::half_seq{})});
    y.p[2 * q + 1] =
        ws::log_kernel(m.p[2 * q + 1], e.p[2 * q + 1], LogIndexPart{detail::hi(s.k.p[q], detail::half_seq{})});
  }
  return y;
}
#endif

// Out of line with 16-byte registers, so that its register allocation does
// not compete with the caller's (inlined, the scans spill heavily).
#if defined(__AVX__)
#define WS_LOG_INLINE [[gnu::always_inline]] inline
#else
#define WS_LOG_INLINE [[gnu::noinline]] inline
#endif
WS_LOG_INLINE VF log(VF x) {
  const VI b = bits_of(x);
  // Positive normal floats are 0x00800000 .. 0x7F7FFFFF; everything else,
  // negative lanes included, wraps to 0x7F000000 or above.
  const VM special = unsigned_ge(b - 0x00800000, 0x7F000000u);
  const VI bn = select(special, splat(0x3F800000), b);  // 1.0 stands in for them
#if defined(__AVX512F__)
  const VD y = ws::log_kernel_normal(bn, splat(0));
#else
  const VD y = log_kernel_by_register(bn);
#endif
  VF result = to_float(y);
  const VM fallback = special | ws::log_ambiguous(y);
  if (any(fallback)) {
    for (int i = 0; i < lanes; ++i) {
      if (fallback[i]) result.set(i, ws::log(x[i]));
    }
  }
  return result;
}

#undef WS_LOG_INLINE

}  // namespace WS_ISA
}  // namespace ws::simd
