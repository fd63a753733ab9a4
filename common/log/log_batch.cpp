/*
 * Turns the run-time isa into a template argument through dispatch, so each call runs the kernel
 * instantiated for that instruction set.
 */
#include "common/log/log_batch.h"

namespace ws::simd {

void log_batch(Isa isa, const float* in, float* out, std::size_t n) {
  dispatch(isa, [&]<Isa I>() { log_batch_for<I>(in, out, n); });
}

void bounded_log_batch(Isa isa, const float* in, float* lo, float* hi, unsigned char* usable, std::size_t n,
                       bool coarse) {
  dispatch(isa, [&]<Isa I>() { bounded_log_batch_for<I>(in, lo, hi, usable, n, coarse); });
}

}  // namespace ws::simd
