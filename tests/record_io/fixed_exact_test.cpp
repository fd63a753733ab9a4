// The integer method of the fixed-point field against the general one (the
// library's exact conversion of the value as a double) for every field of the
// programs' layouts: a dense sample of binary32 values with decimal ties and
// the values around each boundary of the field; and, as an opt-in test, every
// bit pattern below 2^64 in magnitude, where the integer method can apply.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/record_io/record_core.h"

namespace {

struct FieldKind {
  int w, d;
};

// The fields of the programs' layouts.
constexpr FieldKind fields_in_use[] = {{6, 2}, {10, 8}, {10, 6}, {12, 8}, {10, 7}, {12, 7}, {12, 10}};

float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }
std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }

// Compares both methods on one value; on a difference, describes it.
bool same(float v, int w, int d, std::string& fast, std::string& general, std::string* what) {
  fast.clear();
  general.clear();
  ws::core::append_fixed(fast, v, w, d);
  ws::core::append_fixed_general(general, v, w, d);
  if (fast == general) return true;
  if (what) {
    std::ostringstream s;
    s << "F" << w << "." << d << " of bits 0x" << std::hex << bits_of(v) << ": \"" << fast << "\", the general path \""
      << general << "\"";
    *what = s.str();
  }
  return false;
}

// Bit patterns of both signs: the finite ones from 0 up to the first power
// of ten that no longer fits the field, every step-th one; the decimal ties
// (odd multiples of 2^-(d+1), exact in binary32 and exactly halfway between
// two d-decimal values) with their neighbours; and the values within a few
// hundred ulps of each boundary: zero, the powers of ten (where the integer
// part gains a digit, or the field overflows), the values that round up to a
// power of ten, the smallest and largest values, and the limits of the
// integer method (v * 10^d reaching 2^64, v reaching 2^63).
std::vector<std::uint32_t> sample(FieldKind f) {
  std::vector<std::uint32_t> out;
  const double top = std::pow(10.0, f.w - f.d);
  const std::uint32_t top_bits = bits_of(static_cast<float>(top));
  for (std::uint32_t b = 0; b < top_bits; b += 7919) out.push_back(b);

  // Up to 50,000 ties, evenly spread.
  const float tie_unit = std::ldexp(1.0f, -(f.d + 1));
  const double tie_count = std::min(top / tie_unit, double{1u << 24}) / 2;
  const auto stride = static_cast<std::uint32_t>(std::max(1.0, tie_count / 50000));
  for (std::uint32_t j = 1; static_cast<double>(j) * tie_unit < top && j < (1u << 24); j += 2 * stride) {
    const std::uint32_t b = bits_of(static_cast<float>(j) * tie_unit);
    for (std::uint32_t k = b - 1; k != b + 2; ++k) out.push_back(k);
  }

  std::vector<float> edges = {0.0f, std::ldexp(1.0f, 63), 3.4028235e38f, std::ldexp(1.0f, -126),
                              static_cast<float>(std::ldexp(1.0, 64) / std::pow(10.0, f.d))};
  for (int k = -f.d; k <= f.w + 2; ++k) {
    const double p = std::pow(10.0, k);
    edges.push_back(static_cast<float>(p));
    edges.push_back(static_cast<float>(p - 0.5 * std::pow(10.0, -f.d)));
  }
  for (const float e : edges) {
    const std::uint32_t b = bits_of(e);
    const std::uint32_t from = b < 300 ? 0 : b - 300;
    const std::uint32_t to = std::min<std::uint32_t>(b + 300, 0x7F7FFFFFu);
    for (std::uint32_t k = from; k <= to; ++k) out.push_back(k);
  }

  const std::size_t positive = out.size();
  for (std::size_t i = 0; i < positive; ++i) out.push_back(out[i] | 0x80000000u);
  // NaN and the infinities.
  for (const std::uint32_t b : {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00001u, 0x7F800001u}) out.push_back(b);
  return out;
}

TEST(FixedExact, AgreesWithGeneralPathOnFieldsInUse) {
  std::string fast, general, what;
  for (const FieldKind f : fields_in_use) {
    int mismatches = 0;
    const std::vector<std::uint32_t> values = sample(f);
    for (const std::uint32_t b : values) {
      if (!same(from_bits(b), f.w, f.d, fast, general, &what)) {
        ADD_FAILURE() << what;
        if (++mismatches == 10) break;
      }
    }
    EXPECT_GT(values.size(), 200000u);
  }
}

TEST(FixedExact, TiesGoToEvenLastDigit) {
  // Exact binary ties of the last decimal, written out by hand.
  struct Case {
    float v;
    int w, d;
    const char* expected;
  } cases[] = {
      {0.125f, 6, 2, "  0.12"},
      {0.375f, 6, 2, "  0.38"},
      {-0.625f, 6, 2, " -0.62"},
      {2.5f, 6, 0, "    2."},
      {0.5f, 6, 0, "    0."},
      {1.5f, 6, 0, "    2."},
      {0.00048828125f, 12, 10, "0.0004882812"},   // 2^-11
      {-0.00048828125f, 12, 10, "-.0004882812"},  // the zero dropped
      // Rounding up to a power of ten: one more digit, or no longer fitting.
      {9.996f, 6, 2, " 10.00"},
      {99.995f, 6, 2, "100.00"},
      {999.996f, 6, 2, "******"},
      {-0.996f, 6, 2, " -1.00"},
      {-0.996f, 5, 2, "-1.00"},
      {-0.996f, 4, 2, "****"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ws::core::fixed_field(c.v, c.w, c.d), c.expected) << "F" << c.w << "." << c.d << " of " << c.v;
  }
}

// Every bit pattern whose magnitude is below 2^64, for every field in use, on
// at most 8 threads (the CPUs are shared). From 2^64 up, v * 10^d no longer
// fits 64 bits and append_fixed is the general path itself; NaN and the
// infinities are in the sample above.
TEST(FixedExact, DISABLED_EveryFloat) {
  constexpr std::uint64_t magnitudes = 0x5F800000u;  // 2^64
  for (const FieldKind f : fields_in_use) {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::atomic<std::uint64_t> mismatches{0};
    std::mutex lock;
    std::string first;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        std::string fast, general, what;
        const std::uint64_t span = magnitudes / threads + 1;
        const std::uint64_t from = span * t;
        const std::uint64_t to = std::min(from + span, magnitudes);
        for (std::uint64_t b = from; b < to; ++b) {
          for (const std::uint32_t sign : {0u, 0x80000000u}) {
            if (same(from_bits(static_cast<std::uint32_t>(b) | sign), f.w, f.d, fast, general, &what)) continue;
            if (mismatches++ == 0) {
              std::lock_guard<std::mutex> guard(lock);
              first = what;
            }
          }
        }
      });
    }
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(mismatches.load(), 0u) << "F" << f.w << "." << f.d << ", first: " << first;
    std::printf("F%d.%d: %llu bit patterns, %llu differences\n", f.w, f.d,
                static_cast<unsigned long long>(2 * magnitudes), static_cast<unsigned long long>(mismatches.load()));
    std::fflush(stdout);
  }
}

}  // namespace
