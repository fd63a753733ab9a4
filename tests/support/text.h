// Test support: texts the tests build from integers and rows, so that an
// expected file reads as literally as the program writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wstest {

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
// from the integer alone: decimal(51000, 6) is "0.051000", decimal(-5, 2)
// is "-0.05".
inline std::string decimal(std::int64_t units, int digits) {
  const bool negative = units < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  std::uint64_t scale = 1;
  for (int d = 0; d < digits; ++d) scale *= 10;
  std::string out;
  if (negative) out += '-';
  out += std::to_string(magnitude / scale);
  out += '.';
  if (digits > 0) {
    const std::string frac = std::to_string(magnitude % scale);
    out.append(static_cast<std::size_t>(digits) - frac.size(), '0');
    out += frac;
  }
  return out;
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

// The lines of a text, without their line feeds (a last line without one
// included).
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// A table row as rscan and ascan write them: the first value in 6 columns,
// then two blanks and the next values in 10, 10 and 12 columns. Values are
// texts; missing third and fourth values are filled in, further values are
// appended.
inline std::string row(const std::vector<std::string>& values) {
  static constexpr std::size_t widths[] = {6, 10, 10, 12};
  static constexpr std::string_view fill[] = {"", "", "0.3031241", "-0.0028482"};
  std::string line;
  std::size_t c = 0;
  for (const std::string& v : values) {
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

// The closing line " number of rows=" with the count right-aligned in the 11
// columns after the separator blank.
inline std::string closing_line(int count) { return " number of rows= " + pad_left(std::to_string(count), 11) + "\n"; }

}  // namespace wstest
