// The record I/O shell as real processes: the driver runs one scripted
// sequence in a fresh directory, and one table of scenarios gives, for each,
// the files before the run, standard input, and the exit status, standard
// streams and whole files after it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace {

using wstest::read_file;
using wstest::write_file;

// The driver is started without arguments, so the sequence's name reaches it through the file
// "scenario" in its working directory. That file must be written before the program starts. With
// an empty input, the driver's first read of unit 5 meets the end of file.
wstest::RunResult run(const wstest::TempDir& dir, const std::string& scenario, const std::string& input = "") {
  write_file(dir / "scenario", scenario + "\n");
  return wstest::run_program(RIO_DRIVER, dir.path(), input);
}

// Old content of a data file: expected back unchanged from a run that writes no line, and gone as
// soon as a run writes one.
const std::string ten_lines = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
// What (F6.2,2X,F10.8) gives for i * 0.05 and its double, i from 1 to 3: 6 + 2 + 10 characters a
// row. The last value ends in 1 because the binary32 value nearest 0.3 is about 0.300000012, which
// shows at eight decimals.
const std::string three_rows = "  0.05  0.10000000\n  0.10  0.20000000\n  0.15  0.30000001\n";
const std::string data_with_every_separator = "1 2 3 4\n\n5.5,6.5,7\r\n  8 9\n10 ***\n1D1\t-2.5d-1 3";

using Files = std::vector<std::pair<std::string, std::string>>;

// One run of the driver and what must hold after it. It stays an aggregate: the first entries of
// the table name its members, which must follow the declaration order, and the generated ones list
// values by position, so moving a member means changing those too.
struct Scenario {
  std::string name;    // the test's name
  std::string driver;  // the driver's sequence
  Files before;        // files with their content
  std::string input;   // standard input
  int status = 0;
  // An entry's {} leaves this unset and the stream unchecked, while "" demands that nothing was
  // written to it. The same goes for err.
  std::optional<std::string> out;          // standard output, when compared
  std::optional<std::string> err;          // standard error, when compared
  Files after;                             // files and their whole content afterwards
  std::vector<std::string> directories{};  // made before the run
  std::vector<std::string> full_links{};   // symlinks to /dev/full made before the run
};

// Found by GoogleTest through argument-dependent lookup; without it a failure would print the
// parameter as raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Written with a layout, so it has no leading blank, unlike the lines of write_free, which start
// with one.
std::string echo_prompt = "alpha= N=\n";

// Builds the parameter list: entries written out in full, then three groups made from short
// tables. Generated names end in the row's index, so a row inserted in the middle renames the
// tests after it, while one added at the end of its table does not.
std::vector<Scenario> scenarios() {
  std::vector<Scenario> all = {
      {.name = "Overwrite_WritingRunCutsTheFileToItsOwnLines",
       .driver = "write3",
       .before = {{"W.dat", ten_lines}},
       .input = "",
       .status = 0,
       .out = {},
       .err = "",
       .after = {{"W.dat", three_rows}}},
      // An empty file is written as it is, without a cut.
      {.name = "Overwrite_AnEmptyFileTakesTheRows",
       .driver = "write3",
       .before = {{"W.dat", ""}},
       .input = "",
       .status = 0,
       .out = {},
       .err = "",
       .after = {{"W.dat", three_rows}}},
      {.name = "Overwrite_WholeLinesCutTheFileLikeRows",
       .driver = "lines3",
       .before = {{"W.dat", ten_lines}},
       .input = "",
       .status = 0,
       .out = {},
       .err = "",
       .after = {{"W.dat", three_rows}}},
      {.name = "Overwrite_NoWholeLinesKeepTheFile",
       .driver = "lines0",
       .before = {{"W.dat", ten_lines}},
       .input = "",
       .status = 0,
       .out = {},
       .err = {},
       .after = {{"W.dat", ten_lines}}},
      {.name = "Overwrite_RunWritingNothingKeepsTheFile",
       .driver = "write0",
       .before = {{"W.dat", ten_lines}},
       .input = "",
       .status = 0,
       .out = {},
       .err = {},
       .after = {{"W.dat", ten_lines}}},
      {.name = "Overwrite_MissingFileIsCreatedEmpty",
       .driver = "write0",
       .before = {},
       .input = "",
       .status = 0,
       .out = {},
       .err = {},
       .after = {{"W.dat", ""}}},
      {.name = "Overwrite_MissingFileOpenedForReadingIsCreatedAndEndsAtOnce",
       .driver = "read1",
       .before = {},
       .input = "",
       .status = 2,
       .out = {},
       .err = "rio_driver: reading the table: unit 1 (W.dat), line 1: end of file\n",
       .after = {{"W.dat", ""}}},
      // Four values into three targets, an empty line, a comma row with CRLF,
      // a row spread over two lines, D exponents, and a last line without a
      // line feed.
      {.name = "Failure_EndOfDataFileKeepsEveryLineWritten",
       .driver = "copy",
       .before = {{"in.dat", data_with_every_separator}, {"out.dat", ten_lines}},
       .input = "",
       .status = 2,
       .out = " started\n",
       .err = "rio_driver: row 5: unit 1 (in.dat), line 7: end of file\n",
       .after = {{"out.dat",
                  "   1.000    2.000\n n=           3\n"
                  "   5.500    6.500\n n=           7\n"
                  "   8.000    9.000\n n=          10\n"
                  "  10.000   -0.250\n n=           3\n"},
                 {"in.dat", data_with_every_separator}}},
      {.name = "Failure_DataFileOnAFullDevice",
       .driver = "full",
       .before = {},
       .input = "",
       .status = 2,
       .out = {},
       .err = std::string("rio_driver: closing the files: unit 1 (full.dat): file cannot be written: ") +
              std::strerror(ENOSPC) + "\n",
       .after = {},
       .directories = {},
       .full_links = {"full.dat"}},
      {.name = "Failure_WholeLinesOnAFullDevice",
       .driver = "lines_full",
       .before = {},
       .input = "",
       .status = 2,
       .out = {},
       .err = std::string("rio_driver: writing lines: unit 1 (full.dat): file cannot be written: ") +
              std::strerror(ENOSPC) + "\n",
       .after = {},
       .directories = {},
       .full_links = {"full.dat"}},
      {.name = "Failure_DirectoryInPlaceOfDataFile",
       .driver = "dir",
       .before = {},
       .input = "",
       .status = 2,
       .out = {},
       .err = std::string("rio_driver: opening the data files: unit 1 (d.dat): file cannot be opened: ") +
              std::strerror(EISDIR) + "\n",
       .after = {},
       .directories = {"d.dat"}},
      {.name = "Failure_UnitBothWrittenAndRead",
       .driver = "mixed",
       .before = {},
       .input = "",
       .status = 2,
       .out = {},
       .err = "rio_driver: mixing: unit 1 (W.dat): unit used for both reading and writing\n",
       .after = {{"W.dat", "x\n"}}},
      {.name = "Failure_RowLimitNamesThePassAndTheDetail",
       .driver = "row_limit",
       .before = {},
       .input = "",
       .status = 2,
       .out = {},
       .err = "rio_driver: pass 3: unit 1 (W.dat): pass outran the row limit: \"row 50000 of yy\"\n",
       .after = {}},
      {.name = "EndRun_NoNoteWithoutExceptions",
       .driver = "quiet",
       .before = {},
       .input = "0.45\n",
       .status = 0,
       .out = "0.89999998   0.00\n done\n",
       .err = "",
       .after = {}},
      // The driver leaves without flushing after the read: the prompt reaches
      // the pipe only if the read flushed it, and the line after the read does not.
      {.name = "Console_PromptFlushedBeforeReadingStandardInput",
       .driver = "prompt_then_die",
       .before = {},
       .input = "1.5\n",
       .status = 3,
       .out = " alpha=\n",
       .err = {},
       .after = {}},
      {.name = "Console_ClosingLines",
       .driver = "closing",
       .before = {},
       .input = "",
       .status = 0,
       .out = " number of rows=           0\n"
              " n=          -5\n"
              " n= -2147483648\n"
              " n=  2147483647\n"
              " \n",
       .err = {},
       .after = {}},
  };

  const struct {
    const char* input;
    const char* diagnostic;
    // The whole of out.dat. "copy" reads all three values before it writes, so a failing row
    // leaves nothing, and the rows before it are kept. When row 1 fails, the file must still
    // exist, empty, since opening it created it.
    const char* output;
  } malformed[] = {
      {"1 2 3\n1 *** 3\n", "rio_driver: row 2: unit 1 (in.dat), line 2: malformed real: \"***\"\n",
       "   1.000    2.000\n n=           3\n"},
      {"1 2 3.0\n", "rio_driver: row 1: unit 1 (in.dat), line 1: malformed integer: \"3.0\"\n", ""},
      {"\n\n1,,3\n", "rio_driver: row 1: unit 1 (in.dat), line 3: malformed real: \"\"\n", ""},
      {"1 2,,3\n", "rio_driver: row 1: unit 1 (in.dat), line 1: malformed integer: \"\"\n", ""},
  };
  int k = 0;
  for (const auto& c : malformed) {
    all.push_back({"Failure_MalformedValueInDataFile_" + std::to_string(k++),
                   "copy",
                   {{"in.dat", c.input}},
                   "",
                   2,
                   {},
                   c.diagnostic,
                   {{"out.dat", c.output}}});
  }

  // Accepted answers for a real and an integer on standard input. Both may share a line or stand
  // on separate ones, and text after the last value needed is ignored. The echo is F12.8, so 0.7
  // comes back as 0.69999999, the nearest binary32 value being about 0.699999988.
  const struct {
    const char* input;
    const char* echo;
  } answers[] = {
      {"0.5 12\n", "  0.50000000\n N=          12\n"},
      {"0.5,12\n", "  0.50000000\n N=          12\n"},
      {"0.5 , 12\n", "  0.50000000\n N=          12\n"},
      {"0.5\n12\n", "  0.50000000\n N=          12\n"},
      {"\n \t\n0.5\t12 extra text\n", "  0.50000000\n N=          12\n"},
      {"0.5 12", "  0.50000000\n N=          12\n"},
      {"0.5\r\n12\r\n", "  0.50000000\n N=          12\n"},
      {"5.D-1 +12\n", "  0.50000000\n N=          12\n"},
      {".5e0,-2147483648\n", "  0.50000000\n N= -2147483648\n"},
      {"0.7\n50000\n", "  0.69999999\n N=       50000\n"},
      {"-1E-3 0\n", " -0.00100000\n N=           0\n"},
  };
  k = 0;
  for (const auto& c : answers) {
    all.push_back({"Console_RealAndIntegerAnswers_" + std::to_string(k++),
                   "echo_stdin",
                   {},
                   c.input,
                   0,
                   echo_prompt + c.echo,
                   "",
                   {}});
  }

  // The step and unit shared by the diagnostics of this group; each row below adds the line number
  // and the reason.
  const std::string head = "rio_driver: reading alpha and N: unit 5 (standard input), ";
  const struct {
    // A std::string and not a char pointer, because the last row holds a NUL byte, which would end
    // a C string; its length, 5, is given explicitly for the same reason.
    std::string input;
    // The offending value is quoted with unprintable bytes as \x and two hex digits, and cut after
    // 40 characters: of the 46 in the long case, \x01 and 39 x remain, followed by "...".
    // 2147483648 is one more than a 32-bit integer holds, and 1e39 lies beyond the largest
    // binary32 value, about 3.4e38. At the end of file, the line named is the one after the last
    // line read.
    std::string diagnostic;
  } rejected[] = {
      {"0.5 12.0\n", "line 1: malformed integer: \"12.0\""},
      {"0.7 50000.0\n", "line 1: malformed integer: \"50000.0\""},
      {"0.5 2147483648\n", "line 1: malformed integer: \"2147483648\""},
      {"0.5\n\n1e3\n", "line 3: malformed integer: \"1e3\""},
      {"abc 1\n", "line 1: malformed real: \"abc\""},
      {"1e39 1\n", "line 1: malformed real: \"1e39\""},
      {"", "line 1: end of file"},
      {"0.5\n", "line 2: end of file"},
      {"\n\n", "line 3: end of file"},
      {"\x01" + std::string(45, 'x') + " 1\n", "line 1: malformed real: \"\\x01" + std::string(39, 'x') + "...\""},
      {std::string("1\0 2\n", 5), "line 1: malformed real: \"1\\x00\""},
  };
  k = 0;
  for (const auto& c : rejected) {
    // Standard output must be the prompt alone: it is delivered although the read fails, and
    // nothing is echoed.
    all.push_back({"Console_RejectedAnswers_" + std::to_string(k++),
                   "echo_stdin",
                   {},
                   c.input,
                   2,
                   echo_prompt,
                   head + c.diagnostic + "\n",
                   {}});
  }
  return all;
}

class Shell : public testing::TestWithParam<Scenario> {};

// Each scenario gets a directory of its own, so no file of one run can influence another.
// Everything the driver may find is set up before it starts.
TEST_P(Shell, Run) {
  const Scenario& s = GetParam();
  wstest::TempDir dir;
  for (const auto& [name, content] : s.before) write_file(dir / name, content);
  for (const std::string& name : s.directories) std::filesystem::create_directory(dir / name);
  // /dev/full opens normally and fails each write with ENOSPC, so the error appears only when
  // buffered lines are written out: at closing for a few short lines, at once for a line larger
  // than the buffer.
  for (const std::string& name : s.full_links) std::filesystem::create_symlink("/dev/full", dir / name);
  const auto r = run(dir, s.driver, s.input);
  // The driver's standard error is added to the message, as it usually tells why the status
  // differs.
  EXPECT_EQ(r.status, s.status) << r.err;
  if (s.out) {
    EXPECT_EQ(r.out, *s.out);
  }
  if (s.err) {
    EXPECT_EQ(r.err, *s.err);
  }
  for (const auto& [name, content] : s.after) {
    SCOPED_TRACE(name);
    // Stops the test at a missing file, so that an expected empty file cannot be confused with an
    // absent one.
    ASSERT_TRUE(std::filesystem::exists(dir / name));
    EXPECT_EQ(read_file(dir / name), content);
  }
}

// The scenario's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(RecordIo, Shell, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// Kept out of the table because standard error is checked in parts here, leaving room for other
// exceptions in the list. The note does not change the exit status, which stays 0.
TEST(EndRun, NotesInvalidOperation) {
  wstest::TempDir dir;
  const auto r = run(dir, "log_negative");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, " done\n");
  const std::string prefix = "rio_driver: floating-point exceptions raised during the run: ";
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix.
  ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  EXPECT_NE(r.err.find("invalid operation"), std::string::npos) << r.err;
  // The first line feed must also be the last character. The prefix check above has already ruled
  // out an empty string, for which size() - 1 would wrap around and equal npos.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "exactly one line: " << r.err;
}

}  // namespace
