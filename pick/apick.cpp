// apick: reduces a table of ascan, read as "W.dat", to one row per alpha.
// Phase 1 reads rows from the top while their first value stays above a
// running value s that grows by 0.01 per row; the value of s at the first row
// that does not gives the start index. Then each pass, for alpha from the
// start index up to 5.00, reads on through the table, matches the rows whose
// first value is its alpha and writes alpha with the second value of the row
// it picks to "Wout.dat" (pick_core.h).
#include <cstdint>

#include "common/record_io/cli.h"
#include "common/record_io/record_io.h"
#include "pick/passes.h"

namespace {

// Second values of the rows of the current pass; static storage, all 0.0 at
// the start, never cleared between passes.
float yy[ws::pick::max_elements];

// What --help says the program asks for, reads and writes.
constexpr const char* help_text =
    "Prompts for r (unused) and a row limit N, read from standard input.\n"
    "Reads W.dat, a copy of a Wr.dat of ascan, in the working directory and\n"
    "writes alpha with the picked x to Wout.dat, one row per pass; prints the\n"
    "number of rows. Ends with status 2 when its passes reach the end of W.dat.\n";

void run() {
  float r = 0.0f;      // asked for, not used
  std::int32_t n = 0;  // phase 1 reads at most n rows, a pass n - 2
  ws::set_step("prompt");
  ws::write_layout(ws::unit_stdout, "('r=',X,'N=')");
  ws::set_step("reading r and N");
  ws::read_free(ws::unit_stdin, r, n);

  ws::set_step("opening the data files");
  ws::open_unit(ws::pick::unit_table, "W.dat", ws::Use::read);
  ws::open_unit(ws::pick::unit_out, "Wout.dat", ws::Use::write);

  // The closing line shows the rows written to "Wout.dat".
  const std::int32_t rows = ws::pick::write_passes(ws::pick::Program::apick, n, yy, nullptr);
  ws::set_step("writing the closing line");
  ws::write_free(ws::unit_stdout, "number of rows=", rows);
  ws::end_run();
}

}  // namespace

int main(int argc, char** argv) { return ws::run_program(argc, argv, "apick", help_text, run); }
