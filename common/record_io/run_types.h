// The types that the record I/O functions (record_io.h) and the run behind
// them (run.h) share: the standard units, the uses of a data unit, what a
// read fills, the reasons a run fails and how it ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

namespace ws {

inline constexpr int unit_stdin = 5;
inline constexpr int unit_stdout = 6;

enum class Reason {
  end_of_file,
  malformed_real,
  malformed_integer,
  cannot_open,
  cannot_write,
  cannot_read,    // a read error of the stream, not its end
  mixed_use,      // a data unit both read and written in one run
  row_limit,      // a pick pass about to store a row past the end of its arrays
  line_too_long,  // a line longer than max_line_length characters
  out_of_memory,
};

// The longest line a read accepts. A longer one (an endless stream such as a
// link to /dev/zero, say) ends the run through fail_run instead of taking
// memory without bound.
inline constexpr std::size_t max_line_length = std::size_t{1} << 28;

// How a run ended, thrown by end_run, fail_run and every call that fails, up
// to the program's edge: the exit status, or the signal (SIGINT, SIGTERM) to
// end the process by. Everything the run writes is written before it is
// thrown.
struct RunEnd {
  int status;
  int signal_number;
};

// How a data unit is used for the whole run (open_unit).
enum class Use { read, write };

// A target of a free-form read (read_free).
using Target = std::variant<float*, std::int32_t*>;

}  // namespace ws
