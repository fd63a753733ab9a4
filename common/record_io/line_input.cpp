// Line input: a unit's bytes read a chunk at a time, split into lines (a
// line that does not lie whole in one chunk gathered in the run's long line,
// up to max_line_length), and the free-form read of values from them.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "common/record_io/run.h"

namespace ws::rio {

namespace {

// Reads more of the unit's input; false at its end.
bool fill_input(Run& run, int unit, Unit& u) {
  if (u.at_end) return false;
  if (u.in == nullptr) {
    u.in = static_cast<char*>(std::malloc(chunk_size));
    if (u.in == nullptr) run.fail(unit, Reason::out_of_memory);
  }
  while (true) {
    (void)run.wait_ready(u, POLLIN);  // never ending here: a signal ends the run
    const ssize_t n = ::read(u.fd, u.in, chunk_size);
    if (n > 0) {
      u.in_begin = 0;
      u.in_end = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      u.at_end = true;
      return false;
    }
    if (errno == EINTR) {
      run.check_interrupt();
      continue;
    }
    run.fail_errno(unit, Reason::cannot_read, errno);
  }
}

// Appends bytes to the run's long line, failing when the line grows too long.
void append_long_line(Run& run, int unit, const char* bytes, std::size_t size) {
  if (size > max_line_length - run.long_line_size) run.fail(unit, Reason::line_too_long);
  const std::size_t need = run.long_line_size + size;
  if (need > run.long_line_capacity) {
    std::size_t capacity = run.long_line_capacity < chunk_size ? chunk_size : run.long_line_capacity;
    while (capacity < need) capacity = capacity > max_line_length / 2 ? max_line_length : capacity * 2;
    char* grown = static_cast<char*>(std::realloc(run.long_line, capacity));
    if (grown == nullptr) run.fail(unit, Reason::out_of_memory);
    run.long_line = grown;
    run.long_line_capacity = capacity;
  }
  std::memcpy(run.long_line + run.long_line_size, bytes, size);
  run.long_line_size = need;
}

// Reads the next line of the unit, without its line feed; a last line
// without a line feed is a line too. False at the end of the input. The line
// stays valid until the next read of any unit.
bool get_line(Run& run, int unit, Unit& u, std::string_view& line) {
  run.long_line_size = 0;
  bool in_long_line = false;
  while (true) {
    if (u.in_begin == u.in_end && !fill_input(run, unit, u)) {
      if (!in_long_line) return false;
      break;
    }
    const char* begin = u.in + u.in_begin;
    const std::size_t available = u.in_end - u.in_begin;
    const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', available));
    if (lf != nullptr && !in_long_line) {
      // The whole line lies in the input: taken where it stands.
      const auto size = static_cast<std::size_t>(lf - begin);
      if (size > max_line_length) run.fail(unit, Reason::line_too_long);
      u.in_begin += size + 1;
      ++u.lines_read;
      line = std::string_view(begin, size);
      return true;
    }
    const std::size_t size = lf != nullptr ? static_cast<std::size_t>(lf - begin) : available;
    append_long_line(run, unit, begin, size);
    in_long_line = true;
    u.in_begin += size;
    if (lf != nullptr) {
      ++u.in_begin;
      break;
    }
  }
  ++u.lines_read;
  line = std::string_view(run.long_line, run.long_line_size);
  return true;
}

// The lines of a unit, as the free-form reader takes them.
class UnitLines final : public core::LineSource {
 public:
  UnitLines(Run& run, int unit, Unit& u) : run_(run), unit_(unit), u_(u) {}
  bool next_line(std::string_view& line) override { return get_line(run_, unit_, u_, line); }

 private:
  Run& run_;
  int unit_;
  Unit& u_;
};

}  // namespace

namespace {

// The checks of a read, and the unit taken for reading.
Unit& unit_to_read(Run& run, int unit) {
  Unit& u = run.unit_for(unit, "a read");
  if (unit == unit_stdout) run.programming_error("a read on unit 6, standard output");
  const ActiveUnit active(run, unit);
  if (u.direction == Direction::write || (is_data_unit(unit) && u.use == Use::write)) {
    run.fail(unit, Reason::mixed_use);
  }
  u.direction = Direction::read;
  if (unit == unit_stdin) {
    // The prompt must be on the screen before the program waits for input.
    Unit& out = run.units[unit_stdout];
    if (const int error = flush_unit(run, out); error != 0) run.fail_errno(unit_stdout, Reason::cannot_write, error);
  }
  return u;
}

}  // namespace

// An interrupt is looked for at the first line, where the first read_free
// would look for it.
void begin_lines(Run& run, int unit) {
  if (!is_data_unit(unit)) run.programming_error("the lines of unit " + std::to_string(unit) + ", not a data unit");
  unit_to_read(run, unit);
}

// Each line is checked for an interrupt, as each read of read_free is.
bool next_line(Run& run, int unit, std::string_view& line) {
  run.check_interrupt();
  const ActiveUnit active(run, unit);
  return get_line(run, unit, run.units[unit], line);
}

void read_free(Run& run, int unit, std::initializer_list<Target> targets) {
  run.check_interrupt();
  Unit& u = unit_to_read(run, unit);
  const ActiveUnit active(run, unit);
  UnitLines lines(run, unit, u);
  core::FreeReader reader(lines);
  for (const Target& target : targets) {
    std::string_view text;
    const core::Field field = reader.next(text);
    if (field == core::Field::end_of_input) run.fail(unit, Reason::end_of_file);
    const bool empty = field == core::Field::empty_value;
    if (const auto* real = std::get_if<float*>(&target)) {
      if (empty || !core::parse_real(text, **real)) run.fail(unit, Reason::malformed_real, {}, text);
    } else {
      auto* integer = std::get<std::int32_t*>(target);
      if (empty || !core::parse_int(text, *integer)) run.fail(unit, Reason::malformed_integer, {}, text);
    }
  }
  // The rest of the current line is skipped: the next read starts on the
  // following line.
}

}  // namespace ws::rio
