// Side-by-side timing of the four reference cases (rscan alpha 0.5 and 1.5,
// ascan r 0.5 and 0.25): the literal evaluation with the platform's logf, the
// literal evaluation with ws::log, and the real programs single-threaded
// (WS_THREADS=1) and with all threads. The configurations are interleaved
// round by round and medians are reported, so that load on a shared machine
// falls on all of them alike. For each it gives wall time, user CPU time,
// user cycles (where the kernel grants hardware counters) and, for the
// programs, the peak resident set size.
#include <fcntl.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/reference/reference_scans.h"

namespace {

struct Sample {
  double wall_ms = 0;
  double user_ms = 0;
  double cpu_ms = 0;   // user and system time together
  double cycles = -1;  // negative: no hardware counter
  long peak_kib = 0;
};

double ms_of(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec * 1e-3; }

// A user-space cycle counter for pid (0: this process), following its threads
// and, with enable_on_exec, starting at the exec of a child. -1 when refused.
int open_cycles(pid_t pid, bool on_exec) {
  perf_event_attr attr{};
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = PERF_COUNT_HW_CPU_CYCLES;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  attr.inherit = 1;
  attr.disabled = 1;
  attr.enable_on_exec = on_exec ? 1 : 0;
  return static_cast<int>(syscall(SYS_perf_event_open, &attr, pid, -1, -1, 0));
}

double read_cycles(int fd) {
  std::uint64_t v = 0;
  if (fd < 0 || read(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) return -1;
  return static_cast<double>(v);
}

// Runs a literal evaluation in this process.
template <class F>
Sample run_literal(F&& work) {
  const int fd = open_cycles(0, false);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  if (fd >= 0) ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
  const auto start = std::chrono::steady_clock::now();
  work();
  const auto stop = std::chrono::steady_clock::now();
  if (fd >= 0) ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
  getrusage(RUSAGE_SELF, &after);
  Sample s;
  s.wall_ms = std::chrono::duration<double, std::milli>(stop - start).count();
  s.user_ms = ms_of(after.ru_utime) - ms_of(before.ru_utime);
  s.cpu_ms = s.user_ms + ms_of(after.ru_stime) - ms_of(before.ru_stime);
  s.cycles = read_cycles(fd);
  if (fd >= 0) close(fd);
  return s;
}

// Runs a real program in a fresh temporary directory with the value on its
// standard input and WS_THREADS set (empty: unset).
Sample run_program(const std::string& program, const std::string& value, const std::string& threads) {
  char tmpl[] = "/tmp/wstudy-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) std::exit(1);
  const std::string input = std::string(dir) + "/input";
  if (FILE* f = std::fopen(input.c_str(), "w")) {
    std::fprintf(f, "%s\n", value.c_str());
    std::fclose(f);
  }
  int go[2];
  if (pipe(go) != 0) std::exit(1);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(go[1]);
    char c;
    if (read(go[0], &c, 1) < 0) _exit(126);  // wait until the counter is attached
    if (chdir(dir) != 0) _exit(126);
    const int in = open("input", O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (threads.empty()) {
      unsetenv("WS_THREADS");
    } else {
      setenv("WS_THREADS", threads.c_str(), 1);
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(go[0]);
  const int fd = open_cycles(pid, true);
  if (write(go[1], "x", 1) != 1) std::exit(1);
  close(go[1]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Sample s;
  s.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  s.user_ms = ms_of(usage.ru_utime);
  s.cpu_ms = s.user_ms + ms_of(usage.ru_stime);
  s.cycles = read_cycles(fd);
  s.peak_kib = usage.ru_maxrss;
  if (fd >= 0) close(fd);
  std::filesystem::remove_all(dir);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s %s: exit status %d\n", program.c_str(), value.c_str(), WEXITSTATUS(status));
    std::exit(1);
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Config {
  std::string name;
  std::vector<Sample> samples;
};

struct Case {
  const char* program;
  const char* value;
  float param;
  std::vector<Config> configs;
};

}  // namespace

int main(int argc, char** argv) {
  // time_programs [ROUNDS [BASELINE_DIR]]: a directory holding an earlier
  // build's rscan and ascan adds them as a fifth configuration, so a change
  // is measured against its predecessor in the same run.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  const std::string baseline = argc > 2 ? argv[2] : "";
  const std::string rscan = WS_RSCAN_PATH;
  const std::string ascan = WS_ASCAN_PATH;
  std::vector<Case> cases = {
      {"rscan", "0.5", 0.5f, {}}, {"rscan", "1.5", 1.5f, {}}, {"ascan", "0.5", 0.5f, {}}, {"ascan", "0.25", 0.25f, {}}};
  const char* names[] = {"literal, platform logf", "literal, ws::log", "program, WS_THREADS=1", "program, all threads"};
  for (auto& c : cases) {
    for (const char* n : names) c.configs.push_back({n, {}});
    if (!baseline.empty()) c.configs.push_back({"baseline, WS_THREADS=1", {}});
  }

  for (int round = 0; round < rounds; ++round) {
    for (auto& c : cases) {
      const bool is_r = c.program[0] == 'r';
      const float p = c.param;
      for (int k = 0; k < 2; ++k) {
        const auto kind = k == 0 ? wsref::LogKind::platform : wsref::LogKind::correctly_rounded;
        c.configs[k].samples.push_back(run_literal([&] {
          volatile std::size_t n = is_r ? wsref::rscan_literal(p, kind).size() : wsref::ascan_literal(p, kind).size();
          (void)n;
        }));
      }
      const std::string& prog = is_r ? rscan : ascan;
      c.configs[2].samples.push_back(run_program(prog, c.value, "1"));
      c.configs[3].samples.push_back(run_program(prog, c.value, ""));
      if (!baseline.empty()) {
        c.configs[4].samples.push_back(run_program(baseline + "/" + c.program, c.value, "1"));
      }
    }
  }

  std::printf("medians of %d interleaved rounds; speed-up is wall time against the literal run with logf\n", rounds);
  // The kernel charges a run's CPU time exactly but splits it between user
  // and system by the ticks that fell in each, so for runs of a few ticks the
  // user time alone is coarse; user + system is exact.
  std::printf(
      "cpu ms is user + system time, which the kernel measures exactly (the split between them is by ticks)\n\n");
  std::printf("%-11s %-24s %10s %10s %10s %12s %9s %9s\n", "case", "configuration", "wall ms", "user ms", "cpu ms",
              "user Mcycles", "speed-up", "peak MiB");
  for (const auto& c : cases) {
    double base = 0;
    std::vector<double> user_of, cpu_of;  // medians per configuration
    for (const auto& cfg : c.configs) {
      std::vector<double> wall, user, cpu, cycles;
      long peak = 0;
      for (const auto& s : cfg.samples) {
        wall.push_back(s.wall_ms);
        user.push_back(s.user_ms);
        cpu.push_back(s.cpu_ms);
        if (s.cycles >= 0) cycles.push_back(s.cycles);
        peak = std::max(peak, s.peak_kib);
      }
      const double w = median(wall);
      if (base == 0) base = w;
      char cyc[32] = "n/a";
      if (cycles.size() == cfg.samples.size()) std::snprintf(cyc, sizeof cyc, "%.1f", median(cycles) * 1e-6);
      char mem[32] = "-";
      if (peak > 0) std::snprintf(mem, sizeof mem, "%.2f", peak / 1024.0);
      user_of.push_back(median(user));
      cpu_of.push_back(median(cpu));
      std::printf("%-5s %-5s %-24s %10.1f %10.1f %10.1f %12s %8.1fx %9s\n", c.program, c.value, cfg.name.c_str(), w,
                  user_of.back(), cpu_of.back(), cyc, base / w, mem);
    }
    if (c.configs.size() > 4) {
      std::printf("%-11s WS_THREADS=1 against the baseline: user %.2f, cpu %.2f\n", "", user_of[2] / user_of[4],
                  cpu_of[2] / cpu_of[4]);
    }
  }
  return 0;
}
