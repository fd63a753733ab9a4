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
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/record_io/record_core.h"
#include "common/record_io/table_layouts.h"
#include "pick/pick_core.h"
#include "tools/rows/sha256.h"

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

// Writes all of text to the file descriptor fd: 0, or the errno of the
// write that failed.
int write_all(int fd, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0) {
      if (errno != EINTR) return errno;
    } else {
      at += static_cast<std::size_t>(n);
    }
  }
  return 0;
}

// Whether a byte stands as it is in a part of a long-form table: printable
// ASCII, tab and line feed; any other is written \xHH, as the tools show
// the bytes of a part (tools/wstudy/rows.py).
bool shown_as_is(unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n'; }

// Whether every byte of text stands as it is, 16 at a time where it can.
bool all_shown_as_is(std::string_view text) {
  const char* c = text.data();
  const char* const end = c + text.size();
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x1F), high = _mm_set1_epi8(0x7F);
  const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n');
  for (; end - c >= 16; c += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    // Signed comparisons: a byte above 0x7F is negative, so below 0x20.
    const __m128i ok = _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)));
    if (_mm_movemask_epi8(ok) != 0xFFFF) return false;
  }
#endif
  for (; c != end; ++c) {
    if (!shown_as_is(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

// The line feeds in text, 16 bytes at a time where it can.
std::uint64_t line_feeds(std::string_view text) {
  const char* c = text.data();
  const char* const end = c + text.size();
  std::uint64_t n = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
  for (; end - c >= 16; c += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    // The ones of the line feeds summed in two halves.
    const __m128i sums = _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(v, lf), one), zero);
    n += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; c != end; ++c) n += *c == '\n';
  return n;
}

// text with each byte that does not stand as it is written \xHH into out;
// false (out untouched) when every byte stands as it is.
bool rewrite_unshown(std::string_view text, std::string& out) {
  if (all_shown_as_is(text)) return false;
  constexpr char hex[] = "0123456789ABCDEF";
  out.clear();
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (shown_as_is(u)) {
      out += c;
    } else {
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return true;
}

// Where rows go: a text of its own given whole, or a file descriptor that
// takes them a block at a time from a text the caller keeps, so that a large
// table never has its rows in memory at once. A sink for a part of a study's
// table (a pass) also writes each byte that is not shown as it is as \xHH
// and feeds what it writes to a digest.
struct Sink {
  std::string own;
  std::string& buf;
  int fd = -1;
  int error = 0;  // the errno of a failed write
  ws::sha256::Hash* hash = nullptr;
  std::string* shown = nullptr;  // where a block is rewritten, for a part

  Sink() : buf(own) {}
  explicit Sink(int out, std::string& text) : buf(text), fd(out) { buf.clear(); }

  void line_done() {
    if (fd >= 0 && buf.size() >= block) flush();
  }
  void flush() { flush_with(nullptr, {}); }
  // The same, the bytes of another stream fed to their own digest beside
  // those written here (two digests go faster side by side than apart).
  void flush_with(ws::sha256::Hash* other, std::string_view other_bytes) {
    std::string_view text = buf;
    if (shown != nullptr && rewrite_unshown(text, *shown)) text = *shown;
    if (hash != nullptr && other != nullptr) {
      ws::sha256::Hash::update_two(*hash, text.data(), text.size(), *other, other_bytes.data(), other_bytes.size());
    } else {
      if (hash != nullptr) hash->update(text.data(), text.size());
      if (other != nullptr) other->update(other_bytes.data(), other_bytes.size());
    }
    if (error == 0) error = write_all(fd, text);
    buf.clear();
  }
  std::size_t block = 1 << 18;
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

// A line as a row: the parameter, then its fields apart by tabs, a field
// of asterisks as nan; a line without fields, the parameter alone. Written
// straight into the sink's text, which is first made long enough for the
// longest the line can give (a field of one asterisk grows to three
// characters).
void table_row(std::string_view line, std::string_view value, Sink& sink, const char* readable_end) {
  std::string& out = sink.buf;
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
    return;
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

// Each line of a table as a row.
void table_rows(std::string_view data, std::string_view value, Sink& sink, const char* readable_end) {
  Lines lines(data);
  std::string_view line;
  while (lines.next_line(line)) table_row(line, value, sink, readable_end);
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
class GroupRows {
 public:
  GroupRows(std::string_view value, Sink& sink) : value_(value), sink_(sink) {}

  void line(std::string_view line) {
    split_text(line, fields_, width_ == 0 ? std::string_view::npos : 2);
    if (fields_.empty()) return;
    if (width_ == 0) width_ = fields_.size();
    if (!open_ || !same_text(fields_[0], key_)) {
      if (open_) close();
      open_ = true;
      key_ = fields_[0];
      size_ = 0, pick_ = 0, prev_x_ = 0.0f;
      prev_line_ = std::string_view();
    }
    const float x = value_or_nan(fields_.size() > 1 ? fields_[1] : std::string_view());
    ++size_;
    if (x > prev_x_) {
      pick_ = size_;
      pick_line_ = line;
    } else {
      // The previous row is kept (none for the first row).
      pick_ = size_ - 1;
      pick_line_ = prev_line_;
    }
    prev_x_ = x;
    prev_line_ = line;
  }

  // The last group written.
  void finish() {
    if (open_) close();
    open_ = false;
  }

  // The texts it still looks at copied into its own memory, so that the
  // caller may reuse the memory of the lines it was given.
  void keep() {
    std::string texts[3] = {std::string(key_), std::string(prev_line_), std::string(pick_line_)};
    for (int i = 0; i < 3; ++i) kept_[i].swap(texts[i]);
    key_ = kept_[0], prev_line_ = kept_[1], pick_line_ = kept_[2];
  }

 private:
  void close() {
    std::string& out = sink_.buf;
    put_text(out, value_);
    out += '\t';
    put_text(out, key_);
    out += '\t';
    out += std::to_string(size_);
    out += '\t';
    if (pick_ == 0) {
      out += "NA";
      for (std::size_t i = 1; i < width_; ++i) out += "\tNA";
    } else {
      out += std::to_string(pick_);
      split_text(pick_line_, picked_);
      for (std::size_t i = 1; i < picked_.size(); ++i) {
        out += '\t';
        if (picked_[i].front() == '*') {
          out += "nan";
        } else {
          put_text(out, picked_[i]);
        }
      }
    }
    out += '\n';
    sink_.line_done();
  }

  std::string_view value_;
  Sink& sink_;
  std::vector<std::string_view> fields_, picked_;
  std::size_t width_ = 0;
  bool open_ = false;
  std::string_view key_, prev_line_, pick_line_;
  std::string kept_[3];
  std::size_t size_ = 0, pick_ = 0;
  float prev_x_ = 0.0f;
};

void group_rows(std::string_view data, std::string_view value, Sink& sink) {
  GroupRows groups(value, sink);
  Lines lines(data);
  std::string_view line;
  while (lines.next_line(line)) groups.line(line);
  groups.finish();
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
// The arrays are kept from call to call (and cleared at each), so that a
// worker that replays run after run reuses the same pages.
thread_local std::vector<float> yy_kept, zz_kept;

Replay replay(ws::pick::Program program, ws::core::LineSource& lines, std::int64_t n) {
  Replay r;
  std::vector<float>& yy = yy_kept;
  std::vector<float>& zz = zz_kept;
  yy.assign(ws::pick::max_elements, 0.0f);
  if (program == ws::pick::Program::rpick) zz.assign(ws::pick::max_elements, 0.0f);
  ReplayRows rows(program, r);
  const auto limit = static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
  r.end = ws::pick::run_passes(program, lines, limit, yy.data(),
                               program == ws::pick::Program::rpick ? zz.data() : nullptr, rows)
              .end;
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

// ---------------------------------------------------------------- one pass

// The whole work of the tools on one table of a run, read once from a file
// descriptor a block at a time: its size, lines and digest; its bytes
// written to a copy (apick's W.dat); its rows of the long-form table and of
// groups.tsv written to their parts, shown and digested as written; and the
// replay of a pick's passes, which takes its lines from the same blocks.
class Pass final : public ws::core::LineSource {
 public:
  static constexpr std::size_t block = 1 << 18;

  Pass(int in, int copy, std::string_view value, Sink* rows, Sink* groups)
      : in_(in), copy_(copy), value_(value), rows_(rows), groups_(groups) {
    if (groups_ != nullptr) grouping_.emplace(value, *groups_);
  }

  // The next line for the replay, from the blocks as they are read.
  bool next_line(std::string_view& line) override {
    while (pos_ == ready_) {
      if (!refill()) return false;
    }
    const char* const b = buf_.get();
    const void* nl = std::memchr(b + pos_, '\n', ready_ - pos_);
    const std::size_t end = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - b) : ready_;
    line = {b + pos_, end - pos_};
    pos_ = nl != nullptr ? end + 1 : ready_;
    return true;
  }

  ~Pass() {
    if (capacity_ > 4 * block) {
      buf_.reset();
      capacity_ = 0;
    }
  }

  // The rest of the table, after the replay or without one.
  void drain() {
    while (refill()) {
    }
    if (grouping_) grouping_->finish();
    if (rows_ != nullptr) rows_->flush();
    if (groups_ != nullptr) groups_->flush();
  }

  ws::sha256::Hash hash;
  std::uint64_t lines = 0;
  int read_error = 0, copy_error = 0;

 private:
  // The next block read and its whole lines given to the rows; false at
  // the end of the table (or at a read that failed).
  bool refill() {
    if (eof_) return false;
    if (grouping_) grouping_->keep();
    const std::size_t carry = filled_ - ready_;
    if (carry > 0 && ready_ > 0) std::memmove(buf_.get(), buf_.get() + ready_, carry);
    filled_ = carry, ready_ = 0, pos_ = 0;
    if (capacity_ - filled_ < block / 2) {
      // A line longer than a block: more room.
      const std::size_t grown = std::max(block, 2 * capacity_) + 64;
      std::unique_ptr<char[]> more(new char[grown]);
      if (filled_ > 0) std::memcpy(more.get(), buf_.get(), filled_);
      buf_ = std::move(more);
      capacity_ = grown - 64;  // 64 bytes past the end stay readable for blank_bits
    }
    ssize_t n;
    do {
      n = ::read(in_, buf_.get() + filled_, capacity_ - filled_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      read_error = errno;
      eof_ = true;
      return false;
    }
    const std::string_view got(buf_.get() + filled_, static_cast<std::size_t>(n));
    filled_ += got.size();
    if (got.empty()) {
      eof_ = true;
      if (filled_ == 0) return false;
      lines += 1;  // a last line without its line feed
      ready_ = filled_;
    } else {
      lines += line_feeds(got);
      if (copy_ >= 0 && copy_error == 0) copy_error = write_all(copy_, got);
      const char* b = buf_.get();
      const void* last = memrchr(b, '\n', filled_);
      ready_ = last != nullptr ? static_cast<std::size_t>(static_cast<const char*>(last) - b) + 1 : 0;
    }
    give_lines();
    // The block's rows written, their digest and the table's made side by
    // side.
    if (rows_ != nullptr) {
      rows_->flush_with(&hash, got);
    } else {
      hash.update(got.data(), got.size());
    }
    return true;
  }

  void give_lines() {
    if (rows_ == nullptr && !grouping_) return;
    Lines lines(std::string_view(buf_.get(), ready_));
    std::string_view line;
    const char* const readable_end = buf_.get() + capacity_ + 64;
    while (lines.next_line(line)) {
      if (rows_ != nullptr) table_row(line, value_, *rows_, readable_end);
      if (grouping_) grouping_->line(line);
    }
  }

  int in_, copy_;
  std::string_view value_;
  Sink* rows_;
  Sink* groups_;
  std::optional<GroupRows> grouping_;
  // The memory of the blocks, kept from pass to pass (but that of a table
  // with lines much longer than a block).
  static thread_local std::unique_ptr<char[]> kept_;
  static thread_local std::size_t kept_capacity_;
  std::unique_ptr<char[]>& buf_ = kept_;
  std::size_t& capacity_ = kept_capacity_;
  std::size_t filled_ = 0, ready_ = 0, pos_ = 0;
  bool eof_ = false;
};

thread_local std::unique_ptr<char[]> Pass::kept_;
thread_local std::size_t Pass::kept_capacity_ = 0;

thread_local std::string group_text;
thread_local std::string shown_text;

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
__attribute__((visibility("default"))) int ws_rows_interface() { return 5; }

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

// The SHA-256 of size bytes at data into out (32 bytes), as files.digest
// records it.
__attribute__((visibility("default"))) void ws_rows_sha256(const char* data, std::size_t size, unsigned char* out) {
  ws::sha256::Hash h;
  h.update(data, size);
  const auto d = h.finish();
  std::memcpy(out, d.data(), 32);
}

// The SHA-256 (into out, 32 bytes) and the size of what the file
// descriptor in reads to its end: 0, or the errno of a read that failed.
__attribute__((visibility("default"))) int ws_rows_sha256_fd(int in, unsigned char* out, std::uint64_t* size) {
  ws::sha256::Hash h;
  std::unique_ptr<char[]> buf;
  constexpr std::size_t block = 1 << 16;
  char small[4096];
  char* p = small;
  std::size_t room = sizeof small;
  for (;;) {
    const ssize_t n = ::read(in, p, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    h.update(p, static_cast<std::size_t>(n));
    if (p == small && static_cast<std::size_t>(n) == room) {
      // A file larger than a page: a bigger block for the rest.
      buf.reset(new (std::nothrow) char[block]);
      if (buf) p = buf.get(), room = block;
    }
  }
  *size = h.size();
  const auto d = h.finish();
  std::memcpy(out, d.data(), 32);
  return 0;
}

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
    Lines lines({data, size});
    return give_replay(replay(pick_of(pick), lines, n), text, text_size, kinds, kinds_size, end);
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
    Lines lines(input.text());
    const Replay r = replay(pick_of(pick), lines, n);
    input.trim();
    return give_replay(r, text, text_size, kinds, kinds_size, end);
  } catch (...) {
    return -1;
  }
}

// One pass over the table read from in to its end (class Pass), with the
// parameter value: the bytes go to the file descriptor copy, its rows of
// the long-form table to rows and of groups.tsv to groups (each of them
// left out when it is -1), and the passes of rpick (pick 0) or apick
// (pick 1) are replayed with the N typed (none for pick -1) as
// ws_rows_replay gives them. Into sizes: the bytes of the table, its
// lines, the bytes of its rows and of its groups; into digests, 32 bytes
// each: the SHA-256 of the table, of its rows and of its groups; into
// errors: the errno of a read of in, a write of copy, of rows and of groups
// that failed, or 0. Returns 0, or -1 when memory ran out.
__attribute__((visibility("default"))) int ws_rows_pass(int in, const char* value, std::size_t value_size, int copy,
                                                        int rows, int groups, int pick, std::int64_t n,
                                                        std::uint64_t* sizes, unsigned char* digests, int* errors,
                                                        char** text, std::size_t* text_size, char** kinds,
                                                        std::size_t* kinds_size, int* end) {
  try {
    const std::string_view v(value, value_size);
    ws::sha256::Hash rows_hash, groups_hash;
    std::optional<Sink> row_sink, group_sink;
    if (rows >= 0) {
      row_sink.emplace(rows, out_text);
      row_sink->hash = &rows_hash;
      row_sink->shown = &shown_text;
      // Written at the end of each block read (Pass::refill), not before.
      row_sink->block = 4 * Pass::block;
    }
    if (groups >= 0) {
      group_sink.emplace(groups, group_text);
      group_sink->hash = &groups_hash;
      group_sink->shown = &shown_text;
    }
    Pass pass(in, copy, v, row_sink ? &*row_sink : nullptr, group_sink ? &*group_sink : nullptr);
    Replay r;
    if (pick >= 0) r = replay(pick_of(pick), pass, n);
    pass.drain();
    sizes[0] = pass.hash.size();
    sizes[1] = pass.lines;
    sizes[2] = rows_hash.size();
    sizes[3] = groups_hash.size();
    const auto table_digest = pass.hash.finish(), rows_digest = rows_hash.finish(),
               groups_digest = groups_hash.finish();
    std::memcpy(digests, table_digest.data(), 32);
    std::memcpy(digests + 32, rows_digest.data(), 32);
    std::memcpy(digests + 64, groups_digest.data(), 32);
    errors[0] = pass.read_error;
    errors[1] = pass.copy_error;
    errors[2] = row_sink ? row_sink->error : 0;
    errors[3] = group_sink ? group_sink->error : 0;
    if (pick < 0) {
      *text = *kinds = nullptr;
      *text_size = *kinds_size = 0;
      *end = 0;
      return 0;
    }
    return give_replay(r, text, text_size, kinds, kinds_size, end);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
