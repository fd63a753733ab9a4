#include "common/record_io.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/fpflags.h"

namespace ws {

namespace {

enum class Direction { none, read, write };

struct Unit {
  std::FILE* stream = nullptr;
  std::string name;            // file name of a data unit
  Direction direction = Direction::none;
  bool written = false;        // a line has been written in this run
  std::int64_t lines_read = 0;
};

constexpr int max_unit = 6;
Unit units[max_unit + 1];
bool standard_units_ready = false;

const char* program_name = nullptr;
const char* step_name = nullptr;
std::int32_t step_index = 0;
bool step_has_index = false;
bool ending = false;  // fail_run has begun: no further diagnostics

// Reused for every line read and written, so that memory follows the longest
// line and the hot loops allocate nothing once it has grown.
std::string line_buffer;

bool is_data_unit(int unit) { return unit >= 1 && unit <= 3; }

void ensure_standard_units() {
  if (standard_units_ready) return;
  standard_units_ready = true;
  units[unit_stdin].stream = stdin;
  units[unit_stdin].direction = Direction::read;
  units[unit_stdout].stream = stdout;
  units[unit_stdout].direction = Direction::write;
}

// A call that no input can cause, only a wrong program: stop at once.
[[noreturn]] void programming_error(const std::string& what) {
  std::fprintf(stderr, "%s: record I/O misuse: %s\n", program_name ? program_name : "program", what.c_str());
  std::fflush(stderr);
  std::abort();
}

const char* reason_text(Reason reason) {
  switch (reason) {
    case Reason::end_of_file: return "end of file";
    case Reason::malformed_real: return "malformed real";
    case Reason::malformed_integer: return "malformed integer";
    case Reason::cannot_open: return "file cannot be opened";
    case Reason::cannot_write: return "file cannot be written";
    case Reason::cannot_read: return "file cannot be read";
    case Reason::mixed_use: return "unit used for both reading and writing";
    case Reason::row_limit: return "pass outran the row limit";
    case Reason::line_too_long:
      static_assert(max_line_length == 268435456);
      return "line longer than 268435456 characters";
  }
  return "failure";
}

bool is_read_reason(Reason reason) {
  return reason == Reason::end_of_file || reason == Reason::malformed_real || reason == Reason::malformed_integer ||
         reason == Reason::cannot_read || reason == Reason::line_too_long;
}

// The offending text as shown: at most 40 characters, then "...", with bytes
// outside printable ASCII as \xHH.
void append_shown_text(std::string& out, std::string_view text) {
  constexpr std::size_t max_shown = 40;
  const std::string_view shown = text.substr(0, max_shown);
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  if (text.size() > max_shown) out += "...";
}

// Flushes and closes everything, ignoring errors: the run is ending anyway.
void close_all_quietly() {
  for (int u = 1; u <= 3; ++u) {
    if (units[u].stream) {
      std::fclose(units[u].stream);
      units[u].stream = nullptr;
    }
  }
  if (units[unit_stdout].stream) std::fflush(stdout);
}

// fail_run with the detail of the operating system's error and a flag that
// shows the text even when it is empty (an empty value between commas).
[[noreturn]] void fail(int unit, Reason reason, std::string_view os_error, std::string_view text, bool show_text) {
  if (ending) std::_Exit(2);  // never recurse from a failure inside a failure
  ending = true;
  ensure_standard_units();

  std::string message;
  if (program_name) {
    message += program_name;
    message += ": ";
  }
  if (step_name) {
    message += step_name;
    if (step_has_index) {
      message += ' ';
      message += std::to_string(step_index);
    }
    message += ": ";
  }
  message += "unit ";
  message += std::to_string(unit);
  message += " (";
  if (unit == unit_stdin) {
    message += "standard input";
  } else if (unit == unit_stdout) {
    message += "standard output";
  } else if (unit >= 0 && unit <= max_unit && !units[unit].name.empty()) {
    message += units[unit].name;
  } else {
    message += "not connected";
  }
  message += ')';
  if (is_read_reason(reason) && unit >= 0 && unit <= max_unit) {
    // The line being read: the one holding the bad value, or the one after
    // the last line when the input ended.
    const std::int64_t line = units[unit].lines_read + (reason == Reason::end_of_file ? 1 : 0);
    message += ", line ";
    message += std::to_string(line);
  }
  message += ": ";
  message += reason_text(reason);
  if (!os_error.empty()) {
    message += ": ";
    message += os_error;
  }
  if (show_text || !text.empty()) {
    message += ": \"";
    append_shown_text(message, text);
    message += '"';
  }
  message += '\n';
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);

  close_all_quietly();
  std::exit(2);
}

[[noreturn]] void fail_errno(int unit, Reason reason, int error) {
  fail(unit, reason, std::strerror(error), {}, false);
}

Unit& unit_for(int unit, const char* operation) {
  ensure_standard_units();
  if (unit < 0 || unit > max_unit || !units[unit].stream) {
    programming_error(std::string(operation) + " on unit " + std::to_string(unit) + ", which is not connected");
  }
  return units[unit];
}

// Prepares unit for writing a line: the first write to a data unit closes its
// read stream and reopens the file empty.
std::FILE* stream_for_writing(int unit) {
  Unit& u = unit_for(unit, "a write");
  if (unit == unit_stdin) programming_error("a write on unit 5, standard input");
  if (u.direction == Direction::read) fail(unit, Reason::mixed_use, {}, {}, false);
  if (!u.written && is_data_unit(unit)) {
    std::fclose(u.stream);  // nothing was read from it: no error to report
    u.stream = nullptr;
    errno = 0;
    u.stream = std::fopen(u.name.c_str(), "wb");
    if (!u.stream) fail_errno(unit, Reason::cannot_write, errno);
  }
  u.direction = Direction::write;
  u.written = true;
  return u.stream;
}

// Writes line_buffer and a line feed as one line of the unit.
void put_line(int unit) {
  std::FILE* stream = stream_for_writing(unit);
  line_buffer += '\n';
  errno = 0;
  if (std::fwrite(line_buffer.data(), 1, line_buffer.size(), stream) != line_buffer.size()) {
    fail_errno(unit, Reason::cannot_write, errno);
  }
}

void append_int_column(std::string& out, std::int32_t value) {
  char digits[16];
  const auto res = std::to_chars(digits, digits + sizeof digits, value);
  const auto len = static_cast<std::size_t>(res.ptr - digits);
  out += ' ';
  if (len < 11) out.append(11 - len, ' ');
  out.append(digits, len);
}

// Reads the next line of the unit into line_buffer, without its line feed; a
// last line without a line feed is a line too. False at the end of the input.
bool get_line(int unit, Unit& u) {
  line_buffer.clear();
  std::FILE* stream = u.stream;
  int c;
  errno = 0;
  while ((c = std::getc(stream)) != EOF) {
    if (c == '\n') break;
    if (line_buffer.size() == max_line_length) {
      ++u.lines_read;  // the diagnostic names the line being read
      fail(unit, Reason::line_too_long, {}, {}, false);
    }
    line_buffer += static_cast<char>(c);
  }
  if (c == EOF) {
    if (std::ferror(stream)) fail_errno(unit, Reason::cannot_read, errno);
    if (line_buffer.empty()) return false;
  }
  ++u.lines_read;
  return true;
}

}  // namespace

void begin_run(const char* program) {
  program_name = program;
  ensure_standard_units();
}

void set_step(const char* step) {
  step_name = step;
  step_has_index = false;
}

void set_step(const char* step, std::int32_t index) {
  step_name = step;
  step_index = index;
  step_has_index = true;
}

void open_unit(int unit, const char* name) {
  ensure_standard_units();
  if (!is_data_unit(unit)) programming_error("open_unit on unit " + std::to_string(unit));
  if (units[unit].stream) programming_error("open_unit on unit " + std::to_string(unit) + ", already connected");
  Unit& u = units[unit];
  u = Unit{};
  u.name = name;

  std::error_code ec;
  if (std::filesystem::is_directory(name, ec)) {
    fail(unit, Reason::cannot_open, std::make_error_code(std::errc::is_a_directory).message(), {}, false);
  }
  errno = 0;
  std::FILE* stream = std::fopen(name, "rb");
  if (!stream && errno == ENOENT) {
    // Missing: create it empty, then open it like an existing file.
    errno = 0;
    std::FILE* created = std::fopen(name, "ab");
    if (!created) fail_errno(unit, Reason::cannot_open, errno);
    if (std::fclose(created) != 0) fail_errno(unit, Reason::cannot_open, errno);
    errno = 0;
    stream = std::fopen(name, "rb");
  }
  if (!stream) fail_errno(unit, Reason::cannot_open, errno);
  u.stream = stream;
}

void write_free(int unit, std::string_view text) {
  line_buffer.clear();
  line_buffer += ' ';
  line_buffer += text;
  put_line(unit);
}

void write_free(int unit, std::string_view text, std::int32_t value) {
  line_buffer.clear();
  line_buffer += ' ';
  line_buffer += text;
  append_int_column(line_buffer, value);
  put_line(unit);
}

void write_layout(int unit, const core::Layout& layout, std::initializer_list<float> values) {
  line_buffer.clear();
  if (!core::append_row(line_buffer, layout, std::span<const float>(values.begin(), values.size()))) {
    programming_error("more values (" + std::to_string(values.size()) + ") than F items (" +
                      std::to_string(layout.fields()) + ") in the layout \"" + std::string(layout.source()) + "\"");
  }
  write_lines(unit, line_buffer);
}

void write_lines(int unit, std::string_view lines) {
  if (lines.empty()) return;
  if (lines.back() != '\n') programming_error("write_lines given text that does not end in a line feed");
  std::FILE* stream = stream_for_writing(unit);
  errno = 0;
  if (std::fwrite(lines.data(), 1, lines.size(), stream) != lines.size()) {
    fail_errno(unit, Reason::cannot_write, errno);
  }
}

void read_free(int unit, std::initializer_list<Target> targets) {
  Unit& u = unit_for(unit, "a read");
  if (unit == unit_stdout) programming_error("a read on unit 6, standard output");
  if (u.direction == Direction::write) fail(unit, Reason::mixed_use, {}, {}, false);
  u.direction = Direction::read;
  if (unit == unit_stdin) {
    // The prompt must be on the screen before the program waits for input.
    errno = 0;
    if (std::fflush(stdout) != 0) fail_errno(unit_stdout, Reason::cannot_write, errno);
  }

  core::FieldCursor cursor;
  bool have_line = false;
  for (const Target& target : targets) {
    std::string_view text;
    core::Field field = core::Field::end_of_line;
    while (true) {
      if (!have_line) {
        if (!get_line(unit, u)) fail(unit, Reason::end_of_file, {}, {}, false);
        cursor = core::FieldCursor{line_buffer, 0};
        have_line = true;
      }
      field = cursor.next(text);
      if (field != core::Field::end_of_line) break;
      have_line = false;  // this line is used up: go on with the next one
    }
    const bool empty = field == core::Field::empty_value;
    if (const auto* real = std::get_if<float*>(&target)) {
      if (empty || !core::parse_real(text, **real)) fail(unit, Reason::malformed_real, {}, text, true);
    } else {
      auto* integer = std::get<std::int32_t*>(target);
      if (empty || !core::parse_int(text, *integer)) fail(unit, Reason::malformed_integer, {}, text, true);
    }
  }
  // The rest of the current line is skipped: the next read starts on the
  // following line.
}

void end_run() {
  ensure_standard_units();
  const unsigned flags = raised_fp_flags();
  set_step("closing the files");
  for (int unit = 1; unit <= 3; ++unit) {
    Unit& u = units[unit];
    if (!u.stream) continue;
    std::FILE* stream = u.stream;
    u.stream = nullptr;  // closed from here on, whatever fclose reports
    errno = 0;
    if (u.written && std::fflush(stream) != 0) {
      const int error = errno;
      std::fclose(stream);
      fail_errno(unit, Reason::cannot_write, error);
    }
    errno = 0;
    if (std::fclose(stream) != 0 && u.written) fail_errno(unit, Reason::cannot_write, errno);
  }
  errno = 0;
  if (std::fflush(stdout) != 0) fail_errno(unit_stdout, Reason::cannot_write, errno);
  errno = 0;
  if (std::fclose(stdout) != 0) {
    const int error = errno;
    units[unit_stdout].stream = nullptr;
    fail_errno(unit_stdout, Reason::cannot_write, error);
  }
  units[unit_stdout].stream = nullptr;
  if (flags != 0) {
    std::string note;
    if (program_name) {
      note += program_name;
      note += ": ";
    }
    note += "floating-point exceptions raised during the run: ";
    note += describe_fp_flags(flags);
    note += '\n';
    std::fputs(note.c_str(), stderr);
  }
  std::exit(0);
}

void fail_run(int unit, Reason reason, std::string_view text) { fail(unit, reason, {}, text, false); }

}  // namespace ws
