#include "common/record_io/fast_real.h"

#include <fast_float/fast_float.h>
#include <bit>
#include <cstdint>
#include <system_error>

namespace ws::core {

namespace {
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The smallest magnitude accepted: twice the smallest normal binary32, so
// that no accepted value lies where the general conversion may signal an
// underflow.
constexpr std::uint32_t smallest_magnitude_bits = 0x01000000u;  // 2^-125
constexpr std::uint32_t infinity_bits = 0x7F800000u;

// The powers of ten that binary32 holds exactly (5^10 < 2^24).
constexpr float exact_tens[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr int most_decimals = 10;
constexpr std::uint32_t exact_mantissa = 1u << 24;
constexpr std::ptrdiff_t most_digits = 9;  // at most 999999999: no uint32 overflow

// [+-]digits or [+-]digits.digits whose digits, the point left out, make an
// integer m <= 2^24 with at most 10 after the point: m and 10^d are then
// exact binary32 values, so the one rounded division m / 10^d is the
// correctly rounded value of the text, as the general conversion gives it,
// and it raises no flag but inexact. The tables' fields are nearly all of
// this form; false for any other text.
bool short_decimal(const char* p, const char* const end, float& out) {
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  const char* const first = p;
  std::uint32_t m = 0;
  while (p != end && is_digit(*p)) {
    if (p - first == most_digits) return false;
    m = m * 10 + static_cast<std::uint32_t>(*p++ - '0');
  }
  if (p == first) return false;
  int decimals = 0;
  if (p != end && *p == '.') {
    const char* const point = ++p;
    while (p != end && is_digit(*p)) {
      if (p - first == most_digits + 1) return false;
      m = m * 10 + static_cast<std::uint32_t>(*p++ - '0');
    }
    decimals = static_cast<int>(p - point);
    if (decimals == 0) return false;
  }
  if (p != end || m > exact_mantissa || decimals > most_decimals) return false;
  const float value = static_cast<float>(m) / exact_tens[decimals];
  out = negative ? -value : value;
  return true;
}
}  // namespace

bool fast_real(std::string_view text, float& out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (short_decimal(p, end, out)) return true;
  // fast_float reads [-](digits[.digits]|.digits)[(e|E)[+-]digits], a part of
  // the real grammar, and stops where that form ends; it takes the sign '-'
  // but not '+', and also "inf" and "nan", which the first character after
  // the sign rules out here.
  const char* first = p;
  if (p != end && *p == '+') {
    first = ++p;
  } else if (p != end && *p == '-') {
    ++p;
  }
  if (p == end || !(is_digit(*p) || *p == '.')) return false;
  float value = 0.0f;
  const fast_float::from_chars_result r = fast_float::from_chars(first, end, value);
  if (r.ec != std::errc() || r.ptr != end) return false;
  const std::uint32_t magnitude = std::bit_cast<std::uint32_t>(value) & 0x7FFFFFFFu;
  if (magnitude >= infinity_bits) return false;
  if (magnitude < smallest_magnitude_bits) {
    // Zero only from a mantissa of zeros; anything else so small is left to
    // the general conversion.
    if (magnitude != 0) return false;
    for (; p != end && *p != 'e' && *p != 'E'; ++p) {
      if (*p >= '1' && *p <= '9') return false;
    }
  }
  out = value;
  return true;
}

}  // namespace ws::core
