// Test support: run a program as a process in a working directory of its
// own, with its standard input read from a file, a pipe or a directory, its
// standard output in a file, on /dev/full or in a pipe that fills, standard
// descriptors closed, limits on the size of the files it writes and on its
// memory, a signal sent once a file reaches a size, and a timeout; collect
// its output, exit status and peak memory. Plus small file helpers for
// whole-file comparisons.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "text.h"

namespace wstest {

// How one run is started, beyond its input.
struct RunOptions {
  enum class Input {
    file,       // a file holding the input
    held_open,  // a pipe holding the input, never closed
    directory,  // the working directory
  } in = Input::file;
  enum class Output {
    file,         // collected
    full_device,  // /dev/full
    almost_full,  // a pipe that takes prompt_room bytes and then reports no room, never read
    broken_pipe,  // a pipe whose reading end is closed
  } out = Output::file;
  std::size_t prompt_room = 0;
  std::vector<int> closed_descriptors;  // among 0, 1 and 2, closed at the start
  // Every file the program writes limited to this size when not 0 (the
  // program must turn SIGXFSZ into a failed write itself).
  std::uint64_t file_size_limit = 0;
  // 0: none; the address space, or the largest allocation under ASan.
  unsigned memory_limit_mb = 0;
  bool unprivileged = false;  // run as user and group 65534 when started as root
  // A signal sent to the program once a file in the working directory (or
  // "<stdout>") has reached signal_size bytes; the run must reach it. With
  // signal_file "<waiting>", once the program's main thread sleeps in poll
  // instead: it waits on a device that holds or takes no more (a terminal).
  int signal = 0;
  std::string signal_file;
  std::size_t signal_size = 0;
  // A run still going then is killed and fails its test.
  int timeout_seconds = 600;
};

struct RunResult {
  int status = -1;      // exit status, or 128 + signal number when killed
  std::string out;      // standard output, when collected
  std::string err;      // standard error
  long max_rss_kb = 0;  // peak resident set of the program, in KiB
};

// Runs program (an absolute path) with no arguments in dir, standard input
// given by input and options.in. Standard output and error are collected
// outside dir. The program runs as a child of a small launcher
// (launcher.cpp), so that its limits are its own and its peak resident set
// counts nothing of the test process.
RunResult run_program(const std::string& program, const std::filesystem::path& dir, const std::string& input,
                      const RunOptions& options = {});

// A fresh empty directory under the system temporary directory, removed with
// its content when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);
std::vector<std::string> read_lines(const std::filesystem::path& p);

}  // namespace wstest
