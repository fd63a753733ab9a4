// Test support: run one of the real programs as a process in a directory,
// feed its standard input, and collect its output and exit status; plus
// small file helpers for whole-file comparisons.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace wstest {

struct RunResult {
  int status = -1;      // exit status, or 128 + signal number when killed
  std::string out;      // standard output
  std::string err;      // standard error
};

// Runs program (an absolute path) with no arguments in dir, writing input to
// its standard input and then closing it (empty input: end of file at once).
RunResult run_program(const std::string& program, const std::filesystem::path& dir, const std::string& input);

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

// The closing line " number of rows=" with the count right-aligned in the 11
// columns after the separator blank.
inline std::string closing_line(int count) {
  const std::string n = std::to_string(count);
  return " number of rows= " + std::string(n.size() < 11 ? 11 - n.size() : 0, ' ') + n + "\n";
}

// Path of a program built by this project, from the WS_BIN_<NAME> compile
// definitions the test targets receive (see tests/CMakeLists.txt).
std::string program_path(const std::string& name);

}  // namespace wstest
