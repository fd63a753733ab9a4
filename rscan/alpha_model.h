// The alpha model: W (wf) and the companion function wminf that the scan
// compares with its tolerance. Pure binary32 functions of (x, alpha, r),
// evaluated term by term exactly as parenthesised. Generic over the value
// type so that the vector scan runs the very same formulas.
#pragma once

#include <bit>

#include "common/model/model_common.h"

namespace ws::alpha_model {

inline constexpr float LN8 = std::bit_cast<float>(0x40051592u);         // 2.0794415, ln 8
inline constexpr float LN16 = std::bit_cast<float>(0x40317218u);        // 2.7725887, ln 16
inline constexpr float LN2_SQ = std::bit_cast<float>(0x3EF5FDF0u);      // 0.480453, (ln 2)^2
inline constexpr float TWO_LN2_SQ = std::bit_cast<float>(0x3F75FDF0u);  // 0.960906, 2 (ln 2)^2
inline constexpr float LN2_CUBE = std::bit_cast<float>(0x3EAA8235u);    // 0.33302465, (ln 2)^3
inline constexpr float LN2_POW4 = std::bit_cast<float>(0x3E6C6009u);    // 0.2308351, (ln 2)^4

inline namespace WS_ISA {

template <class T>
[[gnu::always_inline]] inline T wf(T x, T alpha, T r) {
  T f = ff(x, alpha, r);
  T g = gf(x, alpha);
  T lf = log(1.0f + f);  // log(1 + f) occurs twice with the same value
  T t1 = x * (g - f);
  T t2 = (log(1.0f + g) - lf) * ((0.5f * x) * x);
  T t3 = ((1.5f - g) - ((0.5f * g) * g)) * (alpha - ((1.5f * alpha) * alpha));
  T t4 = ((alpha / LN2) * f) - (lf * ((alpha * alpha) / TWO_LN2_SQ));
  return ((t1 - t2) + t3) + t4;
}

// The factor of wminf's fifth term that does not depend on r:
// log(x / alpha) * (((x * x) * alpha) * LN2_SQ). A scan forms it once per x
// for all its rows.
template <class T>
[[gnu::always_inline]] inline T m5_factor(T x, T alpha) {
  T xx = x * x;
  return log(x / alpha) * ((xx * alpha) * LN2_SQ);
}

// wminf from m5_factor(x, alpha), in two parts: wminf_parts forms
// everything that does not depend on the logarithm of its sixth term, u its
// argument; wminf_tail completes it from that logarithm.
template <class T>
struct WminParts {
  T s;  // ((((m1 + m2) + m3) + m4) + m5)
  T u;  // (xx * LN2) / z, the argument of the logarithm
  T p;  // the factor of the logarithm in m6
  T den;
};

// The factors of wminf that depend on alpha and r alone, formed once per
// row by a scan.
template <class T>
struct WminRow {
  T alpha;
  T r;
  T a2;  // alpha * alpha
  T a3;  // alpha^3, and so on, each as ipow forms it
  T a4;
  T a5;
  T a6;
  T neg_a7;  // -(alpha^7)
  T r4;      // 4 * r
  T r6;      // 6 * r
  T r2;      // r + r
  T r4r;     // (4 * r) * r
  T r4ra3;   // ((4 * r) * r) * alpha^3
  T a5r16;   // (alpha^5 * r) * LN16
};

template <class T>
[[gnu::always_inline]] inline WminRow<T> wminf_row(T alpha, T r) {
  WminRow<T> w{};
  w.alpha = alpha;
  w.r = r;
  w.a2 = alpha * alpha;
  w.a3 = ipow(alpha, 3);
  w.a4 = ipow(alpha, 4);
  w.a5 = ipow(alpha, 5);
  w.a6 = ipow(alpha, 6);
  w.neg_a7 = -(ipow(alpha, 7));
  w.r4 = 4.0f * r;
  w.r6 = 6.0f * r;
  w.r2 = r + r;
  w.r4r = w.r4 * r;
  w.r4ra3 = w.r4r * w.a3;
  w.a5r16 = (w.a5 * r) * LN16;
  return w;
}

// z = zf(x, alpha, r), formed by the caller.
template <class T>
[[gnu::always_inline]] inline WminParts<T> wminf_parts(T x, const WminRow<T>& w, T z, T m5f) {
  const T alpha = w.alpha;
  T xx = x * x;

  T s1 = w.r4ra3;
  s1 = s1 - ((w.r6 * x) * w.a4);
  s1 = s1 - (xx * w.a4);
  s1 = s1 - (xx * w.a5);
  T m1 = w.neg_a7 - (LN2_SQ * s1);

  T s2 = ipow(x, 3) * w.a3;
  s2 = s2 - (((w.r4 * x) * x) * w.a3);
  s2 = s2 - ((3.0f * ipow(x, 3)) * w.a4);
  T m2 = LN2_CUBE * s2;

  T q = (w.r4r * x) * x;
  T s3 = q + (q * alpha);
  s3 = s3 + ((ipow(x, 3) * w.r2) * alpha);
  s3 = s3 + ((ipow(x, 3) * w.r6) * w.a2);
  s3 = s3 + ((ipow(x, 4) + ipow(x, 4)) * w.a3);
  T m3 = LN2_POW4 * s3;

  T m4 = ((w.a6 * x) * LN8) + w.a5r16;
  T m5 = -(m5f * (z * z));
  T den = ((x * alpha) * LN2_SQ) * (z * z);
  return {(((m1 + m2) + m3) + m4) + m5, (xx * LN2) / z, ((xx * alpha) * LN2_SQ) * z, den};
}

// The same, every factor formed in place: s1 = ((4r) r) alpha^3 - ((6r) x)
// alpha^4 - xx alpha^4 - xx alpha^5, m1 = -(alpha^7) - LN2_SQ s1, and so
// on, each product and sum in the order written above.
template <class T>
[[gnu::always_inline]] inline WminParts<T> wminf_parts(T x, T alpha, T r, T m5f) {
  return wminf_parts(x, wminf_row(alpha, r), zf(x, alpha, r), m5f);
}

// The tail of wminf from lg = log(u): m6 = lg * p, then (s + m6) / den.
// A scan instantiates it with a bracket of lg (common/model/log_bracket.h);
// doc/models.md shows it monotone in lg and keeps a copy of this text.
// monotone-in-log begin: rscan wminf
template <class T, class L>
[[gnu::always_inline]] inline auto wminf_tail(const WminParts<T>& q, L lg) {
  const auto m6 = lg * q.p;
  return (q.s + m6) / q.den;
}
// monotone-in-log end

template <class T>
[[gnu::always_inline]] inline T wminf_of(T x, T alpha, T r, T m5f) {
  const WminParts<T> q = wminf_parts(x, alpha, r, m5f);
  return wminf_tail(q, log(q.u));
}

template <class T>
[[gnu::always_inline]] inline T wminf(T x, T alpha, T r) {
  return wminf_of(x, alpha, r, m5_factor(x, alpha));
}

}  // namespace WS_ISA
}  // namespace ws::alpha_model
