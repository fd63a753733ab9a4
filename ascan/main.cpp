// ascan: scans the r model over the (alpha, x) grid for a typed r and
// tabulates the points that pass the nine row tests.
#include <cstddef>
#include <cstdint>

#include "ascan/scan.h"
#include "common/process/threads.h"
#include "common/record_io/cli.h"
#include "common/record_io/line_batch.h"
#include "common/record_io/record_io.h"
#include "common/record_io/table_layouts.h"
#include "common/scan/scan_isa.h"

namespace {

constexpr const ws::core::Layout& row_layout = ws::layouts::ascan_row;
constexpr const ws::core::Layout& alt_layout = ws::layouts::ascan_alt;
// A Wralt.dat line (alpha and x) is the beginning of the point's Wr.dat line.
static_assert(alt_layout.shares_fields(row_layout, 2));
constexpr std::size_t alt_width = alt_layout.width_of_fields(2);

// The lines of a row, formatted where the row was computed and written in
// order of alpha on the main thread.
struct RowWriter {
  using Prepared = ws::LineBatch;
  std::int32_t count = 0;

  void prepare(const ws::ascan::Row& row, ws::LineBatch& lines) const {
    lines.clear();
    const std::size_t n = row.points.size();
    lines.reserve({n, n, 0}, {n * (row_layout.width() + 1), n * (alt_width + 1), 0});
    const float alpha = row.alpha;
    for (const ws::ascan::Point& p : row.points) {
      const ws::LineBatch::Line line = lines.add(1, row_layout, {alpha, p.x, p.w, p.dw});
      lines.add_prefix(2, line, alt_width);
    }
  }
  void operator()(const ws::ascan::Row& row, const ws::LineBatch& lines) {
    ws::check_interrupt();
    lines.write();
    count += static_cast<std::int32_t>(row.points.size());
  }
};

}  // namespace

// What --help says the program asks for, reads and writes.
constexpr const char* help_text =
    "Prompts for r on standard output and reads it from standard input.\n"
    "Scans the r model over alpha = 0.50 .. 2.00 and x = 0.0001 .. 5.0000 and\n"
    "writes the selected points to Wr.dat and Wralt.dat (and creates\n"
    "Wrconst.dat) in the working directory; prints the number of rows.\n";

namespace {

void run() {
  using namespace ws;
  const ThreadCount asked = thread_count();
  if (!asked.refusal.empty()) refuse_run(asked.refusal);
  const int threads = prepare_thread_memory(asked.threads);
  const simd::Isa isa = scan_isa();

  set_step("reading r");
  write_free(unit_stdout, "r=");
  float r = 0.0f;
  read_free(unit_stdin, r);

  set_step("opening the data files");
  open_unit(1, "Wr.dat", Use::write);
  open_unit(2, "Wralt.dat", Use::write);
  open_unit(3, "Wrconst.dat", Use::read);  // opened for the run, never used

  set_step("writing rows");
  RowWriter writer;
  ascan::scan(isa, r, threads, writer);

  set_step("writing the closing line");
  write_free(unit_stdout, "number of rows=", writer.count);
  end_run();
}

}  // namespace

int main(int argc, char** argv) { return ws::run_program(argc, argv, "ascan", help_text, run); }
