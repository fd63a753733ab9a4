// rscan then rpick in one directory, as a user runs them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pick_support.h"

using namespace picktest;

namespace {

TEST(RpickPipeline, SevenRowTableOfAlphaHalf) {
  wstest::TempDir dir;
  const auto scan = wstest::run_program(wstest::program_path("rscan"), dir.path(), "0.5\n");
  ASSERT_EQ(scan.status, 0) << scan.err;

  // The table holds seven rows, one per r field below; every one of them is
  // above the first seven pass values 0.05 .. 0.35.
  const auto table = wstest::read_lines(dir / "W.dat");
  const std::vector<std::string> r_fields = {"  1.00", "  1.25", "  1.85", "  2.65", "  3.10", "  4.70", "  5.00"};
  ASSERT_EQ(table.size(), r_fields.size());
  for (std::size_t k = 0; k < table.size(); ++k) EXPECT_EQ(table[k].substr(0, 6), r_fields[k]);
  const std::string table_text = wstest::read_file(dir / "W.dat");

  // So pass p reads row p alone and ends on it without a match, for p = 1 to
  // 7; pass 8 meets the end of the table. Nothing ever matches: every row
  // carries the start values of the pick.
  std::vector<std::string> expected;
  for (int i = 1; i <= 7; ++i) expected.push_back(f62(5 * i) + "  0.00000000  0.00000000");
  const PickRun run = run_pick("rpick", dir, "0.5 50000\n");
  EXPECT_EQ(run.result.status, 2);
  EXPECT_EQ(run.result.out, "alpha= N=\n");
  EXPECT_NE(run.result.err.find("pass 8"), std::string::npos) << run.result.err;
  EXPECT_NE(run.result.err.find("end of file"), std::string::npos) << run.result.err;
  EXPECT_EQ(run.out, joined(expected));
  EXPECT_EQ(wstest::read_file(dir / "W.dat"), table_text);
}

}  // namespace
