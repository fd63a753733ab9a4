// The record I/O functions of record_io.h on the one run of the program,
// and what begin_run sets up for it in the process: the standard
// descriptors, the signals and the handler of running out of memory.
#include "common/record_io/record_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <thread>

#include "common/record_io/line_batch.h"
#include "common/record_io/run.h"

namespace ws {

namespace {

// The run of the program, made at its first use (begin_run, normally) and
// never destroyed: its end is thrown to the program's edge, which ends the
// process.
rio::Run& the_run() {
  static rio::Run* const run = new rio::Run(nullptr);
  return *run;
}

// The thread that began the run, the one that does all record I/O.
std::thread::id main_thread;

// Out of memory in any allocation: the run fails like any other.
// The new-handler. On another thread the allocation throws std::bad_alloc
// instead, for that thread to hand the failure to the main one (which alone
// may end the run: see fail_out_of_memory).
void out_of_memory() {
  if (std::this_thread::get_id() != main_thread) throw std::bad_alloc();
  fail_out_of_memory();
}

}  // namespace

bool begin_run(const char* program) {
  // A closed standard descriptor would be taken by the first file opened.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd != fd) return false;  // nowhere to report it either
    }
  }
  rio::install_signal_handlers();
  main_thread = std::this_thread::get_id();
  rio::Run& run = the_run();
  run.set_program(program);
  run.reserve_memory();
  std::set_new_handler(out_of_memory);
  return true;
}

void check_interrupt() { the_run().check_interrupt(); }

std::string shown_text(std::string_view text) {
  std::string out;
  rio::append_shown_text(out, text);
  return out;
}

void set_step(const char* step) { the_run().set_step(step); }

void set_step(const char* step, std::int32_t index) { the_run().set_step(step, index); }

void open_unit(int unit, const char* name, Use use) { rio::open_unit(the_run(), unit, name, use); }

void write_free(int unit, std::string_view text) { rio::write_free(the_run(), unit, text); }

void write_free(int unit, std::string_view text, std::int32_t value) { rio::write_free(the_run(), unit, text, value); }

void write_layout(int unit, const core::Layout& layout, std::initializer_list<float> values) {
  rio::write_layout(the_run(), unit, layout, values);
}

void write_batch(std::span<const std::string_view, 3> texts, std::span<const BatchLine> order) {
  rio::write_batch(the_run(), texts, order);
}
void write_batch(std::span<const std::string_view, 3> texts, std::span<const BatchLine> order, const UnitLines& lines) {
  rio::write_batch(the_run(), texts, order, lines);
}

void read_free(int unit, std::initializer_list<Target> targets) { rio::read_free(the_run(), unit, targets); }

void end_run() { the_run().end(); }

void refuse_run(std::string_view message) { the_run().refuse(message); }

void fail_out_of_memory() {
  rio::Run& run = the_run();
  run.fail(run.active_unit, Reason::out_of_memory);
}

void fail_run(int unit, Reason reason, std::optional<std::string_view> text) { the_run().fail(unit, reason, {}, text); }

UnitLineSource::UnitLineSource(int unit) : unit_(unit) { rio::begin_lines(the_run(), unit); }

bool UnitLineSource::next_line(std::string_view& line) { return rio::next_line(the_run(), unit_, line); }

}  // namespace ws
