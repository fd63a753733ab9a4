#include "rscan/scan.h"

namespace ws::rscan {

void scan_row(simd::Isa isa, float alpha, std::int32_t i, Row& row) {
  simd::dispatch(isa, [&]<simd::Isa I>() { scan_row_for<I>(alpha, i, row); });
}

}  // namespace ws::rscan
