// The grid value of an index: the index converted exactly, times the step,
// one rounded product, formed afresh for every index (never a running sum).
// For a scalar index and for a vector of indices alike.
#pragma once

#include <cstdint>

#include "common/simd/isa.h"

namespace ws {
inline namespace WS_ISA {

inline float grid_value(std::int32_t index, float step) { return static_cast<float>(index) * step; }

// A vector of indices: to_float is found with the vector type.
template <class VI>
inline auto grid_value(VI index, float step) -> decltype(to_float(index) * step) {
  return to_float(index) * step;
}

}  // namespace WS_ISA
}  // namespace ws
