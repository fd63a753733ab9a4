// Helpers of the pick tests: decimal texts built from integers, rows of
// tables, expected fields, and one run of a pick program in a directory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/record_io/record_core.h"
#include "process.h"

namespace picktest {

// Appends text to out right-aligned in width columns (wider text unchanged).
inline void append_right(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
}

inline std::string pad_left(std::string_view text, std::size_t width) {
  std::string out;
  append_right(out, text, width);
  return out;
}

// The decimal text of units / 10^digits with exactly digits decimals, made
// from the integer alone: decimal(51000, 6) is "0.051000".
inline std::string decimal(std::int64_t units, int digits) {
  const bool negative = units < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  std::uint64_t scale = 1;
  for (int d = 0; d < digits; ++d) scale *= 10;
  const std::string frac = std::to_string(magnitude % scale);
  std::string out;
  if (negative) out += '-';
  out += std::to_string(magnitude / scale);
  out += '.';
  out.append(static_cast<std::size_t>(digits) - frac.size(), '0');
  out += frac;
  return out;
}

// The F6.2 field of a table value or pass value given in hundredths:
// f62(5) is "  0.05", f62(500) is "  5.00".
inline std::string f62(int hundredths) { return pad_left(decimal(hundredths, 2), 6); }

// The binary32 value a table text reads as (correctly rounded).
inline float value_of(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// The field Fw.d of the binary32 value of a table text.
inline std::string field_of(const std::string& text, int w, int d) {
  return ws::core::fixed_field(value_of(text), w, d);
}

// Lines joined, each ended by a line feed.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

// A table row as rscan and ascan write them: the first value in 6 columns,
// then two blanks and the next values in 10, 10 and 12 columns. Values are
// texts; missing third and fourth values are filled in, further values are
// appended.
inline std::string row(std::initializer_list<std::string_view> values) {
  static constexpr std::size_t widths[] = {6, 10, 10, 12};
  static constexpr std::string_view fill[] = {"", "", "0.3031241", "-0.0028482"};
  std::string line;
  std::size_t c = 0;
  for (const std::string_view v : values) {
    if (c > 0) line += "  ";
    append_right(line, v, c < 4 ? widths[c] : 0);
    ++c;
  }
  for (; c < 4; ++c) {
    line += "  ";
    append_right(line, fill[c], widths[c]);
  }
  return line;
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
