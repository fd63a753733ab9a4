// Helpers of the pick tests: the shared texts (decimal, row, joined),
// tables, expected fields, and one run of a pick program in a directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/record_io/record_core.h"
#include "process.h"
#include "programs.h"

namespace picktest {

using wstest::decimal;
using wstest::joined;
using wstest::pad_left;
using wstest::row;

// The F6.2 field of a table value or pass value given in hundredths:
// f62(5) is "  0.05", f62(500) is "  5.00".
inline std::string f62(int hundredths) { return pad_left(decimal(hundredths, 2), 6); }

// The binary32 value a table text reads as (correctly rounded).
inline float value_of(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// The field Fw.d of the binary32 value of a table text.
inline std::string field_of(const std::string& text, int w, int d) {
  return ws::core::fixed_field(value_of(text), w, d);
}

// What a run leaves behind.
struct PickRun {
  wstest::RunResult result;
  bool table_exists = false;  // "W.dat"
  bool out_exists = false;    // "Wout.dat"
  std::string out;            // content of "Wout.dat" when it exists
};

inline PickRun run_pick(const std::string& program, const wstest::TempDir& dir, const std::string& input) {
  PickRun run;
  run.result = wstest::run_program(wstest::program_path(program), dir.path(), input);
  run.table_exists = std::filesystem::exists(dir / "W.dat");
  run.out_exists = std::filesystem::exists(dir / "Wout.dat");
  if (run.out_exists) run.out = wstest::read_file(dir / "Wout.dat");
  return run;
}

// Content of "Wout.dat" in a directory before a run, to see it kept or cut.
inline const std::string earlier_out = "an earlier Wout.dat\nof two lines\n";

// The exit status, and a diagnostic containing reason (no diagnostic at all
// when reason is empty).
inline void expect_reason(const wstest::RunResult& result, int status, const std::string& reason) {
  EXPECT_EQ(result.status, status);
  if (reason.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
  }
}

}  // namespace picktest
