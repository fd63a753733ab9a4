// Record I/O shared by the four programs: units, free-form console lines,
// lines shaped by layout strings, free-form reading, and the ends of a run.
// A call that fails ends the run: it writes the diagnostic, keeps every line
// written so far and throws RunEnd, which only the program's edge
// (run_program, cli.h) catches to end the process; callers never test
// results. end_run ends a run the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/record_io/record_core.h"
#include "common/record_io/run_types.h"

namespace ws {

// Names the program in diagnostics; called first, by run_program (cli.h).
// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that no
// data file can take one; SIGPIPE and SIGXFSZ are ignored, so that such a
// failed write ends the run through fail_run; SIGINT and SIGTERM end the run
// as interrupted (see check_interrupt); running out of memory ends it
// through fail_run. False when a closed descriptor cannot be reopened:
// nowhere to report it, so the run ends there (status 2).
bool begin_run(const char* program);

// An interrupted run (SIGINT or SIGTERM) ends at the next record I/O call or
// check_interrupt: every complete line written so far is kept in its file and
// no partial line is written, a one-line diagnostic says the run was
// interrupted, and the process ends by the same signal (default action). The
// signal handler only records the signal. check_interrupt is cheap enough for
// a loop to call once per grid row; call it from the main thread only, which
// does all record I/O.
void check_interrupt();
// A value as a diagnostic echoes it: at most 40 characters, then "...",
// bytes outside printable ASCII (control characters among them) as \xHH.
std::string shown_text(std::string_view text);

// Names the step of the program that the next I/O belongs to, for the
// diagnostic of a failure. The text must outlive the call (a literal).
// With an index the step reads as "<step> <index>", for example "pass 17".
void set_step(const char* step);
void set_step(const char* step, std::int32_t index);

// Connects unit 1, 2 or 3 to a file in the working directory, status
// "unknown": a missing file is created empty, an existing one keeps its
// content and is read from its first line. The first line written to the
// unit cuts the file to zero length. The use is decided here, so that a file
// the unit cannot use ends the run at its open, before any file is cut: a
// unit to be written must be writable, a regular file or a character device
// (such as /dev/null), and no other unit may be connected to the same file
// when either of them is written. The open never waits (on a FIFO, say).
void open_unit(int unit, const char* name, Use use);

// Writing: lines are buffered whole. Data units are flushed before a line of
// standard output, so a run's closing line follows its rows; a write that
// fails part-way cuts a regular file back to its last whole line.

// One free-form line: a blank, the text, then each int32 as a blank and the
// value right-aligned in 11 columns.
void write_free(int unit, std::string_view text);
void write_free(int unit, std::string_view text, std::int32_t value);

// One line shaped by a layout, taking values in order for its F items. A
// literal converts to a layout at compile time; a named constexpr layout
// spares the copy in a loop.
void write_layout(int unit, const core::Layout& layout, std::initializer_list<float> values = {});

// Reads values into the targets, in order, from the next unread line; the
// rest of the line after the last target is skipped. Standard output is
// flushed before a read of standard input.
void read_free(int unit, std::initializer_list<Target> targets);
template <class... T>
void read_free(int unit, T&... targets) {
  read_free(unit, {Target(&targets)...});
}

// The lines of a data unit for a reader of the caller's own (the passes of
// the pick programs read their rows with core::FreeReader): each line as
// read_free takes it, counted for the diagnostics, with the same checks and
// failures (the unit's use, an interrupt, a read error, a line too long,
// memory that runs out). A failure that the caller's reader finds in a line
// (a malformed value, the end of the input) ends the run through fail_run.
class UnitLineSource final : public core::LineSource {
 public:
  explicit UnitLineSource(int unit);
  bool next_line(std::string_view& line) override;

 private:
  int unit_;
};

// A run refused before it begins (a setting of the environment it cannot
// use, before any file is opened): the message after "program: " as one line
// on standard error, status 2.
[[noreturn]] void refuse_run(std::string_view message);

// Normal end: flush and close every unit, note raised floating-point
// exceptions (invalid, division by zero, overflow, underflow, denormal
// operand; never inexact) on standard error, exit status 0. A unit that
// cannot be flushed or closed ends through fail_run instead.
[[noreturn]] void end_run();

// Failure end: one diagnostic line on standard error naming the program, the
// step, the unit and its file (or standard input), the line number for a read
// and the reason with the offending text; flush and close every unit so that
// every line written stays; exit status 2.
[[noreturn]] void fail_run(int unit, Reason reason, std::optional<std::string_view> text = std::nullopt);
// Ends the run as running out of memory on the main thread does (naming the
// step and the unit of the I/O in progress): for the memory that a worker
// thread could not get, called on the main thread.
[[noreturn]] void fail_out_of_memory();

}  // namespace ws
