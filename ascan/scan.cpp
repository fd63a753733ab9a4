/*
 * Turns a run-time instruction set into the scan_row_for instantiation that computes one row.
 */
#include "ascan/scan.h"

namespace ws::ascan {

void scan_row(simd::Isa isa, float r, std::int32_t i, Row& row) {
  simd::dispatch(isa, [&]<simd::Isa I>() { scan_row_for<I>(r, i, row); });
}

}  // namespace ws::ascan
