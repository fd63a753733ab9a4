// The free-form reader: values split at blanks or one comma, across as
// many lines as a read needs.
#include <string_view>

#include "common/record_io/record_core.h"

namespace ws::core {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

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
