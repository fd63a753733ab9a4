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
// of the line is a separator too.
enum class Field { value, end_of_line, empty_value };
struct FieldCursor {
  std::string_view line;
  std::size_t pos = 0;
  // Next value of the line into text. empty_value means two commas with only
  // blanks between them (or a comma opening the line): a null value, which
  // the readers reject as malformed.
  Field next(std::string_view& text);
};

}  // namespace ws::core
