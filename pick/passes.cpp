#include "pick/passes.h"

#include <string>

#include "common/record_io/record_io.h"
#include "common/scan/grid.h"

namespace ws::pick {

namespace {

// The pass of both programs; zz and zout are null for rows of two values.
void pass_rows(float value, std::int32_t n, float* yy, float* zz, float& yout, float* zout) {
  std::int32_t k = 1;
  // j stays within int32: the row limit ends the run at element 50001.
  const std::int64_t last = pass_last_element(n);
  for (std::int32_t j = 2; j <= last; ++j) {
    if (j > max_elements) {
      // Checked before the read, so the row that would not fit stays unread.
      fail_run(unit_table, Reason::row_limit, "the arrays end at element " + std::to_string(max_elements));
    }
    float in = 0.0f;
    if (zz != nullptr) {
      read_free(unit_table, in, yy[j - 1], zz[j - 1]);
    } else {
      read_free(unit_table, in, yy[j - 1]);
    }
    if (in == value) {
      // Compared with the previous matching row, not with the best so far;
      // equal values and NaNs keep the earlier row.
      const std::int32_t pick = yy[j - 1] > yy[k - 1] ? j : k;
      yout = yy[pick - 1];
      if (zz != nullptr) *zout = zz[pick - 1];
      k = j;
    }
    if (in > value) break;
  }
}

}  // namespace

float pass_value(std::int32_t i, float step) { return grid_value(i, step); }

void run_pass(float value, std::int32_t n, float* yy, float& yout) { pass_rows(value, n, yy, nullptr, yout, nullptr); }

void run_pass(float value, std::int32_t n, float* yy, float* zz, float& yout, float& zout) {
  pass_rows(value, n, yy, zz, yout, &zout);
}

}  // namespace ws::pick
