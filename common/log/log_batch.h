// The vector logarithm over arrays, for the tools, tests and benchmarks that
// check it against the scalar one for every argument.
#pragma once

#include <cstddef>

#include "common/simd/simd_dispatch.h"

namespace ws::simd {

// out[k] = log(in[k]) for k < n, 16 lanes at a time with the instruction set
// isa (the tail shorter than 16 also runs on the vector path, padded).
void log_batch(Isa isa, const float* in, float* out, std::size_t n);

// The brackets of the cheap logarithms (common/log/bounded_log.h) over
// arrays: lo[k] and hi[k] the ends of bounded_log's bracket for in[k]
// (coarse_log's with coarse), usable[k] 1 where in[k] is positive normal
// and 0 elsewhere.
void bounded_log_batch(Isa isa, const float* in, float* lo, float* hi, unsigned char* usable, std::size_t n,
                       bool coarse = false);

// log_batch for one instruction set, from log_batch_kernel.inc in the unit
// built for it.
template <Isa isa>
void log_batch_for(const float* in, float* out, std::size_t n);
#define WS_KERNEL(I) void log_batch_for<I>(const float* in, float* out, std::size_t n)
WS_DECLARE_KERNELS
#undef WS_KERNEL
template <Isa isa>
void bounded_log_batch_for(const float* in, float* lo, float* hi, unsigned char* usable, std::size_t n, bool coarse);
#define WS_KERNEL(I)                                                                                         \
  void bounded_log_batch_for<I>(const float* in, float* lo, float* hi, unsigned char* usable, std::size_t n, \
                                bool coarse)
WS_DECLARE_KERNELS
#undef WS_KERNEL

}  // namespace ws::simd
