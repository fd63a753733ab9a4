// Tables for the pick programs' failure cases: rows of values as texts, laid
// out like the tables of the scan programs, with single values replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wsfail {

// The decimal text of units / 10^digits with exactly digits decimals:
// decimal(51000, 6) is "0.051000".
inline std::string decimal(std::int64_t units, int digits) {
  std::int64_t scale = 1;
  for (int d = 0; d < digits; ++d) scale *= 10;
  std::string frac = std::to_string(units % scale);
  frac = std::string(static_cast<std::size_t>(digits) - frac.size(), '0') + frac;
  return std::to_string(units / scale) + "." + frac;
}

inline std::string pad_left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

using Row = std::vector<std::string>;

// A row as the scan programs write it: columns of 6, 10, 10 and 12
// characters separated by two blanks.
inline std::string row_line(const Row& values) {
  static constexpr std::size_t widths[] = {6, 10, 10, 12};
  std::string line;
  for (std::size_t c = 0; c < values.size(); ++c) {
    if (c > 0) line += "  ";
    line += pad_left(values[c], c < 4 ? widths[c] : 0);
  }
  return line;
}

// The rows as lines, each ended by eol.
inline std::string table_text(const std::vector<Row>& rows, const std::string& eol = "\n") {
  std::string out;
  for (const Row& r : rows) out += row_line(r) + eol;
  return out;
}

// The table with value column (1 to 4) of row (1-based) replaced by text.
inline std::vector<Row> with_value(std::vector<Row> rows, std::size_t row, std::size_t column, const std::string& text) {
  rows.at(row - 1).at(column - 1) = text;
  return rows;
}

// The first count rows.
inline std::vector<Row> first_rows(const std::vector<Row>& rows, std::size_t count) {
  return {rows.begin(), rows.begin() + static_cast<long>(count)};
}

// The text of the table with extra text inserted after the line of row (1-based).
inline std::string inserted_after(const std::vector<Row>& rows, std::size_t row, const std::string& extra) {
  return table_text(first_rows(rows, row)) + extra + table_text({rows.begin() + static_cast<long>(row), rows.end()});
}

}  // namespace wsfail
