// ws::log on zeros, negatives, infinities and NaNs, and the floating-point
// flags it raises, for those and for positive finite arguments.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cstdint>
#include <vector>

#include "common/fpflags/fpflags.h"
#include "common/log/log.h"

namespace {

constexpr std::uint32_t any_nan = 0xFFFFFFFFu;  // expected result: some NaN

bool is_nan(std::uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; }

struct Call {
  std::uint32_t result;
  unsigned flags;  // ws::raised_fp_flags(): invalid, division by zero, overflow, underflow, denormal
  bool inexact;
};

Call call_log(std::uint32_t x) {
  ws::clear_fp_flags();
  const float r = ws::log(std::bit_cast<float>(x));
  const unsigned flags = ws::raised_fp_flags();
  const bool inexact = std::fetestexcept(FE_INEXACT) != 0;
  return {std::bit_cast<std::uint32_t>(r), flags, inexact};
}

TEST(LogEdge, ZerosNegativesInfinitiesNaNsAndOne) {
  const struct {
    const char* name;
    std::uint32_t x;
    std::uint32_t result;
    unsigned flags;
  } cases[] = {
      {"+0", 0x00000000u, 0xFF800000u, ws::fp_divbyzero},
      {"-0", 0x80000000u, 0xFF800000u, ws::fp_divbyzero},
      {"-1", 0xBF800000u, any_nan, ws::fp_invalid},
      {"-smallest subnormal", 0x80000001u, any_nan, ws::fp_invalid},
      {"-largest subnormal", 0x807FFFFFu, any_nan, ws::fp_invalid},
      {"-largest float", 0xFF7FFFFFu, any_nan, ws::fp_invalid},
      {"-inf", 0xFF800000u, any_nan, ws::fp_invalid},
      {"+inf", 0x7F800000u, 0x7F800000u, 0},
      {"quiet NaN", 0x7FC00000u, any_nan, 0},
      {"negative quiet NaN", 0xFFC00000u, any_nan, 0},
      {"quiet NaN with payload", 0x7FC12345u, any_nan, 0},
      {"1", 0x3F800000u, 0x00000000u, 0},  // exactly +0, and exact: not even inexact
  };
  for (const auto& c : cases) {
    const Call got = call_log(c.x);
    if (c.result == any_nan)
      EXPECT_TRUE(is_nan(got.result)) << c.name << ": got bits " << std::hex << got.result;
    else
      EXPECT_EQ(got.result, c.result) << c.name;
    EXPECT_EQ(got.flags, c.flags) << c.name << ": raised " << ws::describe_fp_flags(got.flags);
    EXPECT_FALSE(got.inexact) << c.name;
  }
}

// Every positive finite argument other than 1 raises inexact and nothing
// else: no underflow or overflow, no invalid or division by zero, and no
// denormal operand even for subnormal arguments.
TEST(LogFlags, PositiveArgumentsRaiseOnlyInexact) {
  std::vector<std::uint32_t> xs = {0x00000001u, 0x00000002u, 0x007FFFFFu, 0x00800000u, 0x00800001u,
                                   0x3F7FFFFFu, 0x3F800001u, 0x3C413D3Au, 0x7F7FFFFEu, 0x7F7FFFFFu};
  for (std::uint32_t b = 0x00000001u; b < 0x00800000u; b += 997) xs.push_back(b);  // subnormals
  for (std::uint32_t b = 0x00000005u; b < 0x7F800000u; b += 65521) xs.push_back(b);
  for (std::uint32_t b = 0x3F700000u; b < 0x3F900000u; b += 331) xs.push_back(b);  // near 1
  int failures = 0;
  for (const std::uint32_t x : xs) {
    if (x == 0x3F800000u) continue;  // ln 1 = 0 is exact
    const Call got = call_log(x);
    const bool ok = got.flags == 0 && got.inexact;
    if (!ok && ++failures <= 10)
      ADD_FAILURE() << "x bits " << std::hex << x << ": raised '" << ws::describe_fp_flags(got.flags) << "', inexact "
                    << got.inexact;
  }
  EXPECT_EQ(failures, 0) << "of " << xs.size() << " arguments";
}

}  // namespace
