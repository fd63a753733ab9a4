#include "rscan/scan.h"

namespace ws::rscan {

// One definition per instruction set, from scan_kernel.inc.
namespace generic { void scan_row_isa(float alpha, std::int32_t i, Row& row); }
#if defined(WS_HAVE_X86_VARIANTS)
namespace avx2 { void scan_row_isa(float alpha, std::int32_t i, Row& row); }
namespace avx512 { void scan_row_isa(float alpha, std::int32_t i, Row& row); }
#endif

void scan_row(simd::Isa isa, float alpha, std::int32_t i, Row& row) {
  switch (isa) {
#if defined(WS_HAVE_X86_VARIANTS)
    case simd::Isa::avx512: return avx512::scan_row_isa(alpha, i, row);
    case simd::Isa::avx2: return avx2::scan_row_isa(alpha, i, row);
#endif
    default: return generic::scan_row_isa(alpha, i, row);
  }
}

}  // namespace ws::rscan
