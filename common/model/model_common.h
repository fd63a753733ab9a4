// Shared binary32 helpers of both models: the constants LN2 and LN4, the
// integer power ipow, and the model quantities Z, f and g.
//
// Every function here is a template over the value type T so that the same
// formula serves a scalar float and a vector of floats: each lane performs
// the same binary32 operations in the same order, so the bits agree.
#pragma once

#include <bit>
#include <cfloat>
#include <cstdint>

#include "common/log/log.h"
#include "common/simd/isa.h"

static_assert(FLT_EVAL_METHOD == 0, "binary32 operations must be evaluated in binary32, without excess precision");

namespace ws {

inline constexpr float LN2 = std::bit_cast<float>(0x3F317218u);  // 0.6931472, nearest ln 2
inline constexpr float LN4 = std::bit_cast<float>(0x3FB17218u);  // 1.3862944, nearest ln 4

inline namespace WS_ISA {

// p^n for n >= 1 by square-and-multiply from the low bit, every product
// rounded: p^3 = p*(p*p), p^4 = (p*p)*(p*p), p^5 = p*p^4, p^6 = (p*p)*p^4,
// p^7 = (p*(p*p))*p^4. No multiplication by one is ever performed.
template <class T>
[[gnu::always_inline]] inline T ipow(T p, int n) {
  T result = p;
  bool have = false;
  T base = p;
  while (true) {
    if (n & 1) {
      result = have ? result * base : base;
      have = true;
    }
    n >>= 1;
    if (n == 0) break;
    base = base * base;
  }
  return result;
}

// Z = (LN4 * ((x * alpha) + r)) - (alpha * alpha)
template <class T>
[[gnu::always_inline]] inline T zf(T x, T alpha, T r) {
  return (LN4 * ((x * alpha) + r)) - (alpha * alpha);
}

// f = ((LN2 / Z) * (x * x)) - 1, from x and an already computed Z
template <class T>
[[gnu::always_inline]] inline T f_of_z(T x, T z) {
  return ((LN2 / z) * (x * x)) - 1.0f;
}

template <class T>
[[gnu::always_inline]] inline T ff(T x, T alpha, T r) {
  return f_of_z(x, zf(x, alpha, r));
}

// g = (x / alpha) - 1
template <class T>
[[gnu::always_inline]] inline T gf(T x, T alpha) {
  return (x / alpha) - 1.0f;
}

}  // namespace WS_ISA
}  // namespace ws
