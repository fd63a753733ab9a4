#include "rscan/scan.h"

namespace ws::rscan {

void prepare_columns(simd::Isa isa, float alpha, Columns& columns) {
  simd::dispatch(isa, [&]<simd::Isa I>() { prepare_columns_for<I>(alpha, columns); });
}

void scan_row(simd::Isa isa, float alpha, const Columns& columns, std::int32_t i, Row& row) {
  simd::dispatch(isa, [&]<simd::Isa I>() { scan_row_for<I>(alpha, columns, i, row); });
}

}  // namespace ws::rscan
