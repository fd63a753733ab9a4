// SHA-256 (FIPS 180-4) of a stream of bytes, fed in pieces of any size: the
// digest that the study tools record of every file (tools/wstudy/files.py,
// hashlib's sha256), made here in the same pass that reads or writes the
// bytes. On x86 processors with the SHA extensions the blocks go through
// their instructions (chosen when the program runs); elsewhere through the
// portable rounds below, which give the same digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define WS_SHA256_X86 1
#endif

namespace ws::sha256 {

inline constexpr std::uint32_t k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t load_be(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The rounds of n blocks of 64 bytes, portable.
inline void blocks_portable(std::uint32_t* h, const unsigned char* p, std::size_t n) {
  for (; n > 0; --n, p += 64) {
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = load_be(p + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[t] + w[t];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
}

#if defined(WS_SHA256_X86)
// The rounds of n blocks by the SHA extensions: the state is kept as the
// two registers the instructions take, (A, B, E, F) and (C, D, G, H), and
// the message words four at a time.
__attribute__((target("sha,sse4.1,ssse3"))) inline void blocks_x86(std::uint32_t* h, const unsigned char* p,
                                                                   std::size_t n) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; n > 0; --n, p += 64) {
    const __m128i abef_in = abef, cdgh_in = cdgh;
    __m128i m[16];
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      if (g < 4) {
        m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), swap);
      } else {
        const __m128i s =
            _mm_add_epi32(_mm_sha256msg1_epu32(m[g - 4], m[g - 3]), _mm_alignr_epi8(m[g - 1], m[g - 2], 4));
        m[g] = _mm_sha256msg2_epu32(s, m[g - 1]);
      }
      __m128i wk = _mm_add_epi32(m[g], _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 4 * g)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      wk = _mm_shuffle_epi32(wk, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
    }
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), hgfe);
}

inline bool have_x86_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && ((b >> 29) & 1);
}
#endif

#if defined(WS_SHA256_X86)
// The rounds of n blocks of each of two streams by the SHA extensions, the
// rounds of one between those of the other: each instruction waits on the
// one before it in the same stream, so that two streams go nearly as fast
// as one.
__attribute__((target("sha,sse4.1,ssse3"))) inline void blocks_x86_two(std::uint32_t* h0, const unsigned char* p0,
                                                                       std::uint32_t* h1, const unsigned char* p1,
                                                                       std::size_t n) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  std::uint32_t* const h[2] = {h0, h1};
  const unsigned char* p[2] = {p0, p1};
  __m128i abef[2], cdgh[2];
  for (int s = 0; s < 2; ++s) {
    const __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h[s])), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h[s] + 4)), 0x1B);
    abef[s] = _mm_alignr_epi8(cdab, efgh, 8);
    cdgh[s] = _mm_blend_epi16(efgh, cdab, 0xF0);
  }
  for (; n > 0; --n, p[0] += 64, p[1] += 64) {
    const __m128i abef_in[2] = {abef[0], abef[1]}, cdgh_in[2] = {cdgh[0], cdgh[1]};
    __m128i m[2][16];
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      const __m128i kg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 4 * g));
      __m128i wk[2];
#pragma GCC unroll 2
      for (int s = 0; s < 2; ++s) {
        if (g < 4) {
          m[s][g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p[s] + 16 * g)), swap);
        } else {
          const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(m[s][g - 4], m[s][g - 3]),
                                          _mm_alignr_epi8(m[s][g - 1], m[s][g - 2], 4));
          m[s][g] = _mm_sha256msg2_epu32(t, m[s][g - 1]);
        }
        wk[s] = _mm_add_epi32(m[s][g], kg);
        cdgh[s] = _mm_sha256rnds2_epu32(cdgh[s], abef[s], wk[s]);
      }
#pragma GCC unroll 2
      for (int s = 0; s < 2; ++s) abef[s] = _mm_sha256rnds2_epu32(abef[s], cdgh[s], _mm_shuffle_epi32(wk[s], 0x0E));
    }
    for (int s = 0; s < 2; ++s) {
      abef[s] = _mm_add_epi32(abef[s], abef_in[s]);
      cdgh[s] = _mm_add_epi32(cdgh[s], cdgh_in[s]);
    }
  }
  for (int s = 0; s < 2; ++s) {
    const __m128i feba = _mm_shuffle_epi32(abef[s], 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh[s], 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h[s]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h[s] + 4), _mm_alignr_epi8(dchg, feba, 8));
  }
}
#endif

inline void blocks(std::uint32_t* h, const unsigned char* p, std::size_t n) {
#if defined(WS_SHA256_X86)
  static const bool x86 = have_x86_sha();
  if (x86) {
    blocks_x86(h, p, n);
    return;
  }
#endif
  blocks_portable(h, p, n);
}

// Two streams' blocks at once, where the processor can.
inline void blocks_two(std::uint32_t* h0, const unsigned char* p0, std::uint32_t* h1, const unsigned char* p1,
                       std::size_t n) {
#if defined(WS_SHA256_X86)
  static const bool x86 = have_x86_sha();
  if (x86) {
    blocks_x86_two(h0, p0, h1, p1, n);
    return;
  }
#endif
  blocks(h0, p0, n);
  blocks(h1, p1, n);
}

class Hash {
 public:
  void update(const void* data, std::size_t size) {
    auto p = static_cast<const unsigned char*>(data);
    total_ += size;
    top_up(p, size);
    rest(p, size);
  }

  // a.update(data0, size0) and b.update(data1, size1), their whole blocks
  // side by side.
  static void update_two(Hash& a, const void* data0, std::size_t size0, Hash& b, const void* data1, std::size_t size1) {
    auto p0 = static_cast<const unsigned char*>(data0);
    auto p1 = static_cast<const unsigned char*>(data1);
    a.total_ += size0, b.total_ += size1;
    a.top_up(p0, size0);
    b.top_up(p1, size1);
    if (a.held_ == 0 && b.held_ == 0) {
      const std::size_t n = std::min(size0, size1) / 64;
      blocks_two(a.h_, p0, b.h_, p1, n);
      p0 += 64 * n, p1 += 64 * n, size0 -= 64 * n, size1 -= 64 * n;
    }
    a.rest(p0, size0);
    b.rest(p1, size1);
  }

  // The digest of the bytes fed; the hash is then done with.
  std::array<unsigned char, 32> finish() {
    const std::uint64_t bits = total_ * 8;
    unsigned char pad[72] = {0x80};
    const std::size_t fill = (held_ < 56 ? 56 : 120) - held_;
    for (int i = 0; i < 8; ++i) pad[fill + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    update(pad, fill + 8);
    std::array<unsigned char, 32> out{};
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(h_[i] >> (24 - 8 * j));
    }
    return out;
  }

  std::uint64_t size() const { return total_; }

 private:
  // The block begun before filled from p, and done when it is whole.
  void top_up(const unsigned char*& p, std::size_t& size) {
    if (held_ == 0) return;
    const std::size_t take = std::min(size, std::size_t{64} - held_);
    std::memcpy(block_ + held_, p, take);
    held_ += take, p += take, size -= take;
    if (held_ < 64) return;
    blocks(h_, block_, 1);
    held_ = 0;
  }

  // The whole blocks from p, the rest held (after top_up).
  void rest(const unsigned char* p, std::size_t size) {
    if (held_ > 0) return;  // top_up took all of it
    if (size >= 64) {
      blocks(h_, p, size / 64);
      p += size / 64 * 64;
      size %= 64;
    }
    std::memcpy(block_, p, size);
    held_ = size;
  }

  std::uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  std::size_t held_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace ws::sha256
