// The ascan grid and its nine row tests, separate from the program's I/O so
// that the tests and the benchmark can drive it directly.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/isa.h"
#include "common/model_common.h"
#include "common/simd_dispatch.h"

namespace ws::ascan {

inline constexpr std::int32_t alpha_first = 50;
inline constexpr std::int32_t alpha_last = 200;
inline constexpr std::int32_t x_count = 50000;
inline constexpr float alpha_step = std::bit_cast<float>(0x3C23D70Au);  // 0.01
inline constexpr float x_step = std::bit_cast<float>(0x38D1B717u);      // 0.0001
inline constexpr float tol = std::bit_cast<float>(0x3B83126Fu);         // 0.004
inline constexpr float x_bound = std::bit_cast<float>(0x40600000u);     // 3.5

inline namespace WS_ISA {
// alpha of index i and x of index j: one rounded product each, never a sum.
inline float alpha_of(std::int32_t i) { return static_cast<float>(i) * alpha_step; }
inline float x_of(std::int32_t j) { return static_cast<float>(j) * x_step; }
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

// The points of the row alpha (all x indices 1 to 50000) that pass the nine
// tests, in ascending x, written to out (room for x_count points). Returns
// their number. Every instruction set gives the same points and bits.
std::size_t select_row(simd::Isa isa, float alpha, float r, Point* out);

}  // namespace ws::ascan
