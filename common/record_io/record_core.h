// Pure core of the record I/O: field formatting (fixed_format.cpp), the
// layout walk (layout_line.cpp), number parsing (number_parse.cpp) and the
// free-form reader (free_reader.cpp) as plain functions on strings. Nothing
// here touches a stream or exits; the units of record_io.h sit on top.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ws::core {

// Appends the fixed-point field Fw.d of v to out: the exact binary value
// rounded to d decimals (ties to even), a minus sign whenever the sign bit is
// set, a lone leading zero dropped when the text is one too wide, w asterisks
// when it is still too wide, right-aligned in w columns otherwise.
// NaN and infinities are written as "NaN", "Inf", "-Inf" right-aligned
// (asterisks when they do not fit). Requires w >= 1, d >= 0.
// Up to 10 decimals, and while v * 10^d stays below 2^64, the rounding is
// done on that exact integer; elsewhere append_fixed_general serves.
void append_fixed(std::string& out, float v, int w, int d);
std::string fixed_field(float v, int w, int d);

// The same field through the library's exact conversion of the value as a
// double: the fallback of append_fixed, and the reference its tests hold it
// against.
void append_fixed_general(std::string& out, float v, int w, int d);

// One item of a compiled layout: a text or an F field, each after the blanks
// of the X items before it (blanks at the end of a layout are never written).
struct LayoutItem {
  bool field = false;
  std::uint32_t blanks = 0;    // written before the item
  std::uint16_t w = 0, d = 0;  // F field
  std::string_view text;       // text item
};

// What is wrong with a layout string, and the position (from 0) it was found.
struct LayoutError {
  const char* what = nullptr;
  std::size_t pos = 0;
};

// A layout string such as "(F6.2,2X,F10.8,'text')" walked once into its items.
// A literal converts at compile time, so a malformed one does not compile;
// compile() does the same at run time and reports the fault instead.
// Texts are views into the string, which must outlive the layout (a literal).
class Layout {
 public:
  static constexpr std::size_t max_items = 16;  // texts and F fields

  constexpr Layout() = default;
  consteval Layout(const char* literal) {  // NOLINT: implicit, from a literal
    const LayoutError error = compile(literal, *this);
    if (error.what) malformed_layout(error.what);
  }

  // Compiles text into out; on a fault returns it (out is then unspecified).
  static constexpr LayoutError compile(std::string_view text, Layout& out);

  constexpr std::string_view source() const { return source_; }
  constexpr std::span<const LayoutItem> items() const { return {items_, count_}; }
  constexpr std::size_t fields() const { return fields_; }
  // Characters of the whole line when every field has a value.
  constexpr std::size_t width() const { return width_; }
  // Characters of a line with values for the first n fields only (it stops
  // before field n + 1).
  constexpr std::size_t width_of_fields(std::size_t n) const {
    std::size_t width = 0, fields = 0;
    for (const LayoutItem& item : items()) {
      if (item.field && fields == n) break;
      width += item.blanks + (item.field ? item.w : item.text.size());
      fields += item.field ? 1 : 0;
    }
    return width;
  }
  // Whether a line of this layout with values for its first n fields is,
  // character for character, the beginning of a line of other whose first n
  // values are the same: their items up to field n are the same.
  constexpr bool shares_fields(const Layout& other, std::size_t n) const {
    if (n > fields_ || n > other.fields_) return false;
    std::size_t fields = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      const LayoutItem& a = items_[i];
      if (a.field && fields == n) return true;
      if (i >= other.count_) return false;
      const LayoutItem& b = other.items_[i];
      if (a.field != b.field || a.blanks != b.blanks || a.w != b.w || a.d != b.d || a.text != b.text) return false;
      fields += a.field ? 1 : 0;
    }
    return true;
  }

 private:
  // Not constexpr: reaching it while compiling a literal stops the build.
  static void malformed_layout(const char* what);

  std::string_view source_;
  LayoutItem items_[max_items] = {};
  std::size_t count_ = 0;
  std::size_t fields_ = 0;
  std::size_t width_ = 0;
};

// Appends one line of the layout and its line feed to out, taking values in
// order for its F items; the line stops at the first F item without a value.
// False (out unchanged) when there are more values than F items. No state:
// threads may format lines side by side.
bool append_row(std::string& out, const Layout& layout, std::span<const float> values);

// Compiles a layout string at run time and appends its line to out (without
// the line feed), as append_row does. Returns an empty string on success,
// otherwise a description of what is wrong with the layout (syntax, or more
// values than F items); out is then unspecified.
std::string render_layout(std::string& out, std::string_view layout, std::span<const float> values);

namespace detail {

constexpr bool layout_digit(char c) { return c >= '0' && c <= '9'; }

// Largest width, decimal count or blank count a layout may give; larger
// numbers are taken for a typing error in the layout.
constexpr int max_layout_number = 1000;

// Reads a decimal number of at most max_layout_number at pos; false when there
// is no digit or the number is too large.
constexpr bool layout_number(std::string_view layout, std::size_t& pos, int& out) {
  if (pos >= layout.size() || !layout_digit(layout[pos])) return false;
  int n = 0;
  while (pos < layout.size() && layout_digit(layout[pos])) {
    n = n * 10 + (layout[pos] - '0');
    if (n > max_layout_number) return false;
    ++pos;
  }
  out = n;
  return true;
}

}  // namespace detail

constexpr LayoutError Layout::compile(std::string_view layout, Layout& out) {
  using detail::layout_number;
  out = Layout{};
  out.source_ = layout;
  if (layout.empty() || layout.front() != '(') return {"missing opening parenthesis", 0};
  std::size_t pos = 1;
  std::size_t pending = 0;
  while (true) {
    if (pos >= layout.size()) return {"unexpected end", pos};
    const std::size_t start = pos;
    const char c = layout[pos];
    LayoutItem item;
    bool blanks = false;
    if (c == '\'') {
      const std::size_t close = layout.find('\'', pos + 1);
      if (close == std::string_view::npos) return {"unterminated text", start};
      item.text = layout.substr(pos + 1, close - pos - 1);
      pos = close + 1;
    } else if (c == 'F') {
      ++pos;
      int w = 0, d = 0;
      if (!layout_number(layout, pos, w) || w < 1) return {"bad field width", start};
      if (pos >= layout.size() || layout[pos] != '.') return {"missing point in F item", pos};
      ++pos;
      if (!layout_number(layout, pos, d)) return {"bad decimal count", start};
      item.field = true;
      item.w = static_cast<std::uint16_t>(w);
      item.d = static_cast<std::uint16_t>(d);
    } else if (c == 'X' || detail::layout_digit(c)) {
      int n = 1;
      if (c != 'X' && (!layout_number(layout, pos, n) || n < 1)) return {"bad blank count", start};
      if (pos >= layout.size() || layout[pos] != 'X') return {"expected X", pos};
      ++pos;
      pending += static_cast<std::size_t>(n);
      blanks = true;
    } else {
      return {"unknown item", start};
    }
    if (!blanks) {
      if (out.count_ == max_items) return {"too many items", start};
      item.blanks = static_cast<std::uint32_t>(pending);
      out.width_ += pending + (item.field ? item.w : item.text.size());
      out.fields_ += item.field ? 1 : 0;
      out.items_[out.count_++] = item;
      pending = 0;
    }
    if (pos >= layout.size()) return {"unexpected end", pos};
    if (layout[pos] == ',') {
      ++pos;
      continue;
    }
    if (layout[pos] != ')') return {"expected comma or closing parenthesis", pos};
    if (pos + 1 != layout.size()) return {"text after the closing parenthesis", pos + 1};
    return {};
  }
}

// Number syntax of free-form reading. A real: optional sign, digits with an
// optional decimal point (at least one digit), optional exponent of E, e, D
// or d with optional sign and at least one digit; converted to the nearest
// binary32. A value whose magnitude overflows binary32 is rejected.
// An integer: optional sign and decimal digits, within int32.
bool parse_real(std::string_view text, float& out);
bool parse_int(std::string_view text, std::int32_t& out);

// Splits free-form input into values. Separators are runs of blanks (space,
// tab, carriage return) or one comma with optional blanks around it; the end
// of the line is a separator too, and a comma right after it (blanks aside)
// belongs to it, so "0.5,\n2" and "0.5\n,2" both hold two values.
enum class Field { value, end_of_line, empty_value, end_of_input };
struct FieldCursor {
  std::string_view line;
  std::size_t pos = 0;
  // The separator before pos holds no comma yet: the next comma, blanks
  // aside, is still part of it. Carried over to the next line by FreeReader.
  bool comma_joins = false;
  // Next value of the line into text. empty_value means a comma that follows
  // another comma with only blanks between them, or a comma opening the first
  // line of a read: a null value, which the readers reject as malformed.
  Field next(std::string_view& text);
};

// The lines a read takes, one after another.
class LineSource {
 public:
  // The next line without its line feed, valid until the next call; false at
  // the end of the input.
  virtual bool next_line(std::string_view& line) = 0;

 protected:
  ~LineSource() = default;
};

// The values of one free-form read, in order, from as many lines of the
// source as they need; the first comes from the next line of the source. The
// rest of the line of the last value taken is left unread.
class FreeReader {
 public:
  explicit FreeReader(LineSource& source) : source_(source) {}
  // A read whose first line, first_line, is already taken from the source.
  FreeReader(LineSource& source, std::string_view first_line)
      : source_(source), cursor_{first_line}, have_line_(true) {}
  // Field::value or Field::empty_value with its text (valid until the next
  // call), or Field::end_of_input when the source has no further line.
  Field next(std::string_view& text);

 private:
  LineSource& source_;
  FieldCursor cursor_;
  bool have_line_ = false;
};

}  // namespace ws::core
