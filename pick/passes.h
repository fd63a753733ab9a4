// The passes of a pick program on its files: the pick core (pick_core.h) run
// on the table "W.dat" of unit 1, each pick written to "Wout.dat" on unit 2
// as its pass ends, and the way the passes end turned into the end of the
// run, as for any failed read: the end of the table, a malformed value, or
// a pass outrunning the arrays.
#pragma once

#include <cstdint>

#include "pick/pick_core.h"

namespace ws::pick {

// The unit of the table, "W.dat", only read, and of "Wout.dat", only written.
inline constexpr int unit_table = 1;
inline constexpr int unit_out = 2;

// Runs the passes of program with the row limit n, into the program's static
// arrays yy and (rpick) zz; returns the rows written to "Wout.dat". The
// diagnostics name the step "phase 1", "pass <i>" or, while a row is written,
// "writing Wout.dat, pass <i>".
std::int32_t write_passes(Program program, std::int32_t n, float* yy, float* zz);

}  // namespace ws::pick
