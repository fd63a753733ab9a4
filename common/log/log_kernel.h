// The double-precision kernel of the correctly rounded binary32 logarithm,
// the reduction of a float to its kernel inputs, and the test that decides
// whether the kernel result can be rounded to binary32 directly.
//
// log_kernel is a template so that a vector-of-double type can run exactly
// the same operations in the same order as the scalar double and produce the
// same bits in every lane. It uses only +, -, *, / and construction from
// double: no branches, no comparisons, no library calls.
#pragma once

#include <bit>
#include <cstdint>

#include "common/simd/isa.h"

namespace ws {

// One entry of the hard-case table (common/log/crlog_table.h): the bits of a
// positive float and of its correctly rounded logarithm.
struct LogHardCase {
  std::uint32_t x;
  std::uint32_t r;
};

inline namespace WS_ISA {

// A kernel result y is ambiguous when the 29 bits that rounding to binary32
// drops lie within log_window units of the double's last place from 2^28,
// the binary32 midpoint. The window must exceed the largest kernel error
// (measured by ws_logcheck); the hard-case table holds the correctly rounded
// result of every positive float whose kernel result is ambiguous, so
// changing the window or the kernel means regenerating that table.
inline constexpr std::uint64_t log_window = 32;

// ln 2 split so that e * log_ln2_hi is exact for |e| < 2^12: log_ln2_hi has
// 41 significant bits; log_ln2_lo is the double nearest ln 2 - log_ln2_hi.
inline constexpr double log_ln2_hi = 0x1.62e42fefa3p-1;
inline constexpr double log_ln2_lo = 0x1.3de6af278ece6p-42;

// Coefficients of atanh(s) / s = 1 + t (1/3 + t/5 + t^2/7 + ...), t = s^2.
// With |s| <= 0.1716 the first omitted term, t^12 / 25, is below 2^-65
// relative.
inline constexpr double log_c0 = 1.0 / 3;
inline constexpr double log_c1 = 1.0 / 5;
inline constexpr double log_c2 = 1.0 / 7;
inline constexpr double log_c3 = 1.0 / 9;
inline constexpr double log_c4 = 1.0 / 11;
inline constexpr double log_c5 = 1.0 / 13;
inline constexpr double log_c6 = 1.0 / 15;
inline constexpr double log_c7 = 1.0 / 17;
inline constexpr double log_c8 = 1.0 / 19;
inline constexpr double log_c9 = 1.0 / 21;
inline constexpr double log_c10 = 1.0 / 23;

// e ln 2 + ln m for m in [sqrt(1/2), sqrt(2)] and an integer e with
// |e| <= 150, in double with an error of a few units in the last place.
// ln m = 2 atanh(s) with s = (m - 1) / (m + 1), where m - 1 and m + 1 are
// exact for a binary32 m. The small terms are added first and e ln2_hi,
// which is exact, last.
template <class D>
[[gnu::always_inline]] inline D log_kernel(D m, D e) {
  const D s = (m - 1.0) / (m + 1.0);
  const D t = s * s;
  // Estrin's scheme: the powers of t are shared and the partial sums are
  // independent, which keeps the dependency chain short.
  const D t2 = t * t;
  const D t4 = t2 * t2;
  const D t8 = t4 * t4;
  const D p01 = t * log_c1 + log_c0;
  const D p23 = t * log_c3 + log_c2;
  const D p45 = t * log_c5 + log_c4;
  const D p67 = t * log_c7 + log_c6;
  const D p89 = t * log_c9 + log_c8;
  const D p0123 = p01 + t2 * p23;
  const D p4567 = p45 + t2 * p67;
  const D p8910 = p89 + t2 * log_c10;
  const D p = (p0123 + t4 * p4567) + t8 * p8910;
  const D s2 = s + s;
  const D log_m = s2 + (s2 * t) * p;
  return e * log_ln2_hi + (log_m + e * log_ln2_lo);
}

// A positive finite float x = 2^e * m with m in [sqrt(1/2), sqrt(2)].
struct LogReduced {
  double m;
  double e;
};

// Splits the bits of a positive finite float (1 .. 0x7F7FFFFF) with integer
// operations only, so a subnormal never reaches a floating-point
// instruction. m is built as a normal float and widened exactly.
[[gnu::always_inline]] inline LogReduced log_reduce(std::uint32_t bits) {
  std::uint32_t mant = bits & 0x7FFFFFu;
  std::int32_t e = static_cast<std::int32_t>(bits >> 23) - 127;
  if (bits < 0x800000u) {
    // Subnormal: shift the leading one up to the implicit bit position.
    const int shift = std::countl_zero(bits) - 8;
    mant = (bits << shift) & 0x7FFFFFu;
    e = -126 - shift;
  }
  // 0x3504F3 is the last mantissa below sqrt(2); above it use m / 2.
  const std::uint32_t halve = mant > 0x3504F3u ? 1u : 0u;
  const float m = std::bit_cast<float>((0x3F800000u - (halve << 23)) | mant);
  return {static_cast<double>(m), static_cast<double>(e + static_cast<std::int32_t>(halve))};
}

// The kernel result for the bits of a positive finite float.
[[gnu::always_inline]] inline double log_kernel_bits(std::uint32_t bits) {
  const LogReduced r = log_reduce(bits);
  return log_kernel(r.m, r.e);
}

// True when rounding y to binary32 may differ from rounding the exact
// logarithm: the dropped low 29 bits are within log_window of 2^28. Valid for
// every non-zero y that rounds to a normal binary32, which holds for ln of
// every positive float other than 1.
[[gnu::always_inline]] inline bool log_ambiguous(double y) {
  constexpr std::uint64_t half = std::uint64_t{1} << 28;
  const std::uint64_t low = std::bit_cast<std::uint64_t>(y) & ((std::uint64_t{1} << 29) - 1);
  return low - (half - log_window) <= 2 * log_window;
}

}  // namespace WS_ISA
}  // namespace ws
