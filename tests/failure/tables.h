// Tables for the pick programs' failure cases: rows of values as texts, laid
// out like the tables of the scan programs, with single values replaced.
#pragma once

#include <string>
#include <vector>

#include "text.h"

namespace wsfail {

using wstest::decimal;
using wstest::pad_left;

// A row of values as texts, written by wstest::row.
using Row = std::vector<std::string>;

// The rows as lines, each ended by eol.
inline std::string table_text(const std::vector<Row>& rows, const std::string& eol = "\n") {
  std::string out;
  for (const Row& r : rows) out += wstest::row(r) + eol;
  return out;
}

// The table with value column (1 to 4) of row (1-based) replaced by text.
inline std::vector<Row> with_value(std::vector<Row> rows, std::size_t row, std::size_t column,
                                   const std::string& text) {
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

// An rpick table with three rows in every group 0.05 to 5.00 (300 rows), x
// rising through the table and wminf 1e-6 everywhere: with N = 1000 a failure
// on row q ends the run in pass round(q / 3), after the rows of the passes
// before it.
inline std::vector<Row> rpick_regular_rows() {
  std::vector<Row> rows;
  for (int g = 1; g <= 100; ++g) {
    for (int m = 1; m <= 3; ++m) {
      rows.push_back(
          {decimal(5 * g, 2), decimal((g * 3 + m) * 1000000LL, 8), decimal(g * 1000 + m * 7, 6), "0.00000100"});
    }
  }
  return rows;
}

}  // namespace wsfail
