#include "common/record_io/record_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "common/record_io/fpflags.h"

namespace ws {

namespace {

enum class Direction { none, read, write };

// Bytes read from a unit's descriptor at a time, and the pending output at
// which a unit's lines go to its descriptor.
constexpr std::size_t chunk_size = std::size_t{1} << 16;

struct Unit {
  int fd = -1;
  std::string name;  // file name of a data unit
  Use use = Use::read;
  Direction direction = Direction::none;
  bool regular = false;    // a regular file: never waits
  bool data_file = false;  // a data unit on a regular file: cut at the first write and after a failed one
  dev_t device = 0;
  ino_t inode = 0;
  bool written = false;  // a line has been written in this run
  std::int64_t lines_read = 0;
  // Output: whole lines not yet given to the descriptor, and the size of
  // the file made of the lines that were.
  std::string pending;
  std::int64_t committed = 0;
  // Input: bytes read from the descriptor and not yet taken, as [begin, end).
  char* in = nullptr;
  std::size_t in_begin = 0;
  std::size_t in_end = 0;
  bool at_end = false;
};

constexpr int max_unit = 6;
Unit units[max_unit + 1];
bool standard_units_ready = false;

const char* program_name = nullptr;
const char* step_name = nullptr;
std::int32_t step_index = 0;
bool step_has_index = false;
bool ending = false;  // the run is ending: no further diagnostics
int active_unit = 0;  // the unit of the I/O in progress, named if memory runs out

// Marks the unit of a record I/O call for the time of the call: memory that
// runs out outside one names the step only.
struct ActiveUnit {
  explicit ActiveUnit(int unit) { active_unit = unit; }
  ~ActiveUnit() { active_unit = 0; }
  ActiveUnit(const ActiveUnit&) = delete;
  ActiveUnit& operator=(const ActiveUnit&) = delete;
};

std::atomic<int> pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The handler also writes a byte here, so that a wait for a pipe or terminal
// (poll on both) cannot miss a signal that came just before it.
int signal_pipe[2] = {-1, -1};

// Reused for every line written, so that the hot loops allocate nothing once
// it has grown.
std::string line_buffer;

// A line read that does not lie whole in a unit's input: grown with realloc,
// which moves a large block without copying it, so that reading a line never
// needs twice its length.
char* long_line = nullptr;
std::size_t long_line_size = 0;
std::size_t long_line_capacity = 0;

void release_long_line() {
  std::free(long_line);
  long_line = nullptr;
  long_line_size = 0;
  long_line_capacity = 0;
}

// Memory set aside at the start of the run and given back when memory runs
// out, so that the diagnostic can still be formed.
void* memory_reserve = nullptr;
constexpr std::size_t memory_reserve_size = 64 * 1024;

// The thread that began the run, the one that does all record I/O.
std::thread::id main_thread;

bool is_data_unit(int unit) { return unit >= 1 && unit <= 3; }

void ensure_standard_units() {
  if (standard_units_ready) return;
  standard_units_ready = true;
  units[unit_stdin].fd = STDIN_FILENO;
  units[unit_stdin].direction = Direction::read;
  units[unit_stdout].fd = STDOUT_FILENO;
  units[unit_stdout].use = Use::write;
  units[unit_stdout].direction = Direction::write;
}

// Writes all of text to standard error, ignoring failures: nothing is left
// to report them to.
void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A call that no input can cause, only a wrong program: stop at once.
[[noreturn]] void programming_error(const std::string& what) {
  write_stderr(std::string(program_name ? program_name : "program") + ": record I/O misuse: " + what + "\n");
  std::abort();
}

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

void append_unit_name(std::string& out, int unit) {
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
std::string message_head() {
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
  return message;
}

[[noreturn]] void end_interrupted();
bool wait_ready(const Unit& u, short events);
[[noreturn]] void fail_errno(int unit, Reason reason, int error);

// Gives the unit's pending lines to its descriptor. On a failure the lines
// that did not go are dropped, a regular file is cut back to its last whole
// line, and the error is returned (0 on success). While the run is not yet
// ending, a signal that interrupts a waiting write ends the run as
// interrupted.
int flush_unit(Unit& u) {
  std::size_t done = 0;
  int error = 0;
  while (done < u.pending.size()) {
    if (!ending && pending_signal.load() != 0) {
      u.pending.erase(0, done);
      u.committed += static_cast<std::int64_t>(done);
      end_interrupted();
    }
    if (!wait_ready(u, POLLOUT)) {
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
      if (!ending && pending_signal.load() != 0) {
        u.pending.erase(0, done);
        u.committed += static_cast<std::int64_t>(done);
        end_interrupted();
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

// Flushes every written data unit; the first that fails ends the run, and
// the failure path flushes (and names) the others.
void flush_data_units() {
  for (int unit = 1; unit <= 3; ++unit) {
    Unit& u = units[unit];
    if (u.fd < 0 || u.pending.empty()) continue;
    if (const int error = flush_unit(u); error != 0) fail_errno(unit, Reason::cannot_write, error);
  }
}

// Ends the run: every unit's lines flushed and every data unit closed,
// ignoring failures, which are appended to message as further parts.
void close_all_quietly(std::string* message) {
  for (int unit = 1; unit <= 3; ++unit) {
    Unit& u = units[unit];
    if (u.fd < 0) continue;
    const int error = flush_unit(u);
    if (error != 0 && message != nullptr) {
      *message += "; ";
      append_unit_name(*message, unit);
      *message += ": ";
      *message += reason_text(Reason::cannot_write);
      *message += ": ";
      *message += std::strerror(error);
    }
    ::close(u.fd);
    u.fd = -1;
  }
}

// The failure end of fail_run, with the operating system's detail and the
// offending text when there is one (shown even when empty: an empty value
// between commas). Unit 0 names no unit.
[[noreturn]] void fail(int unit, Reason reason, std::string_view detail = {},
                       std::optional<std::string_view> text = std::nullopt) {
  if (ending) std::_Exit(2);  // never recurse from a failure inside a failure
  ending = true;
  ensure_standard_units();
  if (reason == Reason::out_of_memory) {
    release_long_line();
    std::free(memory_reserve);
    memory_reserve = nullptr;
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
  close_all_quietly(&message);
  message += '\n';
  write_stderr(message);
  if (units[unit_stdout].fd >= 0) flush_unit(units[unit_stdout]);
  std::exit(2);
}

[[noreturn]] void fail_errno(int unit, Reason reason, int error) { fail(unit, reason, std::strerror(error)); }

[[noreturn]] void end_interrupted() {
  ending = true;
  const int signal_number = pending_signal.load();
  std::string message = message_head();
  message += "interrupted by ";
  message += signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "a signal";
  // Every data unit keeps its complete lines; one that cannot take them is
  // named.
  close_all_quietly(&message);
  // A line still pending on standard output (a closing line) is dropped: the
  // run did not end, and a pipe that takes nothing must not hold it up.
  units[unit_stdout].pending.clear();
  message += '\n';
  write_stderr(message);
  // End by the same signal, so that the caller sees an interrupt.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  std::_Exit(128 + signal_number);
}

extern "C" void record_signal(int signal_number) {
  const int saved_errno = errno;
  pending_signal.store(signal_number);
  const char byte = 1;
  if (signal_pipe[1] >= 0) (void)!::write(signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

// Waits until fd is ready for events, or a signal is pending: then the run
// ends as interrupted, or, when it is ending already, the wait is given up
// (false), so that a device that takes nothing cannot hold up the end of an
// interrupted run. Regular files never wait.
bool wait_ready(const Unit& u, short events) {
  if (u.regular || signal_pipe[0] < 0) return true;
  while (true) {
    if (!ending) check_interrupt();
    const bool give_up = ending && pending_signal.load() != 0;
    pollfd fds[2] = {{u.fd, events, 0}, {signal_pipe[0], POLLIN, 0}};
    const int n = ::poll(fds, give_up ? 1 : 2, give_up ? 0 : -1);
    if (give_up && n == 0) return false;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[0].revents != 0) return true;  // the read or write itself reports any error
  }
}

// Out of memory in any allocation: the run fails like any other.
// The new-handler. On another thread the allocation throws std::bad_alloc
// instead, for that thread to hand the failure to the main one (which alone
// may end the run: see fail_out_of_memory).
void out_of_memory() {
  if (std::this_thread::get_id() != main_thread) throw std::bad_alloc();
  fail_out_of_memory();
}

Unit& unit_for(int unit, const char* operation) {
  ensure_standard_units();
  if (unit < 0 || unit > max_unit || units[unit].fd < 0) {
    programming_error(std::string(operation) + " on unit " + std::to_string(unit) + ", which is not connected");
  }
  return units[unit];
}

// Checks that the unit may take lines, and cuts its file at the first line
// written in the run.
Unit& unit_for_lines(int unit) {
  check_interrupt();
  Unit& u = unit_for(unit, "a write");
  if (unit == unit_stdin) programming_error("a write on unit 5, standard input");
  if (u.direction == Direction::read || u.use == Use::read) fail(unit, Reason::mixed_use);
  if (unit == unit_stdout) {
    // A line of standard output (a closing line) follows every row written.
    flush_data_units();
  }
  if (!u.written && u.data_file) {
    // The first line written cuts the file.
    if (::ftruncate(u.fd, 0) != 0) fail_errno(unit, Reason::cannot_write, errno);
  }
  u.direction = Direction::write;
  u.written = true;
  return u;
}

// Gives the unit's pending lines to its descriptor once a chunk is full.
void flush_if_full(int unit, Unit& u) {
  if (u.pending.size() >= chunk_size) {
    if (const int error = flush_unit(u); error != 0) fail_errno(unit, Reason::cannot_write, error);
  }
}

// Writes line_buffer and a line feed as one line of the unit.
void put_line(int unit) {
  const ActiveUnit active(unit);
  Unit& u = unit_for_lines(unit);
  u.pending += line_buffer;
  u.pending += '\n';
  flush_if_full(unit, u);
}

void append_int_column(std::string& out, std::int32_t value) {
  char digits[16];
  const auto res = std::to_chars(digits, digits + sizeof digits, value);
  const auto len = static_cast<std::size_t>(res.ptr - digits);
  out += ' ';
  if (len < 11) out.append(11 - len, ' ');
  out.append(digits, len);
}

// Reads more of the unit's input; false at its end.
bool fill_input(int unit, Unit& u) {
  if (u.at_end) return false;
  if (u.in == nullptr) {
    u.in = static_cast<char*>(std::malloc(chunk_size));
    if (u.in == nullptr) fail(unit, Reason::out_of_memory);
  }
  while (true) {
    (void)wait_ready(u, POLLIN);  // never ending here: a signal ends the run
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
      check_interrupt();
      continue;
    }
    fail_errno(unit, Reason::cannot_read, errno);
  }
}

// Appends bytes to long_line, failing when the line grows too long.
void append_long_line(int unit, const char* bytes, std::size_t size) {
  if (size > max_line_length - long_line_size) fail(unit, Reason::line_too_long);
  const std::size_t need = long_line_size + size;
  if (need > long_line_capacity) {
    std::size_t capacity = long_line_capacity < chunk_size ? chunk_size : long_line_capacity;
    while (capacity < need) capacity = capacity > max_line_length / 2 ? max_line_length : capacity * 2;
    char* grown = static_cast<char*>(std::realloc(long_line, capacity));
    if (grown == nullptr) fail(unit, Reason::out_of_memory);
    long_line = grown;
    long_line_capacity = capacity;
  }
  std::memcpy(long_line + long_line_size, bytes, size);
  long_line_size = need;
}

// Reads the next line of the unit, without its line feed; a last line
// without a line feed is a line too. False at the end of the input. The line
// stays valid until the next read of any unit.
bool get_line(int unit, Unit& u, std::string_view& line) {
  long_line_size = 0;
  bool in_long_line = false;
  while (true) {
    if (u.in_begin == u.in_end && !fill_input(unit, u)) {
      if (!in_long_line) return false;
      break;
    }
    const char* begin = u.in + u.in_begin;
    const std::size_t available = u.in_end - u.in_begin;
    const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', available));
    if (lf != nullptr && !in_long_line) {
      // The whole line lies in the input: taken where it stands.
      const auto size = static_cast<std::size_t>(lf - begin);
      if (size > max_line_length) fail(unit, Reason::line_too_long);
      u.in_begin += size + 1;
      ++u.lines_read;
      line = std::string_view(begin, size);
      return true;
    }
    const std::size_t size = lf != nullptr ? static_cast<std::size_t>(lf - begin) : available;
    append_long_line(unit, begin, size);
    in_long_line = true;
    u.in_begin += size;
    if (lf != nullptr) {
      ++u.in_begin;
      break;
    }
  }
  ++u.lines_read;
  line = std::string_view(long_line, long_line_size);
  return true;
}

// The lines of a unit, as the free-form reader takes them.
class UnitLines final : public core::LineSource {
 public:
  UnitLines(int unit, Unit& u) : unit_(unit), u_(u) {}
  bool next_line(std::string_view& line) override { return get_line(unit_, u_, line); }

 private:
  int unit_;
  Unit& u_;
};

// Opens name for use, never waiting; -1 with errno on failure.
int open_file(const char* name, Use use) {
  const int access = use == Use::write ? O_WRONLY : O_RDONLY;
  while (true) {
    const int fd = ::open(name, access | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

void begin_run(const char* program) {
  program_name = program;
  // A closed standard descriptor would be taken by the first file opened.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd != fd) std::_Exit(2);  // nowhere to report it either
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  if (::pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) signal_pipe[0] = signal_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = record_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read or write returns at once
  for (const int signal_number : {SIGINT, SIGTERM}) {
    // A signal ignored by the caller (a background job) stays ignored.
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  main_thread = std::this_thread::get_id();
  memory_reserve = std::malloc(memory_reserve_size);
  std::set_new_handler(out_of_memory);
  ensure_standard_units();
  for (const int unit : {unit_stdin, unit_stdout}) {
    struct stat st {};
    units[unit].regular = ::fstat(units[unit].fd, &st) == 0 && S_ISREG(st.st_mode);
  }
}

void check_interrupt() {
  if (pending_signal.load(std::memory_order_relaxed) != 0 && !ending) end_interrupted();
}

std::string shown_text(std::string_view text) {
  std::string out;
  append_shown_text(out, text);
  return out;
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

void open_unit(int unit, const char* name, Use use) {
  ensure_standard_units();
  check_interrupt();
  if (!is_data_unit(unit)) programming_error("open_unit on unit " + std::to_string(unit));
  if (units[unit].fd >= 0) programming_error("open_unit on unit " + std::to_string(unit) + ", already connected");
  Unit& u = units[unit];
  u = Unit{};
  u.name = name;
  u.use = use;
  const ActiveUnit active(unit);

  const int fd = open_file(name, use);
  if (fd < 0) {
    // A FIFO or socket without a reader cannot be opened for writing.
    if (errno == ENXIO) fail(unit, Reason::cannot_open, "not a regular file or character device");
    fail_errno(unit, Reason::cannot_open, errno);
  }
  struct stat st {};
  std::string_view refusal;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    fail_errno(unit, Reason::cannot_open, error);
  }
  if (S_ISDIR(st.st_mode)) {
    refusal = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    refusal = "not a regular file or character device";
  }
  if (!refusal.empty()) {
    ::close(fd);
    fail(unit, Reason::cannot_open, refusal);
  }
  // Opened without waiting; from here on reads and writes wait as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int error = errno;
    ::close(fd);
    fail_errno(unit, Reason::cannot_open, error);
  }
  u.fd = fd;
  u.regular = S_ISREG(st.st_mode);
  u.data_file = u.regular;
  u.device = st.st_dev;
  u.inode = st.st_ino;
  if (u.regular) {
    // A file written through one unit would be cut or mixed under another.
    for (int other = 1; other <= 3; ++other) {
      const Unit& o = units[other];
      if (other == unit || o.fd < 0 || !o.regular || o.device != u.device || o.inode != u.inode) continue;
      if (o.use == Use::write || use == Use::write) {
        std::string detail = "the same file as ";
        append_unit_name(detail, other);
        fail(unit, Reason::cannot_open, detail);
      }
    }
    // One run per file: a file written is held exclusively, a file read is
    // shared with other readers, both until the run ends and the descriptor
    // closes. A file held otherwise by another run ends this one here, before
    // anything is cut; a file system without locks runs as before.
    const int operation = (use == Use::write ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(fd, operation) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) fail(unit, Reason::cannot_open, "another run holds it");
      break;
    }
  }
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
  if (lines.empty()) return;  // no line: the file is not cut
  if (lines.back() != '\n') programming_error("write_lines given text that does not end in a line feed");
  const ActiveUnit active(unit);
  Unit& u = unit_for_lines(unit);
  u.pending += lines;
  flush_if_full(unit, u);
}

void read_free(int unit, std::initializer_list<Target> targets) {
  check_interrupt();
  Unit& u = unit_for(unit, "a read");
  if (unit == unit_stdout) programming_error("a read on unit 6, standard output");
  const ActiveUnit active(unit);
  if (u.direction == Direction::write || (is_data_unit(unit) && u.use == Use::write)) fail(unit, Reason::mixed_use);
  u.direction = Direction::read;
  if (unit == unit_stdin) {
    // The prompt must be on the screen before the program waits for input.
    Unit& out = units[unit_stdout];
    if (const int error = flush_unit(out); error != 0) fail_errno(unit_stdout, Reason::cannot_write, error);
  }

  UnitLines lines(unit, u);
  core::FreeReader reader(lines);
  for (const Target& target : targets) {
    std::string_view text;
    const core::Field field = reader.next(text);
    if (field == core::Field::end_of_input) fail(unit, Reason::end_of_file);
    const bool empty = field == core::Field::empty_value;
    if (const auto* real = std::get_if<float*>(&target)) {
      if (empty || !core::parse_real(text, **real)) fail(unit, Reason::malformed_real, {}, text);
    } else {
      auto* integer = std::get<std::int32_t*>(target);
      if (empty || !core::parse_int(text, *integer)) fail(unit, Reason::malformed_integer, {}, text);
    }
  }
  // The rest of the current line is skipped: the next read starts on the
  // following line.
}

void end_run() {
  ensure_standard_units();
  check_interrupt();
  const unsigned flags = raised_fp_flags();
  set_step("closing the files");
  for (int unit = 1; unit <= 3; ++unit) {
    Unit& u = units[unit];
    if (u.fd < 0) continue;
    active_unit = unit;
    if (const int error = flush_unit(u); error != 0) fail_errno(unit, Reason::cannot_write, error);
    const int fd = u.fd;
    u.fd = -1;  // closed from here on, whatever close reports
    if (::close(fd) != 0 && u.written) fail_errno(unit, Reason::cannot_write, errno);
  }
  Unit& out = units[unit_stdout];
  active_unit = unit_stdout;
  if (const int error = flush_unit(out); error != 0) fail_errno(unit_stdout, Reason::cannot_write, error);
  const int out_fd = out.fd;
  out.fd = -1;
  if (::close(out_fd) != 0 && errno != EINTR) fail_errno(unit_stdout, Reason::cannot_write, errno);
  if (flags != 0) {
    std::string note;
    if (program_name) {
      note += program_name;
      note += ": ";
    }
    note += "floating-point exceptions raised during the run: ";
    note += describe_fp_flags(flags);
    note += '\n';
    write_stderr(note);
  }
  std::exit(0);
}

void fail_out_of_memory() { fail(active_unit, Reason::out_of_memory); }

void fail_run(int unit, Reason reason, std::string_view text) {
  if (text.empty()) fail(unit, reason);
  fail(unit, reason, {}, text);
}

}  // namespace ws
