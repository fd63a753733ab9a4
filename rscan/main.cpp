// rscan: scans the alpha model over the (r, x) grid for a typed alpha and
// tabulates the points where wminf is within tol of zero.
#include <cstddef>
#include <cstdint>

#include "common/process/threads.h"
#include "common/record_io/cli.h"
#include "common/record_io/line_batch.h"
#include "common/record_io/record_io.h"
#include "common/record_io/table_layouts.h"
#include "common/scan/scan_isa.h"
#include "rscan/scan.h"

namespace {

constexpr const ws::core::Layout& row_layout = ws::layouts::rscan_row;
constexpr const ws::core::Layout& alt_layout = ws::layouts::rscan_alt;
// A Walt.dat line (r and x) is the beginning of the point's W.dat line, and a
// Wconst.dat line is the W.dat line.
static_assert(alt_layout.shares_fields(row_layout, 2));
constexpr std::size_t alt_width = alt_layout.width_of_fields(2);

// The lines of a row, formatted where the row was computed and written in
// order of r on the main thread.
struct RowWriter {
  using Prepared = ws::LineBatch;
  std::int32_t count = 0;

  void prepare(const ws::rscan::Row& row, ws::LineBatch& lines) const {
    lines.clear();
    const std::size_t n = row.points.size();
    lines.reserve({n, n, n}, {n * (row_layout.width() + 1), n * (alt_width + 1), n * (row_layout.width() + 1)});
    const float r = row.r;
    for (const ws::rscan::Point& p : row.points) {
      const ws::LineBatch::Line line = lines.add(1, row_layout, {r, p.x, p.w, p.d});
      lines.add_prefix(2, line, alt_width);
      if (p.in_const) lines.add_prefix(3, line, row_layout.width());
    }
  }
  void operator()(const ws::rscan::Row& row, const ws::LineBatch& lines) {
    ws::check_interrupt();
    lines.write();
    // Every line but those of Walt.dat (one per point) counts.
    count += static_cast<std::int32_t>(lines.size() - row.points.size());
  }
};

}  // namespace

// What --help says the program asks for, reads and writes.
constexpr const char* help_text =
    "Prompts for alpha on standard output and reads it from standard input.\n"
    "Scans the alpha model over r = 0.05 .. 5.00 and x = 0.0001 .. 5.0000 and\n"
    "writes the selected points to W.dat, Walt.dat and Wconst.dat in the\n"
    "working directory; prints the number of rows written to W.dat and\n"
    "Wconst.dat together.\n";

namespace {

void run() {
  using namespace ws;
  const ThreadCount asked = thread_count();
  if (!asked.refusal.empty()) refuse_run(asked.refusal);
  const int threads = prepare_thread_memory(asked.threads);
  const simd::Isa isa = scan_isa();

  set_step("reading alpha");
  write_free(unit_stdout, "alpha=");
  float alpha = 0.0f;
  read_free(unit_stdin, alpha);

  set_step("opening the data files");
  open_unit(1, "W.dat", Use::write);
  open_unit(2, "Walt.dat", Use::write);
  open_unit(3, "Wconst.dat", Use::write);

  set_step("writing rows");
  RowWriter writer;
  rscan::scan(isa, alpha, threads, writer);

  set_step("writing the closing line");
  write_free(unit_stdout, "number of rows=", writer.count);
  end_run();
}

}  // namespace

int main(int argc, char** argv) { return ws::run_program(argc, argv, "rscan", help_text, run); }
