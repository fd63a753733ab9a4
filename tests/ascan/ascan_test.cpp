// ascan as a user runs it: a temporary directory, r typed on standard input,
// the tables compared whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/record_io/record_core.h"
#include "process.h"
#include "programs.h"
#include "tests/reference/reference_scans.h"

namespace {

using wstest::read_file;
using wstest::run_program;
using wstest::TempDir;
using wstest::write_file;

// Each test starts the program in a directory of its own and judges its exit status, its output
// streams and the files it leaves. For r = 0.5 the tables are rebuilt from a separate literal
// evaluation and compared byte for byte. The other tests fix which files a run touches: a valid r
// without rows leaves earlier tables alone, and a malformed one creates nothing.
wstest::RunResult ascan(const TempDir& dir, const std::string& input) {
  return run_program(wstest::program_path("ascan"), dir.path(), input);
}

TEST(Ascan, RHalfMatchesTheLiteralEvaluation) {
  TempDir dir;
  write_file(dir / "Wrconst.dat", "kept\n");
  auto run = ascan(dir, "0.5\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string wr = read_file(dir / "Wr.dat");
  const std::string wralt = read_file(dir / "Wralt.dat");
  EXPECT_NE(wr.find("  1.78    2.013300   0.3031241    -0.0028482\n"), std::string::npos);
  EXPECT_NE(wralt.find("  1.78    2.013300\n"), std::string::npos);

  using ws::core::fixed_field;
  std::string w_expected, alt_expected;
  const auto rows = wsref::ascan_literal(0.5f, wsref::LogKind::correctly_rounded);
  for (const auto& row : rows) {
    // Widths 6, 10, 10 and 12 with two blanks between them make 44 characters and a line feed, 45
    // bytes; the second table has only the first 18 characters.
    const std::string ax = fixed_field(row.alpha, 6, 2) + "  " + fixed_field(row.x, 10, 6);
    w_expected += ax + "  " + fixed_field(row.w, 10, 7) + "  " + fixed_field(row.dw, 12, 7) + "\n";
    alt_expected += ax + "\n";
    EXPECT_LT(row.j, 35000);
  }
  EXPECT_EQ(wr, w_expected);
  EXPECT_EQ(wralt, alt_expected);
  EXPECT_EQ(run.out, " r=\n" + wstest::closing_line(static_cast<int>(rows.size())));
  EXPECT_EQ(read_file(dir / "Wrconst.dat"), "kept\n");
}

TEST(Ascan, NoRowsForTheseR) {
  for (const char* r : {"1", "2", "3", "-1"}) {
    TempDir dir;
    write_file(dir / "Wr.dat", "old Wr\n");
    write_file(dir / "Wralt.dat", "old Wralt\n");
    auto run = ascan(dir, std::string(r) + "\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, " r=\n" + wstest::closing_line(0)) << r;
    EXPECT_EQ(read_file(dir / "Wr.dat"), "old Wr\n") << r;
    EXPECT_EQ(read_file(dir / "Wralt.dat"), "old Wralt\n") << r;
    // Opened although no row is written, so the file exists afterwards and is empty.
    EXPECT_TRUE(std::filesystem::exists(dir / "Wrconst.dat")) << r;
    EXPECT_EQ(read_file(dir / "Wrconst.dat"), "") << r;
  }
}

TEST(Ascan, BadRFailsBeforeAnyFileExists) {
  for (const char* input : {"", "r\n", ",5\n", "1.0e\n", "--1\n"}) {
    // A new directory for each input, so that nothing left by an earlier one can spoil the check
    // for emptiness.
    TempDir dir;
    auto run = ascan(dir, input);
    EXPECT_EQ(run.status, 2) << input;
    EXPECT_NE(run.err.find("standard input"), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << input;
  }
}

}  // namespace
