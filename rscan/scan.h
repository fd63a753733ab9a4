// The rscan grid, its selection of points and both row tests, separate from
// the program's I/O so that the tests and the benchmark drive it directly.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/scan/grid.h"
#include "common/scan/ordered_rows.h"
#include "common/simd/isa.h"
#include "common/simd/simd_dispatch.h"

namespace ws::rscan {

inline constexpr std::int32_t r_count = 100;
inline constexpr std::int32_t x_count = 50000;
// The vectors of x the kernels form the columns in (16 lanes each).
inline constexpr std::int32_t x_vectors = x_count / 16;
inline constexpr float tol = std::bit_cast<float>(0x3727C5ACu);  // 1e-5

inline namespace WS_ISA {
inline float r_of(std::int32_t i) { return grid_value(i, r_step); }
// The lower bound for W in test 2 at this alpha.
inline float level_of(float alpha) { return (1.5f * alpha) * (1.0f - (0.5f * alpha)); }
}  // namespace WS_ISA

// A grid point that passes test 1 (|g| > |f| and |d| <= tol), with its W;
// in_const tells whether it passes test 2 as well (W >= level).
struct Point {
  std::int32_t j;
  float x;
  float w;
  float d;
  bool in_const;
};

// One row of the scan: r of index i and its points in ascending x.
struct Row {
  std::int32_t i = 0;
  float r = 0.0f;
  std::vector<Point> points;
};

// What every row of a run shares: the quantities of each x that do not
// depend on r, formed once per run instead of once per row, with the same
// bits. g[j - 1] is g at x index j and m5[j - 1] the factor m5_factor of
// wminf. The floating-point flags that forming m5 raised are kept for each
// vector of x (flags[(j - 1) / lanes]) and raised again by each row that
// evaluates wminf there, so a run raises the flags of a row-by-row
// evaluation; g's flags, raised by every row, are raised once.
struct Columns {
  // Left unset until the parts form them, so that their pages are first
  // touched by the threads that fill them.
  std::unique_ptr<float[]> g;
  std::unique_ptr<float[]> m5;
  std::vector<unsigned char> flags;
  // Every column at its length, before any part is formed.
  void size_for_run();
};

// The columns for alpha are formed in parts, each on any thread, into
// columns sized for the run; every split gives the same bits and flags.
// A part is a few thousand x, so that the threads starting meanwhile share
// the work.
inline constexpr std::int32_t column_parts = 25;
void prepare_columns(simd::Isa isa, float alpha, Columns& columns, std::int32_t part, std::int32_t parts);

// Row i (all x indices 1 to 50000) for alpha and its columns into row.
// Every instruction set gives the same points and bits.
void scan_row(simd::Isa isa, float alpha, const Columns& columns, std::int32_t i, Row& row);

// prepare_columns and scan_row for one instruction set, from scan_kernel.inc
// in the unit built for it.
template <simd::Isa isa>
void prepare_columns_for(float alpha, Columns& columns, std::int32_t part, std::int32_t parts);
template <simd::Isa isa>
void scan_row_for(float alpha, const Columns& columns, std::int32_t i, Row& row);
#define WS_KERNEL(I) void prepare_columns_for<I>(float alpha, Columns& columns, std::int32_t part, std::int32_t parts)
WS_DECLARE_KERNELS
#undef WS_KERNEL
#define WS_KERNEL(I) void scan_row_for<I>(float alpha, const Columns& columns, std::int32_t i, Row& row)
WS_DECLARE_KERNELS
#undef WS_KERNEL

// Every row for alpha, i = 1 to r_count, to sink in ascending i on the
// calling thread, the rows computed on that many threads (see scan_rows).
template <class Sink>
void scan(simd::Isa isa, float alpha, int threads, Sink&& sink) {
  Columns columns;
  columns.size_for_run();
  scan_rows<Row>(
      1, r_count, threads, [isa, alpha, &columns](std::int32_t i, Row& row) { scan_row(isa, alpha, columns, i, row); },
      sink, column_parts,
      [isa, alpha, &columns](std::int32_t part) { prepare_columns(isa, alpha, columns, part, column_parts); });
}

}  // namespace ws::rscan
