// The correctly rounded logarithm on 16 lanes. Positive normal lanes run the
// same reduction and double-precision kernel as the scalar ws::log and round
// once; lanes whose kernel result lies too close to a rounding boundary, and
// zero, subnormal, negative, infinite and NaN lanes, take the scalar path.
// So every lane has exactly the bits (and raises exactly the flags) of the
// scalar function.
#pragma once

#include "common/log/log_kernel.h"
#include "common/log/log.h"
#include "common/simd/simd.h"

namespace ws::simd {
inline namespace WS_ISA {

[[gnu::always_inline]] inline VF log(VF x) {
  const VI b = bits_of(x);
  // Negative lanes have the sign bit set and so compare below as integers.
  const VM special = (b < 0x00800000) | (b >= 0x7F800000);
  const VI bn = select(special, splat(0x3F800000), b);  // 1.0 stands in for them
  const VI mant = bn & 0x007FFFFF;
  const VM big = mant > 0x3504F3;  // m > sqrt 2: use m / 2 and e + 1
  const VI e = ((bn >> 23) - 127) - as_int(big);
  const VI mbits = mant | select(big, splat(0x3F000000), splat(0x3F800000));
  const VD y = ws::log_kernel(to_double(float_of_bits(mbits)), to_double(e));
  const VI dist = (low_bits(y) & 0x1FFFFFFF) - 0x10000000;
  constexpr auto window = static_cast<std::int32_t>(ws::log_window);
  const VM ambiguous = (dist <= window) & (dist >= -window);
  VF result = to_float(y);
  const VM fallback = special | ambiguous;
  if (any(fallback)) {
    for (int i = 0; i < lanes; ++i) {
      if (fallback[i]) result.set(i, ws::log(x[i]));
    }
  }
  return result;
}

}  // namespace WS_ISA
}  // namespace ws::simd
