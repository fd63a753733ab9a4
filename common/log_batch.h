// The vector logarithm over arrays, for the tools, tests and benchmarks that
// check it against the scalar one for every argument.
#pragma once

#include <cstddef>

#include "common/simd_dispatch.h"

namespace ws::simd {

// out[k] = log(in[k]) for k < n, 16 lanes at a time with the instruction set
// isa (the tail shorter than 16 also runs on the vector path, padded).
void log_batch(Isa isa, const float* in, float* out, std::size_t n);

}  // namespace ws::simd
