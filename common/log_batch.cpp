/*
 * Selects at run time the array logarithm built for the requested instruction set.
 */
#include "common/log_batch.h"

namespace ws::simd {

// One definition per instruction set, from log_batch_kernel.inc.
namespace generic { void log_batch_isa(const float* in, float* out, std::size_t n); }
#if defined(WS_HAVE_X86_VARIANTS)
namespace avx2 { void log_batch_isa(const float* in, float* out, std::size_t n); }
namespace avx512 { void log_batch_isa(const float* in, float* out, std::size_t n); }
#endif

void log_batch(Isa isa, const float* in, float* out, std::size_t n) {
  switch (isa) {
#if defined(WS_HAVE_X86_VARIANTS)
    case Isa::avx512: return avx512::log_batch_isa(in, out, n);
    case Isa::avx2: return avx2::log_batch_isa(in, out, n);
#endif
    // Without WS_HAVE_X86_VARIANTS this is the only label, so a request for Isa::avx2 or
    // Isa::avx512 also runs the generic kernel.
    default: return generic::log_batch_isa(in, out, n);
  }
}

}  // namespace ws::simd
