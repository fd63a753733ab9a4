// A model quantity evaluated at both ends of its logarithm's bracket. The
// formulas that depend on a logarithm depend on it only through a chain of
// rounded operations each of which is monotone in it (doc/models.md), so
// instantiating them with Bracket instead of the vector type brackets the
// value the exact logarithm gives: exact <= hi and lo <= exact, lanewise.
//
// ok tells, per lane, that every intermediate of the chain is, at every
// value between its ends, finite, normal or zero, and formed from operands
// that are: each sum is checked at both ends (one sign, magnitudes in
// [2^-60, 2^60]), and the other operand of a product or quotient is checked
// to lie in that range, which keeps the result normal. By monotonicity the
// exact evaluation's intermediates lie between the ends, so its operations
// on them raise no floating-point flag (no overflow, underflow, invalid
// operation, division by zero or subnormal operand). A lane without ok is
// left to the exact evaluation.
#pragma once

#include <bit>
#include <cstdint>

#include "common/simd/simd.h"

namespace ws::simd {
inline namespace WS_ISA {

// A bracket whose values (both ends and all between) are, where ok, zero or
// of magnitude in [2^-60, 2^60], of one sign: a logarithm's bracket
// (bounded_log) or the result of a sum checked so.
struct Bracket {
  VF lo;
  VF hi;
  VM ok;
};
// A bracket times a clear quantity: where ok its values are zero or of
// magnitude in [2^-120, 2^120], normal; a sum with it checks its ends again.
struct BracketProduct {
  VF lo;
  VF hi;
  VM ok;
};
// A bracket over a clear quantity, the last operation of a tested quantity,
// kept as its numerator's end nearer zero (in magnitude) and the
// magnitude of the divisor: the test needs only where the quotient's
// magnitude surely lies above a tolerance, which a product decides
// without a division (surely_above below). Where ok the exact quotient's
// operands are clear, so it is normal, of magnitude in [2^-120, 2^120].
struct BracketQuotient {
  VF near;  // |numerator| at its end nearer zero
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
// Ends of a sum: both clear and of one sign, so every value between is.
// Addition is non-decreasing in each operand, so the order holds.
[[gnu::always_inline]] inline Bracket sum_ends(VF lo, VF hi, VM ok) {
  return {lo, hi, ok & clear(lo) & clear(hi) & ((bits_of(lo) ^ bits_of(hi)) >= 0)};
}
// Ends of a product or quotient by p: decreasing in the bracket where p < 0.
[[gnu::always_inline]] inline VM negative(VF p) { return bits_of(p) < 0; }
}  // namespace detail

[[gnu::always_inline]] inline BracketProduct operator*(Bracket a, VF p) {
  const VF x = a.lo * p;
  const VF y = a.hi * p;
  const VM n = detail::negative(p);
  return {select(n, y, x), select(n, x, y), a.ok & detail::clear(p)};
}
// Exact: the sign flips and the ends swap.
[[gnu::always_inline]] inline BracketProduct operator-(BracketProduct a) { return {-a.hi, -a.lo, a.ok}; }
// Operands zero or normal (a product's values and a quantity whose
// subnormal, infinite or NaN value would raise a flag in the tentative
// evaluation or fail the check of the ends).
[[gnu::always_inline]] inline Bracket operator+(VF s, BracketProduct a) {
  return detail::sum_ends(s + a.lo, s + a.hi, a.ok);
}
[[gnu::always_inline]] inline Bracket operator+(Bracket a, VF s) { return detail::sum_ends(a.lo + s, a.hi + s, a.ok); }
// Increasing in a, decreasing in b; a and b are a logarithm's brackets.
[[gnu::always_inline]] inline Bracket operator-(Bracket a, Bracket b) {
  return detail::sum_ends(a.lo - b.hi, a.hi - b.lo, a.ok & b.ok);
}
[[gnu::always_inline]] inline BracketQuotient operator/(Bracket a, VF p) {
  // The ends are of one sign: the one nearer zero is lo where positive.
  return {abs(select(bits_of(a.lo) >= 0, a.lo, a.hi)), abs(p), a.ok & detail::clear(p)};
}

// Where the bracketed value surely fails |v| <= tol: ok, and both ends
// beyond tol on one side.
[[gnu::always_inline]] inline VM surely_above(Bracket a, float tol) {
  return a.ok & ((a.lo > VF(tol)) | (a.hi < VF(-tol)));
}
// The same for a quotient n / p, every n of the numerator's bracket: with
// c = tol 16 units in the last place up (so c >= tol (1 + 2^-20) for a
// positive normal tol), |n| > RN(c |p|) >= c |p| (1 - 2^-24) > tol+ |p|,
// tol+ the float after tol, so |n| / |p| > tol+ and RN(n / p) lies beyond
// tol in magnitude. |n| at its end nearer zero suffices, the ends being of
// one sign. c |p| is normal: |p| is clear.
[[gnu::always_inline]] inline VM surely_above(BracketQuotient a, float tol) {
  const float c = std::bit_cast<float>(std::bit_cast<std::uint32_t>(tol) + 16);
  return a.ok & (a.near > (a.den * c));
}

}  // namespace WS_ISA
}  // namespace ws::simd
