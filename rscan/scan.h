// The rscan grid and its selection of points, separate from the program's
// I/O so that the tests and the benchmark can drive it directly.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/isa.h"
#include "common/simd_dispatch.h"

namespace ws::rscan {

inline constexpr std::int32_t r_count = 100;
inline constexpr std::int32_t x_count = 50000;
inline constexpr float r_step = std::bit_cast<float>(0x3D4CCCCDu);  // 0.05
inline constexpr float x_step = std::bit_cast<float>(0x38D1B717u);  // 0.0001
inline constexpr float tol = std::bit_cast<float>(0x3727C5ACu);     // 1e-5

inline namespace WS_ISA {
// r of index i and x of index j: one rounded product each, never a sum.
inline float r_of(std::int32_t i) { return static_cast<float>(i) * r_step; }
inline float x_of(std::int32_t j) { return static_cast<float>(j) * x_step; }
}  // namespace WS_ISA

// A grid point that passes |g| > |f| and |d| <= tol, the conditions that
// both row tests share.
struct Point {
  std::int32_t j;
  float x;
  float d;
};

// The points of the row r (all x indices 1 to 50000) that pass the shared
// conditions, in ascending x, written to out (room for x_count points).
// Returns their number. Every instruction set gives the same points and bits.
std::size_t select_row(simd::Isa isa, float alpha, float r, Point* out);

}  // namespace ws::rscan
