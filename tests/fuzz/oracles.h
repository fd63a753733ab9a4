// Oracles of the fuzz targets: the free-form number grammar and the values
// it must give, decided without the code under test (own grammar checks, the
// C library's strtof and strtoll, the standard library's from_chars), and a
// check that stops the run with a description. Under libFuzzer the stop is a
// crash whose input is saved; in the replay test it fails the test.
#pragma once

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace wsfuzz {

// The input as a C string literal, cut to a readable length.
inline std::string shown(std::string_view text) {
  std::string out = "\"";
  const std::size_t max = 200;
  for (std::size_t i = 0; i < text.size() && i < max; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  out += '"';
  if (text.size() > max) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

[[noreturn]] inline void violation(const char* property, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "property violated: %s\n  input: %s\n  %s\n", property, shown(input).c_str(), detail.c_str());
  std::fflush(stderr);
  std::abort();
}

// Stops with the property (the condition's text), the input and a detail.
#define WSFUZZ_CHECK(cond, input, detail)                       \
  do {                                                          \
    if (!(cond)) ::wsfuzz::violation(#cond, (input), (detail)); \
  } while (0)

inline std::string hex_bits(float v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "0x%08X (%a)", std::bit_cast<std::uint32_t>(v), static_cast<double>(v));
  return buf;
}

inline bool digits_only(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

inline std::string_view without_sign(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  return s;
}

// The real grammar, taken apart differently from the reader: the text splits
// at its first exponent mark into a mantissa (optional sign, digits around at
// most one point, at least one digit) and an exponent (optional sign, digits).
inline bool real_grammar(std::string_view text) {
  const std::size_t mark = text.find_first_of("EeDd");
  std::string_view mantissa = without_sign(text.substr(0, mark));
  const std::size_t point = mantissa.find('.');
  if (point != std::string_view::npos) {
    const std::string_view before = mantissa.substr(0, point);
    const std::string_view after = mantissa.substr(point + 1);
    if (before.empty() && after.empty()) return false;
    if (!before.empty() && !digits_only(before)) return false;
    if (!after.empty() && !digits_only(after)) return false;
  } else if (!digits_only(mantissa)) {
    return false;
  }
  if (mark == std::string_view::npos) return true;
  return digits_only(without_sign(text.substr(mark + 1)));
}

// What reading a real must give: accepted with the correctly rounded binary32
// value, or rejected (malformed, or a magnitude beyond binary32).
struct RealExpect {
  bool accepted = false;
  float value = 0.0f;
};

inline RealExpect expected_real(std::string_view text) {
  RealExpect e;
  if (!real_grammar(text)) return e;
  std::string copy(text);
  for (char& c : copy) {
    if (c == 'D' || c == 'd') c = 'E';
  }
  errno = 0;
  char* end = nullptr;
  const float v = std::strtof(copy.c_str(), &end);
  const bool range = errno == ERANGE;
  if (end != copy.c_str() + copy.size()) violation("strtof takes the whole text", text, copy);
  if (range && std::isinf(v)) return e;  // overflow: rejected
  e.accepted = true;
  e.value = v;

  // A second opinion from from_chars, which takes no plus sign and says
  // out of range for both overflow and underflow; compared where it answers.
  std::string_view unsigned_copy = copy;
  if (unsigned_copy.front() == '+') unsigned_copy.remove_prefix(1);
  float w = 0.0f;
  const auto res = std::from_chars(unsigned_copy.data(), unsigned_copy.data() + unsigned_copy.size(), w);
  if (res.ec == std::errc{} && res.ptr == unsigned_copy.data() + unsigned_copy.size() &&
      std::bit_cast<std::uint32_t>(w) != std::bit_cast<std::uint32_t>(v)) {
    violation("strtof and from_chars agree", text, "strtof " + hex_bits(v) + ", from_chars " + hex_bits(w));
  }
  return e;
}

// The integer grammar (optional sign, digits) and the int32 range, by strtoll.
struct IntExpect {
  bool accepted = false;
  std::int32_t value = 0;
};

inline IntExpect expected_int(std::string_view text) {
  IntExpect e;
  if (!digits_only(without_sign(text))) return e;
  const std::string copy(text);
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(copy.c_str(), &end, 10);
  if (end != copy.c_str() + copy.size()) violation("strtoll takes the whole text", text, copy);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return e;
  e.accepted = true;
  e.value = static_cast<std::int32_t>(v);
  return e;
}

inline bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// A fuzz input as a header line and the text after its line feed (empty
// when there is none).
struct HeadAndBody {
  std::string_view head;
  std::string_view body;
};
inline HeadAndBody split_first_line(std::string_view input) {
  const std::size_t first_lf = input.find('\n');
  return {input.substr(0, first_lf),
          first_lf == std::string_view::npos ? std::string_view{} : input.substr(first_lf + 1)};
}

}  // namespace wsfuzz
