// Literal reference evaluations of both scans: every model function at every
// grid point, scalar, in the order the program description gives, with no
// shortcut. The fast scans of the programs are held against these, with the
// correctly rounded logarithm (identity) and with the platform's logf (the
// speed baseline of a straightforward port).
//
// They use the programs' own model functions, grid steps, tolerances and
// levels: they check the fast path (vector lanes, skipped evaluations,
// threads, formatting) against the same formulas evaluated plainly, not the
// formulas themselves, which the model tests and doc/models.md answer for.
#pragma once

#include <cstdint>
#include <vector>

namespace wsref {

enum class LogKind {
  correctly_rounded,  // ws::log
  platform,           // the C library's logf
};

// A point of the rscan grid that passes test 1, and whether it passes test 2.
struct RscanRow {
  std::int32_t i, j;
  float r, x, w, d;
  bool in_const;
};
std::vector<RscanRow> rscan_literal(float alpha, LogKind kind);

// A point of the ascan grid that passes all nine tests.
struct AscanRow {
  std::int32_t i, j;
  float alpha, x, w, dw;
};
std::vector<AscanRow> ascan_literal(float r, LogKind kind);

}  // namespace wsref
