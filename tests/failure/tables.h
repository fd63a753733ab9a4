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

}  // namespace wsfail
