// Fuzz target of the layout writer. The first line of the input is a layout
// string, any text; the rest holds the values as hexadecimal bit patterns of
// binary32 (up to 8 digits each, separated by blanks; other words ignored).
//
// render_layout must accept exactly the layouts of the grammar (decided here
// by a parser of its own) given no more values than F items, and then write
// the line that an independent walk builds. Every field that line holds is
// also checked on its own with append_fixed: exactly w characters; w
// asterisks only when the rounded text does not fit; otherwise a minus sign
// exactly when the sign bit is set, and digits that read back (by strtod) to
// the value rounded to d decimals as the C library prints it; and the same
// text as append_fixed_general, the general conversion the integer method of
// append_fixed replaces where it is exact. A layout with more texts and F
// items than a compiled layout holds must be refused.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record_io/record_core.h"
#include "oracles.h"

namespace {

struct Item {
  enum Kind { field, blanks, text };
  Kind kind = text;
  int w = 0, d = 0;    // field
  int n = 0;           // blanks
  std::string_view t;  // text
};

// A decimal number of a layout, at most 1000 (leading zeros allowed).
std::optional<int> layout_number(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  std::string_view digits = s.substr(start, pos - start);
  if (digits.empty()) return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 4) return std::nullopt;
  const int n = std::stoi(std::string(digits));
  if (n > 1000) return std::nullopt;
  return n;
}

// The items of a layout: '(' item {',' item} ')' and nothing after it, an
// item being Fw.d (w >= 1), nX (n >= 1), X, or 'text' without apostrophes.
std::optional<std::vector<Item>> parse_layout(std::string_view s) {
  if (s.size() < 2 || s.front() != '(') return std::nullopt;
  std::vector<Item> items;
  std::size_t pos = 1;
  while (true) {
    if (pos >= s.size()) return std::nullopt;
    Item item;
    if (s[pos] == '\'') {
      const std::size_t close = s.find('\'', pos + 1);
      if (close == std::string_view::npos) return std::nullopt;
      item.t = s.substr(pos + 1, close - pos - 1);
      pos = close + 1;
    } else if (s[pos] == 'F') {
      ++pos;
      const auto w = layout_number(s, pos);
      if (!w || *w < 1 || pos >= s.size() || s[pos] != '.') return std::nullopt;
      ++pos;
      const auto d = layout_number(s, pos);
      if (!d) return std::nullopt;
      item.kind = Item::field;
      item.w = *w;
      item.d = *d;
    } else {
      int n = 1;
      if (s[pos] != 'X') {
        const auto count = layout_number(s, pos);
        if (!count || *count < 1) return std::nullopt;
        n = *count;
      }
      if (pos >= s.size() || s[pos] != 'X') return std::nullopt;
      ++pos;
      item.kind = Item::blanks;
      item.n = n;
    }
    items.push_back(item);
    if (pos >= s.size()) return std::nullopt;
    if (s[pos] == ')') return pos + 1 == s.size() ? std::optional(items) : std::nullopt;
    if (s[pos] != ',') return std::nullopt;
    ++pos;
  }
}

// The field as the C library's exact "%#.*f" digits dictate it.
std::string reference_field(float v, int w, int d) {
  const auto width = static_cast<std::size_t>(w);
  std::string text;
  if (std::isnan(v)) {
    text = "NaN";
  } else if (std::isinf(v)) {
    text = v < 0 ? "-Inf" : "Inf";
  } else {
    std::vector<char> buf(static_cast<std::size_t>(d) + 64);
    std::snprintf(buf.data(), buf.size(), "%#.*f", d, static_cast<double>(v));
    text = buf.data();
    const std::size_t body = text[0] == '-' ? 1 : 0;
    if (text.size() > width && text.compare(body, 2, "0.") == 0) text.erase(body, 1);
  }
  if (text.size() > width) return std::string(width, '*');
  return std::string(width - text.size(), ' ') + text;
}

void check_field(float v, int w, int d, std::string_view input) {
  std::string out = "<";  // appended to existing text, which must stay
  ws::core::append_fixed(out, v, w, d);
  std::string what = "F";  // built in steps: g++ 12 warns falsely about "F" + std::string
  what += std::to_string(w) + "." + std::to_string(d) + " of " + wsfuzz::hex_bits(v);
  WSFUZZ_CHECK(out.size() == static_cast<std::size_t>(w) + 1 && out[0] == '<', input,
               what + " gave " + wsfuzz::shown(out.substr(1)) + ", not " + std::to_string(w) + " characters");
  const std::string field = out.substr(1);
  const std::string want = reference_field(v, w, d);
  std::string general;
  ws::core::append_fixed_general(general, v, w, d);
  WSFUZZ_CHECK(field == general, input,
               what + " gave " + wsfuzz::shown(field) + ", the general path " + wsfuzz::shown(general));
  if (field != std::string(field.size(), '*') && std::isfinite(v)) {
    // Read the field back: a minus sign exactly for a set sign bit, and the
    // value of its digits equal to the value of the correctly rounded decimal.
    const std::size_t first = field.find_first_not_of(' ');
    WSFUZZ_CHECK(first != std::string::npos, input, what + " gave only blanks");
    const std::string text = field.substr(first);
    WSFUZZ_CHECK((text[0] == '-') == std::signbit(v), input, what + " gave " + wsfuzz::shown(field) + ": sign");
    std::vector<char> buf(static_cast<std::size_t>(d) + 64);
    std::snprintf(buf.data(), buf.size(), "%.*f", d, static_cast<double>(v));
    char* end = nullptr;
    double back = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) {
      back = 0.0;  // "." or "-.": no digit left, the value rounds to zero
    } else {
      WSFUZZ_CHECK(*end == '\0', input, what + " gave " + wsfuzz::shown(field) + ": not a number");
    }
    const double rounded = std::strtod(buf.data(), nullptr);
    WSFUZZ_CHECK(std::fabs(back) == std::fabs(rounded), input,
                 what + " gave " + wsfuzz::shown(field) + ", the rounded value is " + buf.data());
  }
  // The whole text, asterisks included: these only when the text is too wide.
  WSFUZZ_CHECK(field == want, input, what + " gave " + wsfuzz::shown(field) + ", expected " + wsfuzz::shown(want));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto [layout, rest] = wsfuzz::split_first_line(input);

  std::vector<float> values;
  for (std::size_t pos = 0; pos < rest.size() && values.size() < 32;) {
    const std::size_t start = rest.find_first_not_of(" \t\r\n", pos);
    if (start == std::string_view::npos) break;
    std::size_t end = rest.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string word(rest.substr(start, end - start));
    pos = end;
    if (word.size() > 8 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) continue;
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(std::strtoul(word.c_str(), nullptr, 16))));
  }

  std::string out;
  const std::string error = ws::core::render_layout(out, layout, values);
  const auto items = parse_layout(layout);
  std::size_t fields = 0, kept = 0;  // F items; texts and F items
  if (items) {
    for (const Item& item : *items) {
      fields += item.kind == Item::field ? 1 : 0;
      kept += item.kind == Item::blanks ? 0 : 1;
    }
  }
  const bool valid = items && values.size() <= fields && kept <= ws::core::Layout::max_items;
  WSFUZZ_CHECK(error.empty() == valid, input,
               valid ? "a valid layout rejected: " + error : std::string("an invalid layout accepted"));
  if (!valid) return 0;

  // The walk: texts and fields write the pending blanks first; the first F
  // item without a value ends the line; blanks pending at the end are dropped.
  std::string expected;
  std::size_t pending = 0;
  std::size_t next = 0;
  for (const Item& item : *items) {
    if (item.kind == Item::blanks) {
      pending += static_cast<std::size_t>(item.n);
      continue;
    }
    if (item.kind == Item::field && next == values.size()) break;
    expected.append(pending, ' ');
    pending = 0;
    if (item.kind == Item::text) {
      expected += item.t;
    } else {
      check_field(values[next], item.w, item.d, input);
      expected += reference_field(values[next], item.w, item.d);
      ++next;
    }
  }
  WSFUZZ_CHECK(out == expected, input, "line " + wsfuzz::shown(out) + ", expected " + wsfuzz::shown(expected));
  return 0;
}
