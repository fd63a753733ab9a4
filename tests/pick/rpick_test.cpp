// rpick end to end: tables written into a fresh directory, the program run on
// them, "Wout.dat" compared whole with rows derived from the picking rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "pick_support.h"

using namespace picktest;

namespace {

const std::string prompt = "alpha= N=\n";

// Pass indices whose pass value lies one unit in the last place above the
// value of its two-decimal text, so that no row of a table matches them.
const std::set<int> never_matching = {9, 13, 18, 21, 26, 31, 36, 42, 47, 52, 57, 62, 67, 72, 77, 84, 89, 94, 99};

// Second and third values of row m of group g (r = 0.05 g) of a regular
// table: distinct for every row, ascending within a group.
std::string x_text(int g, int m) { return decimal((g * 3 + m) * 1000000LL, 8); }
std::string w_text(int g, int m) { return decimal(g * 1000 + m * 7, 6); }

// Groups 1 to last_group (0.05 to 0.05 last_group) of rows rows each.
std::string regular_table(int last_group, int rows) {
  std::vector<std::string> lines;
  for (int g = 1; g <= last_group; ++g) {
    for (int m = 1; m <= rows; ++m) lines.push_back(row({f62(5 * g), x_text(g, m), w_text(g, m), "0.00000100"}));
  }
  return joined(lines);
}

// The rows of passes 1 .. passes over a regular table: each pass holds the
// values of the last row of its group, a never-matching one those before it.
std::vector<std::string> regular_rows(int passes, int rows) {
  std::vector<std::string> out;
  std::string y, z;
  for (int i = 1; i <= passes; ++i) {
    if (!never_matching.count(i)) {
      y = field_of(x_text(i, rows), 10, 8);
      z = field_of(w_text(i, rows), 10, 8);
    }
    out.push_back(f62(5 * i) + "  " + y + "  " + z);
  }
  return out;
}

TEST(Rpick, RegularTables) {
  struct Case {
    const char* name;
    std::string input;
    int last_group;  // 100 with the group 5.00, 99 without
    int rows;        // rows of "Wout.dat"
    int status;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"N = 50000", "0.5 50000\n", 100, 99, 0, ""},
      {"N = 6, the smallest limit above a pass of four rows", "0.5 6\n", 100, 99, 0, ""},
      {"largest N", "0.5 2147483647\n", 100, 99, 0, ""},
      {"N on the next line", "0.7\n50000\n", 100, 99, 0, ""},
      {"comma between the values", "0.7, 50000\n", 100, 99, 0, ""},
      {"no group 5.00: end of file in the last pass", "0.5 50000\n", 99, 98, 2, "end of file"},
      // Three rows per pass: every pass reads exactly its own group, and the
      // last one never reaches beyond 4.95.
      {"no group 5.00, N = 5", "0.5 5\n", 99, 99, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wstest::TempDir dir;
    const std::string table = regular_table(c.last_group, 3);
    wstest::write_file(dir / "W.dat", table);
    wstest::write_file(dir / "Wout.dat", earlier_out);
    const PickRun run = run_pick("rpick", dir, c.input);
    expect_reason(run.result, c.status, c.reason);
    EXPECT_EQ(run.result.out, prompt);
    std::vector<std::string> expected = regular_rows(99, 3);
    expected.resize(static_cast<std::size_t>(c.rows));
    EXPECT_EQ(run.out, joined(expected));
    EXPECT_EQ(wstest::read_file(dir / "W.dat"), table);
  }
}

TEST(Rpick, RegularTableAnchors) {
  // A few rows of the regular table spelled out, independent of the helpers
  // that build the expected file.
  wstest::TempDir dir;
  wstest::write_file(dir / "W.dat", regular_table(100, 3));
  const PickRun run = run_pick("rpick", dir, "0.5 50000\n");
  ASSERT_EQ(run.result.status, 0);
  const auto lines = wstest::read_lines(dir / "Wout.dat");
  ASSERT_EQ(lines.size(), 99u);
  EXPECT_EQ(lines[0], "  0.05  0.06000000  0.00102100");
  EXPECT_EQ(lines[7], "  0.40  0.27000001  0.00802100");
  EXPECT_EQ(lines[8], "  0.45  0.27000001  0.00802100");  // never matches: repeats 0.40
  EXPECT_EQ(lines[97], "  4.90  2.97000003  0.09802100");
  EXPECT_EQ(lines[98], "  4.95  2.97000003  0.09802100");  // repeats 4.90
}

struct SmallCase {
  const char* name;
  std::string input;
  std::vector<std::string> table;
  std::vector<std::string> out;  // rows of "Wout.dat"; none: the earlier content stays
  int status;
  const char* reason;
};

void run_small_cases(const std::vector<SmallCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wstest::TempDir dir;
    wstest::write_file(dir / "W.dat", joined(c.table));
    wstest::write_file(dir / "Wout.dat", earlier_out);
    const PickRun run = run_pick("rpick", dir, c.input);
    expect_reason(run.result, c.status, c.reason);
    EXPECT_EQ(run.result.out, prompt);
    EXPECT_EQ(run.out, c.out.empty() ? earlier_out : joined(c.out));
  }
}

TEST(Rpick, PickRules) {
  // Pass 1 picks (0.1, 0.01) and ends on the first row of 0.10; the case rows
  // follow for pass 2, which ends on the row of 0.15; pass 3 meets the end.
  auto table = [](std::vector<std::string> rows) {
    std::vector<std::string> t = {row({"0.05", "0.1", "0.01"}), row({"0.10", "0.2", "0.02"})};
    t.insert(t.end(), rows.begin(), rows.end());
    t.push_back(row({"0.15", "0.5", "0.05"}));
    return t;
  };
  const std::string first = "  0.05  0.10000000  0.01000000";
  const std::vector<SmallCase> cases = {
      {"compared with the previous match, not the best",
       "0.5 50000\n",
       table({row({"0.10", "0.9", "0.09"}), row({"0.10", "0.3", "0.03"}), row({"0.10", "0.4", "0.04"})}),
       {first, "  0.10  0.40000001  0.04000000"},
       2,
       "end of file"},
      {"equal second values keep the earlier row",
       "0.5 50000\n",
       table({row({"0.10", "0.7", "0.11"}), row({"0.10", "0.7", "0.22"})}),
       {first, "  0.10  0.69999999  0.11000000"},
       2,
       "end of file"},
      {"a later, smaller value gives the earlier row",
       "0.5 50000\n",
       table({row({"0.10", "0.4", "0.41"}), row({"0.10", "0.3", "0.31"})}),
       {first, "  0.10  0.40000001  0.41000000"},
       2,
       "end of file"},
      {"only match negative",
       "0.5 50000\n",
       table({row({"0.10", "-0.2", "0.33"})}),
       {first, "  0.10  0.00000000  0.00000000"},
       2,
       "end of file"},
      {"only match zero",
       "0.5 50000\n",
       table({row({"0.10", "0.0", "0.33"})}),
       {first, "  0.10  0.00000000  0.00000000"},
       2,
       "end of file"},
      {"only match negative zero: element 1 is written",
       "0.5 50000\n",
       table({row({"0.10", "-0.0", "-0.0"})}),
       {first, "  0.10  0.00000000  0.00000000"},
       2,
       "end of file"},
      {"only the consumed first row of the group: no match",
       "0.5 50000\n",
       table({}),
       {first, "  0.10  0.10000000  0.01000000"},
       2,
       "end of file"},
  };
  run_small_cases(cases);
}

TEST(Rpick, PassBoundaries) {
  const std::vector<SmallCase> cases = {
      {"a group of a single row ends pass 1, pass 2 matches nothing",
       "0.5 50000\n",
       {row({"0.05", "0.1", "0.01"}), row({"0.05", "0.2", "0.02"}), row({"0.10", "0.5", "0.05"}),
        row({"0.15", "0.6", "0.06"}), row({"0.15", "0.7", "0.07"}), row({"0.15", "0.8", "0.08"}),
        row({"0.20", "0.9", "0.09"})},
       {"  0.05  0.20000000  0.02000000", "  0.10  0.20000000  0.02000000", "  0.15  0.80000001  0.08000000"},
       2,
       "end of file"},
      {"an empty group takes one more row of the next",
       "0.5 50000\n",
       {row({"0.05", "0.1", "0.01"}), row({"0.15", "0.9", "0.91"}), row({"0.15", "0.8", "0.81"}),
        row({"0.15", "0.6", "0.61"}), row({"0.15", "0.5", "0.51"}), row({"0.20", "0.9", "0.09"})},
       {"  0.05  0.10000000  0.01000000", "  0.10  0.10000000  0.01000000", "  0.15  0.60000002  0.61000001"},
       2,
       "end of file"},
      {"a row of 0.15 before the group 0.10",
       "0.5 50000\n",
       {row({"0.05", "0.1", "0.01"}), row({"0.15", "0.9", "0.91"}), row({"0.10", "0.3", "0.31"}),
        row({"0.10", "0.4", "0.41"}), row({"0.15", "0.8", "0.81"}), row({"0.15", "0.2", "0.21"}),
        row({"0.20", "0.5", "0.51"})},
       {"  0.05  0.10000000  0.01000000", "  0.10  0.40000001  0.41000000", "  0.15  0.20000000  0.20999999"},
       2,
       "end of file"},
      {"a first value one unit in the last place above the pass value ends the pass",
       "0.5 50000\n",
       {row({"0.05", "0.1", "0.01"}), row({"0.0500000045", "0.2", "0.02"}), row({"0.10", "0.3", "0.03"}),
        row({"0.15", "0.4", "0.04"})},
       {"  0.05  0.10000000  0.01000000", "  0.10  0.30000001  0.03000000"},
       2,
       "end of file"},
      {"N = 3: pass i reads row i alone",
       "0.5 3\n",
       {row({"0.05", "0.1", "0.01"}), row({"0.05", "0.2", "0.02"}), row({"0.15", "0.3", "0.03"}),
        row({"0.50", "0.4", "0.04"}), row({"0.25", "0.5", "0.05"})},
       {"  0.05  0.10000000  0.01000000", "  0.10  0.10000000  0.01000000", "  0.15  0.30000001  0.03000000",
        "  0.20  0.30000001  0.03000000", "  0.25  0.50000000  0.05000000"},
       2,
       "end of file"},
      {"the fourth value and beyond are skipped",
       "0.5 50000\n",
       {row({"0.05", "0.1", "0.01", "************"}), row({"0.10", "0.2", "0.02", "************", "x"})},
       {"  0.05  0.10000000  0.01000000"},
       2,
       "end of file"},
      {"asterisks in the third value of the row that would end pass 1",
       "0.5 50000\n",
       {row({"0.05", "0.1", "0.01"}), row({"0.10", "0.2", "**********"})},
       {},
       2,
       "malformed real"},
      {"asterisks in the second value of a row read by pass 2",
       "0.5 50000\n",
       {row({"0.05", "0.1", "0.01"}), row({"0.10", "0.2", "0.02"}), row({"0.05", "**********", "0.03"})},
       {"  0.05  0.10000000  0.01000000"},
       2,
       "malformed real"},
      {"an empty table", "0.5 3\n", {}, {}, 2, "end of file"},
  };
  run_small_cases(cases);
}

TEST(Rpick, NFourLeavesEveryLaterGroupUnmatched) {
  // Five rows of 0.05 and two of every later group: pass 1 picks the second
  // row of 0.05, every later pass reads two rows of earlier groups.
  std::vector<std::string> table;
  for (int m = 1; m <= 5; ++m) table.push_back(row({"0.05", decimal(m * 10, 2), decimal(m, 2)}));
  for (int g = 2; g <= 100; ++g) {
    for (int m = 1; m <= 2; ++m) table.push_back(row({f62(5 * g), x_text(g, m), w_text(g, m)}));
  }
  wstest::TempDir dir;
  wstest::write_file(dir / "W.dat", joined(table));
  const PickRun run = run_pick("rpick", dir, "0.5 4\n");
  expect_reason(run.result, 0, "");
  std::vector<std::string> expected;
  for (int i = 1; i <= 99; ++i) expected.push_back(f62(5 * i) + "  0.20000000  0.02000000");
  EXPECT_EQ(run.out, joined(expected));
}

TEST(Rpick, FieldValues) {
  // One matching row in pass 1; the row of 0.10 ends it, pass 2 meets the end.
  struct Case {
    std::string y, z;              // second and third values in the table
    std::string y_field, z_field;  // as written to "Wout.dat"
  };
  const std::vector<Case> cases = {
      {"2.34560000", "1.234567", "2.34559989", "1.23456705"},
      {"0.5", "-0.123456", "0.50000000", "-.12345600"},
      {"0.5", "10.0", "0.50000000", "**********"},
      {"0.5", "-1.0", "0.50000000", "**********"},
      {"12.5", "0.99999999", "**********", "1.00000000"},
      {"9.99999905", "-0.000000004", "9.99999905", "-.00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.y + " " + c.z);
    wstest::TempDir dir;
    wstest::write_file(dir / "W.dat", joined({row({"0.05", c.y, c.z}), row({"0.10", "0.1", "0.1"})}));
    const PickRun run = run_pick("rpick", dir, "0.5 50000\n");
    expect_reason(run.result, 2, "end of file");
    EXPECT_EQ(run.out, "  0.05  " + c.y_field + "  " + c.z_field + "\n");
  }
}

TEST(Rpick, NAtMostTwoReadsNothing) {
  std::vector<std::string> zeros;
  for (int i = 1; i <= 99; ++i) zeros.push_back(f62(5 * i) + "  0.00000000  0.00000000");
  for (const char* n : {"2", "1", "0", "-7", "-2147483648"}) {
    SCOPED_TRACE(n);
    {
      // "W.dat" missing: created empty.
      wstest::TempDir dir;
      wstest::write_file(dir / "Wout.dat", earlier_out);
      const PickRun run = run_pick("rpick", dir, std::string("0.5 ") + n + "\n");
      expect_reason(run.result, 0, "");
      EXPECT_EQ(run.result.out, prompt);
      EXPECT_EQ(run.out, joined(zeros));
      ASSERT_TRUE(run.table_exists);
      EXPECT_EQ(wstest::read_file(dir / "W.dat"), "");
    }
    {
      // A table that would fail at its first read is never read.
      wstest::TempDir dir;
      wstest::write_file(dir / "W.dat", "  **** not a row\n");
      const PickRun run = run_pick("rpick", dir, std::string("0.5 ") + n + "\n");
      expect_reason(run.result, 0, "");
      EXPECT_EQ(run.out, joined(zeros));
    }
  }
}

TEST(Rpick, RowLimit) {
  // One row of 0.05, 50000 rows of 0.10 with x ascending, then a row with a
  // malformed second value. Pass 1 ends on the first row of 0.10; pass 2
  // stores the remaining 49999 rows in elements 2 .. 50000. The next row
  // would need element 50001 when N - 1 exceeds 50000: the run ends before
  // reading it (so the malformed value is never seen).
  std::string table = row({"0.05", "0.1", "0.01"}) + "\n";
  for (int m = 1; m <= 50000; ++m) table += row({"0.10", decimal(m * 10000LL, 8), "0.500000"}) + "\n";
  table += row({"0.10", "**********", "0.500000"}) + "\n";
  const std::string first = "  0.05  0.10000000  0.01000000";
  const std::string second = "  0.10  5.00000000  0.50000000";
  struct Case {
    const char* n;
    std::vector<std::string> out;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"50001", {first, second}, "malformed real"},  // the last N that fits: pass 3 reads the bad row
      {"50002", {first}, "row limit"},
      {"2147483647", {first}, "row limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    wstest::TempDir dir;
    wstest::write_file(dir / "W.dat", table);
    const PickRun run = run_pick("rpick", dir, std::string("0.5 ") + c.n + "\n");
    expect_reason(run.result, 2, c.reason);
    EXPECT_EQ(run.out, joined(c.out));
    if (std::string(c.reason) == "row limit") {
      EXPECT_NE(run.result.err.find("50000"), std::string::npos) << run.result.err;
      EXPECT_NE(run.result.err.find("pass 2"), std::string::npos) << run.result.err;
      EXPECT_EQ(run.result.err.find("malformed"), std::string::npos) << run.result.err;
    }
  }
}

}  // namespace
