// The fast scans against the literal reference over the full grid, for every
// instruction set the binary carries, and the vector logarithm against the
// scalar one.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ascan/scan.h"
#include "common/log_batch.h"
#include "common/model_common.h"
#include "reference_scans.h"
#include "rscan/alpha_model.h"
#include "rscan/scan.h"

namespace {

using ws::simd::Isa;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

std::vector<Isa> isas_to_check() {
  std::vector<Isa> v;
  for (Isa isa : ws::simd::built_isas()) {
    if (ws::simd::isa_available(isa)) v.push_back(isa);
    else std::printf("instruction set %s not available on this CPU: not checked\n", ws::simd::isa_name(isa));
  }
  return v;
}

class RscanIdentity : public testing::TestWithParam<float> {};

TEST_P(RscanIdentity, FastScanSelectsTheLiteralPointsWithTheSameBits) {
  const float alpha = GetParam();
  const float level = (1.5f * alpha) * (1.0f - (0.5f * alpha));
  // alpha = 2.3 selects no point: the fast scan must not find one either.
  const auto expected = wsref::rscan_literal(alpha, wsref::LogKind::correctly_rounded);
  static ws::rscan::Point points[ws::rscan::x_count];
  for (Isa isa : isas_to_check()) {
    SCOPED_TRACE(ws::simd::isa_name(isa));
    std::size_t next = 0;
    for (std::int32_t i = 1; i <= ws::rscan::r_count; ++i) {
      const float r = ws::rscan::r_of(i);
      const std::size_t n = ws::rscan::select_row(isa, alpha, r, points);
      for (std::size_t k = 0; k < n; ++k, ++next) {
        ASSERT_LT(next, expected.size()) << "extra point at i " << i << " j " << points[k].j;
        const auto& e = expected[next];
        const float w = ws::alpha::wf(points[k].x, alpha, r);
        ASSERT_EQ(e.i, i);
        ASSERT_EQ(e.j, points[k].j) << "i " << i;
        EXPECT_EQ(bits(e.x), bits(points[k].x));
        EXPECT_EQ(bits(e.d), bits(points[k].d));
        EXPECT_EQ(bits(e.w), bits(w));
        EXPECT_EQ(e.in_const, w >= level);
      }
    }
    EXPECT_EQ(next, expected.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Alphas, RscanIdentity, testing::Values(0.5f, 1.0f, 1.5f, 2.3f));

class AscanIdentity : public testing::TestWithParam<float> {};

TEST_P(AscanIdentity, FastScanSelectsTheLiteralPointsWithTheSameBits) {
  const float r = GetParam();
  const auto expected = wsref::ascan_literal(r, wsref::LogKind::correctly_rounded);
  ASSERT_FALSE(expected.empty());
  static ws::ascan::Point points[ws::ascan::x_count];
  for (Isa isa : isas_to_check()) {
    SCOPED_TRACE(ws::simd::isa_name(isa));
    std::size_t next = 0;
    for (std::int32_t i = ws::ascan::alpha_first; i <= ws::ascan::alpha_last; ++i) {
      const std::size_t n = ws::ascan::select_row(isa, ws::ascan::alpha_of(i), r, points);
      for (std::size_t k = 0; k < n; ++k, ++next) {
        ASSERT_LT(next, expected.size()) << "extra point at i " << i << " j " << points[k].j;
        const auto& e = expected[next];
        ASSERT_EQ(e.i, i);
        ASSERT_EQ(e.j, points[k].j) << "i " << i;
        EXPECT_EQ(bits(e.x), bits(points[k].x));
        EXPECT_EQ(bits(e.w), bits(points[k].w));
        EXPECT_EQ(bits(e.dw), bits(points[k].dw));
      }
    }
    EXPECT_EQ(next, expected.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Rs, AscanIdentity, testing::Values(0.5f, 0.25f, 0.75f));

// The vector logarithm returns the scalar bits on every lane: special
// values, subnormals, values near 1 (where most hard cases lie), and a
// large random sample of bit patterns.
TEST(VectorLog, EqualsScalarLog) {
  std::vector<float> in;
  for (std::uint32_t b : {0x00000000u, 0x80000000u, 0x00000001u, 0x007FFFFFu, 0x00800000u, 0x3F800000u,
                          0x7F7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xBF800000u, 0x3C0A9D41u}) {
    in.push_back(std::bit_cast<float>(b));
  }
  for (std::uint32_t d = 0; d < 20000; ++d) {
    in.push_back(std::bit_cast<float>(0x3F800000u + d));
    in.push_back(std::bit_cast<float>(0x3F800000u - d));
  }
  std::mt19937 gen(12345);
  for (int k = 0; k < 4000000; ++k) in.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(gen())));
  std::vector<float> want(in.size()), got(in.size());
  for (std::size_t k = 0; k < in.size(); ++k) want[k] = ws::log(in[k]);
  for (Isa isa : isas_to_check()) {
    SCOPED_TRACE(ws::simd::isa_name(isa));
    ws::simd::log_batch(isa, in.data(), got.data(), in.size());
    std::size_t bad = 0;
    for (std::size_t k = 0; k < in.size(); ++k) {
      const bool same = bits(want[k]) == bits(got[k]) || (want[k] != want[k] && got[k] != got[k]);
      if (!same && ++bad <= 5) ADD_FAILURE() << std::hex << "x bits 0x" << bits(in[k]) << ": scalar 0x" << bits(want[k]) << ", vector 0x" << bits(got[k]);
    }
    EXPECT_EQ(bad, 0u);
  }
}

}  // namespace
