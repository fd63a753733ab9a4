/*
 * Connects the pick core to the run's files: run_passes pulls lines from the table unit and
 * reports back to WoutRows, which writes each pick at once. Only after the passes end does
 * write_passes turn their outcome into a row count or a failed run.
 */
#include "pick/passes.h"

#include <string>

#include "common/record_io/record_io.h"
#include "common/record_io/table_layouts.h"

namespace ws::pick {

namespace {

// Each pick written as its pass ends.
class WoutRows final : public Report {
 public:
  explicit WoutRows(Program program) : program_(program) {}
  void phase1() override { set_step("phase 1"); }
  void pass(std::int32_t i) override { set_step("pass", i); }
  void picked(const Pick& p) override {
    set_step("writing Wout.dat, pass", p.pass);
    if (program_ == Program::rpick) {
      write_layout(unit_out, layouts::rpick_row, {p.value, p.yout, p.zout});
    } else {
      write_layout(unit_out, layouts::apick_row, {p.value, p.yout});
    }
    // Carried and placeholder picks count too: apick starting at index 498 gives 3 rows.
    rows = rows + 1;
  }
  std::int32_t rows = 0;

 private:
  Program program_;
};

}  // namespace

std::int32_t write_passes(Program program, std::int32_t n, float* yy, float* zz) {
  UnitLineSource table(unit_table);
  WoutRows out(program);
  const Outcome o = run_passes(program, table, n, yy, zz, out);
  switch (o.end) {
    case End::completed:
      break;
    case End::end_of_file:
      // No break follows, so these cases rely on fail_run not returning.
      fail_run(unit_table, Reason::end_of_file);
    case End::unreadable_row:
      fail_run(unit_table, Reason::malformed_real, o.text);
    // Needs n of at least 50002, since a pass's last element is n - 1.
    case End::row_limit:
      fail_run(unit_table, Reason::row_limit, "the arrays end at element " + std::to_string(max_elements));
  }
  return out.rows;
}

}  // namespace ws::pick
