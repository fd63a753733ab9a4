// rscan under injected failures: its one read (alpha on standard input) and
// its three tables. The reference run types 1.2, which selects 15 points, so
// that "W.dat" and "Wconst.dat" hold 15 rows of 45 bytes and "Walt.dat" 15 of
// 19; the output stays buffered until end_run, where a failed write shows.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "process.h"
#include "programs.h"

namespace {

using namespace wsfail;

const Reference reference{"1.2\n", {}};

const std::vector<std::string> tables = {"W.dat", "Walt.dat", "Wconst.dat"};
const std::string prompt = " alpha=\n";
const std::string big(4u << 20, 'x');  // a line of some megabytes

// A run that ends normally with exactly the reference tables.
Case succeeds(const std::string& name, const std::string& input) {
  return {.name = name,
          .input = input,
          .setup = {},
          .file_size_limit = 0,
          .status = 0,
          .diagnostic = {},
          .checks = {as_reference("W.dat"), as_reference("Walt.dat"), as_reference("Wconst.dat"),
                     as_reference("<stdout>")}};
}

// A run that fails at the prompt: no table is created, earlier ones are kept.
Case refused(const std::string& name, const std::string& input, const std::vector<std::string>& diagnostic) {
  Case c{.name = name,
         .input = input,
         .setup = {text_file("Walt.dat", "earlier\n")},
         .file_size_limit = 0,
         .status = 2,
         .diagnostic = diagnostic,
         .checks = {}};
  c.checks = {absent("W.dat"), exact("Walt.dat", "earlier\n"), absent("Wconst.dat"), exact("<stdout>", prompt)};
  return c;
}

std::vector<Case> cases() {
  const std::string step = "reading alpha: " + stdin_unit();
  std::vector<Case> c = {
      refused("EndOfInputAtOnce", "", {step, at_line(1), "end of file"}),
      refused("EndOfInputAfterEmptyLines", "\n \t\n\r\n", {step, at_line(4), "end of file"}),
      refused("MalformedAlpha", "1.2x 7\n", {step, at_line(1), "malformed real", quoted("1.2x")}),
      refused("MalformedAlphaAfterEmptyLine", "\n1.2.\n", {step, at_line(2), "malformed real", quoted("1.2.")}),
      refused("NullAlpha", " , 1.2\n", {step, at_line(1), "malformed real", quoted("")}),
      refused("NulInAlpha", std::string("1.2\0\n", 5), {step, at_line(1), "malformed real", quoted("1.2\\x00")}),
      refused("LongMalformedAlpha", std::string(4u << 20, '9') + "\n",
              {step, at_line(1), "malformed real", quoted(std::string(40, '9') + "...")}),
      succeeds("MalformedSkippedField", "1.2 ***\n"),
      succeeds("NulInSkippedField", std::string("1.2 \0\0\n", 7)),
      succeeds("LongSkippedField", "1.2 " + big + "\n"),
      succeeds("LongAlpha", "1.2" + std::string(4u << 20, '0') + "\n"),
      succeeds("CrLf", "1.2\r\n"),
      succeeds("NoFinalLineFeed", "1.2"),
      succeeds("EmptyLinesFirst", "\n\r\n \t \n1.2\n"),
  };

  // A directory in place of each table: the opens before it created theirs.
  for (std::size_t k = 0; k < tables.size(); ++k) {
    Case d{.name = "Directory" + std::to_string(k + 1),
           .input = "1.2\n",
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

  // Each table on a full device: its rows are lost at the flush before the
  // closing line, which is then not written; the other tables keep all
  // theirs, and the run does not end as a success.
  for (std::size_t k = 0; k < tables.size(); ++k) {
    Case f{.name = "FullDevice" + std::to_string(k + 1),
           .input = "1.2\n",
           .setup = {full_device(tables[k])},
           .file_size_limit = 0,
           .status = 2,
           .diagnostic = {"writing the closing line: " + unit(static_cast<int>(k + 1), tables[k]),
                          "file cannot be written", os_error(ENOSPC)},
           .checks = {exact("<stdout>", prompt)}};
    for (std::size_t m = 0; m < tables.size(); ++m) {
      f.checks.push_back(m == k ? not_compared(tables[m]) : as_reference(tables[m]));
    }
    c.push_back(f);
  }

  // The prompt cannot be written: its flush before the read fails.
  c.push_back({.name = "StdoutOnFullDevice",
               .input = "1.2\n",
               .setup = {stdout_on_full_device()},
               .file_size_limit = 0,
               .status = 2,
               .diagnostic = {"reading alpha: unit 6 (standard output)", "file cannot be written", os_error(ENOSPC)},
               .checks = {absent("W.dat"), absent("Walt.dat"), absent("Wconst.dat")}});

  // Files limited to 8 rows of 45 bytes: "W.dat" and "Wconst.dat" keep their
  // first 8 rows, "Walt.dat" (285 bytes) all of its rows; both failures are
  // named, and no closing line follows. With a limit inside a row, the file
  // is cut back to its last whole row.
  c.push_back({.name = "FileSizeLimit",
               .input = "1.2\n",
               .setup = {},
               .file_size_limit = 8 * 45,
               .status = 2,
               .diagnostic = {"writing the closing line: " + unit(1, "W.dat"), "file cannot be written",
                              os_error(EFBIG), unit(3, "Wconst.dat"), "file cannot be written", os_error(EFBIG)},
               .checks = {reference_lines("W.dat", 8), as_reference("Walt.dat"), reference_lines("Wconst.dat", 8),
                          exact("<stdout>", prompt)}});
  c.push_back(
      {.name = "FileSizeLimitInsideARow",
       .input = "1.2\n",
       .setup = {},
       .file_size_limit = 8 * 45 + 20,
       .status = 2,
       .diagnostic = {"writing the closing line: " + unit(1, "W.dat"), "file cannot be written", os_error(EFBIG)},
       .checks = {reference_lines("W.dat", 8), as_reference("Walt.dat"), reference_lines("Wconst.dat", 8),
                  exact("<stdout>", prompt)}});
  // Files and processes as real machines have them. Ten old lines in every
  // table: a run that cannot write one of them ends at its open, before any
  // table is cut.
  const std::string old = joined(std::vector<std::string>(10, "an old line"));
  for (std::size_t k = 1; k < tables.size(); ++k) {
    Case r{.name = "ReadOnlyTable" + std::to_string(k + 1),
           .input = "1.2\n",
           .setup = {unprivileged()},
           .file_size_limit = 0,
           .status = 2,
           .diagnostic = {"opening the data files: " + unit(static_cast<int>(k + 1), tables[k]),
                          "file cannot be opened", os_error(EACCES)},
           .checks = {exact("<stdout>", prompt)}};
    for (std::size_t m = 0; m < tables.size(); ++m) {
      r.setup.push_back(m == k ? read_only_file(tables[m], old) : text_file(tables[m], old));
      r.checks.push_back(exact(tables[m], old));
    }
    c.push_back(r);
  }
  c.push_back({.name = "FifoTable",
               .input = "1.2\n",
               .setup = {fifo("W.dat"), text_file("Walt.dat", old)},
               .file_size_limit = 0,
               .status = 2,
               .diagnostic = {"opening the data files: " + unit(1, "W.dat"), "file cannot be opened",
                              ": not a regular file or character device"},
               .checks = {exact("Walt.dat", old), absent("Wconst.dat"), exact("<stdout>", prompt)}});
  c.push_back({.name = "TableOnDevNull",
               .input = "1.2\n",
               .setup = {link_to("W.dat", "/dev/null")},
               .file_size_limit = 0,
               .status = 0,
               .diagnostic = {},
               .checks = {as_reference("Walt.dat"), as_reference("Wconst.dat"), as_reference("<stdout>")}});
  c.push_back({.name = "StdinIsDirectory",
               .input = "",
               .setup = {stdin_is_directory(), text_file("Walt.dat", old)},
               .file_size_limit = 0,
               .status = 2,
               .diagnostic = {step, at_line(1), "file cannot be read", os_error(EISDIR)},
               .checks = {absent("W.dat"), exact("Walt.dat", old), exact("<stdout>", prompt)}});
  // Closed standard descriptors are opened on /dev/null: no table takes one.
  c.push_back({.name = "StdinClosed",
               .input = "1.2\n",
               .setup = {closed_descriptor(0), text_file("Walt.dat", old)},
               .file_size_limit = 0,
               .status = 2,
               .diagnostic = {step, at_line(1), "end of file"},
               .checks = {absent("W.dat"), exact("Walt.dat", old), exact("<stdout>", prompt)}});
  c.push_back(
      {.name = "StdoutClosed",
       .input = "1.2\n",
       .setup = {closed_descriptor(1)},
       .file_size_limit = 0,
       .status = 0,
       .diagnostic = {},
       .checks = {as_reference("W.dat"), as_reference("Walt.dat"), as_reference("Wconst.dat"), exact("<stdout>", "")}});
  c.push_back({.name = "StdoutBrokenPipe",
               .input = "1.2\n",
               .setup = {stdout_broken_pipe(), text_file("Walt.dat", old)},
               .file_size_limit = 0,
               .status = 2,
               .diagnostic = {"reading alpha: unit 6 (standard output)", "file cannot be written", os_error(EPIPE)},
               .checks = {absent("W.dat"), exact("Walt.dat", old), absent("Wconst.dat")}});
  // Interrupted while it waits for alpha: nothing is opened, the process
  // ends by the signal.
  for (const auto& [name, number] : {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM}}) {
    Case i{.name = std::string("InterruptedAtThePrompt") + name,
           .input = "",
           .setup = {stdin_held_open(), text_file("Walt.dat", old)},
           .file_size_limit = 0,
           .status = 128 + number,
           .diagnostic = {"reading alpha: interrupted by " + std::string(name)},
           .checks = {absent("W.dat"), exact("Walt.dat", old), absent("Wconst.dat"), exact("<stdout>", prompt)}};
    i.signal = {number, "<stdout>", prompt.size()};
    c.push_back(i);
  }
  // Interrupted while the closing line waits for a full standard output: the
  // tables hold all their rows, and no partial one.
  Case closing{.name = "InterruptedAtTheClosingLine",
               .input = "1.2\n",
               .setup = {stdout_almost_full(prompt.size())},
               .file_size_limit = 0,
               .status = 128 + SIGTERM,
               .diagnostic = {"interrupted by SIGTERM"},
               .checks = {as_reference("W.dat"), as_reference("Walt.dat"), as_reference("Wconst.dat")}};
  closing.signal = {SIGTERM, "Wconst.dat", 0};
  c.push_back(closing);
  return c;
}

class RscanFailure : public ::testing::TestWithParam<Case> {};

TEST_P(RscanFailure, EndsCleanlyOrWithDiagnostic) { check_case(wstest::program_path("rscan"), reference, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, RscanFailure, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
