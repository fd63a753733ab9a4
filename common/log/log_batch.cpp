/*
 * Forwards array logarithms to the kernel instantiated for the requested instruction set.
 */
#include "common/log/log_batch.h"

namespace ws::simd {

void log_batch(Isa isa, const float* in, float* out, std::size_t n) {
  dispatch(isa, [&]<Isa I>() { log_batch_for<I>(in, out, n); });
}

}  // namespace ws::simd
