#include "common/record_core.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace ws::core {

namespace {

// The value of a finite binary32 magnitude (sign bit clear) as a double, without
// a floating-point operation on a subnormal operand: converting a subnormal
// float in hardware would raise the denormal-operand flag, which end_run
// reports, although the program's own arithmetic raised nothing.
double widen_magnitude(std::uint32_t bits) {
  const std::uint32_t exponent = bits >> 23;
  const std::uint32_t mantissa = bits & 0x7FFFFFu;
  if (exponent != 0 || mantissa == 0) return static_cast<double>(std::bit_cast<float>(bits));
  // mantissa * 2^-149 with the leading one at bit p: a normal double.
  const int p = std::bit_width(mantissa) - 1;
  const std::uint64_t dexp = static_cast<std::uint64_t>(p - 149 + 1023);
  const std::uint64_t dmant = (static_cast<std::uint64_t>(mantissa) - (std::uint64_t{1} << p)) << (52 - p);
  return std::bit_cast<double>((dexp << 52) | dmant);
}

// Right-aligns text in w columns, or w asterisks when it is wider.
void append_aligned(std::string& out, const char* text, std::size_t len, int w) {
  const auto width = static_cast<std::size_t>(w);
  if (len > width) {
    out.append(width, '*');
    return;
  }
  out.append(width - len, ' ');
  out.append(text, len);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

void append_fixed(std::string& out, float v, int w, int d) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  const bool negative = (bits >> 31) != 0;
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude >= 0x7F800000u) {
    // Classified by bits: a comparison on a NaN could raise invalid operation.
    const char* text = magnitude > 0x7F800000u ? "NaN" : (negative ? "-Inf" : "Inf");
    append_aligned(out, text, std::strlen(text), w);
    return;
  }

  // Sign, at most 39 integer digits (FLT_MAX < 10^39), the point, d digits.
  const std::size_t need = 1 + 39 + 1 + static_cast<std::size_t>(d) + 8;
  char small[128];
  std::string large;
  char* buf = small;
  if (need > sizeof small) {
    large.resize(need);
    buf = large.data();
  }
  char* first = buf;
  *first = '-';
  char* digits = first + 1;
  const auto res = std::to_chars(digits, buf + need, widen_magnitude(magnitude), std::chars_format::fixed, d);
  char* end = res.ptr;
  if (d == 0) *end++ = '.';  // the point is always written, also with no decimals

  char* start = negative ? first : digits;
  std::size_t len = static_cast<std::size_t>(end - start);
  const auto width = static_cast<std::size_t>(w);
  if (len > width && digits[0] == '0' && digits[1] == '.') {
    // Drop the lone zero before the point, keeping the sign in front.
    if (negative) {
      digits[0] = '-';
      start = digits;
    } else {
      start = digits + 1;
    }
    --len;
  }
  append_aligned(out, start, len, w);
}

std::string fixed_field(float v, int w, int d) {
  std::string out;
  append_fixed(out, v, w, d);
  return out;
}

namespace {

// Largest width, decimal count or blank count a layout may give; larger
// numbers are taken for a typing error in the layout.
constexpr int max_layout_number = 1000;

// Reads a decimal number of at most max_layout_number at pos; false when there
// is no digit or the number is too large.
bool layout_number(std::string_view layout, std::size_t& pos, int& out) {
  if (pos >= layout.size() || !is_digit(layout[pos])) return false;
  int n = 0;
  while (pos < layout.size() && is_digit(layout[pos])) {
    n = n * 10 + (layout[pos] - '0');
    if (n > max_layout_number) return false;
    ++pos;
  }
  out = n;
  return true;
}

}  // namespace

std::string render_layout(std::string& out, std::string_view layout, std::span<const float> values) {
  auto error = [&](std::size_t pos, const char* what) {
    return std::string(what) + " at position " + std::to_string(pos + 1) + " of the layout \"" +
           std::string(layout) + "\"";
  };
  if (layout.empty() || layout.front() != '(') return error(0, "missing opening parenthesis");

  std::size_t pos = 1;
  std::size_t next_value = 0;
  std::size_t pending = 0;
  bool walking = true;  // false once an F item found no value: the rest is only checked
  while (true) {
    if (pos >= layout.size()) return error(pos, "unexpected end");
    const std::size_t item = pos;
    const char c = layout[pos];
    if (c == '\'') {
      const std::size_t close = layout.find('\'', pos + 1);
      if (close == std::string_view::npos) return error(item, "unterminated text");
      if (walking) {
        out.append(pending, ' ');
        pending = 0;
        out.append(layout.substr(pos + 1, close - pos - 1));
      }
      pos = close + 1;
    } else if (c == 'F') {
      ++pos;
      int w = 0, d = 0;
      if (!layout_number(layout, pos, w) || w < 1) return error(item, "bad field width");
      if (pos >= layout.size() || layout[pos] != '.') return error(pos, "missing point in F item");
      ++pos;
      if (!layout_number(layout, pos, d)) return error(item, "bad decimal count");
      if (next_value >= values.size()) {
        walking = false;
      } else if (walking) {
        out.append(pending, ' ');
        pending = 0;
        append_fixed(out, values[next_value], w, d);
      }
      ++next_value;
    } else if (c == 'X' || is_digit(c)) {
      int n = 1;
      if (c != 'X' && (!layout_number(layout, pos, n) || n < 1)) return error(item, "bad blank count");
      if (pos >= layout.size() || layout[pos] != 'X') return error(pos, "expected X");
      ++pos;
      if (walking) pending += static_cast<std::size_t>(n);
    } else {
      return error(item, "unknown item");
    }
    if (pos >= layout.size()) return error(pos, "unexpected end");
    if (layout[pos] == ',') {
      ++pos;
      continue;
    }
    if (layout[pos] != ')') return error(pos, "expected comma or closing parenthesis");
    if (pos + 1 != layout.size()) return error(pos + 1, "text after the closing parenthesis");
    break;
  }
  if (values.size() > next_value) {
    return "more values (" + std::to_string(values.size()) + ") than F items (" + std::to_string(next_value) +
           ") in the layout \"" + std::string(layout) + "\"";
  }
  return {};
}

bool parse_real(std::string_view text, float& out) {
  // Check the syntax by hand: strtof alone would also take hexadecimal, inf,
  // nan and leading blanks.
  std::size_t pos = 0;
  const std::size_t n = text.size();
  if (pos < n && (text[pos] == '+' || text[pos] == '-')) ++pos;
  std::size_t mantissa_digits = 0;
  while (pos < n && is_digit(text[pos])) ++pos, ++mantissa_digits;
  if (pos < n && text[pos] == '.') {
    ++pos;
    while (pos < n && is_digit(text[pos])) ++pos, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  std::size_t exponent_mark = std::string_view::npos;
  if (pos < n && (text[pos] == 'E' || text[pos] == 'e' || text[pos] == 'D' || text[pos] == 'd')) {
    exponent_mark = pos++;
    if (pos < n && (text[pos] == '+' || text[pos] == '-')) ++pos;
    std::size_t exponent_digits = 0;
    while (pos < n && is_digit(text[pos])) ++pos, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  if (pos != n) return false;

  // A NUL-terminated copy with the exponent mark as E; short values (all of
  // those in the programs' tables) stay on the stack.
  char small[64];
  std::string large;
  char* copy = small;
  if (n + 1 > sizeof small) {
    large.resize(n + 1);
    copy = large.data();
  }
  std::memcpy(copy, text.data(), n);
  copy[n] = '\0';
  if (exponent_mark != std::string_view::npos) copy[exponent_mark] = 'E';

  const int saved_errno = errno;
  errno = 0;
  char* end = nullptr;
  const float value = std::strtof(copy, &end);
  const bool range_error = errno == ERANGE;
  errno = saved_errno;
  if (end != copy + n) return false;
  // ERANGE also marks underflow, whose result (zero or subnormal) is kept;
  // an overflow to infinity is rejected. Tested by bits, without arithmetic.
  if (range_error && (std::bit_cast<std::uint32_t>(value) & 0x7FFFFFFFu) == 0x7F800000u) return false;
  out = value;
  return true;
}

bool parse_int(std::string_view text, std::int32_t& out) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  if (pos == text.size()) return false;
  // Magnitude accumulated in 64 bits and capped just past the int32 range.
  constexpr std::int64_t limit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    if (!is_digit(text[pos])) return false;
    magnitude = magnitude * 10 + (text[pos] - '0');
    if (magnitude > limit) return false;
  }
  if (!negative && magnitude == limit) return false;
  out = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

Field FieldCursor::next(std::string_view& text) {
  const auto skip_blanks = [this] {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
  };
  skip_blanks();
  if (comma_joins && pos < line.size() && line[pos] == ',') {
    // The comma completes the separator after the previous value.
    ++pos;
    comma_joins = false;
    skip_blanks();
  }
  if (pos >= line.size()) return Field::end_of_line;
  if (line[pos] == ',') {
    // A comma here follows a separator that already has one (or opens the
    // read): the value between is empty. This comma is its separator.
    ++pos;
    text = line.substr(pos, 0);
    comma_joins = false;
    return Field::empty_value;
  }
  const std::size_t start = pos;
  while (pos < line.size() && !is_blank(line[pos]) && line[pos] != ',') ++pos;
  text = line.substr(start, pos - start);
  // Take the separator after the value: blanks, then at most one comma and
  // the blanks after it.
  skip_blanks();
  comma_joins = true;
  if (pos < line.size() && line[pos] == ',') {
    ++pos;
    comma_joins = false;
    skip_blanks();
  }
  return Field::value;
}

Field FreeReader::next(std::string_view& text) {
  while (true) {
    if (!have_line_) {
      std::string_view line;
      if (!source_.next_line(line)) return Field::end_of_input;
      cursor_ = FieldCursor{line, 0, cursor_.comma_joins};
      have_line_ = true;
    }
    const Field field = cursor_.next(text);
    if (field != Field::end_of_line) return field;
    have_line_ = false;  // this line is used up: go on with the next one
  }
}

}  // namespace ws::core
