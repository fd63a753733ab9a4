// apick: reduces a table of ascan, read as "W.dat", to one row per alpha.
// Phase 1 reads rows from the top while their first value stays above a
// running value s that grows by 0.01 per row; the value of s at the first row
// that does not gives the start index. Then each pass, for alpha from the
// start index up to 5.00, reads on through the table, matches the rows whose
// first value is its alpha and writes alpha with the second value of the row
// it picks to "Wout.dat".
#include <bit>
#include <cstdint>

#include "common/record_io/cli.h"
#include "common/record_io/record_io.h"
#include "common/scan/grid.h"
#include "pick/passes.h"

namespace {

constexpr int unit_out = 2;  // "Wout.dat", only written
constexpr ws::core::Layout out_layout = "(F6.2,2X,F12.10)";

constexpr float hundred = 100.0f;

constexpr std::int32_t last_pass = 500;
// Start index when phase 1 meets no stop row: above the last pass, no pass.
constexpr std::int32_t no_pass = last_pass + 1;

// Second values of the rows of the current pass; static storage, all 0.0 at
// the start, never cleared between passes.
float yy[ws::pick::max_elements];

}  // namespace

// What --help says the program asks for, reads and writes.
constexpr const char* help_text =
    "Prompts for r (unused) and a row limit N, read from standard input.\n"
    "Reads W.dat, a copy of a Wr.dat of ascan, in the working directory and\n"
    "writes alpha with the picked x to Wout.dat, one row per pass; prints the\n"
    "number of rows. Ends with status 2 when its passes reach the end of W.dat.\n";

namespace {

void run() {
  float r = 0.0f;      // asked for, not used
  std::int32_t n = 0;  // phase 1 reads at most n rows, a pass n - 2
  ws::set_step("prompt");
  ws::write_layout(ws::unit_stdout, "('r=',X,'N=')");
  ws::set_step("reading r and N");
  ws::read_free(ws::unit_stdin, r, n);

  ws::set_step("opening the data files");
  ws::open_unit(ws::pick::unit_table, "W.dat", ws::Use::read);
  ws::open_unit(unit_out, "Wout.dat", ws::Use::write);

  // Phase 1: the stop row is the first whose first value is not above s. It
  // stays consumed, and so do the rows before it.
  ws::set_step("phase 1");
  float s = 0.0f;
  std::int32_t istart = no_pass;
  // A 64-bit counter: with n = INT32_MAX and a table longer than that, the
  // loop still ends after n rows.
  const std::int64_t last_row = ws::pick::phase1_last_row(n);
  for (std::int64_t m = 1; m <= last_row; ++m) {
    float ain = 0.0f;
    float unused = 0.0f;
    ws::read_free(ws::pick::unit_table, ain, unused);
    if (!(ain > s)) {
      const float astart = s;
      // Truncation; s stops growing near 262144 (0.01 is then below half its
      // spacing), so 100 s stays far inside int32.
      istart = static_cast<std::int32_t>(hundred * astart);
      break;
    }
    s = s + ws::alpha_step;
  }

  // The pick carries over from one pass to the next; 0.0 until a row matches.
  float yout = 0.0f;
  std::int32_t rows = 0;  // rows written to "Wout.dat", shown at the end
  for (std::int32_t i = istart; i <= last_pass; ++i) {
    ws::set_step("pass", i);
    const float alpha = ws::pick::pass_value(i, ws::alpha_step);
    ws::pick::run_pass(alpha, n, yy, yout);
    ws::set_step("writing Wout.dat, pass", i);
    ws::write_layout(unit_out, out_layout, {alpha, yout});
    rows = rows + 1;
  }

  ws::set_step("writing the closing line");
  ws::write_free(ws::unit_stdout, "number of rows=", rows);
  ws::end_run();
}

}  // namespace

int main(int argc, char** argv) { return ws::run_program(argc, argv, "apick", help_text, run); }
