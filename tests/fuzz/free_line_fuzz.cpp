// Fuzz target of free-form reading: the core's FreeReader, the reader that
// read_free uses, and the number parsers. The first line of the input is the
// list of targets of one read ('i' an integer, any other character a real;
// an empty list reads one real); the rest is the text read, cut into lines
// at line feeds, a last line without one included. Reads with that list are
// repeated until one fails, as the run would end there.
//
// Each read is done twice: with FreeReader and the parsers under test (every
// other one started on a line already taken from the source), and
// with a reference that states the separator rule on its own: the lines of a
// read, from its first line on, are one text in which a line feed is a
// blank; commas cut that text into segments, each holding its
// blank-separated values, and a segment of blanks only that a comma closes is
// one null value (so a comma right after the end of a line joins that
// separator, and a comma that follows another comma, or opens the read, is a
// null value). Both must take the same text from the same line for every
// target and end the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/record_io/record_core.h"
#include "oracles.h"

namespace {

using ws::core::Field;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

enum class Kind { value, empty, end_of_input };

struct Taken {
  Kind kind = Kind::end_of_input;
  std::string_view text;
  std::size_t line = 0;  // index of the line the value stands on
};

// The values of a read that starts on line first, by the rule above, each
// with its line: the one of its first character, or of the comma that closes
// a null value.
std::vector<Taken> reference_values(const std::vector<std::string_view>& lines, std::size_t first) {
  // Positions of the joined text map back to (line, view) pairs.
  struct Char {
    char c;
    std::size_t line;
    const char* at;
  };
  std::vector<Char> text;
  for (std::size_t l = first; l < lines.size(); ++l) {
    for (const char& c : lines[l]) text.push_back({c, l, &c});
    text.push_back({'\n', l, nullptr});
  }
  const auto is_sep_blank = [&](std::size_t i) { return blank(text[i].c) || text[i].c == '\n'; };
  std::vector<Taken> out;
  std::size_t i = 0;
  while (true) {
    std::size_t comma = i;
    while (comma < text.size() && text[comma].c != ',') ++comma;
    const bool closed = comma < text.size();
    const std::size_t before = out.size();
    for (std::size_t k = i; k < comma;) {
      if (is_sep_blank(k)) {
        ++k;
        continue;
      }
      std::size_t j = k;
      while (j < comma && !is_sep_blank(j)) ++j;
      out.push_back({Kind::value, std::string_view(text[k].at, j - k), text[k].line});
      k = j;
    }
    if (closed && out.size() == before) out.push_back({Kind::empty, {}, text[comma].line});
    if (!closed) break;
    i = comma + 1;
  }
  return out;
}

// The reader under test over the lines, one read at a time.
class Lines final : public ws::core::LineSource {
 public:
  Lines(const std::vector<std::string_view>& lines, std::string_view input) : lines_(lines), input_(input) {}
  bool next_line(std::string_view& line) override {
    if (next_ == lines_.size()) return false;
    line = lines_[next_++];
    return true;
  }
  std::size_t current() const { return next_ - 1; }  // the line last given
  std::size_t next() const { return next_; }

 private:
  const std::vector<std::string_view>& lines_;
  std::string_view input_;
  std::size_t next_ = 0;
};

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::value:
      return "a value";
    case Kind::empty:
      return "a null value";
    case Kind::end_of_input:
      return "the end of the input";
  }
  return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto [list, body] = wsfuzz::split_first_line(input);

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

  Lines source(lines, input);
  for (int read = 0;; ++read) {
    // A read starts on the line after the one the previous read ended on.
    const std::size_t first = source.next();
    const std::vector<Taken> expected = reference_values(lines, first);
    // Every other read has its first line taken from the source before the
    // reader starts on it, as the reads of the pick core do.
    std::string_view first_line;
    const bool taken = read % 2 == 1 && source.next_line(first_line);
    ws::core::FreeReader reader = taken ? ws::core::FreeReader(source, first_line) : ws::core::FreeReader(source);
    for (std::size_t t = 0; t < integer_target.size(); ++t) {
      const bool integer = integer_target[t];
      std::string_view text;
      const Field f = reader.next(text);
      Taken got{f == Field::value         ? Kind::value
                : f == Field::empty_value ? Kind::empty
                                          : Kind::end_of_input,
                text, source.current()};
      WSFUZZ_CHECK(f != Field::end_of_line, input, "FreeReader gave an end of line");
      const Taken want = t < expected.size() ? expected[t] : Taken{};
      const std::string where = "read " + std::to_string(read + 1) + ", line " + std::to_string(want.line + 1);
      WSFUZZ_CHECK(got.kind == want.kind, input,
                   where + ": FreeReader gave " + kind_name(got.kind) + ", expected " + kind_name(want.kind));
      if (want.kind == Kind::end_of_input) return 0;  // the run ends with end of file
      WSFUZZ_CHECK(got.line == want.line && got.text == want.text, input,
                   where + ": FreeReader gave " + wsfuzz::shown(got.text) + " on line " + std::to_string(got.line + 1) +
                       ", expected " + wsfuzz::shown(want.text));
      const std::string_view line = lines[got.line];
      WSFUZZ_CHECK(text.data() >= line.data() && text.data() + text.size() <= line.data() + line.size(), input,
                   "value text outside its line");
      if (want.kind == Kind::empty) return 0;  // a null value is malformed: the run ends
      if (integer) {
        const wsfuzz::IntExpect e = wsfuzz::expected_int(want.text);
        std::int32_t v = 0;
        const bool ok = ws::core::parse_int(got.text, v);
        WSFUZZ_CHECK(
            ok == e.accepted && (!ok || v == e.value), input,
            where + ": integer " + wsfuzz::shown(want.text) + " read as " + (ok ? std::to_string(v) : "malformed"));
        if (!ok) return 0;
      } else {
        const wsfuzz::RealExpect e = wsfuzz::expected_real(want.text);
        float v = 0.0f;
        const bool ok = ws::core::parse_real(got.text, v);
        WSFUZZ_CHECK(
            ok == e.accepted && (!ok || wsfuzz::same_bits(v, e.value)), input,
            where + ": real " + wsfuzz::shown(want.text) + " read as " + (ok ? wsfuzz::hex_bits(v) : "malformed"));
        if (!ok) return 0;
      }
    }
    // The targets are filled: the rest of the line is skipped, and the next
    // read starts on the following line.
  }
}
