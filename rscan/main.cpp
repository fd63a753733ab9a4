// rscan: scans the alpha model over the (r, x) grid for a typed alpha and
// tabulates the points where wminf is within tol of zero.
#include <cstdint>

#include "common/record_io.h"
#include "rscan/alpha_model.h"
#include "rscan/scan.h"

namespace {
// The selected points of one row; static, so nothing is allocated per point.
ws::rscan::Point points[ws::rscan::x_count];

constexpr ws::core::Layout row_layout = "(F6.2,2X,F10.8,2X,F10.6,2X,F12.8)";
constexpr ws::core::Layout alt_layout = "(F6.2,2X,F10.8,2X,F10.6)";
}  // namespace

int main() {
  using namespace ws;
  begin_run("rscan");

  set_step("reading alpha");
  write_free(unit_stdout, "alpha=");
  float alpha = 0.0f;
  read_free(unit_stdin, alpha);

  set_step("opening the data files");
  open_unit(1, "W.dat");
  open_unit(2, "Walt.dat");
  open_unit(3, "Wconst.dat");

  const float level = (1.5f * alpha) * (1.0f - (0.5f * alpha));
  std::int32_t count = 0;
  const simd::Isa isa = simd::best_isa();

  set_step("writing rows");
  for (std::int32_t i = 1; i <= rscan::r_count; ++i) {
    const float r = rscan::r_of(i);
    const std::size_t n = rscan::select_row(isa, alpha, r, points);
    for (std::size_t k = 0; k < n; ++k) {
      const float x = points[k].x;
      const float d = points[k].d;
      // Test 1 holds for every selected point; W is needed for its row and
      // for the level of test 2.
      const float w = alpha::wf(x, alpha, r);
      write_layout(1, row_layout, {r, x, w, d});
      write_layout(2, alt_layout, {r, x});
      ++count;
      if (w >= level) {
        write_layout(3, row_layout, {r, x, w, d});
        ++count;
      }
    }
  }

  set_step("writing the closing line");
  write_free(unit_stdout, "number of rows=", count);
  end_run();
}
