// The double-precision kernel of the correctly rounded binary32 logarithm,
// the reduction of a float to its kernel inputs, and the test that decides
// whether the kernel result can be rounded to binary32 directly.
//
// The reduction, the kernel and the test are templates, written once for the
// scalar types (std::int32_t, double) and the vector types (common/simd/simd.h),
// so that every lane runs exactly the same operations in the same order as
// the scalar function and gets the same bits. The table kernel, log_kernel,
// uses only +, -, *, a lookup in three 16-entry tables and construction from
// double: no division, no branches, no comparisons, no library calls. Its
// variant log_kernel_divide trades the lookups for one division.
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

// A positive normal float x = 2^e * m is split at log_offset: m is the float
// with the bits of x minus e whole octaves, m in [log_offset, 2 log_offset)
// = [0.69921875, 1.3984375), so that ln m and e ln 2 never cancel. Bits 19
// to 22 of bits(x) - log_offset select one of 16 intervals of m; the one
// holding 1, [0.98046875, 1.0234375), is interval 9.
inline constexpr std::int32_t log_offset = 0x3F330000;

// Per interval k: log_inv[k] is 2 / (the sum of the interval's ends) rounded
// to 20 significant bits (1 for interval 9), so m * log_inv[k] is exact and
// r = m * log_inv[k] - 1 is exact with |r| < 0.0297. -ln log_inv[k] is
// log_neg_ln_hi[k] + log_neg_ln_lo[k]: the high part a multiple of 2^-42,
// the low part the double nearest the rest (from a 300-bit MPFR logarithm).
inline constexpr double log_inv[16] = {
    0x1.661ecp+0, 0x1.571eep+0, 0x1.4953ap+0, 0x1.3c996p+0, 0x1.30d1ap+0, 0x1.25e22p+0, 0x1.1bb4ap+0, 0x1.12358p+0,
    0x1.0954p+0,  0x1p+0,       0x1.e573ap-1, 0x1.ca4b4p-1, 0x1.b2036p-1, 0x1.9c2d2p-1, 0x1.886e6p-1, 0x1.767dcp-1,
};
inline constexpr double log_neg_ln_hi[16] = {
    -0x1.57bf623c8dp-2, -0x1.2bef2c4dc9p-2, -0x1.01eaeae26cp-2, -0x1.b31daa75bcp-3, -0x1.657556e8bep-3,
    -0x1.1aa286e23ep-3, -0x1.a4e72a0b1cp-4, -0x1.1972e5146p-4,  -0x1.2530b2f8c8p-5, 0.0,
    0x1.b42eab1198p-5,  0x1.c5e4bcf5cp-4,   0x1.526e713a1cp-3,  0x1.bc283042dap-3,  0x1.1058bd1ae5p-2,
    0x1.40432f686bp-2,
};
inline constexpr double log_neg_ln_lo[16] = {
    0x1.ae42541102cc8p-47,  0x1.c5381dd93d9a1p-44,
    -0x1.951dcfbbc5b02p-44, -0x1.1c74e77248e03p-44,
    -0x1.a03cbd1398366p-45, -0x1.b91c6d584209p-44,
    0x1.4b4adce12acf3p-45,  0x1.6e4c77c9bbef4p-46,
    -0x1.07d3ec0431bf5p-46, 0.0,
    0x1.da2c34eee7648p-45,  -0x1.274eb0936b57p-44,
    -0x1.4beba33852786p-44, -0x1.d6358f1682ccp-45,
    -0x1.4799d81922822p-44, 0x1.e2deaca7c014dp-45,
};

inline namespace WS_ISA {

// A kernel result y is ambiguous when the 29 bits that rounding to binary32
// drops lie within log_window units of the double's last place from 2^28,
// the binary32 midpoint. The window must exceed the largest kernel error
// (measured by ws_logcheck); the hard-case table holds the correctly rounded
// result of every positive float whose kernel result is ambiguous, so
// changing the window or the kernel means regenerating that table.
inline constexpr std::uint64_t log_window = 32;

// ln 2 split so that e * log_ln2_hi is exact for |e| < 2^12 and its sum with
// a log_neg_ln_hi entry is exact: log_ln2_hi has 41 significant bits, a
// multiple of 2^-41; log_ln2_lo is the double nearest ln 2 - log_ln2_hi.
inline constexpr double log_ln2_hi = 0x1.62e42fefa3p-1;
inline constexpr double log_ln2_lo = 0x1.3de6af278ece6p-42;

// Coefficients of (ln(1 + r) - r) / r^2 = -1/2 + r/3 - r^2/4 + ... + r^8/10.
// With |r| < 0.0297 the first omitted term, r^11 / 11, is below 2^-59.
inline constexpr double log_c0 = -1.0 / 2;
inline constexpr double log_c1 = 1.0 / 3;
inline constexpr double log_c2 = -1.0 / 4;
inline constexpr double log_c3 = 1.0 / 5;
inline constexpr double log_c4 = -1.0 / 6;
inline constexpr double log_c5 = 1.0 / 7;
inline constexpr double log_c6 = -1.0 / 8;
inline constexpr double log_c7 = 1.0 / 9;
inline constexpr double log_c8 = -1.0 / 10;

// Scalar forms of the operations the templates below use; the vector types
// bring their own (found by argument-dependent lookup).
[[gnu::always_inline]] inline double log_lookup(const double (&table)[16], std::int32_t k) { return table[k]; }
[[gnu::always_inline]] inline double widen_float_bits(std::int32_t bits) {
  return static_cast<double>(std::bit_cast<float>(bits));
}
[[gnu::always_inline]] inline double widen(std::int32_t e) { return static_cast<double>(e); }
[[gnu::always_inline]] inline std::uint64_t bits64(double y) { return std::bit_cast<std::uint64_t>(y); }
[[gnu::always_inline]] inline bool high_le(std::uint64_t a, std::uint32_t b) { return (a >> 32) <= b; }

// e ln 2 + ln m for the reduced m and e of an interval k, in double with an
// error of about 2 units in the last place: ln m = -ln log_inv[k] + ln(1 + r)
// with r exact, ln(1 + r) = r + r^2 P(r). e log_ln2_hi + log_neg_ln_hi[k] is
// exact, and the small terms are summed before it is added.
template <class D, class I>
[[gnu::always_inline]] inline D log_kernel(D m, D e, I k) {
  const D r = m * log_lookup(log_inv, k) - 1.0;
  // Estrin's scheme: the powers of r are shared and the partial sums are
  // independent, which keeps the dependency chain short.
  const D r2 = r * r;
  const D r4 = r2 * r2;
  const D r8 = r4 * r4;
  const D p01 = r * log_c1 + log_c0;
  const D p23 = r * log_c3 + log_c2;
  const D p45 = r * log_c5 + log_c4;
  const D p67 = r * log_c7 + log_c6;
  const D p0123 = p01 + r2 * p23;
  const D p4567 = p45 + r2 * p67;
  const D p = (p0123 + r4 * p4567) + r8 * log_c8;
  const D hi = e * log_ln2_hi + log_lookup(log_neg_ln_hi, k);
  const D lo = e * log_ln2_lo + log_lookup(log_neg_ln_lo, k);
  return hi + (r + (lo + r2 * p));
}

// Coefficients of atanh(s) / s = 1 + t (1/3 + t/5 + ... + t^10/23), t = s^2.
// With |s| < 0.1771 the first omitted term, t^12 / 25, is below 2^-64.
inline constexpr double log_a0 = 1.0 / 3;
inline constexpr double log_a1 = 1.0 / 5;
inline constexpr double log_a2 = 1.0 / 7;
inline constexpr double log_a3 = 1.0 / 9;
inline constexpr double log_a4 = 1.0 / 11;
inline constexpr double log_a5 = 1.0 / 13;
inline constexpr double log_a6 = 1.0 / 15;
inline constexpr double log_a7 = 1.0 / 17;
inline constexpr double log_a8 = 1.0 / 19;
inline constexpr double log_a9 = 1.0 / 21;
inline constexpr double log_a10 = 1.0 / 23;

// e ln 2 + ln m like log_kernel, without its table: ln m = 2 atanh(s) with
// s = (m - 1) / (m + 1), where m - 1 and m + 1 are exact for a binary32 m.
// One division instead of three lookups, for the vector variants on which
// a lookup in a 16-entry table costs more than a division (common/log/
// simd_log.h). Its results differ from log_kernel's in the last bits, but its
// error is as far below log_window, and lanes that it finds ambiguous take
// the scalar path, so the rounded results are the same.
template <class D>
[[gnu::always_inline]] inline D log_kernel_divide(D m, D e) {
  const D s = (m - 1.0) / (m + 1.0);
  const D t = s * s;
  const D t2 = t * t;
  const D t4 = t2 * t2;
  const D t8 = t4 * t4;
  const D p01 = t * log_a1 + log_a0;
  const D p23 = t * log_a3 + log_a2;
  const D p45 = t * log_a5 + log_a4;
  const D p67 = t * log_a7 + log_a6;
  const D p89 = t * log_a9 + log_a8;
  const D p0123 = p01 + t2 * p23;
  const D p4567 = p45 + t2 * p67;
  const D p8910 = p89 + t2 * log_a10;
  const D p = (p0123 + t4 * p4567) + t8 * p8910;
  const D s2 = s + s;
  const D log_m = s2 + (s2 * t) * p;
  return e * log_ln2_hi + (log_m + e * log_ln2_lo);
}

// A positive normal float (bits 0x00800000 .. 0x7F7FFFFF) minus `shift`
// octaves, split with integer operations into the bits of m, e and the
// interval k.
template <class I>
struct LogSplit {
  I mbits;
  I e;
  I k;
};
template <class I>
[[gnu::always_inline]] inline LogSplit<I> log_split(I bits, I shift) {
  const I t = bits - log_offset;
  // t >> 23 is arithmetic: negative below log_offset.
  return {bits - (t & static_cast<std::int32_t>(0xFF800000u)), (t >> 23) - shift, (t >> 19) & 15};
}

// The kernel result for such a float.
template <class I>
[[gnu::always_inline]] inline auto log_kernel_normal(I bits, I shift) {
  const LogSplit<I> s = log_split(bits, shift);
  return log_kernel(widen_float_bits(s.mbits), widen(s.e), s.k);
}

// A positive finite float as a positive normal float and a number of octaves
// to take off: a subnormal's leading one is shifted up to the implicit bit
// with integer operations only, so it never reaches a floating-point
// instruction.
struct LogNormalized {
  std::int32_t bits;
  std::int32_t shift;
};
[[gnu::always_inline]] inline LogNormalized log_normalize(std::uint32_t bits) {
  if (bits >= 0x800000u) return {static_cast<std::int32_t>(bits), 0};
  const int shift = std::countl_zero(bits) - 8;
  return {static_cast<std::int32_t>(bits << shift), shift};
}

// x = 2^e * m as the kernel splits it, m in [log_offset, 2 log_offset), for
// the bits of a positive finite float (1 .. 0x7F7FFFFF).
struct LogReduced {
  double m;
  double e;
};
[[gnu::always_inline]] inline LogReduced log_reduce(std::uint32_t bits) {
  const LogNormalized n = log_normalize(bits);
  const LogSplit<std::int32_t> s = log_split(n.bits, n.shift);
  return {widen_float_bits(s.mbits), widen(s.e)};
}

// The kernel result for the bits of a positive finite float.
[[gnu::always_inline]] inline double log_kernel_bits(std::uint32_t bits) {
  const LogNormalized n = log_normalize(bits);
  return log_kernel_normal(n.bits, n.shift);
}

// log_kernel_divide for the bits of a positive finite float, as the AVX2
// lanes compute it.
[[gnu::always_inline]] inline double log_kernel_divide_bits(std::uint32_t bits) {
  const LogReduced r = log_reduce(bits);
  return log_kernel_divide(r.m, r.e);
}

// True when rounding y to binary32 may differ from rounding the exact
// logarithm: the dropped low 29 bits are within log_window of 2^28, that is,
// adding 2^28 + log_window to them leaves at most 2 log_window modulo 2^29
// (compared with those 29 bits shifted to the top of the 64). Valid for every non-zero
// y that rounds to a normal binary32, which holds for ln of every positive
// float other than 1.
template <class D>
[[gnu::always_inline]] inline auto log_ambiguous(D y) {
  constexpr std::uint64_t bias = (std::uint64_t{1} << 28) + log_window;
  return high_le((bits64(y) + bias) << 35, static_cast<std::uint32_t>(2 * log_window) << 3);
}

}  // namespace WS_ISA
}  // namespace ws
