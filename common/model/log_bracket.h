// A model quantity evaluated at both ends of its logarithm's bracket. The
// formulas that depend on a logarithm depend on it only through a chain of
// rounded operations each of which is monotone in it (doc/models.md), so
// instantiating them with these types instead of the vector type brackets
// the value the exact logarithm gives, lanewise: the exact value of every
// intermediate lies between (or at) its two ends.
//
// ok tells, per lane, that the exact evaluation's operations on the
// intermediates raise no floating-point flag: where each type below says
// what its values are, that follows from the checks made on the way (on
// the operands that do not depend on the logarithm, and on sums at both
// ends) and from monotonicity. Overflow needs no check of its own: an
// intermediate whose exact value overflows has an end that overflows too,
// which raises the flag in the bracketed evaluation itself, and the scans
// evaluate a row whose bracketed evaluations raised a flag exactly. A lane
// without ok is left to the exact evaluation.
#pragma once

#include <bit>
#include <cstdint>

#include "common/simd/simd.h"

namespace ws::simd {
inline namespace WS_ISA {

// lo <= hi. Where ok, both ends and the exact value are zero or of
// magnitude in [2^-48, 2^8]: a logarithm's bracket (bounded_log or
// coarse_log: zero, or both ends of one sign with magnitudes in
// [2^-25, 2^7], which ws_boundcheck confirms), or the difference of two, a
// multiple of 2^-48 since each of its operands is.
struct Bracket {
  VF lo;
  VF hi;
  VM ok;
};
// Two ends in either order. Products: where ok, both ends and the exact
// value are zero or of magnitude in [2^-108, 2^68].
struct BracketProduct {
  VF a;
  VF b;
  VM ok;
};
// Two ends in either order: sums. A sum of floats is exact when it is
// subnormal, so it never underflows; where an operand is subnormal, it is
// one that does not depend on the logarithm, whose flag the bracketed
// evaluation raises too. Whether the values between the ends are normal is
// checked where a sum is an operand.
struct BracketSum {
  VF a;
  VF b;
  VM ok;
};
// A sum over a quantity that does not depend on the logarithm, the last
// operation of a tested quantity: kept as the magnitudes of its
// numerator's ends and of the divisor, whether the ends have one sign, and
// formed only as far as the test needs (surely_above below).
struct BracketQuotient {
  VF near;  // the smaller magnitude of the numerator's ends
  VF far;   // the larger
  VM same;  // the numerator's ends of one sign
  VF den;   // |divisor|
  VM ok;
};

namespace detail {
// Magnitude in [2^-60, 2^60] (false for zero, infinities and NaN).
[[gnu::always_inline]] inline VM clear(VF v) {
  constexpr std::int32_t low = 0x21800000;   // 2^-60
  constexpr std::int32_t high = 0x5D800000;  // 2^60
  return ~unsigned_ge((bits_of(v) & 0x7FFFFFFF) - low, static_cast<std::uint32_t>(high - low + 1));
}
[[gnu::always_inline]] inline VM one_sign(VF a, VF b) { return (bits_of(a) ^ bits_of(b)) >= 0; }
[[gnu::always_inline]] inline VF smaller(VF a, VF b) { return select(a < b, a, b); }
[[gnu::always_inline]] inline VF larger(VF a, VF b) { return select(a < b, b, a); }
// The ends of a sum that is an operand: of one sign and normal (or
// infinite, which only an infinite operand gives without a flag, and
// then both ends alike), so every value between is normal too.
[[gnu::always_inline]] inline VM normal_between(BracketSum s) {
  return s.ok & one_sign(s.a, s.b) & (smaller(abs(s.a), abs(s.b)) >= VF(0x1p-126f));
}
}  // namespace detail

// Increasing in a, decreasing in b.
[[gnu::always_inline]] inline Bracket operator-(Bracket a, Bracket b) {
  return {a.lo - b.hi, a.hi - b.lo, a.ok & b.ok};
}
// Monotone in the bracket; with |p| in [2^-60, 2^60] every product is zero
// or of magnitude in [2^-108, 2^68].
[[gnu::always_inline]] inline BracketProduct operator*(Bracket a, VF p) {
  return {a.lo * p, a.hi * p, a.ok & detail::clear(p)};
}
// Exact.
[[gnu::always_inline]] inline BracketProduct operator-(BracketProduct a) { return {-a.a, -a.b, a.ok}; }
// Non-decreasing in the bracketed operand.
[[gnu::always_inline]] inline BracketSum operator+(VF s, BracketProduct a) { return {s + a.a, s + a.b, a.ok}; }
[[gnu::always_inline]] inline BracketSum operator+(BracketSum a, VF s) {
  return {a.a + s, a.b + s, detail::normal_between(a)};
}
// Monotone in the bracketed numerator. Where ok (below), the exact
// numerator is normal, of magnitude in [2^-60, 2^60], and |p| is in
// [2^-60, 2^60]: the exact quotient is normal.
[[gnu::always_inline]] inline BracketQuotient operator/(BracketSum a, VF p) {
  const VF x = abs(a.a);
  const VF y = abs(a.b);
  return {detail::smaller(x, y), detail::larger(x, y), detail::one_sign(a.a, a.b), abs(p), a.ok};
}

// Where the exact evaluation of the tested quantity raises no flag.
[[gnu::always_inline]] inline VM flag_free(BracketSum a) { return detail::normal_between(a); }
[[gnu::always_inline]] inline VM flag_free(BracketQuotient a) {
  return a.ok & a.same & (a.near >= VF(0x1p-60f)) & (a.far <= VF(0x1p60f)) & detail::clear(a.den);
}

// Where the bracketed value surely fails |v| <= tol: both ends beyond tol
// on one side.
[[gnu::always_inline]] inline VM surely_above(BracketSum a, float tol) {
  return (detail::smaller(a.a, a.b) > VF(tol)) | (detail::larger(a.a, a.b) < VF(-tol));
}
// The same for a quotient n / p, every n between the numerator's ends
// (of one sign): with c = tol 16 units in the last place up (so c >= tol
// (1 + 2^-20) for a positive normal tol), |n| > RN(c |p|) >= c |p|
// (1 - 2^-24) > tol+ |p|, tol+ the float after tol, so |n| / |p| > tol+ and
// RN(n / p) lies beyond tol in magnitude. No division is needed.
[[gnu::always_inline]] inline VM surely_above(BracketQuotient a, float tol) {
  const float c = std::bit_cast<float>(std::bit_cast<std::uint32_t>(tol) + 16);
  return a.same & (a.near > (a.den * c));
}

}  // namespace WS_ISA
}  // namespace ws::simd
