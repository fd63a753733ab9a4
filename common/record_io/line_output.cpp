// Line output: lines buffered whole per unit and given to the descriptor a
// chunk at a time; the first line written cuts a data file, a write that
// fails part-way cuts it back to its last whole line, and a line of standard
// output follows every row written. A batch of lines for the data units is
// copied to their buffers a unit's piece at a time, with the checks and
// writes falling after the same lines as when its lines come one by one.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    // The first line written cuts the file. One already empty (above all,
    // one the run created) is left as it is: cutting it to nothing makes
    // some file systems (ext4) allocate its blocks when it is closed, on
    // the program's time, instead of later in the background.
    struct stat st;
    if (::fstat(u.fd, &st) != 0 || st.st_size != 0) {
      if (::ftruncate(u.fd, 0) != 0) run.fail_errno(unit, Reason::cannot_write, errno);
    }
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

// Writes the run's line buffer, one line and its line feed, to the unit.
void put_line(Run& run, int unit) {
  const ActiveUnit active(run, unit);
  Unit& u = unit_for_lines(run, unit);
  u.pending += run.line_buffer;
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
  run.line_buffer += '\n';
  put_line(run, unit);
}

void write_free(Run& run, int unit, std::string_view text, std::int32_t value) {
  run.line_buffer.clear();
  run.line_buffer += ' ';
  run.line_buffer += text;
  append_int_column(run.line_buffer, value);
  run.line_buffer += '\n';
  put_line(run, unit);
}

void write_layout(Run& run, int unit, const core::Layout& layout, std::initializer_list<float> values) {
  run.line_buffer.clear();
  if (!core::append_row(run.line_buffer, layout, std::span<const float>(values.begin(), values.size()))) {
    run.programming_error("more values (" + std::to_string(values.size()) + ") than F items (" +
                          std::to_string(layout.fields()) + ") in the layout \"" + std::string(layout.source()) + "\"");
  }
  put_line(run, unit);
}

namespace {

// A data unit whose checks before a line (unit_for_lines) can do no more
// than look for an interrupt: connected, opened for writing and already
// written in the run, so its file is not cut again.
bool settled(const Unit& u) { return u.fd >= 0 && u.use == Use::write && u.direction == Direction::write && u.written; }

// The state of a batch as it is written: for each data unit (index unit - 1),
// how far its text has been walked in order and how far appended to its
// pending lines. Lines walked are appended only when something can be seen
// (the checks of a unit's first line, a flush, the end of the batch), all
// at once: that something then finds every unit's pending lines as the same
// lines written one at a time would have left them.
class BatchWriter {
 public:
  BatchWriter(Run& run, std::span<const std::string_view, 3> texts, std::span<const BatchLine> order)
      : run_(run), texts_(texts), order_(order) {
    for (int k = 0; k < 3; ++k) ready_[k] = settled(run.units[k + 1]);
  }

  // With each unit's lines (see UnitLines): where every unit with lines is
  // settled, only the lines where a unit's buffer fills matter, and each is
  // found by a binary search; the lines between are appended whole.
  void write(const UnitLines& lines) {
    std::size_t total = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::span<const UnitLine> own = lines[k];
      total += own.size();
      if (own.empty()
              ? !texts_[k].empty()
              : own.back().end != texts_[k].size() || texts_[k].back() != '\n' || own.back().place >= order_.size()) {
        run_.programming_error("a batch whose lines of a unit do not end where its text does");
      }
      if (!own.empty() && !ready_[k]) {
        write();
        return;
      }
    }
    if (total > order_.size()) run_.programming_error("a batch with more lines of its units than in its order");
    if (total == 0) return;
    run_.check_interrupt();
    std::size_t next[3] = {};  // each unit's first line not yet walked
    while (true) {
      // The first line, by place, after which a unit's buffer is full.
      std::size_t unit = 3, line = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::span<const UnitLine> own = lines[k];
        if (next[k] == own.size()) continue;
        const std::size_t pending = run_.units[k + 1].pending.size();
        const std::size_t fills = appended_[k] + (pending < chunk_size ? chunk_size - pending : 0);
        const auto it = std::lower_bound(own.begin() + static_cast<std::ptrdiff_t>(next[k]), own.end(), fills,
                                         [](const UnitLine& l, std::size_t end) { return l.end < end; });
        if (it == own.end()) continue;
        const auto j = static_cast<std::size_t>(it - own.begin());
        if (unit == 3 || own[j].place < lines[unit][line].place) {
          unit = k;
          line = j;
        }
      }
      if (unit == 3) break;
      const std::uint32_t place = lines[unit][line].place;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::span<const UnitLine> own = lines[k];
        const auto it = std::upper_bound(own.begin() + static_cast<std::ptrdiff_t>(next[k]), own.end(), place,
                                         [](std::uint32_t p, const UnitLine& l) { return p < l.place; });
        next[k] = static_cast<std::size_t>(it - own.begin());
        if (next[k] > 0) walked_[k] = own[next[k] - 1].end;
        if (walked_[k] < appended_[k] || walked_[k] > texts_[k].size()) {
          run_.programming_error("a batch line that ends before the line before it or past its unit's text");
        }
      }
      if (texts_[unit][walked_[unit] - 1] != '\n')
        run_.programming_error("a batch line that does not end in a line feed");
      append_walked(static_cast<std::size_t>(place) + 1);
      const int u = static_cast<int>(unit) + 1;
      const ActiveUnit active(run_, u);
      flush_if_full(run_, u, run_.units[u]);
    }
    for (std::size_t k = 0; k < 3; ++k) walked_[k] = texts_[k].size();
    append_walked(order_.size());
  }

  void write() {
    bool interrupt_checked = false;
    for (std::size_t i = 0; i < order_.size(); ++i) {
      const BatchLine& line = order_[i];
      const int unit = line.unit;
      if (!is_data_unit(unit)) {
        run_.programming_error("a batch line for unit " + std::to_string(unit) + ", not a data unit");
      }
      const std::size_t k = static_cast<std::size_t>(unit - 1);
      const std::string_view text = texts_[k];
      if (line.end < walked_[k] || line.end > text.size()) {
        run_.programming_error("a batch line that ends before the line before it or past its unit's text");
      }
      if (line.end == walked_[k]) continue;  // no line: nothing written, nothing checked
      if (text[line.end - 1] != '\n') run_.programming_error("a batch line that does not end in a line feed");
      if (!interrupt_checked) {
        run_.check_interrupt();
        interrupt_checked = true;
      }
      if (!ready_[k]) {
        // The unit's first line in the batch: checked (and its file cut at
        // the first line of the run) after the lines before it.
        append_walked(i);
        const ActiveUnit active(run_, unit);
        unit_for_lines(run_, unit);
        ready_[k] = true;
      }
      walked_[k] = line.end;
      if (run_.units[unit].pending.size() + (walked_[k] - appended_[k]) >= chunk_size) {
        // This line fills the unit's buffer: it goes to the file now.
        append_walked(i + 1);
        const ActiveUnit active(run_, unit);
        flush_if_full(run_, unit, run_.units[unit]);
      }
    }
    append_walked(order_.size());
    for (std::size_t k = 0; k < 3; ++k) {
      if (walked_[k] != texts_[k].size()) run_.programming_error("a batch whose text runs past its last line");
    }
  }

 private:
  // Appends the lines walked, those of order before `through`, to their
  // units' pending lines: each unit's as one piece where its buffer has room
  // for them, otherwise (a buffer that must grow, where memory may run out)
  // line by line in order, as they would have come.
  void append_walked(std::size_t through) {
    bool room = true;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::string& pending = run_.units[k + 1].pending;
      if (pending.capacity() - pending.size() < walked_[k] - appended_[k]) room = false;
    }
    if (room) {
      for (std::size_t k = 0; k < 3; ++k) {
        if (walked_[k] == appended_[k]) continue;
        const ActiveUnit active(run_, static_cast<int>(k + 1));
        run_.units[k + 1].pending.append(texts_[k].substr(appended_[k], walked_[k] - appended_[k]));
        appended_[k] = walked_[k];
      }
    } else {
      for (std::size_t i = appended_through_; i < through; ++i) {
        const BatchLine& line = order_[i];
        if (!is_data_unit(line.unit)) run_.programming_error("a batch line for a unit that is not a data unit");
        const auto k = static_cast<std::size_t>(line.unit - 1);
        if (line.end < appended_[k] || line.end > texts_[k].size()) {
          run_.programming_error("a batch line that ends before the line before it or past its unit's text");
        }
        if (line.end == appended_[k]) continue;
        const ActiveUnit active(run_, line.unit);
        run_.units[line.unit].pending.append(texts_[k].substr(appended_[k], line.end - appended_[k]));
        appended_[k] = line.end;
      }
    }
    appended_through_ = through;
  }

  Run& run_;
  std::span<const std::string_view, 3> texts_;
  std::span<const BatchLine> order_;
  bool ready_[3] = {};
  std::size_t walked_[3] = {};
  std::size_t appended_[3] = {};
  std::size_t appended_through_ = 0;  // the lines of order before it are appended
};

}  // namespace

void write_batch(Run& run, std::span<const std::string_view, 3> texts, std::span<const BatchLine> order) {
  BatchWriter(run, texts, order).write();
}
void write_batch(Run& run, std::span<const std::string_view, 3> texts, std::span<const BatchLine> order,
                 const UnitLines& lines) {
  BatchWriter(run, texts, order).write(lines);
}

}  // namespace ws::rio
