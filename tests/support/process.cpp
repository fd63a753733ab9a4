/*
 * Runs a program under the launcher in a given directory and returns its status, output, error
 * text and peak memory. The parent prepares files or pipes for the standard streams, forks, and
 * then polls the launcher, sending a requested signal when its condition holds and killing the
 * process group after the timeout. Trouble in the setup throws, while a timeout or an unsent
 * signal is recorded as a test failure and the result is still returned. The file helpers and
 * TempDir serve both this function and the tests.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace wstest {

namespace fs = std::filesystem;

RunResult run_program(const std::string& program, const fs::path& dir, const std::string& input,
                      const RunOptions& opt) {
  // The standard streams and the launcher's report live next to the working
  // directory, not in it.
  const TempDir io;
  write_file(io / "stdin", input);
  const std::string report = (io / "rusage").string();
  const std::string limit = std::to_string(opt.file_size_limit);
  const bool stdout_pipe = opt.out == RunOptions::Output::almost_full || opt.out == RunOptions::Output::broken_pipe;
  const bool unprivileged = opt.unprivileged && geteuid() == 0;
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves far more address space than a program uses, so an address space
  // limit would stop it at the start. The limit then goes through ASAN_OPTIONS instead.
  constexpr bool asan = true;
#else
  constexpr bool asan = false;
#endif
  // Widened to 64 bits before the shift, so 4096 MiB does not overflow. A limit of 64 gives
  // "67108864", or "67108864 drop", which the launcher splits after the digits.
  const std::string address_limit =
      std::to_string(asan ? 0 : std::uint64_t{opt.memory_limit_mb} << 20) + (unprivileged ? " drop" : "");
  // The program will run as another user, who must still be able to create files here.
  if (unprivileged) fs::permissions(dir, fs::perms::all);

  // Pipes for standard input held open and for standard output.
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (opt.in == RunOptions::Input::held_open) {
    if (pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
    // Nothing reads the pipe yet, so the input has to fit into its buffer.
    if (write(in_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
      throw std::runtime_error("input too large for a pipe");
  }
  if (stdout_pipe) {
    if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    if (opt.out == RunOptions::Output::broken_pipe) {
      // With no read end left, every write by the program fails as a broken pipe.
      close(out_pipe[0]);
      out_pipe[0] = -1;
    } else {
      // Two pages, the first filled: the prompt takes the second, and then
      // the pipe reports no room for a further line.
      const int size = fcntl(out_pipe[1], F_SETPIPE_SZ, 8192);
      const std::string fill(4096, '#');
      if (size != 8192 || opt.prompt_room > 4096 ||
          write(out_pipe[1], fill.data(), fill.size()) != static_cast<ssize_t>(fill.size()))
        throw std::runtime_error("cannot fill the pipe");
    }
  }
  // An ignored signal stays ignored across exec, so the launcher and the program inherit this: a
  // write to the broken pipe returns an error instead of ending the program.
  signal(SIGPIPE, SIG_IGN);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);  // the launcher and the program get signals as one group
    const int in = in_pipe[0] >= 0                          ? in_pipe[0]
                   : opt.in == RunOptions::Input::directory ? open(dir.c_str(), O_RDONLY)
                                                            : open((io / "stdin").c_str(), O_RDONLY);
    const int out = out_pipe[1] >= 0
                        ? out_pipe[1]
                        : open(opt.out == RunOptions::Output::full_device ? "/dev/full" : (io / "stdout").c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((io / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Status 125 means a stream could not be opened, 126 that the directory could not be entered,
    // 127 that an exec failed. _exit keeps the child from flushing output buffers copied from the
    // test process.
    if (in < 0 || out < 0 || err < 0) _exit(125);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The child must not keep the far ends of the pipes: holding the write end of its own input,
    // the program could never see end of file. Unused ends are -1 and are skipped.
    for (const int fd : {in, out, err, in_pipe[1], out_pipe[0]})
      if (fd > 2) close(fd);
    // Comes after dup2, so that 0, 1 or 2 can be listed to start the program without that stream.
    for (const int fd : opt.closed_descriptors) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (asan && opt.memory_limit_mb != 0) {
      const char* old = getenv("ASAN_OPTIONS");
      const std::string options =
          std::string(old ? old : "") + (old && *old ? ":" : "") +
          "allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(opt.memory_limit_mb);
      setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    execl(WS_LAUNCHER, WS_LAUNCHER, report.c_str(), limit.c_str(), program.c_str(), address_limit.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (in_pipe[0] >= 0) close(in_pipe[0]);
  if (out_pipe[1] >= 0) close(out_pipe[1]);

  // Waits for the end, sending the signal once its file is large enough, and
  // kills the group after the timeout.
  const auto file_size = [&](const std::string& name) -> std::uintmax_t {
    // A file that does not exist yet counts as size 0, so polling may begin before the program
    // creates it.
    std::error_code ec;
    const auto size = fs::file_size(name == "<stdout>" ? io / "stdout" : dir / name, ec);
    return ec ? 0 : size;
  };
  // Whether the program (the launcher's child, once it runs the program)
  // sleeps.
  const auto waiting = [&]() {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    if (!(children >> child)) return false;
    std::error_code ec;
    // Between its fork and its exec the child still shows the launcher's executable; a signal sent
    // then would come too early.
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
    if (ec || exe != fs::weakly_canonical(program, ec)) return false;
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself contain spaces or parentheses, so the state is looked up
    // from the last one: in "123 (rscan) S" it is at 10 and the S at 12.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') return false;
    // Asleep in a read, a write or poll, not waiting for a thread of its own.
    std::ifstream call("/proc/" + std::to_string(child) + "/syscall");
    long number = -1;
    // For a process that is not blocked the file holds a word instead of a number, and the
    // extraction fails.
    if (!(call >> number)) return false;
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll || number == SYS_read || number == SYS_write;
  };
  const auto signal_due = [&]() {
    return opt.signal_file == "<waiting>" ? waiting() : file_size(opt.signal_file) >= opt.signal_size;
  };
  // With no signal requested this starts as true, which skips the sending and satisfies the check
  // after the loop.
  bool signalled = opt.signal == 0;
  bool timed_out = false;
  int st = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout_seconds);
  useconds_t pause = 100;
  while (true) {
    const pid_t done = waitpid(pid, &st, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (!signalled && signal_due()) {
      kill(-pid, opt.signal);
      signalled = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The loop goes on until waitpid has collected the launcher, so no zombie is left. The
      // status then becomes 128 + 9 = 137.
      kill(-pid, SIGKILL);
      timed_out = true;
    }
    usleep(pause);
    // Waits grow from 100 to 3200 microseconds, so short runs end promptly and long ones cost
    // little polling.
    if (pause < 2000) pause *= 2;
  }
  // Held until the run is over, so the program saw no end of input and its full output pipe was
  // never drained.
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  RunResult result;
  EXPECT_FALSE(timed_out) << "the run did not end within " << opt.timeout_seconds << " s";
  EXPECT_TRUE(signalled) << "the run ended before " << opt.signal_file << " reached " << opt.signal_size << " bytes";
  if (WIFEXITED(st))
    result.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st))
    result.status = 128 + WTERMSIG(st);
  // A killed launcher leaves no report, and max_rss_kb then keeps its initial value.
  if (fs::exists(report)) result.max_rss_kb = std::stol(read_file(report));
  if (opt.out == RunOptions::Output::file) result.out = read_file(io / "stdout");
  result.err = read_file(io / "stderr");
  if (asan && opt.memory_limit_mb != 0) {
    // The sanitizer's own notice of the allocation it refused is not the
    // program's diagnostic.
    std::string kept;
    for (const std::string& line : split_lines(result.err))
      if (!(line.rfind("==", 0) == 0 && line.find("WARNING: AddressSanitizer failed to allocate") != std::string::npos))
        kept += line + "\n";
    result.err = kept;
  }
  return result;
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("wstest-" + std::to_string(rd()) + std::to_string(attempt));
    // Returns false if the directory already exists, so a name in use is never shared; another
    // number is tried instead.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines, and an empty file
// gives none.
std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::istringstream s(read_file(p));
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

}  // namespace wstest
