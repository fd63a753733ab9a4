// ascan: scans the r model over the (alpha, x) grid for a typed r and
// tabulates the points that pass the nine row tests.
#include <cstdint>

#include "ascan/scan.h"
#include "common/record_io.h"

namespace {
// The selected points of one row; static, so nothing is allocated per point.
ws::ascan::Point points[ws::ascan::x_count];

constexpr ws::core::Layout row_layout = "(F6.2,2X,F10.6,2X,F10.7,2X,F12.7)";
constexpr ws::core::Layout alt_layout = "(F6.2,2X,F10.6,2X,F10.7)";
}  // namespace

int main() {
  using namespace ws;
  begin_run("ascan");

  set_step("reading r");
  write_free(unit_stdout, "r=");
  float r = 0.0f;
  read_free(unit_stdin, r);

  set_step("opening the data files");
  open_unit(1, "Wr.dat");
  open_unit(2, "Wralt.dat");
  open_unit(3, "Wrconst.dat");  // opened for the run, never written

  std::int32_t count = 0;
  const simd::Isa isa = simd::best_isa();

  set_step("writing rows");
  for (std::int32_t i = ascan::alpha_first; i <= ascan::alpha_last; ++i) {
    const float alpha = ascan::alpha_of(i);
    const std::size_t n = ascan::select_row(isa, alpha, r, points);
    for (std::size_t k = 0; k < n; ++k) {
      const ascan::Point& p = points[k];
      write_layout(1, row_layout, {alpha, p.x, p.w, p.dw});
      write_layout(2, alt_layout, {alpha, p.x});
      ++count;
    }
  }

  set_step("writing the closing line");
  write_free(unit_stdout, "number of rows=", count);
  end_run();
}
