// Fuzz target of free-form reading: FieldCursor and the number parsers,
// driven the way read_free drives them. The first line of the input is the
// list of targets of one read ('i' an integer, any other character a real;
// an empty list reads one real); the rest is the text read, cut into lines
// at line feeds, a last line without one included. Reads with that list are
// repeated until one fails, as the run would end there.
//
// Each read is done twice: with FieldCursor and the parsers under test, and
// with a reference reader that splits every line on its own (at commas, then
// at blanks) and decides every value with the oracles. Both must take the
// same text from the same line for every target and end the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/record_core.h"
#include "oracles.h"

namespace {

using ws::core::Field;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

struct Token {
  bool empty = false;  // a null value: nothing but blanks before a comma
  std::string_view text;
};

// The values of one line by the reading rule: commas cut the line into
// segments; each segment holds its blank-separated values, and a segment of
// blanks only that a comma closes is one null value. The last segment has no
// comma after it, so a comma that ends the line adds nothing.
std::vector<Token> reference_tokens(std::string_view line) {
  std::vector<Token> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    const bool closed = comma != std::string_view::npos;
    const std::string_view segment = line.substr(start, closed ? comma - start : std::string_view::npos);
    const std::size_t before = out.size();
    std::size_t i = 0;
    while (i < segment.size()) {
      if (blank(segment[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < segment.size() && !blank(segment[j])) ++j;
      out.push_back({false, segment.substr(i, j - i)});
      i = j;
    }
    if (closed && out.size() == before) out.push_back({true, {}});
    if (!closed) break;
    start = comma + 1;
  }
  return out;
}

enum class Kind { value, empty, end_of_input };

struct Taken {
  Kind kind = Kind::end_of_input;
  std::string_view text;
  std::size_t line = 0;  // index of the line the value stands on
};

// The reader under test: FieldCursor over the lines, as read_free uses it.
class CursorReader {
 public:
  CursorReader(const std::vector<std::string_view>& lines, std::string_view input) : lines_(lines), input_(input) {}

  Taken next() {
    while (true) {
      if (!have_line_) {
        if (next_line_ == lines_.size()) return {};
        cursor_ = ws::core::FieldCursor{lines_[next_line_++], 0};
        have_line_ = true;
      }
      const std::string_view line = cursor_.line;
      const std::size_t before = cursor_.pos;
      std::string_view text;
      const Field f = cursor_.next(text);
      WSFUZZ_CHECK(cursor_.pos <= line.size(), input_, "cursor past the end of its line");
      if (f == Field::end_of_line) {
        WSFUZZ_CHECK(cursor_.pos == line.size(), input_, "end of line before the end");
        have_line_ = false;
        continue;
      }
      // Every value moves the cursor on, so a read always ends.
      WSFUZZ_CHECK(cursor_.pos > before, input_, "cursor did not move");
      WSFUZZ_CHECK(text.data() >= line.data() && text.data() + text.size() <= line.data() + line.size(), input_,
                   "value text outside its line");
      if (f == Field::value) {
        WSFUZZ_CHECK(!text.empty(), input_, "empty text for a value");
        for (const char c : text) WSFUZZ_CHECK(!blank(c) && c != ',', input_, "separator inside a value");
      }
      return {f == Field::value ? Kind::value : Kind::empty, text, next_line_ - 1};
    }
  }
  void skip_rest_of_line() { have_line_ = false; }

 private:
  const std::vector<std::string_view>& lines_;
  std::string_view input_;
  std::size_t next_line_ = 0;
  ws::core::FieldCursor cursor_;
  bool have_line_ = false;
};

// The reference reader over the tokens of reference_tokens.
class TokenReader {
 public:
  explicit TokenReader(const std::vector<std::string_view>& lines) : lines_(lines) {}

  Taken next() {
    while (true) {
      if (!have_line_) {
        if (next_line_ == lines_.size()) return {};
        tokens_ = reference_tokens(lines_[next_line_++]);
        index_ = 0;
        have_line_ = true;
      }
      if (index_ == tokens_.size()) {
        have_line_ = false;
        continue;
      }
      const Token& t = tokens_[index_++];
      return {t.empty ? Kind::empty : Kind::value, t.text, next_line_ - 1};
    }
  }
  void skip_rest_of_line() { have_line_ = false; }

 private:
  const std::vector<std::string_view>& lines_;
  std::size_t next_line_ = 0;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  bool have_line_ = false;
};

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::value: return "a value";
    case Kind::empty: return "a null value";
    case Kind::end_of_input: return "the end of the input";
  }
  return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t first_lf = input.find('\n');
  const std::string_view list = input.substr(0, first_lf);
  const std::string_view body = first_lf == std::string_view::npos ? std::string_view{} : input.substr(first_lf + 1);

  std::vector<bool> integer_target;
  for (const char c : list.substr(0, 16)) integer_target.push_back(c == 'i');
  if (integer_target.empty()) integer_target.push_back(false);

  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < body.size();) {
    const std::size_t lf = body.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(body.substr(start));  // a last line without a line feed
      break;
    }
    lines.push_back(body.substr(start, lf - start));
    start = lf + 1;
  }

  CursorReader under_test(lines, input);
  TokenReader reference(lines);
  for (int read = 0;; ++read) {
    for (const bool integer : integer_target) {
      const Taken got = under_test.next();
      const Taken want = reference.next();
      const std::string where = "read " + std::to_string(read + 1) + ", line " + std::to_string(want.line + 1);
      WSFUZZ_CHECK(got.kind == want.kind, input,
                   where + ": FieldCursor gave " + kind_name(got.kind) + ", expected " + kind_name(want.kind));
      if (want.kind == Kind::end_of_input) return 0;  // the run ends with end of file
      WSFUZZ_CHECK(got.line == want.line && got.text == want.text, input,
                   where + ": FieldCursor gave " + wsfuzz::shown(got.text) + " on line " +
                       std::to_string(got.line + 1) + ", expected " + wsfuzz::shown(want.text));
      if (want.kind == Kind::empty) return 0;  // a null value is malformed: the run ends
      if (integer) {
        const wsfuzz::IntExpect e = wsfuzz::expected_int(want.text);
        std::int32_t v = 0;
        const bool ok = ws::core::parse_int(got.text, v);
        WSFUZZ_CHECK(ok == e.accepted && (!ok || v == e.value), input,
                     where + ": integer " + wsfuzz::shown(want.text) + " read as " +
                         (ok ? std::to_string(v) : "malformed"));
        if (!ok) return 0;
      } else {
        const wsfuzz::RealExpect e = wsfuzz::expected_real(want.text);
        float v = 0.0f;
        const bool ok = ws::core::parse_real(got.text, v);
        WSFUZZ_CHECK(ok == e.accepted && (!ok || wsfuzz::same_bits(v, e.value)), input,
                     where + ": real " + wsfuzz::shown(want.text) + " read as " +
                         (ok ? wsfuzz::hex_bits(v) : "malformed"));
        if (!ok) return 0;
      }
    }
    // The targets are filled: the rest of the line is skipped.
    under_test.skip_rest_of_line();
    reference.skip_rest_of_line();
  }
}
