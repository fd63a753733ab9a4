// The grid value of an index: the index converted exactly, times the step,
// one rounded product, formed afresh for every index (never a running sum).
// For a scalar index and for a vector of indices alike.
#pragma once

#include <bit>
#include <cstdint>

#include "common/simd/isa.h"

namespace ws {

// The steps of the scans' grids, as binary32 bits (the picks' pass values
// have their own, beside the picks: pick/pick_core.h).
inline constexpr float r_step = std::bit_cast<float>(0x3D4CCCCDu);      // 0.05: r of rscan
inline constexpr float x_step = std::bit_cast<float>(0x38D1B717u);      // 0.0001: x of both scans
inline constexpr float alpha_step = std::bit_cast<float>(0x3C23D70Au);  // 0.01: alpha of ascan

inline namespace WS_ISA {

inline float grid_value(std::int32_t index, float step) { return static_cast<float>(index) * step; }

// A vector of indices: to_float is found with the vector type.
template <class VI>
inline auto grid_value(VI index, float step) -> decltype(to_float(index) * step) {
  return to_float(index) * step;
}

}  // namespace WS_ISA
}  // namespace ws
