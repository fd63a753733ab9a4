// The reduction, the ambiguity test and the kernel template of the
// logarithm, without MPFR.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "common/log/log_kernel.h"

namespace {

// Comparing bit patterns instead of values tells +0 from -0, which == treats as equal.
std::uint64_t bits_of(double d) { return std::bit_cast<std::uint64_t>(d); }

// x is the bit pattern of a float whose value is exactly m * 2^e. In the cases below m stays in
// [0.69921875, 1.3984375): 0x3FB30000 is 1.3984375, so it becomes 0.69921875 with e = 1, while the
// float just below it keeps e = 0.
struct ReduceCase {
  std::uint32_t x;
  double m;
  double e;
};

TEST(LogReduce, SplitsIntoMantissaNearOneAndExponent) {
  const ReduceCase cases[] = {
      {0x00000001u, 1.0, -149},            // smallest subnormal, 2^-149
      {0x00000003u, 0.75, -147},           // 3 * 2^-149 = 0.75 * 2^-147
      {0x00400000u, 1.0, -127},            // subnormal 2^-127
      {0x007FFFFFu, 0x1.fffffcp-1, -126},  // largest subnormal
      {0x00800000u, 1.0, -126},            // smallest normal
      {0x3F800000u, 1.0, 0},               // 1
      {0x3FB2FFFFu, 0x1.65fffep+0, 0},     // last float below 2 log_offset stays
      {0x3FB30000u, 0x1.66p-1, 1},         // 2 log_offset is halved
      {0x3F32FFFFu, 0x1.65fffep+0, -1},    // just below log_offset
      {0x3F330000u, 0x1.66p-1, 0},         // log_offset
      {0x40490FDBu, 0x1.921fb6p-1, 2},     // pi = 4 * (pi / 4)
      {0x7F7FFFFFu, 0x1.fffffep-1, 128},   // largest float
  };
  for (const auto& c : cases) {
    const ws::LogReduced r = ws::log_reduce(c.x);
    EXPECT_EQ(bits_of(r.m), bits_of(c.m)) << std::hex << c.x << ": m = " << r.m;
    EXPECT_EQ(r.e, c.e) << std::hex << c.x;
  }
}

TEST(LogAmbiguous, FlagsExactlyTheWindowAroundTheMidpoint) {
  // A double has 52 fraction bits and a float 23, so rounding to float drops 29 bits; 2^28 is
  // exactly half a float step. Both ends of the window count as ambiguous, and one unit further
  // out does not.
  constexpr std::uint64_t half = std::uint64_t{1} << 28;
  constexpr std::uint64_t w = ws::log_window;
  const struct {
    std::uint64_t low;  // the low 29 bits of the double
    bool ambiguous;
  } cases[] = {
      {half, true}, {half - w, true}, {half + w, true},         {half - w - 1, false}, {half + w + 1, false},
      {0, false},   {1, false},       {(half << 1) - 1, false}, {half / 2, false},
  };
  // These values have zeros in their low 29 bits, so the OR below sets exactly c.low. Varying sign
  // and exponent shows that neither affects the answer.
  for (const std::uint64_t high : {bits_of(1.5), bits_of(-1.5), bits_of(0x1.5p+6), bits_of(-0x1.5p-24)}) {
    for (const auto& c : cases) {
      const double y = std::bit_cast<double>(high | c.low);
      EXPECT_EQ(ws::log_ambiguous(y), c.ambiguous) << std::hex << "y bits " << bits_of(y);
    }
  }
}

TEST(LogKernel, ExactAtOneAndNearestLn2AtTwo) {
  // 1, 2 and 0.5 all have mantissa 1 after reduction, so the mantissa must contribute exactly
  // nothing and the result is e * ln 2 for e = 0, 1 and -1.
  EXPECT_EQ(bits_of(ws::log_kernel_bits(0x3F800000u)), 0u);  // +0, not -0
  EXPECT_EQ(ws::log_kernel_bits(0x40000000u), 0x1.62e42fefa39efp-1);
  EXPECT_EQ(ws::log_kernel_bits(0x3F000000u), -0x1.62e42fefa39efp-1);
}

// Stand-ins for vectors of doubles and of int32 that offer only the
// operations the reduction and the kernel may use; instantiating them with
// these checks that contract, and every lane must reproduce the scalar bits.
constexpr int n_lanes = 3;
// The explicit constructor stops a plain double from turning into Lanes unnoticed. A kernel that
// puts a double on the left of an operator, or subtracts Lanes from Lanes, therefore fails to
// compile.
struct Lanes {
  double v[n_lanes];
  explicit Lanes(double d) : v{d, d, d} {}
  Lanes(double a, double b, double c) : v{a, b, c} {}
};
struct ILanes {
  std::int32_t v[n_lanes];
};
template <class F>
Lanes lanewise(const Lanes& a, const Lanes& b, F f) {
  return {f(a.v[0], b.v[0]), f(a.v[1], b.v[1]), f(a.v[2], b.v[2])};
}
Lanes operator+(Lanes a, Lanes b) {
  return lanewise(a, b, [](double x, double y) { return x + y; });
}
Lanes operator-(Lanes a, double b) {
  return lanewise(a, Lanes(b), [](double x, double y) { return x - y; });
}
Lanes operator*(Lanes a, Lanes b) {
  return lanewise(a, b, [](double x, double y) { return x * y; });
}
Lanes operator+(Lanes a, double b) { return a + Lanes(b); }
Lanes operator*(Lanes a, double b) { return a * Lanes(b); }
// f also receives the lane number, which lets a two-operand operator fetch the matching lane of
// its other operand.
template <class F>
ILanes ilanewise(const ILanes& a, F f) {
  return {{f(a.v[0], 0), f(a.v[1], 1), f(a.v[2], 2)}};
}
ILanes operator-(ILanes a, ILanes b) {
  return ilanewise(a, [&](std::int32_t x, int l) { return x - b.v[l]; });
}
ILanes operator-(ILanes a, std::int32_t b) {
  return ilanewise(a, [&](std::int32_t x, int) { return x - b; });
}
ILanes operator&(ILanes a, std::int32_t b) {
  return ilanewise(a, [&](std::int32_t x, int) { return x & b; });
}
// Shifting a negative int32 right keeps its sign and rounds down: -1 >> 23 is still -1, not 0.
ILanes operator>>(ILanes a, int s) {
  return ilanewise(a, [&](std::int32_t x, int) { return x >> s; });
}
// Each index must lie in 0 to 15, as nothing here checks it. Being declared after the kernel
// header, this function and the two below are found by its templates through the namespace of
// ILanes.
Lanes log_lookup(const double (&table)[16], ILanes k) { return {table[k.v[0]], table[k.v[1]], table[k.v[2]]}; }
// Float to double is exact, so no lane is rounded here.
Lanes widen_float_bits(ILanes b) {
  return {std::bit_cast<float>(b.v[0]), std::bit_cast<float>(b.v[1]), std::bit_cast<float>(b.v[2])};
}
Lanes widen(ILanes e) { return {double(e.v[0]), double(e.v[1]), double(e.v[2])}; }

TEST(LogKernel, VectorInstantiationGivesTheScalarBits) {
  // No subnormals appear here, because log_kernel_normal is called directly with the raw bits.
  std::vector<std::uint32_t> xs = {0x00800000u, 0x3F7FFFFFu, 0x3F800001u, 0x3C413D3Au, 0x3FB2FFFFu,
                                   0x3FB30000u, 0x3F32FFFFu, 0x7F7FFFFFu, 0x40490FDBu};
  for (std::uint32_t b = 0x00812345u; b < 0x7F7FFFFFu; b += 0x00F1E2D3u) xs.push_back(b);
  while (xs.size() % n_lanes) xs.push_back(0x3F800000u);
  // The padding above makes the size a multiple of n_lanes, so xs[i + l] stays in range. Lanes of
  // one group mostly hold different arguments, so mixed-up lanes would show.
  for (std::size_t i = 0; i < xs.size(); i += n_lanes) {
    ILanes bits;
    for (int l = 0; l < n_lanes; ++l) bits.v[l] = static_cast<std::int32_t>(xs[i + l]);
    const Lanes y = ws::log_kernel_normal(bits, ILanes{{0, 0, 0}});
    for (int l = 0; l < n_lanes; ++l)
      EXPECT_EQ(bits_of(y.v[l]), bits_of(ws::log_kernel_bits(xs[i + l]))) << std::hex << xs[i + l];
  }
}

}  // namespace
