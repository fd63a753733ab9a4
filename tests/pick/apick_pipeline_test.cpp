// ascan, its "Wr.dat" supplied as "W.dat", then apick, as a user runs them.
// The expected "Wout.dat" is derived from the table by the rules of phase 1
// and of the passes, restated here as plain operations on a list of rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pick_support.h"

using namespace picktest;

namespace {

struct Row {
  float a, y;  // first and second value
};

std::vector<Row> first_two_values(const std::vector<std::string>& lines) {
  std::vector<Row> rows;
  for (const auto& line : lines) {
    std::istringstream in(line);
    std::string a, y;
    in >> a >> y;
    rows.push_back({value_of(a), value_of(y)});
  }
  return rows;
}

// What apick leaves: the rows of "Wout.dat" and where the table ran out.
struct Outcome {
  std::vector<std::string> out;
  bool ended_in_phase_1 = false;
  int ended_in_pass = -1;  // -1: the run completed
};

Outcome derive(const std::vector<Row>& rows, std::int32_t n) {
  Outcome o;
  std::size_t next = 0;
  // Phase 1: rows above the running value s are passed over; the first other
  // row stops it and gives the start value.
  float s = 0.0f;
  int istart = 501;
  for (std::int64_t read = 0; read < n; ++read) {
    if (next == rows.size()) {
      o.ended_in_phase_1 = true;
      return o;
    }
    const Row r = rows[next++];
    if (!(r.a > s)) {
      istart = static_cast<int>(100.0f * s);
      break;
    }
    s = s + 0.01f;
  }
  // Each pass collects the matching rows among those it reads; it stops after
  // a row above its value or after n - 2 rows.
  float yout = 0.0f;
  for (int i = istart; i <= 500; ++i) {
    const float alpha = static_cast<float>(i) * 0.01f;
    std::vector<float> matches;
    for (std::int64_t read = 0; read < std::int64_t{n} - 2; ++read) {
      if (next == rows.size()) {
        o.ended_in_pass = i;
        return o;
      }
      const Row r = rows[next++];
      if (r.a == alpha) matches.push_back(r.y);
      if (r.a > alpha) break;
    }
    // None: unchanged. One: its value if above 0.0, else 0.0. More: the later
    // of the last two if above the earlier, else the earlier.
    if (matches.size() == 1) {
      yout = matches[0] > 0.0f ? matches[0] : 0.0f;
    } else if (matches.size() >= 2) {
      const float later = matches[matches.size() - 1];
      const float earlier = matches[matches.size() - 2];
      yout = later > earlier ? later : earlier;
    }
    o.out.push_back(f62(i) + "  " + ws::core::fixed_field(yout, 12, 10));
  }
  return o;
}

TEST(ApickPipeline, TableOfAscanForRHalf) {
  wstest::TempDir dir;
  const auto scan = wstest::run_program(wstest::program_path("ascan"), dir.path(), "0.5\n");
  ASSERT_EQ(scan.status, 0) << scan.err;
  const auto table = wstest::read_lines(dir / "Wr.dat");
  ASSERT_FALSE(table.empty());
  bool has_known_row = false;
  for (const auto& line : table)
    has_known_row = has_known_row || line == "  1.78    2.013300   0.3031241    -0.0028482";
  EXPECT_TRUE(has_known_row);
  std::filesystem::copy_file(dir / "Wr.dat", dir / "W.dat");
  wstest::write_file(dir / "Wout.dat", earlier_out);

  const std::int32_t n = 50000;
  const Outcome expected = derive(first_two_values(table), n);
  // A table of ascan ends with the group 2.00 at the latest: it runs out in
  // a pass (or already in phase 1 when its groups are short).
  ASSERT_TRUE(expected.ended_in_phase_1 || expected.ended_in_pass > 0);

  const PickRun run = run_pick("apick", dir, "0.5 50000\n");
  EXPECT_EQ(run.result.status, 2);
  EXPECT_EQ(run.result.out, "r= N=\n");  // no closing line
  EXPECT_NE(run.result.err.find("end of file"), std::string::npos) << run.result.err;
  if (expected.ended_in_phase_1) {
    EXPECT_NE(run.result.err.find("phase 1"), std::string::npos) << run.result.err;
  } else {
    EXPECT_NE(run.result.err.find("pass " + std::to_string(expected.ended_in_pass)), std::string::npos)
        << run.result.err;
  }
  EXPECT_EQ(run.out, expected.out.empty() ? earlier_out : joined(expected.out));
}

}  // namespace
