// The ascan grid and its nine row tests, separate from the program's I/O so
// that the tests and the benchmark can drive it directly.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/model/model_common.h"
#include "common/scan/grid.h"
#include "common/scan/ordered_rows.h"
#include "common/simd/isa.h"
#include "common/simd/simd_dispatch.h"

namespace ws::ascan {

inline constexpr std::int32_t alpha_first = 50;
inline constexpr std::int32_t alpha_last = 200;
inline constexpr std::int32_t x_count = 50000;
inline constexpr float tol = std::bit_cast<float>(0x3B83126Fu);      // 0.004
inline constexpr float x_bound = std::bit_cast<float>(0x40600000u);  // 3.5

inline namespace WS_ISA {
inline float alpha_of(std::int32_t i) { return grid_value(i, alpha_step); }
// The lower bound for W at this alpha.
inline float level_of(float alpha) { return (alpha - ((0.5f * alpha) * alpha)) / LN2; }
}  // namespace WS_ISA

// A grid point that passes all nine tests, with its W and dW.
struct Point {
  std::int32_t j;
  float x;
  float w;
  float dw;
};

// One row of the scan: alpha of index i and its points in ascending x.
struct Row {
  std::int32_t i = 0;
  float alpha = 0.0f;
  std::vector<Point> points;
};

// Row i (all x indices 1 to 50000) for r into row. Every instruction set
// gives the same points and bits.
void scan_row(simd::Isa isa, float r, std::int32_t i, Row& row);

// scan_row for one instruction set, from scan_kernel.inc in the unit built
// for it.
template <simd::Isa isa>
void scan_row_for(float r, std::int32_t i, Row& row);
#define WS_KERNEL(I) void scan_row_for<I>(float r, std::int32_t i, Row& row)
WS_DECLARE_KERNELS
#undef WS_KERNEL

// Every row for r, i = alpha_first to alpha_last, to sink in ascending i on
// the calling thread, the rows computed on that many threads (see
// scan_rows).
template <class Sink>
void scan(simd::Isa isa, float r, int threads, Sink&& sink) {
  scan_rows<Row>(
      alpha_first, alpha_last, threads, [isa, r](std::int32_t i, Row& row) { scan_row(isa, r, i, row); }, sink);
}

}  // namespace ws::ascan
