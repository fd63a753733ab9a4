// The run: its diagnostics, its three ends (normal, failure, interrupt) and
// the memory it keeps for the diagnostic of running out.
#include "common/record_io/run.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fpflags/fpflags.h"
#include "common/text/shown_text.h"

namespace ws::rio {

namespace {

constexpr std::size_t memory_reserve_size = 64 * 1024;

bool is_read_reason(Reason reason) {
  return reason == Reason::end_of_file || reason == Reason::malformed_real || reason == Reason::malformed_integer ||
         reason == Reason::cannot_read || reason == Reason::line_too_long;
}

}  // namespace

const char* reason_text(Reason reason) {
  switch (reason) {
    case Reason::end_of_file:
      return "end of file";
    case Reason::malformed_real:
      return "malformed real";
    case Reason::malformed_integer:
      return "malformed integer";
    case Reason::cannot_open:
      return "file cannot be opened";
    case Reason::cannot_write:
      return "file cannot be written";
    case Reason::cannot_read:
      return "file cannot be read";
    case Reason::mixed_use:
      return "unit used for both reading and writing";
    case Reason::row_limit:
      return "pass outran the row limit";
    case Reason::line_too_long:
      static_assert(max_line_length == 268435456);
      return "line longer than 268435456 characters";
    case Reason::out_of_memory:
      return "out of memory";
  }
  return "failure";
}

// The offending text as shown: at most 40 characters, then "...", with bytes
// outside printable ASCII as \xHH.
void append_shown_text(std::string& out, std::string_view text) { ws::append_shown_text(out, text); }

Run::Run(const char* program, int diagnostic_fd, EndHook end_hook, int input_fd, int output_fd)
    : program_(program), diagnostic_fd_(diagnostic_fd), end_hook_(end_hook) {
  units[unit_stdin].fd = input_fd;
  units[unit_stdin].direction = Direction::read;
  units[unit_stdout].fd = output_fd;
  units[unit_stdout].use = Use::write;
  units[unit_stdout].direction = Direction::write;
  for (const int unit : {unit_stdin, unit_stdout}) {
    struct stat st {};
    units[unit].regular = ::fstat(units[unit].fd, &st) == 0 && S_ISREG(st.st_mode);
  }
}

Run::~Run() {
  for (int unit = 1; unit <= 3; ++unit) {
    if (units[unit].fd >= 0) ::close(units[unit].fd);
  }
  if (units[unit_stdout].fd > 2) ::close(units[unit_stdout].fd);
  for (Unit& u : units) std::free(u.in);
  release_long_line();
  std::free(memory_reserve_);
}

void Run::set_step(const char* step) {
  step_name_ = step;
  step_has_index_ = false;
}

void Run::set_step(const char* step, std::int32_t index) {
  step_name_ = step;
  step_index_ = index;
  step_has_index_ = true;
}

void Run::release_long_line() {
  std::free(long_line);
  long_line = nullptr;
  long_line_size = 0;
  long_line_capacity = 0;
}

void Run::reserve_memory() {
  if (memory_reserve_ == nullptr) memory_reserve_ = std::malloc(memory_reserve_size);
}

// Writes all of text to the diagnostic descriptor, ignoring failures:
// nothing is left to report them to.
void Run::write_diagnostic(std::string_view text) const {
  while (!text.empty()) {
    const ssize_t n = ::write(diagnostic_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Run::programming_error(const std::string& what) const {
  write_diagnostic(std::string(program_ ? program_ : "program") + ": record I/O misuse: " + what + "\n");
  std::abort();
}

Unit& Run::unit_for(int unit, const char* operation) {
  if (unit < 0 || unit > max_unit || units[unit].fd < 0) {
    programming_error(std::string(operation) + " on unit " + std::to_string(unit) + ", which is not connected");
  }
  return units[unit];
}

void Run::append_unit_name(std::string& out, int unit) const {
  out += "unit ";
  out += std::to_string(unit);
  out += " (";
  if (unit == unit_stdin) {
    out += "standard input";
  } else if (unit == unit_stdout) {
    out += "standard output";
  } else if (unit >= 0 && unit <= max_unit && !units[unit].name.empty()) {
    out += units[unit].name;
  } else {
    out += "not connected";
  }
  out += ')';
}

// "<program>: <step>: "
std::string Run::message_head() const {
  std::string message;
  if (program_) {
    message += program_;
    message += ": ";
  }
  if (step_name_) {
    message += step_name_;
    if (step_has_index_) {
      message += ' ';
      message += std::to_string(step_index_);
    }
    message += ": ";
  }
  return message;
}

void Run::close_all_quietly(std::string& message) {
  for (int unit = 1; unit <= 3; ++unit) {
    Unit& u = units[unit];
    if (u.fd < 0) continue;
    const int error = flush_unit(*this, u);
    if (error != 0) {
      message += "; ";
      append_unit_name(message, unit);
      message += ": ";
      message += reason_text(Reason::cannot_write);
      message += ": ";
      message += std::strerror(error);
    }
    ::close(u.fd);
    u.fd = -1;
  }
}

void Run::finish(int status, int signal_number) {
  if (end_hook_ != nullptr) end_hook_(status, signal_number);
  throw RunEnd{status, signal_number};
}

// The offending text is shown even when empty (an empty value between
// commas). Unit 0 names no unit.
void Run::fail(int unit, Reason reason, std::string_view detail, std::optional<std::string_view> text) {
  if (ending_) finish(2, 0);  // a failure inside a failure ends at once
  ending_ = true;
  if (reason == Reason::out_of_memory) {
    release_long_line();
    std::free(memory_reserve_);
    memory_reserve_ = nullptr;
  }

  std::string message = message_head();
  if (unit != 0) {
    append_unit_name(message, unit);
    if (is_read_reason(reason) && unit > 0 && unit <= max_unit) {
      // The line being read: the one holding the bad value, or the one after
      // the last whole line for the end of the input, a read error or a line
      // that is too long.
      const bool value_reason = reason == Reason::malformed_real || reason == Reason::malformed_integer;
      message += ", line ";
      message += std::to_string(units[unit].lines_read + (value_reason ? 0 : 1));
    }
    message += ": ";
  }
  message += reason_text(reason);
  if (!detail.empty()) {
    message += ": ";
    message += detail;
  }
  if (text) {
    message += ": \"";
    append_shown_text(message, *text);
    message += '"';
  }
  // Every data unit keeps the lines written before the failure; one that
  // cannot take them is named too.
  close_all_quietly(message);
  message += '\n';
  write_diagnostic(message);
  if (units[unit_stdout].fd >= 0) flush_unit(*this, units[unit_stdout]);
  finish(2, 0);
}

void Run::fail_errno(int unit, Reason reason, int error) { fail(unit, reason, std::strerror(error)); }

void Run::end_interrupted() {
  ending_ = true;
  const int signal_number = pending_signal_number();
  std::string message = message_head();
  message += "interrupted by ";
  message += signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "a signal";
  // Every data unit keeps its complete lines; one that cannot take them is
  // named.
  close_all_quietly(message);
  // A line still pending on standard output (a closing line) is dropped: the
  // run did not end, and a pipe that takes nothing must not hold it up.
  units[unit_stdout].pending.clear();
  message += '\n';
  write_diagnostic(message);
  finish(128 + signal_number, signal_number);
}

void Run::refuse(std::string_view message) {
  ending_ = true;
  std::string line = message_head();
  line += message;
  line += '\n';
  write_diagnostic(line);
  finish(2, 0);
}

void Run::end() {
  check_interrupt();
  const unsigned flags = raised_fp_flags();
  set_step("closing the files");
  for (int unit = 1; unit <= 3; ++unit) {
    Unit& u = units[unit];
    if (u.fd < 0) continue;
    active_unit = unit;
    if (const int error = flush_unit(*this, u); error != 0) fail_errno(unit, Reason::cannot_write, error);
    const int fd = u.fd;
    u.fd = -1;  // closed from here on, whatever close reports
    if (::close(fd) != 0 && u.written) fail_errno(unit, Reason::cannot_write, errno);
  }
  Unit& out = units[unit_stdout];
  active_unit = unit_stdout;
  if (const int error = flush_unit(*this, out); error != 0) fail_errno(unit_stdout, Reason::cannot_write, error);
  const int out_fd = out.fd;
  out.fd = -1;
  if (::close(out_fd) != 0 && errno != EINTR) fail_errno(unit_stdout, Reason::cannot_write, errno);
  if (flags != 0) {
    std::string note;
    if (program_) {
      note += program_;
      note += ": ";
    }
    note += "floating-point exceptions raised during the run: ";
    note += describe_fp_flags(flags);
    note += '\n';
    write_diagnostic(note);
  }
  finish(0, 0);
}

void Run::check_interrupt() {
  if (signal_pending() && !ending_) end_interrupted();
}

bool Run::wait_ready(const Unit& u, short events) {
  const int wake = signal_wake_fd();
  if (u.regular || wake < 0) return true;
  while (true) {
    if (!ending_) check_interrupt();
    const bool give_up = ending_ && signal_pending();
    pollfd fds[2] = {{u.fd, events, 0}, {wake, POLLIN, 0}};
    const int n = ::poll(fds, give_up ? 1 : 2, give_up ? 0 : -1);
    if (give_up && n == 0) return false;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[0].revents != 0) return true;  // the read or write itself reports any error
  }
}

}  // namespace ws::rio
