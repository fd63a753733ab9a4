// ascan under injected failures: its one read (r on standard input) and its
// three tables. The reference run types 0.5, which writes 5663 rows of 45
// bytes to "Wr.dat" and of 19 bytes to "Wralt.dat": enough for the buffered
// streams to write, and so to fail, in the middle of the scan.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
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

  // A table on a full device fails at its first flush, during the scan: the
  // other table keeps the rows written before, and no closing line follows.
  c.push_back({.name = "FullDeviceFirstTable",
               .input = "0.5\n",
               .setup = {full_device("Wr.dat")},
               .file_size_limit = 0,
               .status = 2,
               .diagnostic = {"writing rows: " + unit(1, "Wr.dat"), "file cannot be written", os_error(ENOSPC)},
               .checks = {line_prefix("Wralt.dat", 1), exact("Wrconst.dat", ""), exact("<stdout>", prompt)}});
  c.push_back({.name = "FullDeviceSecondTable",
               .input = "0.5\n",
               .setup = {full_device("Wralt.dat")},
               .file_size_limit = 0,
               .status = 2,
               .diagnostic = {"writing rows: " + unit(2, "Wralt.dat"), "file cannot be written", os_error(ENOSPC)},
               .checks = {line_prefix("Wr.dat", 1), exact("Wrconst.dat", ""), exact("<stdout>", prompt)}});

  // The prompt cannot be written: its flush before the read fails.
  c.push_back({.name = "StdoutOnFullDevice",
               .input = "0.5\n",
               .setup = {stdout_on_full_device()},
               .file_size_limit = 0,
               .status = 2,
               .diagnostic = {"reading r: unit 6 (standard output)", "file cannot be written", os_error(ENOSPC)},
               .checks = {absent("Wr.dat"), absent("Wralt.dat"), absent("Wrconst.dat")}});

  // Files limited to 1000 rows of "Wr.dat": it keeps exactly those bytes;
  // "Wralt.dat" keeps the rows of all points before the failing row, at
  // least those 1000; "Wrconst.dat" keeps its earlier content.
  c.push_back({.name = "FileSizeLimit",
               .input = "0.5\n",
               .setup = {text_file("Wrconst.dat", "kept\n")},
               .file_size_limit = 1000 * 45,
               .status = 2,
               .diagnostic = {"writing rows: " + unit(1, "Wr.dat"), "file cannot be written", os_error(EFBIG)},
               .checks = {reference_bytes("Wr.dat", 1000 * 45), line_prefix("Wralt.dat", 1000),
                          exact("Wrconst.dat", "kept\n"), exact("<stdout>", prompt)}});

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
