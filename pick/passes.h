// The pass of the two pick programs. A pass reads on through the table on
// unit 1, row by row, from where the previous pass (or phase) stopped; it
// takes the rows whose first value equals the pass value and picks from them
// by comparing each matching row with the previous matching row of the same
// pass. The table is never rewound.
#pragma once

#include <cstdint>

namespace ws::pick {

// The unit of the table, "W.dat", only read.
inline constexpr int unit_table = 1;

// Elements of the yy and zz arrays of a pick program. Element j (1 to
// max_elements) is stored at index j - 1; element 1 is never written, so it
// holds 0.0 for the whole run.
inline constexpr std::int32_t max_elements = 50000;

// Loop bounds formed in 64 bits, so that no n overflows a counter: the last
// element of a pass, n - 1 (below 2 for n <= 2: no row), and the last row of
// apick's phase 1, n (below 1 for n <= 0: no row). A counter of 64 bits runs
// up to either without wrapping, also for n = INT32_MAX.
constexpr std::int64_t pass_last_element(std::int32_t n) { return std::int64_t{n} - 1; }
constexpr std::int64_t phase1_last_row(std::int32_t n) { return std::int64_t{n}; }

// The value of pass i: binary32(i) * step, one rounded product, formed afresh
// for every pass.
float pass_value(std::int32_t i, float step);

// One pass over rows of two values (first value, yy(j)). For j = 2 .. n - 1 it
// reads a row; a row whose first value equals value sets yout to yy(j) when
// yy(j) > yy(k), else to yy(k), k being the previous matching row (1 at the
// start of the pass), and becomes k. The pass leaves after the first row whose
// first value exceeds value; that row stays consumed. A pass about to store
// into an element past max_elements ends the run before reading that row.
void run_pass(float value, std::int32_t n, float* yy, float& yout);

// The same pass over rows of three values (first value, yy(j), zz(j)); zout
// follows yout, taken from the same row.
void run_pass(float value, std::int32_t n, float* yy, float* zz, float& yout, float& zout);

}  // namespace ws::pick
