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
}  // namespace

bool fast_real(std::string_view text, float& out) {
  const char* p = text.data();
  const char* const end = p + text.size();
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
