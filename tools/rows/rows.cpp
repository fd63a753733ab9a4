// The per-run row work of the study tools in compiled code, reached from
// Python through ctypes (tools/wstudy/native.py): a scan's table as rows of a
// long-form table, its whole-group reduction as rows of groups.tsv, and the
// replay of a pick's passes on its W.dat, which is the programs' own pick
// core (pick/pick_core.h). Each takes the bytes of a table and gives bytes,
// so the tools hold no table as Python objects. The reals are read by the
// programs' own free-form reader and number parser, and written by their
// own fixed-point field; the tests hold the rows against an independent
// Python replay (tests/tools).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/record_io/record_core.h"
#include "common/record_io/table_layouts.h"
#include "pick/pick_core.h"

namespace {

using ws::core::Field;

// The lines of a table: they end at a newline only; a last line without one
// is a line, the empty text after a final newline is none.
class Lines final : public ws::core::LineSource {
 public:
  explicit Lines(std::string_view data) : data_(data) {}
  bool next_line(std::string_view& line) override {
    if (pos_ >= data_.size()) return false;
    const std::size_t nl = data_.find('\n', pos_);
    line = data_.substr(pos_, (nl == std::string_view::npos ? data_.size() : nl) - pos_);
    pos_ += line.size() + 1;
    return true;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Where rows go: a text of its own given whole, or a file descriptor that
// takes them a block at a time from a text the caller keeps, so that a large
// table never has its rows in memory at once.
struct Sink {
  std::string own;
  std::string& buf;
  int fd = -1;
  int error = 0;  // the errno of a failed write

  Sink() : buf(own) {}
  explicit Sink(int out, std::string& text) : buf(text), fd(out) { buf.clear(); }

  void line_done() {
    if (fd >= 0 && buf.size() >= block) flush();
  }
  void flush() {
    std::size_t at = 0;
    while (error == 0 && at < buf.size()) {
      const ssize_t n = ::write(fd, buf.data() + at, buf.size() - at);
      if (n < 0) {
        if (errno != EINTR) error = errno;
      } else {
        at += static_cast<std::size_t>(n);
      }
    }
    buf.clear();
  }
  static constexpr std::size_t block = 1 << 18;
};

// ---------------------------------------------------------------- scan tables

// Python's bytes.split(): blanks are space, tab, line feed, carriage
// return, vertical tab and form feed.
bool bytes_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The blanks of bytes.split() among the n < 64 characters at c as the bits
// of a word, the bits from n up set too. Where the memory up to
// readable_end allows, 16 characters are classified at once (the characters
// past the n are read but their bits are set regardless).
std::uint64_t blank_bits(const char* c, std::size_t n, const char* readable_end) {
  std::uint64_t bits = ~std::uint64_t{0} << n;
#if defined(__SSE2__)
  if (readable_end - c >= 64) {
    const __m128i space = _mm_set1_epi8(' ');
    for (std::size_t i = 0; i < n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
      // Signed comparisons: a byte above 0x7F is negative, so no blank.
      const __m128i blank = _mm_or_si128(
          _mm_cmpeq_epi8(v, space),
          _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('\t' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('\r' + 1))));
      bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(blank))} << i;
    }
    return bits;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) bits |= std::uint64_t{bytes_blank(static_cast<unsigned char>(c[i]))} << i;
  return bits;
}

// Each line: the parameter, then its fields apart by tabs, a field of
// asterisks as nan; a line without fields, the parameter alone. Written
// straight into the sink's text, which is first made long enough for the
// longest the line can give (a field of one asterisk grows to three
// characters).
void table_rows(std::string_view data, std::string_view value, Sink& sink, const char* readable_end) {
  std::string& out = sink.buf;
  Lines lines(data);
  std::string_view line;
  while (lines.next_line(line)) {
    const std::size_t at = out.size();
    out.resize(at + value.size() + 3 * line.size() + 2);
    char* p = out.data() + at;
    std::memcpy(p, value.data(), value.size());
    p += value.size();
    const char* c = line.data();
    const char* const end = c + line.size();
    if (line.size() < 64 && std::memchr(c, '*', line.size()) == nullptr) {
      // A short line without asterisks, nearly every line: its blanks as
      // the bits of a word (those past its end set too), its fields then
      // found from bit to bit rather than character by character.
      const std::uint64_t blanks = blank_bits(c, line.size(), readable_end);
      for (std::uint64_t starts = ~blanks & ((blanks << 1) | 1); starts != 0; starts &= starts - 1) {
        const int start = std::countr_zero(starts);
        const int length = std::countr_zero(blanks >> start);
        *p++ = '\t';
        std::memcpy(p, c + start, static_cast<std::size_t>(length));
        p += length;
      }
      *p++ = '\n';
      out.resize(static_cast<std::size_t>(p - out.data()));
      sink.line_done();
      continue;
    }
    while (true) {
      while (c != end && bytes_blank(static_cast<unsigned char>(*c))) ++c;
      if (c == end) break;
      const char* const start = c;
      bool stars = true;
      while (c != end && !bytes_blank(static_cast<unsigned char>(*c))) stars &= *c++ == '*';
      *p++ = '\t';
      if (stars) {
        constexpr std::string_view nan = "nan";
        p = std::copy(nan.begin(), nan.end(), p);
      } else {
        std::memcpy(p, start, static_cast<std::size_t>(c - start));
        p += c - start;
      }
    }
    *p++ = '\n';
    out.resize(static_cast<std::size_t>(p - out.data()));
    sink.line_done();
  }
}

// ---------------------------------------------------------------- whole groups

// Python's str.split() on a line decoded as ASCII: blanks are those of
// bytes_blank and the separators 0x1C to 0x1F. A byte above 0x7F is one
// replacement character: no blank, equal to every other such byte, and
// written as '?'.
bool text_blank(unsigned char c) { return bytes_blank(c) || (c >= 0x1C && c <= 0x1F); }

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y && !(x > 0x7F && y > 0x7F)) return false;
  }
  return true;
}

void put_text(std::string& out, std::string_view t) {
  for (char c : t) out += static_cast<unsigned char>(c) > 0x7F ? '?' : c;
}

// The fields of a line, at most limit of them.
void split_text(std::string_view line, std::vector<std::string_view>& fields,
                std::size_t limit = std::string_view::npos) {
  fields.clear();
  std::size_t pos = 0;
  while (fields.size() < limit) {
    while (pos < line.size() && text_blank(static_cast<unsigned char>(line[pos]))) ++pos;
    if (pos >= line.size()) return;
    const std::size_t start = pos;
    while (pos < line.size() && !text_blank(static_cast<unsigned char>(line[pos]))) ++pos;
    fields.push_back(line.substr(start, pos - start));
  }
}

// A second field as the reduction compares it: its binary32 value, NaN
// when the programs would refuse it (asterisks, no second field).
float value_or_nan(std::string_view text) {
  float v = 0.0f;
  if (ws::core::parse_real(text, v)) return v;
  return __builtin_nanf("");
}

// Per group of consecutive rows with the same first field: the parameter,
// that field, its rows, the position of the row kept (NA for none) and that
// row's other fields (a field beginning with an asterisk as nan), or NA for
// each field of the table's first row but one when no row is kept. A row is
// kept when its second value is greater than that of the previous row of
// the group (the first row against 0.0), else the previous row is.
void group_rows(std::string_view data, std::string_view value, Sink& sink) {
  std::string& out = sink.buf;
  Lines lines(data);
  std::string_view line;
  std::vector<std::string_view> fields;
  std::size_t width = 0;
  bool open = false;
  std::string_view key, prev_line, pick_line;
  std::size_t size = 0, pick = 0;
  float prev_x = 0.0f;
  std::vector<std::string_view> picked;
  const auto close = [&] {
    put_text(out, value);
    out += '\t';
    put_text(out, key);
    out += '\t';
    out += std::to_string(size);
    out += '\t';
    if (pick == 0) {
      out += "NA";
      for (std::size_t i = 1; i < width; ++i) out += "\tNA";
    } else {
      out += std::to_string(pick);
      split_text(pick_line, picked);
      for (std::size_t i = 1; i < picked.size(); ++i) {
        out += '\t';
        if (picked[i].front() == '*') {
          out += "nan";
        } else {
          put_text(out, picked[i]);
        }
      }
    }
    out += '\n';
    sink.line_done();
  };
  while (lines.next_line(line)) {
    split_text(line, fields, width == 0 ? std::string_view::npos : 2);
    if (fields.empty()) continue;
    if (width == 0) width = fields.size();
    if (!open || !same_text(fields[0], key)) {
      if (open) close();
      open = true;
      key = fields[0];
      size = 0, pick = 0, prev_x = 0.0f;
      prev_line = std::string_view();
    }
    const float x = value_or_nan(fields.size() > 1 ? fields[1] : std::string_view());
    ++size;
    if (x > prev_x) {
      pick = size;
      pick_line = line;
    } else {
      // The previous row is kept (none for the first row).
      pick = size - 1;
      pick_line = prev_line;
    }
    prev_x = x;
    prev_line = line;
  }
  if (open) close();
}

// ---------------------------------------------------------------- the replay

struct Replay {
  std::string text;   // the lines of Wout.dat
  std::string kinds;  // per line: m (matched), c (carried), p (placeholder)
  ws::pick::End end = ws::pick::End::completed;
};

// The picks as the program writes them to Wout.dat, with their kinds.
class ReplayRows final : public ws::pick::Report {
 public:
  ReplayRows(ws::pick::Program program, Replay& replay) : program_(program), replay_(replay) {}
  void picked(const ws::pick::Pick& p) override {
    if (program_ == ws::pick::Program::rpick) {
      const float values[] = {p.value, p.yout, p.zout};
      ws::core::append_row(replay_.text, ws::layouts::rpick_row, values);
    } else {
      const float values[] = {p.value, p.yout};
      ws::core::append_row(replay_.text, ws::layouts::apick_row, values);
    }
    replay_.kinds += static_cast<char>(p.kind);
  }

 private:
  ws::pick::Program program_;
  Replay& replay_;
};

// The passes of the pick on the table in data. An n beyond int32 (which the
// program itself refuses at its prompt) gives what the nearest int32 gives:
// a pass ends at the row limit long before either bound, and phase 1 at
// the end of any table that fits in memory.
Replay replay(ws::pick::Program program, std::string_view data, std::int64_t n) {
  Replay r;
  Lines lines(data);
  std::vector<float> yy(ws::pick::max_elements, 0.0f);
  std::vector<float> zz(program == ws::pick::Program::rpick ? ws::pick::max_elements : 0, 0.0f);
  ReplayRows rows(program, r);
  const auto limit = static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
  r.end = ws::pick::run_passes(program, lines, limit, yy.data(), zz.empty() ? nullptr : zz.data(), rows).end;
  return r;
}

// The bytes of a table read from a file, in memory kept from call to call
// (never cleared or filled first), so that a worker that makes the rows of
// run after run reuses the same pages.
struct Input {
  static constexpr std::size_t kept = std::size_t{1} << 26;
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0, size = 0;

  std::string_view text() const { return {data.get(), size}; }

  // Lets the memory of a table larger than those of a scan go rather than
  // keep it for the next.
  void trim() {
    if (capacity > kept) {
      data.reset();
      capacity = size = 0;
    }
  }

  // The bytes left to read from the file descriptor fd; 0 or the errno of
  // the failure. A regular file's size is known before it is read, so its
  // memory is taken at once.
  int read_all(int fd) {
    size = 0;
    struct stat st {};
    std::size_t want = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) want = static_cast<std::size_t>(st.st_size);
    while (true) {
      if (capacity - size < (1 << 16)) {
        const std::size_t grown = std::max({2 * capacity, std::size_t{1} << 20, want + (std::size_t{1} << 17)});
        std::unique_ptr<char[]> more(new char[grown]);
        if (size) std::memcpy(more.get(), data.get(), size);
        data = std::move(more);
        capacity = grown;
      }
      const ssize_t n = ::read(fd, data.get() + size, capacity - size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      size += static_cast<std::size_t>(n);
    }
  }
};

thread_local Input input;
// The text of a sink on a file descriptor, likewise kept.
thread_local std::string out_text;

// A copy the caller frees with ws_rows_free; false when memory ran out.
bool give(const std::string& s, char** out, std::size_t* out_size) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p == nullptr) return false;
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  *out = p;
  *out_size = s.size();
  return true;
}

ws::pick::Program pick_of(int pick) { return pick == 0 ? ws::pick::Program::rpick : ws::pick::Program::apick; }

// The texts of a replay given to the caller; 0, or -1 when memory ran out.
int give_replay(const Replay& r, char** text, std::size_t* text_size, char** kinds, std::size_t* kinds_size, int* end) {
  if (!give(r.text, text, text_size)) return -1;
  if (!give(r.kinds, kinds, kinds_size)) {
    std::free(*text);
    return -1;
  }
  *end = static_cast<int>(r.end);
  return 0;
}

// The rows that rows(data, readable_end, sink) gives of the table in data,
// handed back as one text.
template <class Rows>
int rows_given(std::string_view data, Rows rows, char** out, std::size_t* out_size) {
  try {
    Sink sink;
    rows(data, data.data() + data.size(), sink);
    return give(sink.buf, out, out_size) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

// The same rows of the table read from the file descriptor in (to its
// end), written to the file descriptor out: 0, the errno of a read or a
// write that failed (the rows written so far stay written), or -1 when
// memory ran out. Neither descriptor is closed.
template <class Rows>
int rows_to_fd(int in, Rows rows, int out) {
  try {
    if (const int error = input.read_all(in)) return error;
    Sink sink(out, out_text);
    rows(input.text(), input.data.get() + input.capacity, sink);
    sink.flush();
    input.trim();
    return sink.error;
  } catch (...) {
    return -1;
  }
}

// The lines of ws_rows_layouts. Every table's fields stand two blanks apart
// with no text between, as the tools split its lines.
std::string layout_lines() {
  std::string out;
  for (const ws::layouts::Table& t : ws::layouts::tables) {
    out += t.key;
    out += '\t';
    out += t.program;
    out += '\t';
    out += t.parameter;
    out += '\t';
    std::size_t fields = 0;
    for (const ws::core::LayoutItem& item : t.layout->items()) {
      if (fields == t.fields) break;
      if (!item.field || item.blanks != (fields == 0 ? 0 : 2)) return {};
      if (fields > 0) out += ' ';
      out += std::to_string(item.w) + '.' + std::to_string(item.d);
      ++fields;
    }
    out += '\t';
    out += t.columns;
    out += '\n';
  }
  return out;
}

}  // namespace

// The C interface. Each returns 0, or -1 when memory ran out (nothing is
// then given). The texts given are freed with ws_rows_free.
extern "C" {

// Changed whenever the interface changes, so that the tools load no other.
__attribute__((visibility("default"))) int ws_rows_interface() { return 3; }

// The row layouts of the tables (common/record_io/table_layouts.h), a line
// each: key, program, parameter, the fields of its lines as w.d apart by
// blanks, and the names of the fields, apart by tabs.
__attribute__((visibility("default"))) int ws_rows_layouts(char** out, std::size_t* out_size) {
  try {
    return give(layout_lines(), out, out_size) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

// The binary32 value of a field as the programs' free-form read takes it
// into *out: 1, or 0 for a field they refuse as malformed.
__attribute__((visibility("default"))) int ws_rows_read_real(const char* text, std::size_t size, float* out) {
  return ws::core::parse_real({text, size}, *out) ? 1 : 0;
}

__attribute__((visibility("default"))) void ws_rows_free(char* p) { std::free(p); }

// The rows of a long-form table (ws_rows_table) or of groups.tsv
// (ws_rows_groups) of the table in data, with the parameter value; the
// _fd forms read the table from in and write the rows to out (rows_to_fd).
__attribute__((visibility("default"))) int ws_rows_table(const char* data, std::size_t size, const char* value,
                                                         std::size_t value_size, char** out, std::size_t* out_size) {
  const std::string_view v(value, value_size);
  return rows_given(
      {data, size}, [v](std::string_view d, const char* end, Sink& sink) { table_rows(d, v, sink, end); }, out,
      out_size);
}

__attribute__((visibility("default"))) int ws_rows_groups(const char* data, std::size_t size, const char* value,
                                                          std::size_t value_size, char** out, std::size_t* out_size) {
  const std::string_view v(value, value_size);
  return rows_given(
      {data, size}, [v](std::string_view d, const char*, Sink& sink) { group_rows(d, v, sink); }, out, out_size);
}

__attribute__((visibility("default"))) int ws_rows_table_fd(int in, const char* value, std::size_t value_size,
                                                            int out) {
  const std::string_view v(value, value_size);
  return rows_to_fd(
      in, [v](std::string_view d, const char* end, Sink& sink) { table_rows(d, v, sink, end); }, out);
}

__attribute__((visibility("default"))) int ws_rows_groups_fd(int in, const char* value, std::size_t value_size,
                                                             int out) {
  const std::string_view v(value, value_size);
  return rows_to_fd(
      in, [v](std::string_view d, const char*, Sink& sink) { group_rows(d, v, sink); }, out);
}

// The replay of rpick (pick 0) or apick (pick 1) on a W.dat and the N typed
// at its prompt: the text of the Wout.dat it gives, a letter per row for its
// kind, and how it ends (0 completed, 1 end of file, 2 row limit,
// 3 unreadable row).
__attribute__((visibility("default"))) int ws_rows_replay(int pick, const char* data, std::size_t size, std::int64_t n,
                                                          char** text, std::size_t* text_size, char** kinds,
                                                          std::size_t* kinds_size, int* end) {
  try {
    return give_replay(replay(pick_of(pick), {data, size}, n), text, text_size, kinds, kinds_size, end);
  } catch (...) {
    return -1;
  }
}

// The replay of the W.dat read from the file descriptor in: 0, the errno of
// a read that failed, or -1 when memory ran out.
__attribute__((visibility("default"))) int ws_rows_replay_fd(int pick, int in, std::int64_t n, char** text,
                                                             std::size_t* text_size, char** kinds,
                                                             std::size_t* kinds_size, int* end) {
  try {
    if (const int error = input.read_all(in)) return error;
    const Replay r = replay(pick_of(pick), input.text(), n);
    input.trim();
    return give_replay(r, text, text_size, kinds, kinds_size, end);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
