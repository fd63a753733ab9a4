/*
 * Walks the full grid of each scan one point at a time and collects the points that pass, in
 * ascending i and then j. Both loops are templates over the number type, so the same code runs
 * with plain float or with PF, and the two public functions only choose that type from the
 * LogKind. Results come back to float through val before any test, so the comparisons and the
 * stored rows have the same form for both logarithms.
 */
#include "tests/reference/reference_scans.h"

#include <bit>
#include <cmath>

#include "ascan/r_model.h"
#include "ascan/scan.h"
#include "common/scan/grid.h"
#include "rscan/alpha_model.h"
#include "rscan/scan.h"
#include "tests/reference/logged_real.h"

namespace wsref {

namespace {

// A float whose logarithm is the platform's logf.
using PF = wsref::LoggedReal<float>;

inline float val(float a) { return a; }
inline float val(PF a) { return a.v; }
// Clears only the sign bit: -0.0 becomes 0.0, and a NaN stays a NaN, so later comparisons with it
// are false.
inline float absv(float a) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(a) & 0x7FFFFFFFu); }

// The grid, the tolerances and the levels are the programs' own (one
// definition each), as are the model functions: what is checked is the way
// the fast scans evaluate and select, not these numbers.
using ws::alpha_step;
using ws::r_step;
using ws::x_step;

template <class T>
std::vector<RscanRow> rscan_with(float alpha_in) {
  const float tol = ws::rscan::tol;
  const float level = ws::rscan::level_of(alpha_in);
  const T alpha{alpha_in};
  std::vector<RscanRow> rows;
  for (std::int32_t i = 1; i <= 100; ++i) {
    const float r = ws::grid_value(i, r_step);
    for (std::int32_t j = 1; j <= 50000; ++j) {
      const float x = ws::grid_value(j, x_step);
      const float f = val(ws::ff(T{x}, alpha, T{r}));
      const float g = val(ws::gf(T{x}, alpha));
      const float d = val(ws::alpha_model::wminf(T{x}, alpha, T{r}));
      const float w = val(ws::alpha_model::wf(T{x}, alpha, T{r}));
      // A NaN in f, g or d makes t1 false, so such a point gives no row. t2 adds only the level to
      // t1, so a row with in_const set has passed both tests.
      const bool t1 = absv(g) > absv(f) && absv(d) <= tol;
      const bool t2 = absv(g) > absv(f) && w >= level && absv(d) <= tol;
      if (t1) rows.push_back({i, j, r, x, w, d, t2});
    }
  }
  return rows;
}

template <class T>
std::vector<AscanRow> ascan_with(float r_in) {
  const float tol = ws::ascan::tol;
  const float x_bound = ws::ascan::x_bound;
  const T r{r_in};
  std::vector<AscanRow> rows;
  for (std::int32_t i = 50; i <= 200; ++i) {
    const float alpha = ws::grid_value(i, alpha_step);
    const float level = ws::ascan::level_of(alpha);
    for (std::int32_t j = 1; j <= 50000; ++j) {
      const float x = ws::grid_value(j, x_step);
      const float f = val(ws::ff(T{x}, T{alpha}, r));
      const float g = val(ws::gf(T{x}, T{alpha}));
      const float w = val(ws::r_model::wf(T{x}, T{alpha}, r));
      const float dw = val(ws::r_model::wminf(T{x}, T{alpha}, r));
      // The tests are negated as a whole so that a NaN leads to continue; written as g <= f, a NaN
      // would pass.
      if (!(g > f) || !(f > 0.0f) || !(f < 1.0f) || !(absv(dw) <= tol)) continue;
      if (!(val(ws::r_model::wminff(T{x}, T{alpha}, r)) < 0.0f)) continue;
      if (!(g > 0.0f) || !(g < 1.0f) || !(w >= level) || !(x < x_bound)) continue;
      rows.push_back({i, j, alpha, x, w, dw});
    }
  }
  return rows;
}

}  // namespace

std::vector<RscanRow> rscan_literal(float alpha, LogKind kind) {
  return kind == LogKind::platform ? rscan_with<PF>(alpha) : rscan_with<float>(alpha);
}

std::vector<AscanRow> ascan_literal(float r, LogKind kind) {
  return kind == LogKind::platform ? ascan_with<PF>(r) : ascan_with<float>(r);
}

}  // namespace wsref
