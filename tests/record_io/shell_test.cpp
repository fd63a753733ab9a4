// The record I/O shell as real processes: the driver runs one scripted
// sequence in a fresh directory, and the tests compare whole files, the
// standard streams and the exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "process.h"

namespace {

using wstest::read_file;
using wstest::write_file;

wstest::RunResult run(const wstest::TempDir& dir, const std::string& scenario, const std::string& input = "") {
  write_file(dir / "scenario", scenario + "\n");
  return wstest::run_program(RIO_DRIVER, dir.path(), input);
}

const std::string ten_lines = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
const std::string three_rows = "  0.05  0.10000000\n  0.10  0.20000000\n  0.15  0.30000001\n";

TEST(Overwrite, WritingRunCutsTheFileToItsOwnLines) {
  wstest::TempDir dir;
  write_file(dir / "W.dat", ten_lines);
  const auto r = run(dir, "write3");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "W.dat"), three_rows);
}

TEST(Overwrite, WholeLinesCutTheFileLikeRows) {
  wstest::TempDir dir;
  write_file(dir / "W.dat", ten_lines);
  const auto r = run(dir, "lines3");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "W.dat"), three_rows);
}

TEST(Overwrite, NoWholeLinesKeepTheFile) {
  wstest::TempDir dir;
  write_file(dir / "W.dat", ten_lines);
  const auto r = run(dir, "lines0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "W.dat"), ten_lines);
}

TEST(Overwrite, RunWritingNothingKeepsTheFile) {
  wstest::TempDir dir;
  write_file(dir / "W.dat", ten_lines);
  const auto r = run(dir, "write0");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "W.dat"), ten_lines);
}

TEST(Overwrite, MissingFileIsCreatedEmpty) {
  wstest::TempDir dir;
  const auto r = run(dir, "write0");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(std::filesystem::exists(dir / "W.dat"));
  EXPECT_EQ(read_file(dir / "W.dat"), "");
}

TEST(Overwrite, MissingFileOpenedForReadingIsCreatedAndEndsAtOnce) {
  wstest::TempDir dir;
  const auto r = run(dir, "read1");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "rio_driver: reading the table: unit 1 (W.dat), line 1: end of file\n");
  ASSERT_TRUE(std::filesystem::exists(dir / "W.dat"));
  EXPECT_EQ(read_file(dir / "W.dat"), "");
}

TEST(Failure, EndOfDataFileKeepsEveryLineWritten) {
  // Four values into three targets, an empty line, a comma row with CRLF, a
  // row spread over two lines, D exponents, and a last line without a line feed.
  wstest::TempDir dir;
  write_file(dir / "in.dat", "1 2 3 4\n\n5.5,6.5,7\r\n  8 9\n10 ***\n1D1\t-2.5d-1 3");
  write_file(dir / "out.dat", ten_lines);
  const auto r = run(dir, "copy");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, " started\n");
  EXPECT_EQ(r.err, "rio_driver: row 5: unit 1 (in.dat), line 7: end of file\n");
  EXPECT_EQ(read_file(dir / "out.dat"),
            "   1.000    2.000\n n=           3\n"
            "   5.500    6.500\n n=           7\n"
            "   8.000    9.000\n n=          10\n"
            "  10.000   -0.250\n n=           3\n");
  EXPECT_EQ(read_file(dir / "in.dat"), "1 2 3 4\n\n5.5,6.5,7\r\n  8 9\n10 ***\n1D1\t-2.5d-1 3");
}

TEST(Failure, MalformedValueInDataFile) {
  struct Case {
    const char* input;
    const char* diagnostic;
    const char* output;
  } cases[] = {
      {"1 2 3\n1 *** 3\n", "rio_driver: row 2: unit 1 (in.dat), line 2: malformed real: \"***\"\n",
       "   1.000    2.000\n n=           3\n"},
      {"1 2 3.0\n", "rio_driver: row 1: unit 1 (in.dat), line 1: malformed integer: \"3.0\"\n", ""},
      {"\n\n1,,3\n", "rio_driver: row 1: unit 1 (in.dat), line 3: malformed real: \"\"\n", ""},
      {"1 2,,3\n", "rio_driver: row 1: unit 1 (in.dat), line 1: malformed integer: \"\"\n", ""},
  };
  for (const auto& c : cases) {
    wstest::TempDir dir;
    write_file(dir / "in.dat", c.input);
    const auto r = run(dir, "copy");
    EXPECT_EQ(r.status, 2) << c.input;
    EXPECT_EQ(r.err, c.diagnostic) << c.input;
    EXPECT_EQ(read_file(dir / "out.dat"), c.output) << c.input;
  }
}

TEST(Failure, DataFileOnAFullDevice) {
  wstest::TempDir dir;
  std::filesystem::create_symlink("/dev/full", dir / "full.dat");
  const auto r = run(dir, "full");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, std::string("rio_driver: closing the files: unit 1 (full.dat): file cannot be written: ") +
                       std::strerror(ENOSPC) + "\n");
}

TEST(Failure, WholeLinesOnAFullDevice) {
  wstest::TempDir dir;
  std::filesystem::create_symlink("/dev/full", dir / "full.dat");
  const auto r = run(dir, "lines_full");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, std::string("rio_driver: writing lines: unit 1 (full.dat): file cannot be written: ") +
                       std::strerror(ENOSPC) + "\n");
}

TEST(Failure, DirectoryInPlaceOfDataFile) {
  wstest::TempDir dir;
  std::filesystem::create_directory(dir / "d.dat");
  const auto r = run(dir, "dir");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, std::string("rio_driver: opening the data files: unit 1 (d.dat): file cannot be opened: ") +
                       std::strerror(EISDIR) + "\n");
}

TEST(Failure, UnitBothWrittenAndRead) {
  wstest::TempDir dir;
  const auto r = run(dir, "mixed");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "rio_driver: mixing: unit 1 (W.dat): unit used for both reading and writing\n");
  EXPECT_EQ(read_file(dir / "W.dat"), "x\n");
}

TEST(Failure, RowLimitNamesThePassAndTheDetail) {
  wstest::TempDir dir;
  const auto r = run(dir, "row_limit");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "rio_driver: pass 3: unit 1 (W.dat): pass outran the row limit: \"row 50000 of yy\"\n");
}

TEST(EndRun, NotesInvalidOperation) {
  wstest::TempDir dir;
  const auto r = run(dir, "log_negative");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, " done\n");
  const std::string prefix = "rio_driver: floating-point exceptions raised during the run: ";
  ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  EXPECT_NE(r.err.find("invalid operation"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "exactly one line: " << r.err;
}

TEST(EndRun, NoNoteWithoutExceptions) {
  wstest::TempDir dir;
  const auto r = run(dir, "quiet", "0.45\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0.89999998   0.00\n done\n");
  EXPECT_EQ(r.err, "");
}

TEST(Console, PromptFlushedBeforeReadingStandardInput) {
  // The driver leaves without flushing after the read: the prompt reaches the
  // pipe only if the read flushed it, and the line after the read does not.
  wstest::TempDir dir;
  const auto r = run(dir, "prompt_then_die", "1.5\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, " alpha=\n");
}

TEST(Console, ClosingLines) {
  wstest::TempDir dir;
  const auto r = run(dir, "closing");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            " number of rows=           0\n"
            " n=          -5\n"
            " n= -2147483648\n"
            " n=  2147483647\n"
            " \n");
}

TEST(Console, RealAndIntegerAnswers) {
  struct Case {
    const char* input;
    const char* echo;
  } cases[] = {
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
  for (const auto& c : cases) {
    wstest::TempDir dir;
    const auto r = run(dir, "echo_stdin", c.input);
    EXPECT_EQ(r.status, 0) << c.input << r.err;
    EXPECT_EQ(r.out, std::string("alpha= N=\n") + c.echo) << c.input;
    EXPECT_EQ(r.err, "") << c.input;
  }
}

TEST(Console, RejectedAnswers) {
  const std::string head = "rio_driver: reading alpha and N: unit 5 (standard input), ";
  struct Case {
    std::string input;
    std::string diagnostic;
  } cases[] = {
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
  for (const auto& c : cases) {
    wstest::TempDir dir;
    const auto r = run(dir, "echo_stdin", c.input);
    EXPECT_EQ(r.status, 2) << c.input;
    EXPECT_EQ(r.out, "alpha= N=\n") << c.input;
    EXPECT_EQ(r.err, head + c.diagnostic + "\n") << c.input;
  }
}

}  // namespace
