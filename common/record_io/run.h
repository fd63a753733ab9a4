// The run behind the record I/O functions of record_io.h, as one explicit
// object: its unit table, the step it is in, its diagnostics and its two
// ends. The units (units.cpp), line input (line_input.cpp) and line output
// (line_output.cpp) are handed the run they belong to; record_io.cpp holds
// the one run of a program. A test may make runs of its own in process,
// with their diagnostics going to a descriptor of its choice and their end
// handed to a function of its choice instead of ending the process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/record_io/line_batch.h"
#include "common/record_io/record_core.h"
#include "common/record_io/run_types.h"

namespace ws::rio {

enum class Direction { none, read, write };

// Bytes read from a unit's descriptor at a time, and the pending output at
// which a unit's lines go to its descriptor.
inline constexpr std::size_t chunk_size = std::size_t{1} << 16;

// One entry of the unit table.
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

inline constexpr int max_unit = 6;
inline bool is_data_unit(int unit) { return unit >= 1 && unit <= 3; }

class Run {
 public:
  // How a run ends: the exit status, or (interrupted) the signal to end by.
  // Without a hook the end throws RunEnd; a test's hook may throw its own.
  using EndHook = void (*)(int status, int signal_number);

  // A run with input_fd and output_fd (standard input and output) as units 5
  // and 6, diagnostics on diagnostic_fd, ending through end_hook (nullptr:
  // RunEnd is thrown). Its end closes output_fd.
  explicit Run(const char* program, int diagnostic_fd = 2, EndHook end_hook = nullptr, int input_fd = 0,
               int output_fd = 1);
  void set_program(const char* program) { program_ = program; }
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The step and the unit of the I/O in progress, for diagnostics.
  void set_step(const char* step);
  void set_step(const char* step, std::int32_t index);
  int active_unit = 0;

  Unit units[max_unit + 1];

  // The unit, connected, or a programming error.
  Unit& unit_for(int unit, const char* operation);

  // Ending: normally (exit status 0, the floating-point note), through a
  // failure (status 2) or by an interrupt (the signal). Every end flushes
  // every unit first and names each one that cannot take its lines.
  [[noreturn]] void end();
  [[noreturn]] void fail(int unit, Reason reason, std::string_view detail = {},
                         std::optional<std::string_view> text = std::nullopt);
  [[noreturn]] void fail_errno(int unit, Reason reason, int error);
  [[noreturn]] void end_interrupted();
  // Before any unit is opened: the message after "program: ", status 2.
  [[noreturn]] void refuse(std::string_view message);
  // A call that no input can cause, only a wrong program: stop at once.
  [[noreturn]] void programming_error(const std::string& what) const;
  bool ending() const { return ending_; }
  // "unit N (name)", as diagnostics name a unit.
  void append_unit_name(std::string& out, int unit) const;

  // Whether a SIGINT or SIGTERM came (signals.cpp); check_interrupt ends the
  // run if so and it is not ending already.
  static bool signal_pending();
  void check_interrupt();
  // Waits until the unit's descriptor is ready for events, or a signal came:
  // then the run ends as interrupted, or, while it is ending already, the
  // wait is given up (false). Regular files never wait.
  bool wait_ready(const Unit& u, short events);

  // Reused for every line written, so that the hot loops allocate nothing
  // once it has grown.
  std::string line_buffer;
  // A line read that does not lie whole in a unit's input (line_input.cpp).
  char* long_line = nullptr;
  std::size_t long_line_size = 0;
  std::size_t long_line_capacity = 0;
  void release_long_line();

  // Memory set aside and given back when memory runs out, so that the
  // diagnostic can still be formed.
  void reserve_memory();

 private:
  void write_diagnostic(std::string_view text) const;
  std::string message_head() const;
  // Flushes and closes every data unit, appending to message each that
  // cannot take its lines.
  void close_all_quietly(std::string& message);
  [[noreturn]] void finish(int status, int signal_number);

  const char* program_;
  int diagnostic_fd_;
  EndHook end_hook_;
  const char* step_name_ = nullptr;
  std::int32_t step_index_ = 0;
  bool step_has_index_ = false;
  bool ending_ = false;
  void* memory_reserve_ = nullptr;
};

// Marks the unit of a record I/O call for the time of the call: memory that
// runs out outside one names the step only.
struct ActiveUnit {
  ActiveUnit(Run& run, int unit) : run_(run) { run_.active_unit = unit; }
  ~ActiveUnit() { run_.active_unit = 0; }
  ActiveUnit(const ActiveUnit&) = delete;
  ActiveUnit& operator=(const ActiveUnit&) = delete;

 private:
  Run& run_;
};

// The units (units.cpp): the open rules and the locks.
void open_unit(Run& run, int unit, const char* name, Use use);

// Line output (line_output.cpp) and input (line_input.cpp).
// Gives the unit's pending lines to its descriptor; on a failure the lines
// that did not go are dropped, a regular file is cut back to its last whole
// line, and the error is returned (0 on success).
int flush_unit(Run& run, Unit& u);
// Flushes every written data unit; the first that fails ends the run.
void flush_data_units(Run& run);
void write_free(Run& run, int unit, std::string_view text);
void write_free(Run& run, int unit, std::string_view text, std::int32_t value);
void write_batch(Run& run, std::span<const std::string_view, 3> texts, std::span<const BatchLine> order);
void write_batch(Run& run, std::span<const std::string_view, 3> texts, std::span<const BatchLine> order,
                 const UnitLines& lines);
void write_layout(Run& run, int unit, const core::Layout& layout, std::initializer_list<float> values);
void read_free(Run& run, int unit, std::initializer_list<Target> targets);
// A UnitLineSource (record_io.h): the checks of a read of the unit, then
// its lines one at a time.
void begin_lines(Run& run, int unit);
bool next_line(Run& run, int unit, std::string_view& line);

// Diagnostics (run.cpp).
const char* reason_text(Reason reason);
void append_shown_text(std::string& out, std::string_view text);

// The signals (signals.cpp): SIGINT and SIGTERM recorded for check_interrupt,
// SIGPIPE and SIGXFSZ ignored, so that such a write fails instead.
void install_signal_handlers();
// The readable end of the pipe the handler writes to, or -1.
int signal_wake_fd();
int pending_signal_number();

}  // namespace ws::rio
