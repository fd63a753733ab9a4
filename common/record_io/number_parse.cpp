// Number parsing of free-form reading: a real correctly rounded to binary32
// (parse_real, the one entry point for a real) and an int32 (parse_int).
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/record_io/fast_real.h"
#include "common/record_io/record_core.h"

namespace ws::core {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool parse_real(std::string_view text, float& out) {
  if (fast_real(text, out)) return true;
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

}  // namespace ws::core
