// apick end to end: tables written into a fresh directory, the program run on
// them, "Wout.dat" and the console compared whole with what the phase-1 and
// picking rules give.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "pick/passes.h"
#include "pick_support.h"

using namespace picktest;

namespace {

const std::string prompt = "r= N=\n";

// Pass indices from 50 to 200 whose pass value lies one unit in the last
// place below the value of its two-decimal text: no row matches them.
const std::set<int> never_matching = {54,  60,  66,  67,  72,  73,  79,  80,  85,  86,  91,  92,  97,  98,  99,
                                      107, 108, 119, 120, 121, 132, 133, 134, 144, 145, 146, 147, 157, 158, 159,
                                      160, 169, 170, 171, 172, 182, 183, 184, 185, 194, 195, 196, 197, 198};

// Second value of row m of the group alpha = i / 100 in a table of rows rows
// per group: ascending within the group, the last row of 0.55 holds 0.051000.
std::string x_text(int i, int m, int rows) { return decimal(i * 1000 - 4000 - (rows - m) * 10, 6); }

// Groups 0.50 to 2.00 of rows rows each, as ascan writes them.
std::string regular_table(int rows) {
  std::vector<std::string> lines;
  for (int i = 50; i <= 200; ++i) {
    for (int m = 1; m <= rows; ++m) lines.push_back(row({f62(i), x_text(i, m, rows), "0.3031241", "-0.0028482"}));
  }
  return joined(lines);
}

// The rows of passes istart to 1.99: the second value of the last row of the
// group, or the value of the row before for a never-matching pass value.
std::vector<std::string> regular_rows(int istart, int rows) {
  std::vector<std::string> out;
  std::string y;
  for (int i = istart; i <= 199; ++i) {
    if (!never_matching.count(i)) y = field_of(x_text(i, rows, rows), 12, 10);
    out.push_back(f62(i) + "  " + y);
  }
  return out;
}

TEST(Apick, RegularTables) {
  struct Case {
    const char* name;
    int rows_per_group;
    std::string input;
    int istart;  // first pass; above 199: no row
  };
  // Phase 1 stops in the group 0.55 (row 57) with ten rows per group and in
  // the group 0.50 (row 52) with sixty; the pass for 2.00 meets the end.
  const std::vector<Case> cases = {
      {"ten rows per group", 10, "0.7 1510\n", 55},
      {"ten rows per group, N on the next line", 10, "0.7\n1510\n", 55},
      {"sixty rows per group", 60, "0.5 9060\n", 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wstest::TempDir dir;
    const std::string table = regular_table(c.rows_per_group);
    wstest::write_file(dir / "W.dat", table);
    wstest::write_file(dir / "Wout.dat", earlier_out);
    const PickRun run = run_pick("apick", dir, c.input);
    expect_reason(run.result, 2, "end of file");
    EXPECT_NE(run.result.err.find("pass 200"), std::string::npos) << run.result.err;
    EXPECT_EQ(run.result.out, prompt);  // no closing line
    EXPECT_EQ(run.out, joined(regular_rows(c.istart, c.rows_per_group)));
    EXPECT_EQ(wstest::read_file(dir / "W.dat"), table);
  }
}

TEST(Apick, RegularTableAnchors) {
  wstest::TempDir dir;
  wstest::write_file(dir / "W.dat", regular_table(10));
  const PickRun run = run_pick("apick", dir, "0.7 1510\n");
  ASSERT_EQ(run.result.status, 2);
  const auto lines = wstest::read_lines(dir / "Wout.dat");
  ASSERT_EQ(lines.size(), 145u);
  EXPECT_EQ(lines[0], "  0.55  0.0509999990");
  EXPECT_EQ(lines[4], "  0.59  0.0549999997");
  EXPECT_EQ(lines[5], "  0.60  0.0549999997");  // never matches: repeats 0.59
  EXPECT_EQ(lines[144], "  1.99  0.1949999928");
}

struct SmallCase {
  const char* name;
  std::string input;
  std::vector<std::string> table;
  std::vector<std::string> out;  // rows of "Wout.dat"; none: the earlier content stays
  int status;
  const char* reason;  // for status 2
  int closing_rows;    // count of the closing line, for status 0
};

void run_small_cases(const std::vector<SmallCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wstest::TempDir dir;
    wstest::write_file(dir / "W.dat", joined(c.table));
    wstest::write_file(dir / "Wout.dat", earlier_out);
    const PickRun run = run_pick("apick", dir, c.input);
    expect_reason(run.result, c.status, c.status == 0 ? "" : c.reason);
    EXPECT_EQ(run.result.out, c.status == 0 ? prompt + wstest::closing_line(c.closing_rows) : prompt);
    EXPECT_EQ(run.out, c.out.empty() ? earlier_out : joined(c.out));
  }
}

TEST(Apick, PickRules) {
  // The first row stops phase 1 at once (istart 0); pass 0 ends on the first
  // row of 0.01 unmatched, pass 1 picks 0.7, the case rows follow for pass 2,
  // which ends on the row of 0.03; pass 3 meets the end of the table.
  auto table = [](std::vector<std::string> rows) {
    std::vector<std::string> t = {row({"0.00", "0.9"}), row({"0.01", "0.1"}), row({"0.01", "0.7"}),
                                  row({"0.02", "0.1"})};
    t.insert(t.end(), rows.begin(), rows.end());
    t.push_back(row({"0.03", "0.1"}));
    return t;
  };
  auto out = [](const std::string& field) {
    return std::vector<std::string>{"  0.00  0.0000000000", "  0.01  0.6999999881", "  0.02  " + field};
  };
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::string field;
  };
  const std::vector<Case> picks = {
      {"compared with the previous match, not the best", {"0.9", "0.3", "0.5"}, "0.5000000000"},
      {"the later row when it is greater", {"0.3", "0.9", "0.5"}, "0.8999999762"},
      {"only match negative", {"-1.5"}, "0.0000000000"},
      {"only match zero", {"0.0"}, "0.0000000000"},
      {"only match negative zero: element 1 is written", {"-0.0"}, "0.0000000000"},
      {"two negative matches", {"-1.5", "-0.5"}, "-.5000000000"},
      {"equal values", {"0.25", "0.25"}, "0.2500000000"},
      {"no match repeats the pass before", {}, "0.6999999881"},
      {"field of 0.123456", {"0.123456"}, "0.1234560013"},
      {"field of 1.234500", {"1.234500"}, "1.2345000505"},
      {"field of 10 or more", {"10.0"}, "************"},
      {"field of -1 or less", {"-2.0", "-1.0"}, "************"},
  };
  std::vector<SmallCase> cases;
  for (const auto& p : picks) {
    std::vector<std::string> rows;
    for (const auto& y : p.rows) rows.push_back(row({"0.02", y}));
    cases.push_back({p.name, "0.7 1510\n", table(rows), out(p.field), 2, "end of file", 0});
  }
  run_small_cases(cases);
}

TEST(Apick, PhaseOneAndPasses) {
  // Sixty rows of 0.50 (second value m / 1000) and one of 0.51.
  std::vector<std::string> long_group;
  for (int m = 1; m <= 60; ++m) long_group.push_back(row({"0.50", decimal(m * 1000, 6)}));
  long_group.push_back(row({"0.51", "0.5"}));
  // 55 rows above s give istart 54; the pass for 0.54, one unit in the last
  // place below the text 0.54, ends on the first row of 0.54 that it reads.
  std::vector<std::string> never_matching_then_single_row(55, row({"9.99", "0.5"}));
  for (const auto& line :
       {row({"0.00", "0.5"}), row({"0.54", "0.1"}), row({"0.54", "0.2"}), row({"0.55", "0.3"}), row({"0.56", "0.4"})}) {
    never_matching_then_single_row.push_back(line);
  }
  const std::vector<std::string> six = {row({"0.05", "1"}),   row({"0.01", "1"}),   row({"0.01", "0.5"}),
                                        row({"0.03", "0.7"}), row({"0.03", "0.9"}), row({"0.04", "0.2"})};
  const std::vector<SmallCase> cases = {
      {"a first value equal to s stops phase 1",
       "0.7 1510\n",
       {row({"0.05", "1"}), row({"0.01", "1"}), row({"0.01", "0.5"}), row({"0.02", "0.1"})},
       {"  0.01  0.5000000000"},
       2,
       "end of file",
       0},
      {"a first value of 0.0 stops phase 1 at once",
       "0.7 1510\n",
       {row({"0.00", "9"}), row({"0.00", "0.25"}), row({"0.01", "0.3"})},
       {"  0.00  0.2500000000"},
       2,
       "end of file",
       0},
      {"a negative first value stops phase 1 at once",
       "0.7 1510\n",
       {row({"-0.50", "9"}), row({"0.00", "0.25"}), row({"0.01", "0.3"})},
       {"  0.00  0.2500000000"},
       2,
       "end of file",
       0},
      {"a first value of -0.0 stops phase 1 at once",
       "0.7 1510\n",
       {row({"-0.00", "9"}), row({"0.00", "0.25"}), row({"0.01", "0.3"})},
       {"  0.00  0.2500000000"},
       2,
       "end of file",
       0},
      {"N = 3: each pass reads one row",
       "0.7 3\n",
       six,
       {"  0.01  0.5000000000", "  0.02  0.5000000000", "  0.03  0.8999999762", "  0.04  0.2000000030"},
       2,
       "end of file",
       0},
      {"the same rows with the largest N",
       "0.7 2147483647\n",
       six,
       {"  0.01  0.5000000000", "  0.02  0.5000000000", "  0.03  0.5000000000"},
       2,
       "end of file",
       0},
      {"a never-matching pass ends on the first row of its own group",
       "0.7 1510\n",
       never_matching_then_single_row,
       {"  0.54  0.0000000000", "  0.55  0.3000000119"},
       2,
       "end of file",
       0},
      {"N = 52: stop row 52 in the group 0.50", "0.7 52\n", long_group, {"  0.50  0.0599999987"}, 2, "end of file", 0},
      {"N = 51: 0.50 at row 51 is above s, no stop row, no pass", "0.7 51\n", long_group, {}, 0, "", 0},
      {"1200 rows of 9.99: stop row 1000, istart 999, no pass",
       "0.7 1300\n",
       std::vector<std::string>(1200, row({"9.99", "0.5"})),
       {},
       0,
       "",
       0},
      {"N = 1: one row of phase 1, no stop row", "0.7 1\n", {row({"0.05", "1"}), row({"0.01", "1"})}, {}, 0, "", 0},
      {"an empty table", "0.7 1\n", {}, {}, 2, "end of file", 0},
      {"asterisks in the first value, phase 1", "0.7 1510\n", {row({"******", "0.5"})}, {}, 2, "malformed real", 0},
      {"asterisks in the second value, phase 1",
       "0.7 1510\n",
       {row({"0.50", "**********"})},
       {},
       2,
       "malformed real",
       0},
      {"asterisks in the second value, pass 1",
       "0.7 1510\n",
       {row({"0.00", "0"}), row({"0.00", "0.1"}), row({"0.01", "0.2"}), row({"0.01", "**********"})},
       {"  0.00  0.1000000015"},
       2,
       "malformed real",
       0},
      {"asterisks in the third and fourth values are skipped",
       "0.7 1510\n",
       {row({"0.00", "0", "**********", "************"}), row({"0.00", "0.1", "**********", "************"}),
        row({"0.01", "0.2", "**********", "************"})},
       {"  0.00  0.1000000015"},
       2,
       "end of file",
       0},
  };
  run_small_cases(cases);
}

TEST(Apick, PhaseOneHasNoRowLimit) {
  // 60000 rows above s, then a stop row: s is far beyond 5.00, so no pass.
  std::vector<std::string> table(60000, row({"999.00", "0.5"}));
  table.push_back(row({"0.00", "0.5"}));
  table.push_back(row({"**********", "0.5"}));  // never read
  std::vector<SmallCase> cases = {{"60000 rows in phase 1", "0.7 2147483647\n", table, {}, 0, "", 0}};
  run_small_cases(cases);
}

TEST(Apick, StartIndexAfterAdditions) {
  // n rows above s, a stop row, then a row above every pass value: the first
  // pass ends on it unmatched, the next one meets the end of the table.
  struct Case {
    int n;
    int istart;  // above 500: no pass
  };
  const std::vector<Case> cases = {{0, 0},   {4, 4},     {5, 4},     {15, 14},   {16, 16},  {29, 29},
                                   {30, 29}, {413, 412}, {414, 414}, {500, 500}, {501, 501}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<std::string> table(static_cast<std::size_t>(c.n), row({"9.99", "0.5"}));
    table.push_back(row({"0.00", "0.5"}));
    table.push_back(row({"9.99", "0.5"}));
    wstest::TempDir dir;
    wstest::write_file(dir / "W.dat", joined(table));
    wstest::write_file(dir / "Wout.dat", earlier_out);
    const PickRun run = run_pick("apick", dir, "0.7 1000\n");
    if (c.istart < 500) {
      expect_reason(run.result, 2, "end of file");
      EXPECT_EQ(run.result.out, prompt);
      EXPECT_EQ(run.out, f62(c.istart) + "  0.0000000000\n");
    } else if (c.istart == 500) {
      expect_reason(run.result, 0, "");
      EXPECT_EQ(run.result.out, prompt + wstest::closing_line(1));
      EXPECT_EQ(run.out, "  5.00  0.0000000000\n");
    } else {
      expect_reason(run.result, 0, "");
      EXPECT_EQ(run.result.out, prompt + wstest::closing_line(0));
      EXPECT_EQ(run.out, earlier_out);
    }
  }
}

TEST(Apick, NAtMostTwo) {
  {
    // N = 2: phase 1 stops at row 2 (istart 1); 500 passes read nothing.
    wstest::TempDir dir;
    wstest::write_file(dir / "W.dat", joined({row({"0.05", "1"}), row({"0.01", "1"}), "**** not a row"}));
    const PickRun run = run_pick("apick", dir, "0.7 2\n");
    expect_reason(run.result, 0, "");
    EXPECT_EQ(run.result.out, prompt + wstest::closing_line(500));
    std::vector<std::string> expected;
    for (int i = 1; i <= 500; ++i) expected.push_back(f62(i) + "  0.0000000000");
    EXPECT_EQ(run.out, joined(expected));
  }
  for (const char* n : {"0", "-5", "-2147483648"}) {
    // Nothing is read at all; a missing "W.dat" and "Wout.dat" are created.
    SCOPED_TRACE(n);
    wstest::TempDir dir;
    const PickRun run = run_pick("apick", dir, std::string("0.7 ") + n + "\n");
    expect_reason(run.result, 0, "");
    EXPECT_EQ(run.result.out, prompt + wstest::closing_line(0));
    ASSERT_TRUE(run.table_exists);
    ASSERT_TRUE(run.out_exists);
    EXPECT_EQ(wstest::read_file(dir / "W.dat"), "");
    EXPECT_EQ(run.out, "");
  }
}

TEST(Apick, RowLimit) {
  // Stop row, a row of 0.00 for pass 0, the row of 0.01 that ends it, 49999
  // rows of 0.01 with ascending second values and a malformed row. Pass 1
  // stores the 49999 rows in elements 2 .. 50000; the next row would need
  // element 50001 when N - 1 exceeds 50000: the run ends before reading it.
  std::string table = joined({row({"0.00", "0"}), row({"0.00", "0.1"}), row({"0.01", "0.2"})});
  for (int m = 1; m <= 49999; ++m) table += row({"0.01", decimal(m * 100, 6)}) + "\n";
  table += row({"0.01", "**********"}) + "\n";
  const std::string first = "  0.00  0.1000000015";
  const std::string second = "  0.01  " + field_of("4.999900", 12, 10);
  struct Case {
    const char* n;
    std::vector<std::string> out;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"50001", {first, second}, "malformed real"},
      {"50002", {first}, "row limit"},
      {"2147483647", {first}, "row limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    wstest::TempDir dir;
    wstest::write_file(dir / "W.dat", table);
    const PickRun run = run_pick("apick", dir, std::string("0.7 ") + c.n + "\n");
    expect_reason(run.result, 2, c.reason);
    EXPECT_EQ(run.result.out, prompt);
    EXPECT_EQ(run.out, joined(c.out));
    if (std::string(c.reason) == "row limit") {
      EXPECT_NE(run.result.err.find("50000"), std::string::npos) << run.result.err;
      EXPECT_NE(run.result.err.find("pass 1"), std::string::npos) << run.result.err;
      EXPECT_EQ(run.result.err.find("malformed"), std::string::npos) << run.result.err;
    }
  }
}

}  // namespace
