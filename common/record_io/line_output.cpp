// Line output: lines buffered whole per unit and given to the descriptor a
// chunk at a time; the first line written cuts a data file, a write that
// fails part-way cuts it back to its last whole line, and a line of standard
// output follows every row written.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <span>
#include <string>

#include "common/record_io/run.h"

namespace ws::rio {

namespace {

// Checks that the unit may take lines, and cuts its file at the first line
// written in the run.
Unit& unit_for_lines(Run& run, int unit) {
  run.check_interrupt();
  Unit& u = run.unit_for(unit, "a write");
  if (unit == unit_stdin) run.programming_error("a write on unit 5, standard input");
  if (u.direction == Direction::read || u.use == Use::read) run.fail(unit, Reason::mixed_use);
  if (unit == unit_stdout) {
    // A line of standard output (a closing line) follows every row written.
    flush_data_units(run);
  }
  if (!u.written && u.data_file) {
    // The first line written cuts the file.
    if (::ftruncate(u.fd, 0) != 0) run.fail_errno(unit, Reason::cannot_write, errno);
  }
  u.direction = Direction::write;
  u.written = true;
  return u;
}

// Gives the unit's pending lines to its descriptor once a chunk is full.
void flush_if_full(Run& run, int unit, Unit& u) {
  if (u.pending.size() >= chunk_size) {
    if (const int error = flush_unit(run, u); error != 0) run.fail_errno(unit, Reason::cannot_write, error);
  }
}

// Writes the run's line buffer and a line feed as one line of the unit.
void put_line(Run& run, int unit) {
  const ActiveUnit active(run, unit);
  Unit& u = unit_for_lines(run, unit);
  u.pending += run.line_buffer;
  u.pending += '\n';
  flush_if_full(run, unit, u);
}

void append_int_column(std::string& out, std::int32_t value) {
  char digits[16];
  const auto res = std::to_chars(digits, digits + sizeof digits, value);
  const auto len = static_cast<std::size_t>(res.ptr - digits);
  out += ' ';
  if (len < 11) out.append(11 - len, ' ');
  out.append(digits, len);
}

}  // namespace

// While the run is not yet ending, a signal that interrupts a waiting write
// ends the run as interrupted.
int flush_unit(Run& run, Unit& u) {
  std::size_t done = 0;
  int error = 0;
  while (done < u.pending.size()) {
    if (!run.ending() && Run::signal_pending()) {
      u.pending.erase(0, done);
      u.committed += static_cast<std::int64_t>(done);
      run.end_interrupted();
    }
    if (!run.wait_ready(u, POLLOUT)) {
      // A device that waits, while the run ends after a signal: what it has
      // not taken is lost.
      error = EINTR;
      break;
    }
    const ssize_t n = ::write(u.fd, u.pending.data() + done, u.pending.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (!run.ending() && Run::signal_pending()) {
        u.pending.erase(0, done);
        u.committed += static_cast<std::int64_t>(done);
        run.end_interrupted();
      }
      continue;
    }
    error = n < 0 ? errno : EIO;
    break;
  }
  if (error != 0 && u.data_file) {
    // Keep only the whole lines of what went to the file.
    const std::size_t last_lf = std::string_view(u.pending.data(), done).rfind('\n');
    const std::size_t whole = last_lf == std::string_view::npos ? 0 : last_lf + 1;
    if (whole != done) {
      if (::ftruncate(u.fd, static_cast<off_t>(u.committed + static_cast<std::int64_t>(whole))) == 0) done = whole;
    }
  }
  u.committed += static_cast<std::int64_t>(done);
  u.pending.clear();
  return error;
}

// The first that fails ends the run, and the failure path flushes (and
// names) the others.
void flush_data_units(Run& run) {
  for (int unit = 1; unit <= 3; ++unit) {
    Unit& u = run.units[unit];
    if (u.fd < 0 || u.pending.empty()) continue;
    if (const int error = flush_unit(run, u); error != 0) run.fail_errno(unit, Reason::cannot_write, error);
  }
}

void write_free(Run& run, int unit, std::string_view text) {
  run.line_buffer.clear();
  run.line_buffer += ' ';
  run.line_buffer += text;
  put_line(run, unit);
}

void write_free(Run& run, int unit, std::string_view text, std::int32_t value) {
  run.line_buffer.clear();
  run.line_buffer += ' ';
  run.line_buffer += text;
  append_int_column(run.line_buffer, value);
  put_line(run, unit);
}

void write_layout(Run& run, int unit, const core::Layout& layout, std::initializer_list<float> values) {
  run.line_buffer.clear();
  if (!core::append_row(run.line_buffer, layout, std::span<const float>(values.begin(), values.size()))) {
    run.programming_error("more values (" + std::to_string(values.size()) + ") than F items (" +
                          std::to_string(layout.fields()) + ") in the layout \"" + std::string(layout.source()) + "\"");
  }
  write_lines(run, unit, run.line_buffer);
}

void write_lines(Run& run, int unit, std::string_view lines) {
  if (lines.empty()) return;  // no line: the file is not cut
  if (lines.back() != '\n') run.programming_error("write_lines given text that does not end in a line feed");
  const ActiveUnit active(run, unit);
  Unit& u = unit_for_lines(run, unit);
  u.pending += lines;
  flush_if_full(run, unit, u);
}

}  // namespace ws::rio
