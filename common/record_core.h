// Pure core of the record I/O: field formatting, the layout walk and number
// parsing as plain functions on strings. Nothing here touches a stream or
// exits; the unit table in record_io.h sits on top of these.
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
void append_fixed(std::string& out, float v, int w, int d);
std::string fixed_field(float v, int w, int d);

// Walks a layout string such as "(F6.2,2X,F10.8,'text')" and appends one line
// (without the line feed) to out. Stops at the first F item without a value;
// blanks still pending at the end are dropped. Returns an empty string on
// success, otherwise a description of what is wrong with the layout (syntax,
// or more values than F items); out is then unspecified.
std::string render_layout(std::string& out, std::string_view layout, std::span<const float> values);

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
  // Field::value or Field::empty_value with its text (valid until the next
  // call), or Field::end_of_input when the source has no further line.
  Field next(std::string_view& text);

 private:
  LineSource& source_;
  FieldCursor cursor_;
  bool have_line_ = false;
};

}  // namespace ws::core
