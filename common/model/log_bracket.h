// A model quantity evaluated at both ends of its logarithm's bracket. The
// formulas that depend on a logarithm depend on it only through a chain of
// rounded operations each of which is monotone in it (doc/models.md), so
// instantiating them with Bracket instead of the vector type brackets the
// value the exact logarithm gives: exact <= hi and lo <= exact, lanewise.
//
// ok tells, per lane, that every intermediate of the chain is, at both
// ends, of one sign and of magnitude in [2^-60, 2^60]. By monotonicity the
// exact evaluation's intermediates then lie there too: its operations on
// them raise no floating-point flag (no overflow, underflow, invalid
// operation, division by zero, or subnormal result or operand). A lane
// without ok is left to the exact evaluation.
#pragma once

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
// A bracket over a clear quantity, the last operation of a tested quantity:
// only its end nearer zero is formed (lo where positive, hi where negative),
// the far end being left at the largest float of its sign, which still
// brackets it. Its values are normal, of magnitude in [2^-120, 2^120].
struct BracketQuotient {
  VF lo;
  VF hi;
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
  // The end nearer zero of a / p is that of a nearer zero.
  const VM pos = bits_of(a.lo) >= 0;
  const VF q = select(pos, a.lo, a.hi) / p;
  const VM qpos = bits_of(q) >= 0;
  constexpr float big = 0x1.fffffep127f;
  return {select(qpos, q, VF(-big)), select(qpos, VF(big), q), a.ok & detail::clear(p)};
}

// Where the bracketed value surely fails |v| <= tol: ok, and both ends
// beyond tol on one side.
template <class B>
[[gnu::always_inline]] inline VM surely_above(B a, float tol) {
  return a.ok & ((a.lo > VF(tol)) | (a.hi < VF(-tol)));
}

}  // namespace WS_ISA
}  // namespace ws::simd
