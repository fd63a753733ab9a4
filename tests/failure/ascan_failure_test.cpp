// ascan under injected failures: its one read (r on standard input) and its
// three tables. The reference run types 0.5, which writes 5663 rows of 45
// bytes to "Wr.dat" and of 19 bytes to "Wralt.dat": enough for the buffered
// streams to write, and so to fail, in the middle of the scan.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "process.h"
#include "programs.h"

namespace {

using namespace wsfail;

const Reference reference{"0.5\n", {}};

const std::vector<std::string> tables = {"Wr.dat", "Wralt.dat", "Wrconst.dat"};
const std::string prompt = " r=\n";

// A run that ends normally with exactly the reference tables.
Case succeeds(const std::string& name, const std::string& input, const std::vector<Setup>& setup = {}) {
  return {.name = name,
          .input = input,
          .setup = setup,
          .file_size_limit = 0,
          .status = 0,
          .diagnostic = {},
          .checks = {as_reference("Wr.dat"), as_reference("Wralt.dat"), as_reference("<stdout>")}};
}

// A run that fails at the prompt: no table is created, earlier ones are kept.
Case refused(const std::string& name, const std::string& input, const std::vector<std::string>& diagnostic) {
  Case c{.name = name,
         .input = input,
         .setup = {text_file("Wr.dat", "earlier\n")},
         .file_size_limit = 0,
         .status = 2,
         .diagnostic = diagnostic,
         .checks = {}};
  c.checks = {exact("Wr.dat", "earlier\n"), absent("Wralt.dat"), absent("Wrconst.dat"), exact("<stdout>", prompt)};
  return c;
}

std::vector<Case> cases() {
  const std::string step = "reading r: " + stdin_unit();
  std::vector<Case> c = {
      refused("EndOfInputAtOnce", "", {step, at_line(1), "end of file"}),
      refused("EndOfInputAfterEmptyLines", "\r\n\n", {step, at_line(3), "end of file"}),
      refused("MalformedR", "0.5e\n", {step, at_line(1), "malformed real", quoted("0.5e")}),
      refused("MalformedRAfterEmptyLine", "\t\n--0.5\n", {step, at_line(2), "malformed real", quoted("--0.5")}),
      refused("NullR", ",\n", {step, at_line(1), "malformed real", quoted("")}),
      refused("NulInR", std::string("0.\0005\n", 5), {step, at_line(1), "malformed real", quoted("0.\\x005")}),
      refused("LongMalformedR", "0." + std::string(4u << 20, '5') + "x\n",
              {step, at_line(1), "malformed real", quoted("0." + std::string(38, '5') + "...")}),
      succeeds("MalformedSkippedField", "0.5,**\n"),
      succeeds("NulInSkippedField", std::string("0.5\t\0\n", 6)),
      succeeds("LongSkippedField", "0.5 " + std::string(4u << 20, 'r') + "\n"),
      succeeds("LongR", "0.5" + std::string(4u << 20, '0') + "\n"),
      succeeds("CrLf", "0.5\r\n"),
      succeeds("NoFinalLineFeed", "0.5"),
      succeeds("EmptyLinesFirst", "\n\n\n0.5\n"),
      // "Wrconst.dat" is opened and never written: a full device there is no failure.
      succeeds("FullDeviceNeverWritten", "0.5\n", {full_device("Wrconst.dat")}),
  };

  for (std::size_t k = 0; k < tables.size(); ++k) {
    Case d{.name = "Directory" + std::to_string(k + 1),
           .input = "0.5\n",
           .setup = {directory(tables[k])},
           .file_size_limit = 0,
           .status = 2,
           .diagnostic = {"opening the data files: " + unit(static_cast<int>(k + 1), tables[k]),
                          "file cannot be opened", os_error(EISDIR)},
           .checks = {exact("<stdout>", prompt)}};
    for (std::size_t m = 0; m < tables.size(); ++m) {
      d.checks.push_back(m < k ? exact(tables[m], "") : m == k ? is_directory(tables[m]) : absent(tables[m]));
    }
    c.push_back(d);
  }

  // Where the tables' rows go to their files: a table's rows are buffered
  // until the row that brings the buffer to 64 KiB, and then written, so
  // "Wr.dat" takes 1457 rows at a time (65565 bytes), "Wralt.dat" 3450
  // (65550 bytes); each point is written to "Wr.dat" first. These rows fall
  // in the middle of the scan's rows (of some 37 points each), so a table
  // that fails leaves the other exactly the points before its failing row,
  // not those of the rest of that scan row.
  //
  // A table on a full device fails at its first write, during the scan: the
  // other table keeps the rows written before, and no closing line follows.
  c.push_back({.name = "FullDeviceFirstTable",
               .input = "0.5\n",
               .setup = {full_device("Wr.dat")},
               .file_size_limit = 0,
               .status = 2,
               .diagnostic = {"writing rows: " + unit(1, "Wr.dat"), "file cannot be written", os_error(ENOSPC)},
               .checks = {reference_lines("Wralt.dat", 1456), exact("Wrconst.dat", ""), exact("<stdout>", prompt)}});
  c.push_back({.name = "FullDeviceSecondTable",
               .input = "0.5\n",
               .setup = {full_device("Wralt.dat")},
               .file_size_limit = 0,
               .status = 2,
               .diagnostic = {"writing rows: " + unit(2, "Wralt.dat"), "file cannot be written", os_error(ENOSPC)},
               .checks = {reference_lines("Wr.dat", 3450), exact("Wrconst.dat", ""), exact("<stdout>", prompt)}});

  // The prompt cannot be written: its flush before the read fails.
  c.push_back({.name = "StdoutOnFullDevice",
               .input = "0.5\n",
               .setup = {stdout_on_full_device()},
               .file_size_limit = 0,
               .status = 2,
               .diagnostic = {"reading r: unit 6 (standard output)", "file cannot be written", os_error(ENOSPC)},
               .checks = {absent("Wr.dat"), absent("Wralt.dat"), absent("Wrconst.dat")}});

  // Files limited to 1000 rows of "Wr.dat": it keeps exactly those bytes;
  // "Wralt.dat" keeps the rows of all points before the failing row (1457);
  // "Wrconst.dat" keeps its earlier content. A limit one byte short of the
  // first write of "Wr.dat" leaves it the rows before its last; a limit at
  // its end lets it go, and the second write fails with nothing written.
  const struct {
    const char* name;
    std::uint64_t limit;
    std::size_t rows, alt_rows;
  } limits[] = {{"FileSizeLimit", 1000 * 45, 1000, 1456},
                {"FileSizeLimitOneByteShortOfAWrite", 1457 * 45 - 1, 1456, 1456},
                {"FileSizeLimitAtTheEndOfAWrite", 1457 * 45, 1457, 2913}};
  for (const auto& l : limits) {
    c.push_back({.name = l.name,
                 .input = "0.5\n",
                 .setup = {text_file("Wrconst.dat", "kept\n")},
                 .file_size_limit = l.limit,
                 .status = 2,
                 .diagnostic = {"writing rows: " + unit(1, "Wr.dat"), "file cannot be written", os_error(EFBIG)},
                 .checks = {reference_lines("Wr.dat", l.rows), reference_lines("Wralt.dat", l.alt_rows),
                            exact("Wrconst.dat", "kept\n"), exact("<stdout>", prompt)}});
  }

  // Files and processes as real machines have them. A table that cannot be
  // written ends the run at its open, before any table is cut.
  const std::string old = joined(std::vector<std::string>(10, "an old line"));
  for (std::size_t k = 0; k < 2; ++k) {
    Case r{.name = "ReadOnlyTable" + std::to_string(k + 1),
           .input = "0.5\n",
           .setup = {unprivileged()},
           .file_size_limit = 0,
           .status = 2,
           .diagnostic = {"opening the data files: " + unit(static_cast<int>(k + 1), tables[k]),
                          "file cannot be opened", os_error(EACCES)},
           .checks = {exact("<stdout>", prompt)}};
    for (std::size_t m = 0; m < 2; ++m) {
      r.setup.push_back(m == k ? read_only_file(tables[m], old) : text_file(tables[m], old));
      r.checks.push_back(exact(tables[m], old));
    }
    c.push_back(r);
  }
  // "Wrconst.dat" is never written: read-only it is fine, a FIFO is refused
  // at once instead of waiting for a writer.
  c.push_back(succeeds("ReadOnlyThirdTable", "0.5\n", {read_only_file("Wrconst.dat", old), unprivileged()}));
  c.push_back({.name = "FifoThirdTable",
               .input = "0.5\n",
               .setup = {text_file("Wr.dat", old), fifo("Wrconst.dat")},
               .file_size_limit = 0,
               .status = 2,
               .diagnostic = {"opening the data files: " + unit(3, "Wrconst.dat"), "file cannot be opened",
                              ": not a regular file or character device"},
               .checks = {exact("Wr.dat", old), exact("Wralt.dat", ""), exact("<stdout>", prompt)}});
  // With standard error closed, the diagnostic goes to /dev/null, never into
  // a table: "Wr.dat" holds whole rows of the reference only.
  c.push_back({.name = "StderrClosedSecondTableFull",
               .input = "0.5\n",
               .setup = {closed_descriptor(2), full_device("Wralt.dat")},
               .file_size_limit = 0,
               .status = 2,
               .diagnostic = {},
               .checks = {line_prefix("Wr.dat", 1), exact("Wrconst.dat", ""), exact("<stdout>", prompt)}});
  Case i{.name = "InterruptedAtThePrompt",
         .input = "",
         .setup = {stdin_held_open(), text_file("Wr.dat", old)},
         .file_size_limit = 0,
         .status = 128 + SIGINT,
         .diagnostic = {"reading r: interrupted by SIGINT"},
         .checks = {exact("Wr.dat", old), absent("Wralt.dat"), absent("Wrconst.dat"), exact("<stdout>", prompt)}};
  i.signal = {SIGINT, "<stdout>", prompt.size()};
  c.push_back(i);
  Case closing{.name = "InterruptedAtTheClosingLine",
               .input = "0.5\n",
               .setup = {stdout_almost_full(prompt.size())},
               .file_size_limit = 0,
               .status = 128 + SIGTERM,
               .diagnostic = {"interrupted by SIGTERM"},
               .checks = {as_reference("Wr.dat"), as_reference("Wralt.dat"), exact("Wrconst.dat", "")}};
  closing.signal = {SIGTERM, "Wralt.dat", 0};
  c.push_back(closing);
  return c;
}

class AscanFailure : public ::testing::TestWithParam<Case> {};

TEST_P(AscanFailure, EndsCleanlyOrWithDiagnostic) { check_case(wstest::program_path("ascan"), reference, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, AscanFailure, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
