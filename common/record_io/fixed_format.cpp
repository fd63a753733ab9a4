// The fixed-point field Fw.d: the exact binary value rounded to d decimals,
// by the exact integer method up to 10 decimals and the library's exact
// conversion beyond.
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "common/record_io/core_detail.h"
#include "common/record_io/record_core.h"

namespace ws::core {

using detail::put_run;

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
  const std::uint64_t dexp = static_cast<std::uint64_t>(p) + (1023 - 149);
  const std::uint64_t dmant = (static_cast<std::uint64_t>(mantissa) - (std::uint64_t{1} << p)) << (52 - p);
  return std::bit_cast<double>((dexp << 52) | dmant);
}

// Right-aligns text in exactly w columns at p, or w asterisks when it is
// wider. Returns the end of the field.
char* put_aligned(char* p, const char* text, std::size_t len, int w) {
  const auto width = static_cast<std::size_t>(w);
  if (len > width) return put_run(p, '*', width);
  std::memcpy(put_run(p, ' ', width - len), text, len);
  return p + width;
}

// The general field: the exact digits of the value as a double, rounded by
// the library's fixed conversion. Writes exactly w characters at p.
char* put_fixed_general(char* p, float v, int w, int d) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  const bool negative = (bits >> 31) != 0;
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude >= 0x7F800000u) {
    // Classified by bits: a comparison on a NaN could raise invalid operation.
    const char* text = magnitude > 0x7F800000u ? "NaN" : (negative ? "-Inf" : "Inf");
    return put_aligned(p, text, std::strlen(text), w);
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
  return put_aligned(p, start, len, w);
}

constexpr std::uint64_t pow10[] = {1u,
                                   10u,
                                   100u,
                                   1000u,
                                   10000u,
                                   100000u,
                                   1000000u,
                                   10000000u,
                                   100000000u,
                                   1000000000u,
                                   10000000000u,
                                   100000000000u,
                                   1000000000000u,
                                   10000000000000u,
                                   100000000000000u,
                                   1000000000000000u,
                                   10000000000000000u,
                                   100000000000000000u,
                                   1000000000000000000u,
                                   10000000000000000000u};
constexpr int max_exact_decimals = 10;  // m * 10^d < 2^24 * 10^10 < 2^58
constexpr int max_exact_shift = 39;     // integer parts below 2^63

// Two decimal digits per entry.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of n >= 1: log10 estimated from the bit length
// (1233 / 4096 < log10 2), then corrected by one comparison.
template <class U>
int decimal_length(U n) {
  const int guess = (std::bit_width(n) * 1233) >> 12;
  return guess + (n >= pow10[guess] ? 1 : 0);
}

// Writes the n lowest decimal digits of x ending just before end (leading
// zeros included); returns their start. In 32 bits where x fits: the
// divisions by 100 are cheaper.
template <class U>
char* put_digits_back(char* end, U x, int n) {
  while (n >= 2) {
    const auto pair = static_cast<std::size_t>(x % 100) * 2;
    x /= 100;
    end -= 2;
    end[0] = digit_pairs[pair];
    end[1] = digit_pairs[pair + 1];
    n -= 2;
  }
  if (n == 1) *--end = static_cast<char>('0' + x % 10);
  return end;
}

// Writes the field of the rounded integer q = |v| 10^d, negative for a
// negative v, in exactly w characters at p.
template <int d, class U>
char* put_scaled(char* p, U q, bool negative, int w) {
  constexpr U scale = pow10[d];
  const U whole = q / scale;
  const U fraction = q % scale;
  const auto width = static_cast<std::size_t>(w);
  // Sign, integer digits (a lone zero for none), the point, d decimals.
  const std::size_t whole_len = whole != 0 ? static_cast<std::size_t>(decimal_length(whole)) : 1;
  std::size_t len = (negative ? 1 : 0) + whole_len + 1 + static_cast<std::size_t>(d);
  bool zero = whole == 0;
  if (len > width && zero) {
    zero = false;  // drop the lone zero before the point
    --len;
  }
  if (len > width) return put_run(p, '*', width);
  char* end = p + width;
  char* at = put_digits_back(end, fraction, d);
  *--at = '.';
  if (whole != 0) {
    at = put_digits_back(at, whole, static_cast<int>(whole_len));
  } else if (zero) {
    *--at = '0';
  }
  if (negative) *--at = '-';
  put_run(p, ' ', static_cast<std::size_t>(at - p));
  return end;
}

// The field by integer arithmetic: v = m * 2^e exactly, so v * 10^d is
// m * 10^d shifted by e, rounded to an integer q (half to even) on the exact
// remainder. q holds the digits: its last d after the point. Writes exactly w
// characters at p; values outside the exact range go to the general path.
// The decimal count is a template parameter so that the divisions by 10^d
// are by a constant.
template <int d>
char* put_fixed_exact(char* p, float v, int w) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  const std::uint32_t biased = magnitude >> 23;
  if (biased == 0xFF) return put_fixed_general(p, v, w, d);
  const std::uint64_t m = biased == 0 ? (magnitude & 0x7FFFFFu) : ((magnitude & 0x7FFFFFu) | 0x800000u);
  const int e = biased == 0 ? -149 : static_cast<int>(biased) - 150;
  constexpr std::uint64_t scale = pow10[d];
  std::uint64_t q;
  if (e >= 0) {
    if (e > max_exact_shift) return put_fixed_general(p, v, w, d);
    const std::uint64_t whole = m << e;
    if (whole > UINT64_MAX / scale) return put_fixed_general(p, v, w, d);
    q = whole * scale;
  } else {
    const std::uint64_t n = m * scale;
    const int s = -e;
    if (s >= 60) {
      q = 0;  // n < 2^58 is below half of 2^s
    } else {
      q = n >> s;
      const std::uint64_t rest = n & ((std::uint64_t{1} << s) - 1);
      const std::uint64_t half = std::uint64_t{1} << (s - 1);
      q += (rest > half || (rest == half && (q & 1) != 0)) ? 1 : 0;
    }
  }
  const bool negative = (bits >> 31) != 0;
  if constexpr (scale <= UINT32_MAX) {
    if (q <= UINT32_MAX) return put_scaled<d, std::uint32_t>(p, static_cast<std::uint32_t>(q), negative, w);
  }
  return put_scaled<d, std::uint64_t>(p, q, negative, w);
}

template <int... d>
constexpr auto exact_table(std::integer_sequence<int, d...>) {
  using Put = char* (*)(char*, float, int);
  return std::array<Put, sizeof...(d)>{&put_fixed_exact<d>...};
}
constexpr auto exact_by_decimals = exact_table(std::make_integer_sequence<int, max_exact_decimals + 1>{});

}  // namespace

namespace detail {

// Writes the field in exactly w characters at p.
char* put_fixed(char* p, float v, int w, int d) {
  if (d > max_exact_decimals) return put_fixed_general(p, v, w, d);
  return exact_by_decimals[static_cast<std::size_t>(d)](p, v, w);
}

}  // namespace detail

void append_fixed(std::string& out, float v, int w, int d) {
  const std::size_t old = out.size();
  out.resize(old + static_cast<std::size_t>(w));
  detail::put_fixed(out.data() + old, v, w, d);
}

void append_fixed_general(std::string& out, float v, int w, int d) {
  const std::size_t old = out.size();
  out.resize(old + static_cast<std::size_t>(w));
  put_fixed_general(out.data() + old, v, w, d);
}

std::string fixed_field(float v, int w, int d) {
  std::string out;
  append_fixed(out, v, w, d);
  return out;
}

}  // namespace ws::core
