// rpick: reduces the table "W.dat" of rscan to one row per r in
// 0.05, 0.10, ..., 4.95. Each of the 99 passes reads on through the table,
// matches the rows whose first value is its r and writes r with the second
// and third values of the row it picks to "Wout.dat" (pick_core.h).
#include <cstdint>

#include "common/record_io/cli.h"
#include "common/record_io/record_io.h"
#include "pick/passes.h"

namespace {

// Second and third values of the rows of the current pass; static storage,
// all 0.0 at the start, never cleared between passes.
float yy[ws::pick::max_elements];
float zz[ws::pick::max_elements];

// What --help says the program asks for, reads and writes.
constexpr const char* help_text =
    "Prompts for alpha (unused) and a row limit N, read from standard input.\n"
    "Reads W.dat, a table of rscan, in the working directory in 99 passes, one\n"
    "per r = 0.05 .. 4.95, and writes r with the x and W of the picked row to\n"
    "Wout.dat. Ends with status 2 when its passes reach the end of W.dat.\n";

void run() {
  float alpha = 0.0f;  // asked for, not used
  std::int32_t n = 0;  // a pass reads at most n - 2 rows
  ws::set_step("prompt");
  ws::write_layout(ws::unit_stdout, "('alpha=',X,'N=')");
  ws::set_step("reading alpha and N");
  ws::read_free(ws::unit_stdin, alpha, n);

  ws::set_step("opening the data files");
  ws::open_unit(ws::pick::unit_table, "W.dat", ws::Use::read);
  ws::open_unit(ws::pick::unit_out, "Wout.dat", ws::Use::write);

  ws::pick::write_passes(ws::pick::Program::rpick, n, yy, zz);
  ws::end_run();
}

}  // namespace

int main(int argc, char** argv) { return ws::run_program(argc, argv, "rpick", help_text, run); }
