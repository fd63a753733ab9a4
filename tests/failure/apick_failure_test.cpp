// apick under injected failures: its reads (r and N on standard input, two
// values of every row of "W.dat", in phase 1 and in the passes) and its table
// "Wout.dat".
//
// The table has ten rows in every group 0.50 to 5.00 and a last row 5.01
// that ends the pass for 5.00 (4511 rows); the answer is 0.5 and N = 1000.
// Phase 1 stops at row 57, the passes 0.55 to 5.00 write 446 rows of 21
// bytes, and the run ends with its closing line. Pass 0.55 reads rows 58 to
// 61 and each of the next ones ten rows, so pass 0.59 reads rows 92 to 101: a
// failure there leaves the four rows of the passes 0.55 to 0.58, as the clean
// run wrote them.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "harness.h"
#include "process.h"
#include "programs.h"
#include "tables.h"

namespace {

using namespace wsfail;

std::vector<Row> ascan_like_table() {
  std::vector<Row> rows;
  for (int i = 50; i <= 500; ++i) {
    for (int m = 1; m <= 10; ++m) rows.push_back({decimal(i, 2), decimal(i * 100 + m, 6), "0.3031241", "-0.0028482"});
  }
  rows.push_back({"5.01", "0.999999", "0.3031241", "-0.0028482"});
  return rows;
}

const std::vector<Row> table = ascan_like_table();
const std::string answer = "0.5 1000\n";
const Reference reference{answer, {text_file("W.dat", table_text(table))}};

const std::string prompt = "r= N=\n";
const std::string earlier = "an earlier Wout.dat\n";

// A run that ends normally with the reference "Wout.dat" and closing line.
Case succeeds(const std::string& name, const std::string& input, const std::string& w_dat) {
  return {.name = name,
          .input = input,
          .setup = {text_file("W.dat", w_dat)},
          .file_size_limit = 0,
          .status = 0,
          .diagnostic = {},
          .checks = {as_reference("Wout.dat"), as_reference("<stdout>")}};
}

// A run that fails at the prompt: neither file is opened.
Case refused(const std::string& name, const std::string& input, const std::vector<std::string>& diagnostic) {
  return {.name = name,
          .input = input,
          .setup = {},
          .file_size_limit = 0,
          .status = 2,
          .diagnostic = diagnostic,
          .checks = {absent("W.dat"), absent("Wout.dat"), exact("<stdout>", prompt)}};
}

// A run that fails reading the table in a step ("phase 1" or "pass i"),
// after rows rows of "Wout.dat" (none: it keeps its earlier content), and
// without the closing line.
Case fails_reading(const std::string& name, const std::string& w_dat, const std::string& step, std::size_t rows,
                   long line, const std::vector<std::string>& reason) {
  std::vector<std::string> diagnostic = {step + ": " + unit(1, "W.dat"), at_line(line)};
  diagnostic.insert(diagnostic.end(), reason.begin(), reason.end());
  const Check out = rows == 0 ? exact("Wout.dat", earlier) : reference_lines("Wout.dat", rows);
  return {.name = name,
          .input = answer,
          .setup = {text_file("W.dat", w_dat), text_file("Wout.dat", earlier)},
          .file_size_limit = 0,
          .status = 2,
          .diagnostic = diagnostic,
          .checks = {out, exact("W.dat", w_dat), exact("<stdout>", prompt)}};
}

std::vector<Case> cases() {
  const std::string text = table_text(table);
  const std::string step = "reading r and N: " + stdin_unit();
  const std::string big(4u << 20, 'x');
  return {
      // Standard input.
      refused("EndOfInputAtOnce", "", {step, at_line(1), "end of file"}),
      refused("EndOfInputBeforeN", "0.5\n", {step, at_line(2), "end of file"}),
      refused("MalformedR", "r 1000\n", {step, at_line(1), "malformed real", quoted("r")}),
      refused("MalformedN", "0.5\n1000.0\n", {step, at_line(2), "malformed integer", quoted("1000.0")}),
      refused("NullR", ", 1000\n", {step, at_line(1), "malformed real", quoted("")}),
      refused("NulInR", std::string("\0 1000\n", 7), {step, at_line(1), "malformed real", quoted("\\x00")}),
      refused("LongMalformedR", std::string(4u << 20, '.') + "\n",
              {step, at_line(1), "malformed real", quoted(std::string(40, '.') + "...")}),
      succeeds("MalformedSkippedAnswer", "0.5 1000 1000.0\n", text),
      succeeds("LongSkippedAnswer", "0.5,1000," + big + "\n", text),
      succeeds("CrLfAnswer", "0.5 1000\r\n", text),
      succeeds("AnswerWithoutFinalLineFeed", "0.5\n1000", text),

      // The table in phase 1 and in the passes.
      fails_reading("EmptyTable", "", "phase 1", 0, 1, {"end of file"}),
      fails_reading("EndOfTableInPhase1", table_text(first_rows(table, 30)), "phase 1", 0, 31, {"end of file"}),
      fails_reading("EndOfTableMidway", table_text(first_rows(table, 100)), "pass 59", 4, 101, {"end of file"}),
      // The usual end with a table of ascan, which stops at the group 2.00.
      fails_reading("EndOfTableAtTwo", table_text(first_rows(table, 1510)), "pass 200", 145, 1511, {"end of file"}),
      fails_reading("MalformedFirstValueInPhase1", table_text(with_value(table, 30, 1, "0.5O")), "phase 1", 0, 30,
                    {"malformed real", quoted("0.5O")}),
      fails_reading("MalformedSecondValueInPhase1", table_text(with_value(table, 31, 2, "**********")), "phase 1", 0,
                    31, {"malformed real", quoted("**********")}),
      succeeds("MalformedThirdValueInPhase1", answer, table_text(with_value(table, 30, 3, "**********"))),
      fails_reading("MalformedFirstValue", table_text(with_value(table, 100, 1, "0.59.")), "pass 59", 4, 100,
                    {"malformed real", quoted("0.59.")}),
      fails_reading("MalformedSecondValue", table_text(with_value(table, 99, 2, "1e")), "pass 59", 4, 99,
                    {"malformed real", quoted("1e")}),
      succeeds("MalformedThirdValue", answer, table_text(with_value(table, 100, 3, "**********"))),
      succeeds("MalformedFourthValue", answer, table_text(with_value(table, 100, 4, "************"))),
      fails_reading("NulInFirstValue", table_text(with_value(table, 100, 1, std::string("0.59\0", 5))), "pass 59", 4,
                    100, {"malformed real", quoted("0.59\\x00")}),
      succeeds("NulInThirdValue", answer, table_text(with_value(table, 100, 3, std::string("\0", 1)))),
      fails_reading("LongMalformedFirstValue", table_text(with_value(table, 100, 1, "5" + std::string(4u << 20, '9'))),
                    "pass 59", 4, 100, {"malformed real", quoted(std::string(40, '9').replace(0, 1, "5") + "...")}),
      succeeds("LongSecondValue", answer,
               table_text(with_value(table, 100, 2, table[99][1] + std::string(4u << 20, '0')))),
      succeeds("LongThirdValue", answer, table_text(with_value(table, 100, 3, big))),
      succeeds("CrLfTable", answer, table_text(table, "\r\n")),
      succeeds("EmptyLinesMidway", answer, inserted_after(table, 100, "\n\n\t\n")),
      succeeds("NoFinalLineFeed", answer, text.substr(0, text.size() - 1)),

      // The files themselves.
      {.name = "TableIsDirectory",
       .input = answer,
       .setup = {directory("W.dat")},
       .file_size_limit = 0,
       .status = 2,
       .diagnostic = {"opening the data files: " + unit(1, "W.dat"), "file cannot be opened", os_error(EISDIR)},
       .checks = {is_directory("W.dat"), absent("Wout.dat"), exact("<stdout>", prompt)}},
      {.name = "MissingTable",
       .input = answer,
       .setup = {text_file("Wout.dat", earlier)},
       .file_size_limit = 0,
       .status = 2,
       .diagnostic = {"phase 1: " + unit(1, "W.dat"), at_line(1), "end of file"},
       .checks = {exact("W.dat", ""), exact("Wout.dat", earlier), exact("<stdout>", prompt)}},
      {.name = "OutIsDirectory",
       .input = answer,
       .setup = {text_file("W.dat", text), directory("Wout.dat")},
       .file_size_limit = 0,
       .status = 2,
       .diagnostic = {"opening the data files: " + unit(2, "Wout.dat"), "file cannot be opened", os_error(EISDIR)},
       .checks = {exact("W.dat", text), is_directory("Wout.dat"), exact("<stdout>", prompt)}},
      // The rows go to "Wout.dat" before the closing line: the failure shows
      // there, and no closing line follows.
      {.name = "OutOnFullDevice",
       .input = answer,
       .setup = {text_file("W.dat", text), full_device("Wout.dat")},
       .file_size_limit = 0,
       .status = 2,
       .diagnostic = {"writing the closing line: ", unit(2, "Wout.dat"), "file cannot be written", os_error(ENOSPC)},
       .checks = {exact("W.dat", text), not_compared("Wout.dat"), exact("<stdout>", prompt)}},
      // The prompt cannot be written: its flush before the read fails.
      {.name = "StdoutOnFullDevice",
       .input = answer,
       .setup = {stdout_on_full_device()},
       .file_size_limit = 0,
       .status = 2,
       .diagnostic = {"reading r and N: unit 6 (standard output)", "file cannot be written", os_error(ENOSPC)},
       .checks = {absent("W.dat"), absent("Wout.dat")}},
      {.name = "FileSizeLimit",
       .input = answer,
       .setup = {text_file("W.dat", text)},
       .file_size_limit = 100 * 21,
       .status = 2,
       .diagnostic = {"writing the closing line: ", unit(2, "Wout.dat"), "file cannot be written", os_error(EFBIG)},
       .checks = {exact("W.dat", text), reference_lines("Wout.dat", 100), exact("<stdout>", prompt)}},
      {.name = "ReadOnlyOut",
       .input = answer,
       .setup = {text_file("W.dat", text), read_only_file("Wout.dat", earlier), unprivileged()},
       .file_size_limit = 0,
       .status = 2,
       .diagnostic = {"opening the data files: " + unit(2, "Wout.dat"), "file cannot be opened", os_error(EACCES)},
       .checks = {exact("W.dat", text), exact("Wout.dat", earlier), exact("<stdout>", prompt)}},
      // Interrupted while the closing line waits for a full standard output:
      // "Wout.dat" holds every row.
      {.name = "InterruptedAtTheClosingLine",
       .input = answer,
       .setup = {text_file("W.dat", text), stdout_almost_full(prompt.size())},
       .file_size_limit = 0,
       .status = 128 + SIGTERM,
       .diagnostic = {"interrupted by SIGTERM"},
       .checks = {exact("W.dat", text), as_reference("Wout.dat")},
       .signal = {SIGTERM, "Wout.dat", 0}},
  };
}

class ApickFailure : public ::testing::TestWithParam<Case> {};

TEST_P(ApickFailure, EndsCleanlyOrWithDiagnostic) { check_case(wstest::program_path("apick"), reference, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, ApickFailure, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
