// The r model: W (wf), its first x-derivative (wminf) and its second
// x-derivative (wminff). Pure binary32 functions of (x, alpha, r), evaluated
// exactly as parenthesised. Each function computes only the shared
// quantities that its own formula uses; the *_of forms take the shared
// quantities and two logarithms so that a scan evaluates W, dW and d^2W at
// one point with two logarithms instead of six, with the same bits.
#pragma once

#include <bit>

#include "common/model/model_common.h"

namespace ws::r_model {

inline constexpr float INV_LN2 = std::bit_cast<float>(0x3FB8AA3Bu);  // 1.442695, nearest 1 / ln 2

inline namespace WS_ISA {

// hx2 = (0.5 * x) * x
template <class T>
[[gnu::always_inline]] inline T hx2f(T x) {
  return (0.5f * x) * x;
}
// aw = alpha - ((0.5 * alpha) * alpha)
template <class T>
[[gnu::always_inline]] inline T awf(T alpha) {
  return alpha - ((0.5f * alpha) * alpha);
}
// The terms of dW that depend on alpha alone, formed once per alpha by a
// scan: dZ = (alpha + alpha) * LN2, dg = 1 / alpha and aw.
template <class T>
struct AlphaTerms {
  T alpha;
  T dz;
  T dg;
  T aw;
};
template <class T>
[[gnu::always_inline]] inline AlphaTerms<T> alpha_terms(T alpha) {
  return {alpha, (alpha + alpha) * LN2, 1.0f / alpha, awf(alpha)};
}

// df = ((((x + x) * LN2) * Z) - (((x * x) * LN2) * dZ)) / (Z * Z)
template <class T>
[[gnu::always_inline]] inline T dff_of(T x, T dz, T z) {
  return ((((x + x) * LN2) * z) - (((x * x) * LN2) * dz)) / (z * z);
}
template <class T>
[[gnu::always_inline]] inline T dff(T x, T alpha, T z) {
  return dff_of(x, (alpha + alpha) * LN2, z);
}
// ddf = (LN4 * (kr * kr)) / Z^3, kr = (alpha * alpha) - ((r + r) * LN2)
template <class T>
[[gnu::always_inline]] inline T ddff(T alpha, T r, T z) {
  T kr = (alpha * alpha) - ((r + r) * LN2);
  return (LN4 * (kr * kr)) / ipow(z, 3);
}

// W from f, g and lgf = log(1 + g) - log(1 + f).
template <class T>
[[gnu::always_inline]] inline T w_of(T x, T alpha, T f, T g, T lgf) {
  T t1 = (g - f) * x;
  T t2 = -(lgf * hx2f(x));
  T t3 = ((((f / LN2) + 1.5f) - g) - ((g * g) / 2.0f)) * awf(alpha);
  return (t1 + t2) + t3;
}

// dW/dx from Z, f, g and lgf = log(1 + g) - log(1 + f), in two parts:
// dw_parts forms the terms that do not depend on the logarithms, dw_tail
// completes dW from lgf.
template <class T>
struct DwParts {
  T s1;
  T s3;
  T s4;
};

template <class T>
[[gnu::always_inline]] inline DwParts<T> dw_parts(T x, const AlphaTerms<T>& a, T z, T f, T g) {
  T df = dff_of(x, a.dz, z);
  T dg = a.dg;
  T s1 = ((dg - df) * x) + (g - f);
  T s3 = -(((dg / (1.0f + g)) - (df / (1.0f + f))) * hx2f(x));
  T s4 = (((INV_LN2 * df) - dg) - (g / a.alpha)) * a.aw;
  return {s1, s3, s4};
}
template <class T>
[[gnu::always_inline]] inline DwParts<T> dw_parts(T x, T alpha, T z, T f, T g) {
  return dw_parts(x, alpha_terms(alpha), z, f, g);
}

// The logarithms' part of dW: lgf from the two logarithms, then dW from
// lgf. A scan instantiates them with brackets of the logarithms
// (common/model/log_bracket.h); doc/models.md shows them monotone and
// keeps a copy of this text.
// monotone-in-log begin: ascan dw
template <class L>
[[gnu::always_inline]] inline L lgf_of(L log_1g, L log_1f) {
  return log_1g - log_1f;
}
template <class T, class L>
[[gnu::always_inline]] inline auto dw_tail(T x, const DwParts<T>& q, L lgf) {
  const auto s2 = -(lgf * x);
  return ((q.s1 + s2) + q.s3) + q.s4;
}
// monotone-in-log end

template <class T>
[[gnu::always_inline]] inline T dw_of(T x, T alpha, T z, T f, T g, T lgf) {
  return dw_tail(x, dw_parts(x, alpha, z, f, g), lgf);
}

// d^2W/dx^2 from Z, f, g and lfg = log(1 + f) - log(1 + g).
template <class T>
[[gnu::always_inline]] inline T ddw_of(T x, T alpha, T r, T z, T f, T g, T lfg) {
  T df = dff(x, alpha, z);
  T dg = 1.0f / alpha;
  T ddf = ddff(alpha, r, z);
  T q1 = ((dg - df) + (dg - df)) - (x * ddf);
  T q2 = lfg - (((dg / (1.0f + g)) - (df / (1.0f + f))) * (x + x));
  T m = ((1.0f + f) * ddf) - (df * df);
  T q3 = -(((-((dg * dg) / ((1.0f + g) * (1.0f + g)))) - (m / ((1.0f + f) * (1.0f + f)))) * hx2f(x));
  T q4 = awf(alpha) * ((INV_LN2 * ddf) - (dg * dg));
  return ((q1 + q2) + q3) + q4;
}

template <class T>
[[gnu::always_inline]] inline T wf(T x, T alpha, T r) {
  T f = ff(x, alpha, r);
  T g = gf(x, alpha);
  return w_of(x, alpha, f, g, log(1.0f + g) - log(1.0f + f));
}

template <class T>
[[gnu::always_inline]] inline T wminf(T x, T alpha, T r) {
  T z = zf(x, alpha, r);
  T f = f_of_z(x, z);
  T g = gf(x, alpha);
  return dw_of(x, alpha, z, f, g, log(1.0f + g) - log(1.0f + f));
}

template <class T>
[[gnu::always_inline]] inline T wminff(T x, T alpha, T r) {
  T z = zf(x, alpha, r);
  T f = f_of_z(x, z);
  T g = gf(x, alpha);
  return ddw_of(x, alpha, r, z, f, g, log(1.0f + f) - log(1.0f + g));
}

}  // namespace WS_ISA
}  // namespace ws::r_model
