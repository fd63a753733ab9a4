// Times full runs of the real scan programs and reports their peak memory.
// Each run gets a fresh temporary directory; the best wall time of several
// runs and the largest peak resident set size are reported. A small C++
// launcher keeps its own memory below the programs', so the peak it reads
// back from the kernel is the program's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Stats {
  double seconds;
  long peak_kib;
};

Stats run_once(const std::string& program, const std::string& value) {
  char tmpl[] = "/tmp/wstudy-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) std::exit(1);
  const std::string input = std::string(dir) + "/input";
  if (FILE* f = std::fopen(input.c_str(), "w")) {
    std::fprintf(f, "%s\n", value.c_str());
    std::fclose(f);
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir) != 0) _exit(126);
    const int in = open("input", O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::filesystem::remove_all(dir);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s %s: exit status %d\n", program.c_str(), value.c_str(), WEXITSTATUS(status));
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  // time_programs [BUILD_DIR [REPEATS]]
  const std::string build = std::filesystem::absolute(argc > 1 ? argv[1] : WS_BUILD_DIR).string();
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 10;
  const struct {
    const char* name;
    const char* value;
  } runs[] = {{"rscan", "0.5"}, {"rscan", "1.5"}, {"ascan", "0.5"}};
  for (const auto& r : runs) {
    const std::string program = build + "/" + r.name + "/" + r.name;
    Stats best{1e9, 0};
    for (int k = 0; k < repeats; ++k) {
      const Stats s = run_once(program, r.value);
      if (s.seconds < best.seconds) best.seconds = s.seconds;
      if (s.peak_kib > best.peak_kib) best.peak_kib = s.peak_kib;
    }
    std::printf("%s %s: best of %d: %7.1f ms, peak RSS %6.2f MiB\n", r.name, r.value, repeats, best.seconds * 1e3,
                best.peak_kib / 1024.0);
  }
  return 0;
}
