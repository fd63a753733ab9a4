// The fast scans against the literal reference over the full grid, for every
// instruction set the binary carries, and the vector logarithm against the
// scalar one.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ascan/scan.h"
#include "common/log/log.h"
#include "common/log/log_batch.h"
#include "rscan/scan.h"
#include "tests/reference/reference_scans.h"

namespace {

using ws::simd::Isa;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Every instruction set this CPU has, or only the one WS_ISA names.
std::vector<Isa> isas_to_check() {
  for (Isa isa : ws::simd::built_isas()) {
    if (!ws::simd::isa_available(isa))
      std::printf("instruction set %s not available on this CPU: not checked\n", ws::simd::isa_name(isa));
  }
  ws::simd::IsaCover cover = ws::simd::isas_to_cover();
  if (!cover.refusal.empty()) {
    std::fprintf(stderr, "simd_identity_test: %s\n", cover.refusal.c_str());
    std::exit(2);
  }
  return cover.isas;
}

// Runs scan(isa, threads, sink) for every instruction set and at one and
// three threads, and holds the rows it hands over, in order first to last,
// against the literal rows: same_point(e, row, p) checks the values of one.
template <class Expected, class Scan, class SamePoint>
void check_scan(const std::vector<Expected>& expected, std::int32_t first, std::int32_t last, Scan scan,
                SamePoint same_point) {
  for (Isa isa : isas_to_check()) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::string(ws::simd::isa_name(isa)) + ", threads " + std::to_string(threads));
      std::size_t next = 0;
      std::int32_t expected_i = first;
      bool in_order = true;
      scan(isa, threads, [&](const auto& row) {
        in_order = in_order && row.i == expected_i++;
        for (const auto& p : row.points) {
          if (next >= expected.size()) {
            ADD_FAILURE() << "extra point at i " << row.i << " j " << p.j;
            return;
          }
          const auto& e = expected[next++];
          ASSERT_EQ(e.i, row.i);
          ASSERT_EQ(e.j, p.j) << "i " << row.i;
          same_point(e, row, p);
        }
      });
      EXPECT_TRUE(in_order) << "rows out of order";
      EXPECT_EQ(expected_i, last + 1);
      EXPECT_EQ(next, expected.size());
    }
  }
}

class RscanIdentity : public testing::TestWithParam<float> {};

TEST_P(RscanIdentity, FastScanSelectsTheLiteralPointsWithTheSameBits) {
  const float alpha = GetParam();
  // alpha = 2.3 selects no point: the fast scan must not find one either.
  // Test 1 is decided on a logarithm's bracket at most points: the points
  // must be the literal evaluation's, with its bits.
  check_scan(
      wsref::rscan_literal(alpha, wsref::LogKind::correctly_rounded), 1, ws::rscan::r_count,
      [alpha](Isa isa, int threads, auto sink) { ws::rscan::scan(isa, alpha, threads, sink); },
      [](const wsref::RscanRow& e, const ws::rscan::Row& row, const ws::rscan::Point& p) {
        EXPECT_EQ(bits(e.r), bits(row.r));
        EXPECT_EQ(bits(e.x), bits(p.x));
        EXPECT_EQ(bits(e.d), bits(p.d));
        EXPECT_EQ(bits(e.w), bits(p.w));
        EXPECT_EQ(e.in_const, p.in_const);
      });
}

// 0.1 and 2.0 are near the ends of the alphas that select points; 2.1 and
// 2.3 select none and raise invalid operation in the exact evaluation.
INSTANTIATE_TEST_SUITE_P(Alphas, RscanIdentity, testing::Values(0.1f, 0.5f, 1.0f, 1.5f, 2.0f, 2.1f, 2.3f));

class AscanIdentity : public testing::TestWithParam<float> {};

TEST_P(AscanIdentity, FastScanSelectsTheLiteralPointsWithTheSameBits) {
  const float r = GetParam();
  const auto expected = wsref::ascan_literal(r, wsref::LogKind::correctly_rounded);
  ASSERT_FALSE(expected.empty());
  check_scan(
      expected, ws::ascan::alpha_first, ws::ascan::alpha_last,
      [r](Isa isa, int threads, auto sink) { ws::ascan::scan(isa, r, threads, sink); },
      [](const wsref::AscanRow& e, const ws::ascan::Row& row, const ws::ascan::Point& p) {
        EXPECT_EQ(bits(e.alpha), bits(row.alpha));
        EXPECT_EQ(bits(e.x), bits(p.x));
        EXPECT_EQ(bits(e.w), bits(p.w));
        EXPECT_EQ(bits(e.dw), bits(p.dw));
      });
}

// 0.85 is near the largest r that selects points.
INSTANTIATE_TEST_SUITE_P(Rs, AscanIdentity, testing::Values(0.05f, 0.25f, 0.5f, 0.75f, 0.85f));

// The vector logarithm returns the scalar bits on every lane: special
// values, subnormals, values near 1 (where most hard cases lie), and a
// large random sample of bit patterns.
TEST(VectorLog, EqualsScalarLog) {
  std::vector<float> in;
  for (std::uint32_t b : {0x00000000u, 0x80000000u, 0x00000001u, 0x007FFFFFu, 0x00800000u, 0x3F800000u, 0x7F7FFFFFu,
                          0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xBF800000u, 0x3C0A9D41u}) {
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
      if (!same && ++bad <= 5)
        ADD_FAILURE() << std::hex << "x bits 0x" << bits(in[k]) << ": scalar 0x" << bits(want[k]) << ", vector 0x"
                      << bits(got[k]);
    }
    EXPECT_EQ(bad, 0u);
  }
}

}  // namespace
