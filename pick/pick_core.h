// The passes of rpick and apick as one function over the lines of a table,
// with no I/O of its own: the programs run it on unit 1 and write each pick
// to "Wout.dat" as its pass ends; the study tools (tools/rows) run it on a
// table in memory to tell the rows of a Wout.dat apart.
//
// A pass reads on through the table, row by row, from where the previous
// pass (or apick's phase 1) stopped; it takes the rows whose first value
// equals the pass value and picks from them by comparing each matching row
// with the previous matching row of the same pass. The table is never
// rewound. Each row is one free-form read of binary32 values, as read_free
// reads them.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

#include "common/record_io/record_core.h"

namespace ws::pick {

enum class Program { rpick, apick };

// The steps of the pass values, as binary32 bits: r = 0.05 i for rpick;
// for apick the running value s of phase 1 grows by 0.01 per row, and
// alpha = 0.01 i.
inline constexpr float r_step = std::bit_cast<float>(0x3D4CCCCDu);
inline constexpr float alpha_step = std::bit_cast<float>(0x3C23D70Au);

// Elements of the yy and zz arrays of a pick. Element j (1 to max_elements)
// is stored at index j - 1; element 1 is never written, so it holds 0.0 for
// the whole run. The arrays are never cleared between passes.
inline constexpr std::int32_t max_elements = 50000;

// A row of Wout.dat: its pass, the pass value and the pick, with its kind:
// the pass matched a row (matched), or it matched none and keeps the pick
// of an earlier pass (carried), or no pass so far matched a row and the
// pick is the 0.0 it starts with (placeholder). zout is rpick's only.
enum class Kind : char { matched = 'm', carried = 'c', placeholder = 'p' };
struct Pick {
  std::int32_t pass;
  float value;
  float yout;
  float zout;
  Kind kind;
};

// Where the passes report: the start of apick's phase 1 and of each pass
// (the programs name them in diagnostics), and each pick as its pass ends.
class Report {
 public:
  virtual void phase1() {}
  virtual void pass(std::int32_t) {}
  virtual void picked(const Pick& pick) = 0;

 protected:
  ~Report() = default;
};

// How the passes ended: every pass done; the end of the table in a read;
// a pass about to store a row past element max_elements (checked before
// that row is read, so it stays unread); a malformed value among those a
// row gives (text: that value, valid until the source's next line).
enum class End { completed, end_of_file, row_limit, unreadable_row };
struct Outcome {
  End end;
  std::string_view text;
};

// The passes of program on the lines of table with the row limit n typed at
// its prompt, into the arrays yy and (rpick) zz of max_elements each, as
// static storage holds them at the start of a run: all 0.0. Nothing is
// allocated.
Outcome run_passes(Program program, core::LineSource& table, std::int32_t n, float* yy, float* zz, Report& report);

}  // namespace ws::pick
