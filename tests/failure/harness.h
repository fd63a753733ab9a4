// Failure injection for the four programs, run as real processes: a case
// prepares a working directory (files with content, read-only files,
// directories, FIFOs, symlinks to /dev/full or to other files), feeds
// standard input from a file, a pipe held open or a directory, may close
// standard descriptors, limit the size of every file the program writes
// (RLIMIT_FSIZE: the program must turn SIGXFSZ into a failed write itself) or
// its memory, run it unprivileged, or send it a signal once a file has
// reached a size; every run has a timeout. It checks the exit status, the
// diagnostic and every file afterwards. Expected contents are given literally
// or as parts of what a clean reference run of the same program wrote, so
// that "nothing lost" reads: the file holds exactly what the run had written
// before the failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"

namespace wsfail {

struct Outcome : wstest::RunResult {
  std::map<std::string, std::string> files;  // regular files left in the working directory
};

// Runs program with no arguments in dir (a working directory of its own),
// standard input read from a file holding input, and every file it writes
// limited to file_size_limit bytes when that is not 0 (wstest::run_program),
// and collects the regular files it left in dir. With stdout_full, standard
// output goes to /dev/full instead; memory_limit_mb limits the memory as in
// wstest::RunOptions.
struct Setup;
struct Signal;
Outcome run(const std::string& program, const std::filesystem::path& dir, const std::string& input,
            std::uint64_t file_size_limit = 0, bool stdout_full = false, unsigned memory_limit_mb = 0);

// What a case puts in the working directory before the run, or how it starts
// the program.
struct Setup {
  enum Kind {
    text,
    directory,
    dev_full,
    stdout_full,
    read_only,           // a text file the program may read but not write
    fifo,                // a FIFO with nothing on its other end
    symlink,             // name -> content
    closed_descriptor,   // descriptor content ("0", "1" or "2") closed at the start
    stdin_directory,     // standard input is the working directory
    stdin_held_open,     // standard input a pipe holding the input, never closed
    stdout_almost_full,  // standard output a pipe that takes the prompt (content: its size) and then reports no room,
                         // never read
    stdout_broken_pipe,  // standard output a pipe whose reading end is closed
    unprivileged,        // run as user and group 65534 when started as root
    terminal,            // name -> a terminal that holds content (at most 4000 bytes) and then waits, never ending
    full_terminal,       // name -> a terminal whose output is never read and holds all it can: a write waits
  } kind = text;
  std::string name;
  std::string content;  // for text and read_only, the target of symlink
};
Setup text_file(const std::string& name, const std::string& content);
Setup directory(const std::string& name);
Setup full_device(const std::string& name);  // a symlink to /dev/full
Setup stdout_on_full_device();               // standard output to /dev/full
Setup read_only_file(const std::string& name, const std::string& content);
Setup fifo(const std::string& name);
Setup link_to(const std::string& name, const std::string& target);
Setup closed_descriptor(int fd);
Setup stdin_is_directory();
Setup stdin_held_open();
Setup stdout_almost_full(std::size_t prompt_size);
Setup stdout_broken_pipe();
Setup unprivileged();
Setup terminal(const std::string& name, const std::string& content);
Setup full_terminal(const std::string& name);

// A signal sent to the program once a file (in the working directory, or
// "<stdout>" for standard output when it is a file) has reached a size: the
// given one, or with 0 the size it has after the reference run. File
// "<waiting>": once the program sleeps, waiting on a terminal that holds no
// more (Setup::terminal) or takes no more (Setup::full_terminal).
struct Signal {
  int number = 0;  // 0: none
  std::string file;
  std::size_t size = 0;
};

// What a case expects of one file afterwards ("<stdout>" names standard output).
struct Check {
  enum Kind {
    exact,            // content, byte for byte
    absent,           // never created
    is_directory,     // still the directory of the setup
    reference,        // as the clean reference run left it
    reference_lines,  // the first count lines of the reference run's file
    reference_bytes,  // the first count bytes of the reference run's file
    line_prefix,      // whole lines from the top of the reference run's file, at least count, fewer than all
    skip,             // a device or anything else not compared
  } kind = exact;
  std::string name;
  std::string content;
  std::size_t count = 0;
};
Check exact(const std::string& name, const std::string& content);
Check absent(const std::string& name);
Check is_directory(const std::string& name);
Check as_reference(const std::string& name);
Check reference_lines(const std::string& name, std::size_t lines);
Check reference_bytes(const std::string& name, std::size_t bytes);
Check line_prefix(const std::string& name, std::size_t at_least);
Check not_compared(const std::string& name);

struct Case {
  std::string name;   // a test name: letters, digits and underscores
  std::string input;  // standard input
  std::vector<Setup> setup;
  std::uint64_t file_size_limit = 0;
  int status = 0;
  // Status 2: the diagnostic is one line on standard error that begins with
  // the program's name and holds these parts in this order. Status 0:
  // standard error is that of the reference run.
  std::vector<std::string> diagnostic;
  std::vector<Check> checks;
  Signal signal{};
  unsigned memory_limit_mb = 0;  // 0: none; the address space, or the largest allocation under ASan
  int timeout_seconds = 60;      // a run still going then is killed and fails its case
  // Not 0: the working directory is a file system of its own of this many
  // bytes (a tmpfs, a multiple of 4096), made before the setup, which may
  // fill it. Where it cannot be mounted (not root, no tmpfs) the case is
  // skipped.
  std::uint64_t device_size = 0;
};

// gtest prints a case by its name only (some carry megabytes of input).
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
inline std::string case_name(const Case& c) { return c.name; }

// The reference run of a program: its input, the files it finds, and what it
// left (computed once per test process).
struct Reference {
  std::string input;
  std::vector<Setup> setup;
};

// Checks a diagnostic: one line on standard error, at most 300 characters,
// beginning with the program's name and holding the parts in this order.
void expect_diagnostic(const std::string& program_name, const std::string& err, const std::vector<std::string>& parts);

// Runs the case and its program's reference and reports every mismatch as a
// test failure.
void check_case(const std::string& program, const Reference& reference, const Case& c);

// Parts of diagnostics.
std::string stdin_unit();                               // "unit 5 (standard input)"
std::string unit(int number, const std::string& file);  // "unit 1 (W.dat)"
std::string at_line(long line);                         // ", line 7: "
std::string quoted(const std::string& text);            // the offending text as shown: "\"1.2x\""
std::string os_error(int error);                        // ": " and the text of errno value error

using wstest::joined;
using wstest::split_lines;

}  // namespace wsfail
