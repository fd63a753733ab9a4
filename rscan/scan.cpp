#include "rscan/scan.h"

namespace ws::rscan {

// One definition per instruction set, from scan_kernel.inc.
namespace generic { std::size_t select_row_isa(float alpha, float r, Point* out); }
#if defined(WS_HAVE_X86_VARIANTS)
namespace avx2 { std::size_t select_row_isa(float alpha, float r, Point* out); }
namespace avx512 { std::size_t select_row_isa(float alpha, float r, Point* out); }
#endif

std::size_t select_row(simd::Isa isa, float alpha, float r, Point* out) {
  switch (isa) {
#if defined(WS_HAVE_X86_VARIANTS)
    case simd::Isa::avx512: return avx512::select_row_isa(alpha, r, out);
    case simd::Isa::avx2: return avx2::select_row_isa(alpha, r, out);
#endif
    default: return generic::select_row_isa(alpha, r, out);
  }
}

}  // namespace ws::rscan
