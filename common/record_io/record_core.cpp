#include "common/record_io/record_core.h"

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "common/record_io/fast_real.h"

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
  const std::uint64_t dexp = static_cast<std::uint64_t>(p) + (1023 - 149);
  const std::uint64_t dmant = (static_cast<std::uint64_t>(mantissa) - (std::uint64_t{1} << p)) << (52 - p);
  return std::bit_cast<double>((dexp << 52) | dmant);
}

// n copies of c at p; returns their end. A plain loop: the runs are short.
char* put_run(char* p, char c, std::size_t n) {
  for (char* end = p + n; p != end; ++p) *p = c;
  return p;
}

// Right-aligns text in exactly w columns at p, or w asterisks when it is
// wider. Returns the end of the field.
char* put_aligned(char* p, const char* text, std::size_t len, int w) {
  const auto width = static_cast<std::size_t>(w);
  if (len > width) return put_run(p, '*', width);
  std::memcpy(put_run(p, ' ', width - len), text, len);
  return p + width;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

namespace {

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
int decimal_length(std::uint64_t n) {
  const int guess = (std::bit_width(n) * 1233) >> 12;
  return guess + (n >= pow10[guess] ? 1 : 0);
}

// Writes the n lowest decimal digits of x ending just before end (leading
// zeros included); returns their start.
char* put_digits_back(char* end, std::uint64_t x, int n) {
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

  const std::uint64_t whole = q / scale;
  const std::uint64_t fraction = q % scale;
  const bool negative = (bits >> 31) != 0;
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

template <int... d>
constexpr auto exact_table(std::integer_sequence<int, d...>) {
  using Put = char* (*)(char*, float, int);
  return std::array<Put, sizeof...(d)>{&put_fixed_exact<d>...};
}
constexpr auto exact_by_decimals = exact_table(std::make_integer_sequence<int, max_exact_decimals + 1>{});

// Writes the field in exactly w characters at p.
char* put_fixed(char* p, float v, int w, int d) {
  if (d > max_exact_decimals) return put_fixed_general(p, v, w, d);
  return exact_by_decimals[static_cast<std::size_t>(d)](p, v, w);
}

// Writes the line of layout at p (a line feed after it when asked); p has
// room for layout.width() + 1 characters. Returns the end.
char* put_line(char* p, const Layout& layout, std::span<const float> values, bool line_feed) {
  std::size_t next = 0;
  for (const LayoutItem& item : layout.items()) {
    if (item.field && next == values.size()) break;
    p = put_run(p, ' ', item.blanks);
    if (item.field) {
      p = put_fixed(p, values[next++], item.w, item.d);
    } else {
      std::memcpy(p, item.text.data(), item.text.size());
      p += item.text.size();
    }
  }
  if (line_feed) *p++ = '\n';
  return p;
}

// Appends the line of layout to out in one piece, built on the stack when it
// is short (all lines of the programs are).
bool append_line(std::string& out, const Layout& layout, std::span<const float> values, bool line_feed) {
  if (values.size() > layout.fields()) return false;
  char small[256];
  if (layout.width() + 1 <= sizeof small) {
    out.append(small, static_cast<std::size_t>(put_line(small, layout, values, line_feed) - small));
    return true;
  }
  const std::size_t old = out.size();
  out.resize(old + layout.width() + 1);
  char* end = put_line(out.data() + old, layout, values, line_feed);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return true;
}

}  // namespace

void append_fixed(std::string& out, float v, int w, int d) {
  const std::size_t old = out.size();
  out.resize(old + static_cast<std::size_t>(w));
  put_fixed(out.data() + old, v, w, d);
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

void Layout::malformed_layout(const char* what) { (void)what; }

bool append_row(std::string& out, const Layout& layout, std::span<const float> values) {
  return append_line(out, layout, values, true);
}

std::string render_layout(std::string& out, std::string_view text, std::span<const float> values) {
  Layout layout;
  const LayoutError error = Layout::compile(text, layout);
  if (error.what) {
    return std::string(error.what) + " at position " + std::to_string(error.pos + 1) + " of the layout \"" +
           std::string(text) + "\"";
  }
  if (!append_line(out, layout, values, false)) {
    return "more values (" + std::to_string(values.size()) + ") than F items (" + std::to_string(layout.fields()) +
           ") in the layout \"" + std::string(text) + "\"";
  }
  return {};
}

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
