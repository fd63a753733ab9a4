// One run per directory: a run holds each file it writes for itself and
// shares each file it reads with other readers until it ends. A second run
// that would write a file the first holds, or read one it writes, ends at
// its open with status 2 and a diagnostic naming the file, before it cuts
// anything; a second run on other files goes on as if alone.
//
// The first run is a real process, stopped (SIGSTOP) once it has opened its
// files and continued after the second one ended: it must then give exactly
// what it gives alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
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

// A program started in dir, its standard streams in files of io.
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
      // The lowest priority, so that on a busy machine the test, not the
      // program, is the one that runs: it must see the files open in time.
      setpriority(PRIO_PROCESS, 0, 19);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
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

  // Stops the program once it holds a descriptor on every file named (it
  // has opened them all), before it ends; false if it ended first.
  bool stop_once_open(const std::vector<std::string>& names) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t found = 0;
      std::error_code ec;
      for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
        const fs::path target = fs::read_symlink(fd.path(), ec);
        for (const std::string& name : names)
          if (!ec && target.filename() == name) ++found;
      }
      if (found == names.size()) {
        kill(pid_, SIGSTOP);
        int st = 0;
        return waitpid(pid_, &st, WUNTRACED) == pid_ && WIFSTOPPED(st);
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ended_ = true;
        return false;
      }
    }
    return false;
  }

  // Continues the program and waits for its end.
  wstest::RunResult finish() {
    kill(pid_, SIGCONT);
    int st = 0;
    waitpid(pid_, &st, 0);
    ended_ = true;
    wstest::RunResult r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = wstest::read_file(io_ / "stdout");
    r.err = wstest::read_file(io_ / "stderr");
    return r;
  }

 private:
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

    // The first run, stopped once it holds its files. A run that ends before
    // the test sees them all open (the test was not scheduled in time) is
    // started again in a fresh directory, a few times at most.
    std::unique_ptr<wstest::TempDir> top;
    std::unique_ptr<Started> started;
    fs::path dir;
    for (int attempt = 1; attempt <= 5 && !started; ++attempt) {
      top = std::make_unique<wstest::TempDir>();
      dir = *top / "work";
      fs::create_directory(dir);
      for (const auto& [name, content] : first.setup) wstest::write_file(dir / name, content);
      started = std::make_unique<Started>(wstest::program_path(first.program), dir, first.input);
      if (!started->stop_once_open(first.opens)) started.reset();
    }
    ASSERT_TRUE(started) << first.program << " ended before it could be stopped, five times";
    Started& running = *started;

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
