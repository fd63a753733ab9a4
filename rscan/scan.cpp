/*
 * Allocates the columns shared by all rows and forwards each runtime instruction set to the kernel
 * instantiated for it.
 */
#include "rscan/scan.h"

namespace ws::rscan {

void Columns::size_for_run() {
  g.reset(new float[x_count]);
  m5.reset(new float[x_count]);
  // One byte per vector, 50000 / 16 = 3125, all starting at zero.
  flags.assign(x_vectors, 0);
}

void prepare_columns(simd::Isa isa, float alpha, Columns& columns, std::int32_t part, std::int32_t parts) {
  simd::dispatch(isa, [&]<simd::Isa I>() { prepare_columns_for<I>(alpha, columns, part, parts); });
}

void scan_row(simd::Isa isa, float alpha, const Columns& columns, std::int32_t i, Row& row) {
  simd::dispatch(isa, [&]<simd::Isa I>() { scan_row_for<I>(alpha, columns, i, row); });
}

}  // namespace ws::rscan
