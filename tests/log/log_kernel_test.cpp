// The reduction, the ambiguity test and the kernel template of the
// logarithm, without MPFR.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "common/log/log_kernel.h"

namespace {

std::uint64_t bits_of(double d) { return std::bit_cast<std::uint64_t>(d); }

struct ReduceCase {
  std::uint32_t x;
  double m;
  double e;
};

TEST(LogReduce, SplitsIntoMantissaNearOneAndExponent) {
  const ReduceCase cases[] = {
      {0x00000001u, 1.0, -149},                // smallest subnormal, 2^-149
      {0x00000003u, 0.75, -147},               // 3 * 2^-149 = 0.75 * 2^-147
      {0x00400000u, 1.0, -127},                // subnormal 2^-127
      {0x007FFFFFu, 0x1.fffffcp-1, -126},      // largest subnormal
      {0x00800000u, 1.0, -126},                // smallest normal
      {0x3F800000u, 1.0, 0},                   // 1
      {0x3FB504F3u, 0x1.6a09e6p+0, 0},         // last float below sqrt 2 stays
      {0x3FB504F4u, 0x1.6a09e8p-1, 1},         // first float above sqrt 2 is halved
      {0x3F3504F3u, 0x1.6a09e6p+0, -1},        // just below sqrt(1/2)
      {0x3F3504F4u, 0x1.6a09e8p-1, 0},         // just above sqrt(1/2)
      {0x40490FDBu, 0x1.921fb6p-1, 2},         // pi = 4 * (pi / 4)
      {0x7F7FFFFFu, 0x1.fffffep-1, 128},       // largest float
  };
  for (const auto& c : cases) {
    const ws::LogReduced r = ws::log_reduce(c.x);
    EXPECT_EQ(bits_of(r.m), bits_of(c.m)) << std::hex << c.x << ": m = " << r.m;
    EXPECT_EQ(r.e, c.e) << std::hex << c.x;
  }
}

TEST(LogAmbiguous, FlagsExactlyTheWindowAroundTheMidpoint) {
  constexpr std::uint64_t half = std::uint64_t{1} << 28;
  constexpr std::uint64_t w = ws::log_window;
  const struct {
    std::uint64_t low;  // the low 29 bits of the double
    bool ambiguous;
  } cases[] = {
      {half, true},          {half - w, true},      {half + w, true},  {half - w - 1, false},
      {half + w + 1, false}, {0, false},            {1, false},        {(half << 1) - 1, false},
      {half / 2, false},
  };
  for (const std::uint64_t high : {bits_of(1.5), bits_of(-1.5), bits_of(0x1.5p+6), bits_of(-0x1.5p-24)}) {
    for (const auto& c : cases) {
      const double y = std::bit_cast<double>(high | c.low);
      EXPECT_EQ(ws::log_ambiguous(y), c.ambiguous) << std::hex << "y bits " << bits_of(y);
    }
  }
}

TEST(LogKernel, ExactAtOneAndNearestLn2AtTwo) {
  EXPECT_EQ(bits_of(ws::log_kernel(1.0, 0.0)), 0u);  // +0, not -0
  EXPECT_EQ(ws::log_kernel(1.0, 1.0), 0x1.62e42fefa39efp-1);
  EXPECT_EQ(ws::log_kernel(1.0, -1.0), -0x1.62e42fefa39efp-1);
}

// A stand-in for a vector of doubles that offers only the operations the
// kernel may use; instantiating the kernel with it checks that contract, and
// every lane must reproduce the scalar bits.
struct Lanes {
  static constexpr int n = 3;
  double v[n];
  explicit Lanes(double d) : v{d, d, d} {}
  Lanes(double a, double b, double c) : v{a, b, c} {}
};
template <class F>
Lanes lanewise(const Lanes& a, const Lanes& b, F f) {
  return {f(a.v[0], b.v[0]), f(a.v[1], b.v[1]), f(a.v[2], b.v[2])};
}
Lanes operator+(Lanes a, Lanes b) { return lanewise(a, b, [](double x, double y) { return x + y; }); }
Lanes operator-(Lanes a, Lanes b) { return lanewise(a, b, [](double x, double y) { return x - y; }); }
Lanes operator*(Lanes a, Lanes b) { return lanewise(a, b, [](double x, double y) { return x * y; }); }
Lanes operator/(Lanes a, Lanes b) { return lanewise(a, b, [](double x, double y) { return x / y; }); }
Lanes operator+(Lanes a, double b) { return a + Lanes(b); }
Lanes operator-(Lanes a, double b) { return a - Lanes(b); }
Lanes operator*(Lanes a, double b) { return a * Lanes(b); }

TEST(LogKernel, VectorInstantiationGivesTheScalarBits) {
  std::vector<std::uint32_t> xs = {0x00000001u, 0x007FFFFFu, 0x3F7FFFFFu, 0x3F800001u, 0x3C413D3Au,
                                   0x3FB504F3u, 0x3FB504F4u, 0x7F7FFFFFu, 0x40490FDBu};
  for (std::uint32_t b = 0x00012345u; b < 0x7F7FFFFFu; b += 0x00F1E2D3u) xs.push_back(b);
  while (xs.size() % Lanes::n) xs.push_back(0x3F800000u);
  for (std::size_t i = 0; i < xs.size(); i += Lanes::n) {
    const ws::LogReduced r0 = ws::log_reduce(xs[i]), r1 = ws::log_reduce(xs[i + 1]), r2 = ws::log_reduce(xs[i + 2]);
    const Lanes y = ws::log_kernel(Lanes(r0.m, r1.m, r2.m), Lanes(r0.e, r1.e, r2.e));
    for (int l = 0; l < Lanes::n; ++l)
      EXPECT_EQ(bits_of(y.v[l]), bits_of(ws::log_kernel_bits(xs[i + l]))) << std::hex << xs[i + l];
  }
}

}  // namespace
