// Vector value types for the scans: 16 binary32 lanes (and the matching
// int32 and double lanes for the logarithm), built on the compiler's generic
// vector extension. A value is held as an array of vectors of the native
// register width of the translation unit's instruction set (one 512-bit, two
// 256-bit or four 128-bit registers), so that every operation maps onto
// native instructions. Every lane performs exactly the IEEE operation
// written, so a lane's bits equal the scalar result. The model templates take
// VF wherever they take a float.
//
// Everything here sits in the per-instruction-set namespace (common/simd/isa.h).
// Only compiler builtins and the x86 intrinsics (always inlined, never
// emitted out of line) are used, so that no out-of-line library code gets
// compiled for a wider instruction set than the baseline.
#pragma once

#include <climits>
#include <cstdint>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "common/simd/isa.h"

namespace ws::simd {
inline namespace WS_ISA {

inline constexpr int lanes = 16;

#if defined(__AVX512F__)
inline constexpr int native_bytes = 64;
#elif defined(__AVX__)
inline constexpr int native_bytes = 32;
#else
inline constexpr int native_bytes = 16;
#endif
inline constexpr int width = native_bytes / 4;  // float lanes per register
inline constexpr int parts = lanes / width;     // registers per VF

typedef float fn __attribute__((vector_size(native_bytes)));
typedef std::int32_t in __attribute__((vector_size(native_bytes)));
typedef std::uint32_t un __attribute__((vector_size(native_bytes)));
typedef double dn __attribute__((vector_size(native_bytes)));
typedef std::int64_t ln __attribute__((vector_size(native_bytes)));
typedef std::uint64_t ul __attribute__((vector_size(native_bytes)));
typedef float fh __attribute__((vector_size(native_bytes / 2)));
typedef std::int32_t ih __attribute__((vector_size(native_bytes / 2)));

#define WS_VINLINE [[gnu::always_inline]] inline

namespace detail {
template <std::size_t... I>
WS_VINLINE fh lo(fn a, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, a, I...);
}
template <std::size_t... I>
WS_VINLINE fh hi(fn a, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, a, (I + width / 2)...);
}
template <std::size_t... I>
WS_VINLINE ih lo(in a, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, a, I...);
}
template <std::size_t... I>
WS_VINLINE ih hi(in a, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, a, (I + width / 2)...);
}
template <std::size_t... I>
WS_VINLINE fn cat(fh a, fh b, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, b, I...);
}
template <std::size_t... I>
WS_VINLINE in cat(ih a, ih b, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, b, I...);
}
// Seen as 32-bit lanes, a 64-bit lane 2i holds its high half in lane 2i + 1
// on a little-endian machine and in lane 2i on a big-endian one.
inline constexpr std::size_t high_half = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 0 : 1;
template <std::size_t... I>
WS_VINLINE un high_halves(un a, un b, std::index_sequence<I...>) {
  return __builtin_shufflevector(a, b, (2 * I + high_half)...);
}
using half_seq = std::make_index_sequence<width / 2>;
using full_seq = std::make_index_sequence<width>;
}  // namespace detail

// A lane mask: all bits set in a lane for true, none for false.
struct VM {
  in p[parts];
  WS_VINLINE friend VM operator&(VM a, VM b) {
    VM r;
    for (int k = 0; k < parts; ++k) r.p[k] = a.p[k] & b.p[k];
    return r;
  }
  WS_VINLINE friend VM operator|(VM a, VM b) {
    VM r;
    for (int k = 0; k < parts; ++k) r.p[k] = a.p[k] | b.p[k];
    return r;
  }
  WS_VINLINE friend VM operator~(VM a) {
    VM r;
    for (int k = 0; k < parts; ++k) r.p[k] = ~a.p[k];
    return r;
  }
  WS_VINLINE bool operator[](int i) const { return p[i / width][i % width] != 0; }
};

// True when any lane is set: one test of the whole mask where the
// instruction set has one.
WS_VINLINE bool any(VM a) {
  in acc = a.p[0];
  for (int k = 1; k < parts; ++k) acc |= a.p[k];
#if defined(__AVX512F__)
  return _mm512_test_epi32_mask((__m512i)acc, (__m512i)acc) != 0;
#elif defined(__AVX__)
  return !_mm256_testz_si256((__m256i)acc, (__m256i)acc);
#elif defined(__SSE2__)
  return _mm_movemask_epi8((__m128i)acc) != 0;
#else
  std::uint64_t q[native_bytes / 8];
  __builtin_memcpy(q, &acc, sizeof q);
  std::uint64_t r = 0;
  for (std::uint64_t v : q) r |= v;
  return r != 0;
#endif
}

struct VI {
  in p[parts];
  // + and - wrap modulo 2^32, as the instructions do.
#define WS_VI_OP(OP, T)                                                       \
  WS_VINLINE friend VI operator OP(VI a, VI b) {                              \
    VI r;                                                                     \
    for (int k = 0; k < parts; ++k) r.p[k] = (in)((T)a.p[k] OP(T) b.p[k]);    \
    return r;                                                                 \
  }                                                                           \
  WS_VINLINE friend VI operator OP(VI a, std::int32_t b) {                    \
    VI r;                                                                     \
    for (int k = 0; k < parts; ++k) r.p[k] = (in)((T)a.p[k] OP(T)(in{} + b)); \
    return r;                                                                 \
  }
  WS_VI_OP(+, un)
  WS_VI_OP(-, un)
  WS_VI_OP(&, in)
  WS_VI_OP(|, in)
  WS_VI_OP(^, in)
#undef WS_VI_OP
  WS_VINLINE friend VI operator>>(VI a, int s) {
    VI r;
    for (int k = 0; k < parts; ++k) r.p[k] = a.p[k] >> s;
    return r;
  }
#define WS_VI_CMP(OP)                                      \
  WS_VINLINE friend VM operator OP(VI a, std::int32_t b) { \
    VM r;                                                  \
    for (int k = 0; k < parts; ++k) r.p[k] = a.p[k] OP b;  \
    return r;                                              \
  }
  WS_VI_CMP(<)
  WS_VI_CMP(>)
  WS_VI_CMP(<=)
  WS_VI_CMP(>=)
#undef WS_VI_CMP
  // a >= b with the lanes taken as unsigned integers.
  WS_VINLINE friend VM unsigned_ge(VI a, std::uint32_t b) {
    VM r;
    for (int k = 0; k < parts; ++k) r.p[k] = (in)((un)a.p[k] >= b);
    return r;
  }
  WS_VINLINE std::int32_t operator[](int i) const { return p[i / width][i % width]; }
};

WS_VINLINE VI splat(std::int32_t a) {
  VI r;
  for (int k = 0; k < parts; ++k) r.p[k] = in{} + a;
  return r;
}
// The lane indices 0, 1, ..., 15.
WS_VINLINE VI iota() {
  static constexpr std::int32_t idx[lanes] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  VI r;
  __builtin_memcpy(r.p, idx, sizeof r.p);
  return r;
}
// The mask as an integer vector: -1 where set, 0 elsewhere.
WS_VINLINE VI as_int(VM m) {
  VI r;
  for (int k = 0; k < parts; ++k) r.p[k] = m.p[k];
  return r;
}
// Lane-wise choice: a where the mask is set, b elsewhere.
WS_VINLINE VI select(VM m, VI a, VI b) {
  VI r;
  for (int k = 0; k < parts; ++k) r.p[k] = (a.p[k] & m.p[k]) | (b.p[k] & ~m.p[k]);
  return r;
}

struct VF {
  fn p[parts];
  VF() = default;
  WS_VINLINE VF(float a) {
    for (int k = 0; k < parts; ++k) p[k] = fn{} + a;
  }
#define WS_VF_OP(OP)                                           \
  WS_VINLINE friend VF operator OP(VF a, VF b) {               \
    VF r;                                                      \
    for (int k = 0; k < parts; ++k) r.p[k] = a.p[k] OP b.p[k]; \
    return r;                                                  \
  }                                                            \
  WS_VINLINE friend VF operator OP(float a, VF b) {            \
    VF r;                                                      \
    for (int k = 0; k < parts; ++k) r.p[k] = a OP b.p[k];      \
    return r;                                                  \
  }                                                            \
  WS_VINLINE friend VF operator OP(VF a, float b) {            \
    VF r;                                                      \
    for (int k = 0; k < parts; ++k) r.p[k] = a.p[k] OP b;      \
    return r;                                                  \
  }
  WS_VF_OP(+)
  WS_VF_OP(-)
  WS_VF_OP(*)
  WS_VF_OP(/)
#undef WS_VF_OP
  // Negation flips the sign bit only, as for a scalar float.
  WS_VINLINE friend VF operator-(VF a) {
    VF r;
    for (int k = 0; k < parts; ++k) r.p[k] = (fn)((in)a.p[k] ^ (in{} + INT32_MIN));
    return r;
  }
  // Ordered comparisons: false in a lane where either side is NaN.
#define WS_VF_CMP(OP)                                          \
  WS_VINLINE friend VM operator OP(VF a, VF b) {               \
    VM r;                                                      \
    for (int k = 0; k < parts; ++k) r.p[k] = a.p[k] OP b.p[k]; \
    return r;                                                  \
  }
  WS_VF_CMP(>)
  WS_VF_CMP(<)
  WS_VF_CMP(>=)
  WS_VF_CMP(<=)
#undef WS_VF_CMP
  WS_VINLINE float operator[](int i) const { return p[i / width][i % width]; }
  WS_VINLINE void set(int i, float v) { p[i / width][i % width] = v; }
};

WS_VINLINE VF load(const float* src) {
  VF r;
  __builtin_memcpy(r.p, src, sizeof r.p);
  return r;
}
WS_VINLINE void store(float* dst, VF a) { __builtin_memcpy(dst, a.p, sizeof a.p); }

WS_VINLINE VI bits_of(VF a) {
  VI r;
  for (int k = 0; k < parts; ++k) r.p[k] = (in)a.p[k];
  return r;
}
WS_VINLINE VF float_of_bits(VI a) {
  VF r;
  for (int k = 0; k < parts; ++k) r.p[k] = (fn)a.p[k];
  return r;
}
// Exact for the grid indices.
WS_VINLINE VF to_float(VI a) {
  VF r;
  for (int k = 0; k < parts; ++k) r.p[k] = __builtin_convertvector(a.p[k], fn);
  return r;
}
WS_VINLINE VF select(VM m, VF a, VF b) { return float_of_bits(select(m, bits_of(a), bits_of(b))); }
// |v| with the sign bit cleared, as for a scalar float.
WS_VINLINE VF abs(VF a) { return float_of_bits(bits_of(a) & 0x7FFFFFFF); }

// 16 doubles for the double-precision logarithm kernel; part 2k holds the
// low and part 2k + 1 the high half of float register k.
struct VD {
  dn p[2 * parts];
  VD() = default;
  WS_VINLINE VD(double a) {
    for (int k = 0; k < 2 * parts; ++k) p[k] = dn{} + a;
  }
#define WS_VD_OP(OP)                                               \
  WS_VINLINE friend VD operator OP(VD a, VD b) {                   \
    VD r;                                                          \
    for (int k = 0; k < 2 * parts; ++k) r.p[k] = a.p[k] OP b.p[k]; \
    return r;                                                      \
  }                                                                \
  WS_VINLINE friend VD operator OP(double a, VD b) {               \
    VD r;                                                          \
    for (int k = 0; k < 2 * parts; ++k) r.p[k] = a OP b.p[k];      \
    return r;                                                      \
  }                                                                \
  WS_VINLINE friend VD operator OP(VD a, double b) {               \
    VD r;                                                          \
    for (int k = 0; k < 2 * parts; ++k) r.p[k] = a.p[k] OP b;      \
    return r;                                                      \
  }
  WS_VD_OP(+)
  WS_VD_OP(-)
  WS_VD_OP(*)
  WS_VD_OP(/)
#undef WS_VD_OP
};

#if defined(__AVX512F__)
// One register of 16 lanes: each conversion is one instruction per half.
// The zero-masked forms with every lane enabled compile to the plain
// instructions; the plain intrinsics start from an undefined register, which
// some compilers warn about.
namespace detail {
WS_VINLINE __m256 lo256(fn a) { return (__m256)_mm512_maskz_extractf64x4_pd(0xF, (__m512d)a, 0); }
WS_VINLINE __m256 hi256(fn a) { return (__m256)_mm512_maskz_extractf64x4_pd(0xF, (__m512d)a, 1); }
WS_VINLINE __m256i lo256(in a) { return _mm512_maskz_extracti64x4_epi64(0xF, (__m512i)a, 0); }
WS_VINLINE __m256i hi256(in a) { return _mm512_maskz_extracti64x4_epi64(0xF, (__m512i)a, 1); }
WS_VINLINE fn cat256(__m256 a, __m256 b) {
  return (fn)_mm512_maskz_insertf64x4(0xFF, _mm512_castpd256_pd512((__m256d)a), (__m256d)b, 1);
}
WS_VINLINE in cat256(__m256i a, __m256i b) {
  return (in)_mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(a), b, 1);
}
}  // namespace detail

// Exact widenings.
WS_VINLINE VD to_double(VF a) {
  VD r;
  r.p[0] = (dn)_mm512_maskz_cvtps_pd(0xFF, detail::lo256(a.p[0]));
  r.p[1] = (dn)_mm512_maskz_cvtps_pd(0xFF, detail::hi256(a.p[0]));
  return r;
}
WS_VINLINE VD to_double(VI a) {
  VD r;
  r.p[0] = (dn)_mm512_maskz_cvtepi32_pd(0xFF, detail::lo256(a.p[0]));
  r.p[1] = (dn)_mm512_maskz_cvtepi32_pd(0xFF, detail::hi256(a.p[0]));
  return r;
}
// Rounds every lane to the nearest binary32.
WS_VINLINE VF to_float(VD a) {
  VF r;
  r.p[0] = detail::cat256(_mm512_maskz_cvtpd_ps(0xFF, (__m512d)a.p[0]), _mm512_maskz_cvtpd_ps(0xFF, (__m512d)a.p[1]));
  return r;
}
#else
// Exact widenings, of floats or of int32 lanes: each half of a part to double.
namespace detail {
template <class V>
WS_VINLINE VD widen_parts(V a) {
  VD r;
  for (int k = 0; k < parts; ++k) {
    r.p[2 * k] = __builtin_convertvector(lo(a.p[k], half_seq{}), dn);
    r.p[2 * k + 1] = __builtin_convertvector(hi(a.p[k], half_seq{}), dn);
  }
  return r;
}
}  // namespace detail
WS_VINLINE VD to_double(VF a) { return detail::widen_parts(a); }
WS_VINLINE VD to_double(VI a) { return detail::widen_parts(a); }
// Rounds every lane to the nearest binary32.
WS_VINLINE VF to_float(VD a) {
  VF r;
  for (int k = 0; k < parts; ++k) {
    r.p[k] = detail::cat(__builtin_convertvector(a.p[2 * k], fh), __builtin_convertvector(a.p[2 * k + 1], fh),
                         detail::full_seq{});
  }
  return r;
}
#endif

// 16 lanes of 64-bit unsigned integers, laid out as VD: the bit patterns of
// the doubles, for the logarithm's near-tie test.
struct VL {
  ul p[2 * parts];
  WS_VINLINE friend VL operator+(VL a, std::uint64_t b) {
    VL r;
    for (int k = 0; k < 2 * parts; ++k) r.p[k] = a.p[k] + b;
    return r;
  }
  WS_VINLINE friend VL operator<<(VL a, int s) {
    VL r;
    for (int k = 0; k < 2 * parts; ++k) r.p[k] = a.p[k] << s;
    return r;
  }
};
WS_VINLINE VL bits64(VD a) {
  VL r;
  for (int k = 0; k < 2 * parts; ++k) r.p[k] = (ul)a.p[k];
  return r;
}
// True in the lanes where the high 32 bits of a are at most b.
WS_VINLINE VM high_le(VL a, std::uint32_t b) {
  VM r;
#if defined(__AVX512F__)
  const __m512i vb = _mm512_set1_epi64(static_cast<long long>((std::uint64_t{b} << 32) | 0xFFFFFFFFu));
  const __mmask8 lo = _mm512_cmple_epu64_mask((__m512i)a.p[0], vb);
  const __mmask8 hi = _mm512_cmple_epu64_mask((__m512i)a.p[1], vb);
  r.p[0] = (in)_mm512_maskz_mov_epi32(_mm512_kunpackb(hi, lo), _mm512_set1_epi32(-1));
#else
  // The high halves of two registers of 64-bit lanes make one of 32-bit
  // lanes.
  for (int k = 0; k < parts; ++k) {
    const un h = detail::high_halves((un)a.p[2 * k], (un)a.p[2 * k + 1], detail::full_seq{});
    r.p[k] = (in)(h <= b);
  }
#endif
  return r;
}

// table[k] for the lanes of one register of doubles, k holding their indices
// (0 .. 15): a two-register permute on AVX-512, scalar loads elsewhere.
WS_VINLINE dn lookup16_part(const double (&table)[16], ih k) {
#if defined(__AVX512F__)
  return (dn)_mm512_permutex2var_pd(_mm512_loadu_pd(table), _mm512_maskz_cvtepi32_epi64(0xFF, (__m256i)k),
                                    _mm512_loadu_pd(table + 8));
#else
  dn r;
  for (int i = 0; i < width / 2; ++i) r[i] = table[k[i]];
  return r;
#endif
}
// table[k] in every lane.
WS_VINLINE VD lookup16(const double (&table)[16], VI k) {
  VD r;
  for (int q = 0; q < parts; ++q) {
    r.p[2 * q] = lookup16_part(table, detail::lo(k.p[q], detail::half_seq{}));
    r.p[2 * q + 1] = lookup16_part(table, detail::hi(k.p[q], detail::half_seq{}));
  }
  return r;
}

#undef WS_VINLINE

}  // namespace WS_ISA
}  // namespace ws::simd
