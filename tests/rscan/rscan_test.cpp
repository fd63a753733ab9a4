// rscan as a user runs it: a temporary directory, alpha typed on standard
// input, the three tables compared whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/record_io/record_core.h"
#include "process.h"
#include "programs.h"
#include "tests/reference/reference_scans.h"

namespace {

using wstest::read_file;
using wstest::read_lines;
using wstest::run_program;
using wstest::TempDir;
using wstest::write_file;

wstest::RunResult rscan(const TempDir& dir, const std::string& input) {
  return run_program(wstest::program_path("rscan"), dir.path(), input);
}

// The three files as the literal reference says they must read.
struct Tables {
  // Text of W.dat, Walt.dat and Wconst.dat in turn.
  std::string w, walt, wconst;
  // Lines in W.dat plus lines in Wconst.dat, the number the program's closing line must show;
  // Walt.dat is not counted. Seven points that all reach the level give 14.
  int count = 0;
};
Tables expected_tables(float alpha) {
  using ws::core::fixed_field;
  Tables t;
  for (const auto& row : wsref::rscan_literal(alpha, wsref::LogKind::correctly_rounded)) {
    // The r field of 6 characters, two spaces and the x field of 10 make 18 characters, which is a
    // whole line of Walt.dat and the start of the matching line in the other two tables.
    const std::string rx = fixed_field(row.r, 6, 2) + "  " + fixed_field(row.x, 10, 8);
    const std::string full = rx + "  " + fixed_field(row.w, 10, 6) + "  " + fixed_field(row.d, 12, 8) + "\n";
    t.w += full;
    t.walt += rx + "\n";
    ++t.count;
    if (row.in_const) {
      t.wconst += full;
      ++t.count;
    }
  }
  return t;
}

// The points are written out here as text, so this case also catches a change in the model
// functions, which the program and the literal reference share.
TEST(Rscan, AlphaHalfWritesTheSevenKnownPoints) {
  TempDir dir;
  auto run = rscan(dir, "0.5\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, " alpha=\n" + wstest::closing_line(14));
  EXPECT_EQ(read_file(dir / "Walt.dat"),
            "  1.00  2.65949988\n"
            "  1.25  2.80059981\n"
            "  1.85  3.10999990\n"
            "  2.65  3.46280003\n"
            "  3.10  3.63709998\n"
            "  4.70  4.15619993\n"
            "  5.00  4.23999977\n");
  auto w = read_lines(dir / "W.dat");
  ASSERT_EQ(w.size(), 7u);
  auto walt = read_lines(dir / "Walt.dat");
  for (std::size_t k = 0; k < w.size(); ++k) {
    // 18 characters for r and x, then two spaces and 10 for w, two spaces and 12 for d: 18 + 12 +
    // 14 = 44.
    EXPECT_EQ(w[k].size(), 44u);
    EXPECT_EQ(w[k].substr(0, 18), walt[k]);
  }
  // Every point is above the level 0.5625, so Wconst.dat repeats W.dat.
  EXPECT_EQ(read_file(dir / "Wconst.dat"), read_file(dir / "W.dat"));
  const Tables t = expected_tables(0.5f);
  EXPECT_EQ(read_file(dir / "W.dat"), t.w);
}

TEST(Rscan, TablesMatchTheLiteralEvaluation) {
  for (const char* alpha : {"1", "1.5"}) {
    TempDir dir;
    auto run = rscan(dir, std::string(alpha) + "\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const Tables t = expected_tables(std::stof(alpha));
    // Without this check, an alpha that selects nothing would leave no tables to compare.
    ASSERT_GT(t.count, 0) << alpha;
    EXPECT_EQ(read_file(dir / "W.dat"), t.w) << alpha;
    EXPECT_EQ(read_file(dir / "Walt.dat"), t.walt) << alpha;
    EXPECT_EQ(read_file(dir / "Wconst.dat"), t.wconst) << alpha;
    EXPECT_EQ(run.out, " alpha=\n" + wstest::closing_line(t.count)) << alpha;
  }
}

// Compares printed text, not numbers, so r must carry its padding to six characters, as in "
// 4.75". A line shorter than 18 characters simply does not match.
bool has_point(const std::vector<std::string>& lines, const std::string& r, const std::string& x) {
  for (const auto& l : lines) {
    if (l.substr(0, 18) == r + "  " + x) return true;
  }
  return false;
}

// Pins single points by their printed text, both selected and rejected ones, without asking the
// literal reference.
TEST(Rscan, SelectionFollowsTheLastBitsNearTheTolerance) {
  {
    TempDir dir;
    auto run = rscan(dir, "1.5\n");
    ASSERT_EQ(run.status, 0) << run.err;
    auto w = read_lines(dir / "W.dat");
    EXPECT_TRUE(has_point(w, "  4.75", "4.52979994"));
    EXPECT_FALSE(has_point(w, "  2.05", "4.21110010"));
  }
  {
    TempDir dir;
    auto run = rscan(dir, "1\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(has_point(read_lines(dir / "W.dat"), "  3.70", "3.62969995"));
  }
}

// The old contents must survive byte for byte, so the program may not open or truncate a table
// before it has a row to write.
TEST(Rscan, NoRowsLeavesEarlierFilesUntouched) {
  for (const char* alpha : {"0", "-0.0", "-1.25"}) {
    TempDir dir;
    for (const char* name : {"W.dat", "Walt.dat", "Wconst.dat"})
      write_file(dir / name, std::string("old ") + name + "\n");
    auto run = rscan(dir, std::string(alpha) + "\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, " alpha=\n" + wstest::closing_line(0)) << alpha;
    for (const char* name : {"W.dat", "Walt.dat", "Wconst.dat"}) {
      EXPECT_EQ(read_file(dir / name), std::string("old ") + name + "\n") << alpha;
    }
  }
}

TEST(Rscan, LogarithmOfANegativeValueIsNoted) {
  TempDir dir;
  auto run = rscan(dir, "-1\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("invalid operation"), std::string::npos) << run.err;
}

TEST(Rscan, NoteNamesTheFlagsOfTheWorkDone) {
  // The factor of wminf that the rows share is formed once per run; its flags
  // count only where a row evaluates wminf. At alpha -1e8 its logarithm is of
  // negative values everywhere, yet |g| > |f| holds at no point, so wminf is
  // never evaluated and nothing is noted.
  const struct {
    const char* alpha;
    // The flag names exactly as the note lists them, in that order; an empty string means that
    // standard error must stay empty.
    const char* raised;
  } cases[] = {{"-1e8", ""},
               {"-1", "invalid operation"},
               {"0", "invalid operation, division by zero"},
               {"1e30", "overflow"},
               {"0.5", ""}};
  for (const auto& c : cases) {
    TempDir dir;
    auto run = rscan(dir, std::string(c.alpha) + "\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string note =
        *c.raised ? std::string("rscan: floating-point exceptions raised during the run: ") + c.raised + "\n" : "";
    // Compares the whole of standard error, so an additional flag or any other message fails the
    // case too.
    EXPECT_EQ(run.err, note) << c.alpha;
  }
}

// The directory can be checked for emptiness because run_program keeps the stream files and the
// launcher's report in a temporary directory of its own.
TEST(Rscan, BadAlphaFailsBeforeAnyFileExists) {
  for (const char* input : {"", "abc\n", "0.5.1\n", "***\n", "\n\n"}) {
    TempDir dir;
    auto run = rscan(dir, input);
    EXPECT_EQ(run.status, 2) << input;
    EXPECT_NE(run.err.find("standard input"), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << input;
  }
}

TEST(Rscan, UnwritableTableFails) {
  TempDir dir;
  // A directory under the table's name cannot be opened for writing even by root, whom file
  // permissions would not stop. Alpha 0.5 has rows for Wconst.dat, so the program has to try.
  std::filesystem::create_directory(dir / "Wconst.dat");
  auto run = rscan(dir, "0.5\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("Wconst.dat"), std::string::npos) << run.err;
}

}  // namespace
