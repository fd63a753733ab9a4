// rpick: reduces the table "W.dat" of rscan to one row per r in
// 0.05, 0.10, ..., 4.95. Each of the 99 passes reads on through the table,
// matches the rows whose first value is its r and writes r with the second
// and third values of the row it picks to "Wout.dat".
#include <bit>
#include <cstdint>

#include "common/record_io/cli.h"
#include "common/record_io/record_io.h"
#include "common/scan/grid.h"
#include "pick/passes.h"

namespace {

constexpr int unit_out = 2;  // "Wout.dat", only written
constexpr ws::core::Layout out_layout = "(F6.2,2X,F10.8,2X,F10.8)";

constexpr std::int32_t passes = 99;

// Second and third values of the rows of the current pass; static storage,
// all 0.0 at the start, never cleared between passes.
float yy[ws::pick::max_elements];
float zz[ws::pick::max_elements];

}  // namespace

// What --help says the program asks for, reads and writes.
constexpr const char* help_text =
    "Prompts for alpha (unused) and a row limit N, read from standard input.\n"
    "Reads W.dat, a table of rscan, in the working directory in 99 passes, one\n"
    "per r = 0.05 .. 4.95, and writes r with the x and W of the picked row to\n"
    "Wout.dat. Ends with status 2 when its passes reach the end of W.dat.\n";

namespace {

void run() {
  float alpha = 0.0f;  // asked for, not used
  std::int32_t n = 0;  // a pass reads at most n - 2 rows
  ws::set_step("prompt");
  ws::write_layout(ws::unit_stdout, "('alpha=',X,'N=')");
  ws::set_step("reading alpha and N");
  ws::read_free(ws::unit_stdin, alpha, n);

  ws::set_step("opening the data files");
  ws::open_unit(ws::pick::unit_table, "W.dat", ws::Use::read);
  ws::open_unit(unit_out, "Wout.dat", ws::Use::write);

  // The pick carries over from one pass to the next; 0.0 until a row matches.
  float yout = 0.0f;
  float zout = 0.0f;
  for (std::int32_t i = 1; i <= passes; ++i) {
    ws::set_step("pass", i);
    const float r = ws::pick::pass_value(i, ws::r_step);
    ws::pick::run_pass(r, n, yy, zz, yout, zout);
    ws::set_step("writing Wout.dat, pass", i);
    ws::write_layout(unit_out, out_layout, {r, yout, zout});
  }

  ws::end_run();
}

}  // namespace

int main(int argc, char** argv) { return ws::run_program(argc, argv, "rpick", help_text, run); }
