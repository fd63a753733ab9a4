// One run per directory: a run holds each file it writes for itself and
// shares each file it reads with other readers until it ends. A second run
// that would write a file the first holds, or read one it writes, ends at
// its open with status 2 and a diagnostic naming the file, before it cuts
// anything; a second run on other files goes on as if alone.
//
// The first run is a real process, held (traced with ptrace) at its first
// system call after it has opened and locked its files, and let go after the
// second one ended: it must then give exactly what it gives alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "process.h"
#include "programs.h"
#include "tables.h"

namespace {

namespace fs = std::filesystem;
using namespace wsfail;

// The regular files of a directory and their content.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = wstest::read_file(entry.path());
  return files;
}

// The lines of /proc/<pid>/fdinfo/<fd>: whether that descriptor holds a lock.
bool holds_lock(const fs::path& fdinfo) {
  const std::string info = wstest::read_file(fdinfo);
  return info.find("\nlock:") != std::string::npos;
}

// A program started in dir, its standard streams in files of io, traced
// (ptrace) from its first instruction, so that it can be held at the first
// system call after it holds its files, whatever the scheduling.
class Started {
 public:
  Started(const std::string& program, const fs::path& dir, const std::string& input) {
    wstest::write_file(io_ / "stdin", input);
    pid_ = fork();
    if (pid_ == 0) {
      const int in = open((io_ / "stdin").c_str(), O_RDONLY);
      const int out = open((io_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open((io_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(125);
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(untraceable);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      // Stops at the exec, with SIGTRAP, until the test lets it go on.
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Why the program could not be held, or "" once it is held, stopped at a
  // system call, with a descriptor on every file named and a lock on each.
  // It runs one system call at a time until then.
  std::string hold_once_locked(const std::vector<std::string>& names) {
    int st = 0;
    if (waitpid(pid_, &st, 0) != pid_) return "waitpid failed";
    if (WIFEXITED(st) && WEXITSTATUS(st) == untraceable) {
      ended_ = true;
      return "untraceable";
    }
    if (!WIFSTOPPED(st)) {
      ended_ = true;
      return "the program did not start (status " + std::to_string(st) + ")";
    }
    ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int signal_to_pass = 0;
    for (;;) {
      if (ptrace(PTRACE_SYSCALL, pid_, nullptr, signal_to_pass) != 0) return "PTRACE_SYSCALL failed";
      if (waitpid(pid_, &st, 0) != pid_) return "waitpid failed";
      if (!WIFSTOPPED(st)) {
        ended_ = true;
        return "the program ended before it held its files";
      }
      // A signal meant for the program is passed on; a stop at a system
      // call is the moment to look at its descriptors.
      signal_to_pass = WSTOPSIG(st) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(st);
      if (signal_to_pass == 0 && holds_all(names)) return "";
    }
  }

  // Lets the program go on, untraced, and waits for its end.
  wstest::RunResult finish() {
    ptrace(PTRACE_DETACH, pid_, nullptr, 0);
    int st = 0;
    waitpid(pid_, &st, 0);
    ended_ = true;
    wstest::RunResult r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = wstest::read_file(io_ / "stdout");
    r.err = wstest::read_file(io_ / "stderr");
    return r;
  }

  static constexpr int untraceable = 126;

 private:
  // Whether every file named is open in the program with a lock on it.
  bool holds_all(const std::vector<std::string>& names) const {
    const std::string proc = "/proc/" + std::to_string(pid_);
    std::size_t held = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(proc + "/fd", ec)) {
      const fs::path target = fs::read_symlink(fd.path(), ec);
      if (ec) continue;
      for (const std::string& name : names)
        if (target.filename() == name && holds_lock(proc + "/fdinfo/" + fd.path().filename().string())) ++held;
    }
    return held == names.size();
  }

  wstest::TempDir io_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// A table of rscan's shape that keeps rpick reading for a while: 99 groups
// of rows, each of which rpick reads to its end.
std::string long_table() {
  std::vector<Row> rows;
  for (int g = 1; g <= 99; ++g)
    for (int m = 1; m <= 2000; ++m)
      rows.push_back({decimal(5 * g, 2), decimal(m * 2000LL, 8), decimal(g * 1000 + m, 6), "0.00000100"});
  return table_text(rows);
}

struct Beside {
  std::string name;
  std::string program;
  std::string input;
  int status = 0;
  std::vector<std::string> diagnostic;  // parts, for status 2
};

struct First {
  std::string name;
  std::string program;
  std::string input;
  std::map<std::string, std::string> setup;  // files before the run
  std::vector<std::string> opens;            // the files it holds open
  std::vector<Beside> beside;
};

const std::string refused = "file cannot be opened: another run holds it";

std::vector<First> firsts() {
  const std::string table = long_table();
  return {
      {"LongRpick",
       "rpick",
       "0.7 3000\n",
       {{"W.dat", table}, {"Wout.dat", "an earlier Wout.dat\n"}},
       {"W.dat", "Wout.dat"},
       {
           {"SecondRpick",
            "rpick",
            "0.7 3000\n",
            2,
            {"opening the data files: " + unit(2, "Wout.dat"), ": " + refused}},
           {"Rscan", "rscan", "0.5\n", 2, {"opening the data files: " + unit(1, "W.dat"), ": " + refused}},
           {"Apick", "apick", "0.5 1000\n", 2, {"opening the data files: " + unit(2, "Wout.dat"), ": " + refused}},
           // Other files: it goes on as if alone.
           {"Ascan", "ascan", "0.5\n", 0, {}},
       }},
      {"Ascan",
       "ascan",
       "-0.3\n",
       {{"Wr.dat", "an earlier Wr.dat\n"}},
       {"Wr.dat", "Wralt.dat", "Wrconst.dat"},
       {
           {"SecondAscan", "ascan", "0.5\n", 2, {"opening the data files: " + unit(1, "Wr.dat"), ": " + refused}},
       }},
      {"Rscan",
       "rscan",
       "0.5\n",
       {},
       {"W.dat", "Walt.dat", "Wconst.dat"},
       {
           // A table being written is not read.
           {"Rpick", "rpick", "0.5 100\n", 2, {"opening the data files: " + unit(1, "W.dat"), ": " + refused}},
       }},
  };
}

// gtest prints a case by its name only (its table is megabytes).
void PrintTo(const First& f, std::ostream* os) { *os << f.name; }

class OneRun : public ::testing::TestWithParam<First> {};

TEST_P(OneRun, SecondRunEndsAtItsOpen) {
  const First& first = GetParam();
  for (const Beside& second : first.beside) {
    SCOPED_TRACE(second.name);
    // The first run alone, and the second alone in an empty directory.
    wstest::TempDir alone_top;
    const fs::path alone = alone_top / "work";
    fs::create_directory(alone);
    for (const auto& [name, content] : first.setup) wstest::write_file(alone / name, content);
    const wstest::RunResult solo = wstest::run_program(wstest::program_path(first.program), alone, first.input);
    const auto solo_files = files_in(alone);

    // The first run, held at its first system call after it holds its files.
    wstest::TempDir top;
    const fs::path dir = top / "work";
    fs::create_directory(dir);
    for (const auto& [name, content] : first.setup) wstest::write_file(dir / name, content);
    Started running(wstest::program_path(first.program), dir, first.input);
    const std::string held = running.hold_once_locked(first.opens);
    if (held == "untraceable") GTEST_SKIP() << "this system refuses ptrace, which holds the first run";
    ASSERT_EQ(held, "") << first.program;

    const auto before = files_in(dir);
    const wstest::RunResult r = wstest::run_program(wstest::program_path(second.program), dir, second.input);
    EXPECT_EQ(r.status, second.status) << r.err;
    if (second.status == 2) {
      expect_diagnostic(second.program, r.err, second.diagnostic);
      // Refused at its open: no file is cut, changed or made.
      EXPECT_TRUE(files_in(dir) == before) << "a file changed under the refused run";
    } else {
      wstest::TempDir other_top;
      const fs::path other = other_top / "work";
      fs::create_directory(other);
      const wstest::RunResult own = wstest::run_program(wstest::program_path(second.program), other, second.input);
      EXPECT_EQ(r.err, own.err);
      EXPECT_EQ(r.out, own.out);
      for (const auto& [name, content] : files_in(other)) {
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        EXPECT_TRUE(wstest::read_file(dir / name) == content) << name << " is not as the run alone wrote it";
      }
    }

    // The first run, continued, gives what it gives alone.
    const wstest::RunResult done = running.finish();
    EXPECT_EQ(done.status, solo.status) << done.err;
    EXPECT_EQ(done.err, solo.err);
    EXPECT_EQ(done.out, solo.out);
    auto after = files_in(dir);
    if (second.status == 0) {
      for (auto it = after.begin(); it != after.end();)
        it = solo_files.count(it->first) ? std::next(it) : after.erase(it);
    }
    EXPECT_TRUE(after == solo_files) << "the first run's files are not those of its run alone";
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, OneRun, ::testing::ValuesIn(firsts()), [](const auto& info) { return info.param.name; });

}  // namespace
