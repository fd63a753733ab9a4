// rpick under injected failures: its reads (alpha and N on standard input,
// three values of every row of "W.dat") and its table "Wout.dat".
//
// The table has three rows in every group 0.05 to 5.00 (300 rows) and the
// answer is 0.7 and N = 1000, so pass 1 reads rows 1 to 4 and every later
// pass i the three rows 3i - 1 to 3i + 1: a failure on row q ends the run in
// pass round(q / 3) (pass 1 for q <= 4), and "Wout.dat" must then hold the
// rows of all passes before it, as the clean run wrote them.
#include <gtest/gtest.h>

#include <signal.h>
#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "process.h"
#include "programs.h"
#include "tables.h"

namespace {

using namespace wsfail;

const std::vector<Row> table = rpick_regular_rows();
const std::string answer = "0.7 1000\n";
const Reference reference{answer, {text_file("W.dat", table_text(table))}};

const std::string prompt = "alpha= N=\n";
const std::string earlier = "an earlier Wout.dat\n";

// A run that ends normally with the reference "Wout.dat".
Case succeeds(const std::string& name, const std::string& input, const std::string& w_dat) {
  return {.name = name,
          .input = input,
          .setup = {text_file("W.dat", w_dat)},
          .file_size_limit = 0,
          .status = 0,
          .diagnostic = {},
          .checks = {as_reference("Wout.dat"), exact("<stdout>", prompt)}};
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

// A run that fails reading the table in the given pass: "Wout.dat" holds the
// rows of the passes before, or its earlier content when that is pass 1.
Case fails_in_pass(const std::string& name, const std::string& w_dat, int pass, long line,
                   const std::vector<std::string>& reason) {
  std::vector<std::string> diagnostic = {"pass " + std::to_string(pass) + ": " + unit(1, "W.dat"), at_line(line)};
  diagnostic.insert(diagnostic.end(), reason.begin(), reason.end());
  const Check out =
      pass == 1 ? exact("Wout.dat", earlier) : reference_lines("Wout.dat", static_cast<std::size_t>(pass - 1));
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
  const std::string step = "reading alpha and N: " + stdin_unit();
  const std::string big(4u << 20, 'x');
  return {
      // Standard input.
      refused("EndOfInputAtOnce", "", {step, at_line(1), "end of file"}),
      refused("EndOfInputBeforeN", "0.7\n", {step, at_line(2), "end of file"}),
      refused("EndOfInputBeforeNNoLineFeed", "0.7", {step, at_line(2), "end of file"}),
      refused("MalformedAlpha", "0.7. 1000\n", {step, at_line(1), "malformed real", quoted("0.7.")}),
      refused("MalformedN", "0.7 1000.\n", {step, at_line(1), "malformed integer", quoted("1000.")}),
      refused("MalformedNOnThirdLine", "0.7\n\n1e3\n", {step, at_line(3), "malformed integer", quoted("1e3")}),
      refused("NullN", "0.7,,1000\n", {step, at_line(1), "malformed integer", quoted("")}),
      refused("NulInN", std::string("0.7 10\0\n", 8), {step, at_line(1), "malformed integer", quoted("10\\x00")}),
      refused("LongMalformedN", "0.7 " + std::string(4u << 20, '1') + "\n",
              {step, at_line(1), "malformed integer", quoted(std::string(40, '1') + "...")}),
      succeeds("MalformedSkippedAnswer", "0.7 1000 x.y\n", text),
      succeeds("LongSkippedAnswer", "0.7 1000 " + big + "\n", text),
      succeeds("CrLfAnswer", "0.7\r\n1000\r\n", text),
      succeeds("AnswerWithoutFinalLineFeed", "0.7 1000", text),

      // The table: its end, malformed values in the three fields read and
      // in the one skipped, and the shapes of its lines.
      fails_in_pass("EmptyTable", "", 1, 1, {"end of file"}),
      fails_in_pass("EndOfTableMidway", table_text(first_rows(table, 150)), 50, 151, {"end of file"}),
      fails_in_pass("EndOfTableInLastPass", table_text(first_rows(table, 297)), 99, 298, {"end of file"}),
      fails_in_pass("MalformedFirstRow", table_text(with_value(table, 1, 1, "0.05x")), 1, 1,
                    {"malformed real", quoted("0.05x")}),
      fails_in_pass("MalformedFirstValue", table_text(with_value(table, 150, 1, "******")), 50, 150,
                    {"malformed real", quoted("******")}),
      fails_in_pass("MalformedSecondValue", table_text(with_value(table, 151, 2, "**********")), 50, 151,
                    {"malformed real", quoted("**********")}),
      fails_in_pass("MalformedThirdValue", table_text(with_value(table, 152, 3, "1.2.3")), 51, 152,
                    {"malformed real", quoted("1.2.3")}),
      succeeds("MalformedFourthValue", answer, table_text(with_value(table, 153, 4, "************"))),
      fails_in_pass("NulInSecondValue", table_text(with_value(table, 100, 2, std::string("0.3\0", 4))), 33, 100,
                    {"malformed real", quoted("0.3\\x00")}),
      succeeds("NulInFourthValue", answer, table_text(with_value(table, 100, 4, std::string("\0\0", 2)))),
      fails_in_pass("LongMalformedSecondValue", table_text(with_value(table, 100, 2, std::string(4u << 20, '9'))), 33,
                    100, {"malformed real", quoted(std::string(40, '9') + "...")}),
      succeeds("LongSecondValue", answer,
               table_text(with_value(table, 100, 2, table[99][1] + std::string(4u << 20, '0')))),
      succeeds("LongFourthValue", answer, table_text(with_value(table, 100, 4, big))),
      succeeds("CrLfTable", answer, table_text(table, "\r\n")),
      succeeds("EmptyLinesMidway", answer, inserted_after(table, 100, "\n \t\r\n")),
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
       .diagnostic = {"pass 1: " + unit(1, "W.dat"), at_line(1), "end of file"},
       .checks = {exact("W.dat", ""), exact("Wout.dat", earlier), exact("<stdout>", prompt)}},
      {.name = "OutIsDirectory",
       .input = answer,
       .setup = {text_file("W.dat", text), directory("Wout.dat")},
       .file_size_limit = 0,
       .status = 2,
       .diagnostic = {"opening the data files: " + unit(2, "Wout.dat"), "file cannot be opened", os_error(EISDIR)},
       .checks = {exact("W.dat", text), is_directory("Wout.dat"), exact("<stdout>", prompt)}},
      // 99 rows of 31 bytes stay buffered: the write fails at end_run.
      {.name = "OutOnFullDevice",
       .input = answer,
       .setup = {text_file("W.dat", text), full_device("Wout.dat")},
       .file_size_limit = 0,
       .status = 2,
       .diagnostic = {"closing the files: " + unit(2, "Wout.dat"), "file cannot be written", os_error(ENOSPC)},
       .checks = {exact("W.dat", text), not_compared("Wout.dat"), exact("<stdout>", prompt)}},
      // The prompt cannot be written: its flush before the read fails.
      {.name = "StdoutOnFullDevice",
       .input = answer,
       .setup = {stdout_on_full_device()},
       .file_size_limit = 0,
       .status = 2,
       .diagnostic = {"reading alpha and N: unit 6 (standard output)", "file cannot be written", os_error(ENOSPC)},
       .checks = {absent("W.dat"), absent("Wout.dat")}},
      {.name = "FileSizeLimit",
       .input = answer,
       .setup = {text_file("W.dat", text)},
       .file_size_limit = 40 * 31,
       .status = 2,
       .diagnostic = {"closing the files: " + unit(2, "Wout.dat"), "file cannot be written", os_error(EFBIG)},
       .checks = {exact("W.dat", text), reference_lines("Wout.dat", 40), exact("<stdout>", prompt)}},

      // Files and processes as real machines have them: "Wout.dat" that
      // cannot be written, a FIFO, or the table itself ends the run at its
      // open, before anything is cut.
      {.name = "ReadOnlyOut",
       .input = answer,
       .setup = {text_file("W.dat", text), read_only_file("Wout.dat", earlier), unprivileged()},
       .file_size_limit = 0,
       .status = 2,
       .diagnostic = {"opening the data files: " + unit(2, "Wout.dat"), "file cannot be opened", os_error(EACCES)},
       .checks = {exact("W.dat", text), exact("Wout.dat", earlier), exact("<stdout>", prompt)}},
      {.name = "FifoOut",
       .input = answer,
       .setup = {text_file("W.dat", text), fifo("Wout.dat")},
       .file_size_limit = 0,
       .status = 2,
       .diagnostic = {"opening the data files: " + unit(2, "Wout.dat"), "file cannot be opened",
                      ": not a regular file or character device"},
       .checks = {exact("W.dat", text), exact("<stdout>", prompt)}},
      {.name = "OutIsTheTable",
       .input = answer,
       .setup = {text_file("W.dat", text), link_to("Wout.dat", "W.dat")},
       .file_size_limit = 0,
       .status = 2,
       .diagnostic = {"opening the data files: " + unit(2, "Wout.dat"), "file cannot be opened",
                      ": the same file as " + unit(1, "W.dat")},
       .checks = {exact("W.dat", text), exact("<stdout>", prompt)}},
      // An endless line without a line feed, with too little memory for it.
      {.name = "OutOfMemory",
       .input = answer,
       .setup = {link_to("W.dat", "/dev/zero"), text_file("Wout.dat", earlier)},
       .file_size_limit = 0,
       .status = 2,
       .diagnostic = {"pass 1: " + unit(1, "W.dat"), "out of memory"},
       .checks = {exact("Wout.dat", earlier), exact("<stdout>", prompt)},
       .signal = {},
       .memory_limit_mb = 48},
  };
}

class RpickFailure : public ::testing::TestWithParam<Case> {};

TEST_P(RpickFailure, EndsCleanlyOrWithDiagnostic) { check_case(wstest::program_path("rpick"), reference, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, RpickFailure, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return case_name(info.param); });

// Writes "W.dat" as head, count copies of fill and tail, in pieces: the test
// process stays small, since a forked child's peak resident set counts what
// the parent held before the exec.
void write_long_table(const std::filesystem::path& path, const std::string& head, char fill, std::size_t count,
                      const std::string& tail) {
  std::ofstream f(path, std::ios::binary);
  f << head;
  const std::string piece(1u << 20, fill);
  for (std::size_t done = 0; done < count; done += piece.size())
    f.write(piece.data(), static_cast<long>(std::min(piece.size(), count - done)));
  f << tail;
  ASSERT_TRUE(f.good());
}

// A line of 50 MB of digits in "W.dat", as a malformed first value (too
// large for binary32) and as a well-formed second value 0.0111...: the run
// ends as for any such row, and its peak memory exceeds that of a run on the
// table alone by at most 2.5 times the line (it holds the line and one copy
// of the value for the conversion). Under AddressSanitizer the quarantine,
// which keeps freed blocks resident, is turned off for these runs: the
// freed steps of the growing line buffer are no memory of the program.
TEST(RpickMemory, FiftyMegabyteLineOfDigits) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string saved = asan ? asan : "";
  const bool had = asan != nullptr;
  setenv("ASAN_OPTIONS", (saved.empty() ? std::string() : saved + ":").append("quarantine_size_mb=0").c_str(), 1);
  struct Restore {
    bool had;
    std::string value;
    ~Restore() {
      if (had)
        setenv("ASAN_OPTIONS", value.c_str(), 1);
      else
        unsetenv("ASAN_OPTIONS");
    }
  } restore{had, saved};

  const std::size_t size = 50u << 20;
  struct Memory {
    std::string name;
    std::string head;
    std::string tail;
    int status;
    std::vector<std::string> diagnostic;
  };
  const std::vector<Memory> memory_cases = {
      {"MalformedFirstValue",
       "",
       "\n",
       2,
       {"pass 1: " + unit(1, "W.dat"), at_line(1), "malformed real", quoted(std::string(40, '1') + "...")}},
      {"LongSecondValue", "0.05 0.0", " 0.5\n", 0, {}},
  };
  long baseline_kb = 0;
  {
    wstest::TempDir top;
    const auto dir = top / "work";
    std::filesystem::create_directory(dir);
    wstest::write_file(dir / "W.dat", table_text(table));
    const Outcome o = run(wstest::program_path("rpick"), dir, answer);
    ASSERT_EQ(o.status, 0) << o.err;
    baseline_kb = o.max_rss_kb;
  }
  for (const Memory& m : memory_cases) {
    SCOPED_TRACE(m.name);
    wstest::TempDir top;
    const auto dir = top / "work";
    std::filesystem::create_directory(dir);
    write_long_table(dir / "W.dat", m.head, '1', size, m.tail + table_text(table));
    const Outcome o = run(wstest::program_path("rpick"), dir, answer);
    EXPECT_EQ(o.status, m.status) << o.err;
    if (m.status == 0) {
      EXPECT_EQ(o.err, "");
    } else {
      expect_diagnostic("rpick", o.err, m.diagnostic);
    }
    EXPECT_LT(o.max_rss_kb - baseline_kb, static_cast<long>(5 * size / 2 / 1024))
        << "peak resident set in KiB, " << baseline_kb << " KiB without the long line";
    if (m.status == 0) {
      ASSERT_EQ(o.files.count("Wout.dat"), 1u);
      EXPECT_EQ(split_lines(o.files.at("Wout.dat")).size(), 99u);
    }
  }
}

}  // namespace

namespace {

// An endless line (a table that is a link to /dev/zero) ends the run with a
// diagnostic once the line passes the longest line a read accepts, instead of
// taking memory until the allocation fails.
TEST(RpickMemory, EndlessLineEndsWithDiagnostic) {
  wstest::TempDir top;
  const auto dir = top / "work";
  std::filesystem::create_directory(dir);
  std::filesystem::create_symlink("/dev/zero", dir / "W.dat");
  const Outcome o = run(wstest::program_path("rpick"), dir, "0.5 50000\n");
  EXPECT_EQ(o.status, 2);
  expect_diagnostic("rpick", o.err,
                    {"pass 1: " + unit(1, "W.dat"), at_line(1), "line longer than 268435456 characters"});
  EXPECT_LT(o.max_rss_kb, 1024L * 1024);  // well under a GiB
}

}  // namespace
