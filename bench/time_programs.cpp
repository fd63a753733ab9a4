// Side-by-side timing of the four reference cases (rscan alpha 0.5 and 1.5,
// ascan r 0.5 and 0.25) and of apick on ascan's table for r = 0.25: the
// literal evaluation with the platform's logf, the literal evaluation with
// ws::log, and the real programs at the thread counts asked for and at their
// default, optionally beside an earlier build. The configurations are interleaved
// round by round, in a new order each round, and medians are reported, so that
// load on a shared machine, and whatever a configuration leaves behind for the
// next (the literal evaluations' heat and memory), falls on all of them alike. For each it gives wall time, user CPU
// time, user cycles (where the kernel grants hardware counters) and, for the programs, the peak resident set size. With
// --floor it also times, at each thread count, the floor of a scan's run: a program linked as the scans are that starts
// that many threads and writes the bytes of the scan's files, computing nothing (floor_run). With --tsv it prints
// every sample instead, for a script (bench/targets) to read.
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
#include <numeric>
#include <random>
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

// A new directory named prefix-XXXXXX in $TMPDIR (/tmp when unset), so that
// a caller can gather all of a run's directories in one folder it removes.
std::string make_temp_dir(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror(tmpl.c_str());
    std::exit(1);
  }
  return tmpl;
}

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

// Runs a real program in a fresh temporary directory with the input on its
// standard input and WS_THREADS set (empty: unset); table, when given, is
// copied in as W.dat first. A pick ends with status 2 at the end of its
// table, its usual end; any other status of a pick, and any but 0 of a scan,
// stops the benchmark.
Sample run_program(const std::string& program, const std::vector<std::string>& args, const std::string& input_text,
                   const std::string& threads, const std::string& table, bool pick) {
  const std::string dir = make_temp_dir("wstudy-bench");
  const std::string input = dir + "/input";
  if (FILE* f = std::fopen(input.c_str(), "w")) {
    std::fprintf(f, "%s\n", input_text.c_str());
    std::fclose(f);
  }
  if (!table.empty()) std::filesystem::copy_file(table, dir + "/W.dat");
  int go[2];
  if (pipe(go) != 0) std::exit(1);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(go[1]);
    char c;
    if (read(go[0], &c, 1) < 0) _exit(126);  // wait until the counter is attached
    if (chdir(dir.c_str()) != 0) _exit(126);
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
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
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
  const int expected = pick ? 2 : 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
    std::fprintf(stderr, "%s %s: exit status %d\n", program.c_str(), input_text.c_str(), WEXITSTATUS(status));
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
  std::string program;  // empty: a literal evaluation
  std::string threads;  // WS_THREADS, empty: unset
  int literal = 0;      // 1: with logf, 2: with ws::log
  std::vector<Sample> samples;
  std::vector<std::string> args;  // the program's arguments
};

struct Case {
  std::string program;
  std::string value;  // the scan's value, or the pick's input line
  float param;
  bool pick;
  std::vector<Config> configs;
  std::string files;  // with --floor: a directory holding the files of a run
};

// "1,2,4" into its items.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = std::min(text.find(',', begin), text.size());
    if (end > begin) items.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return items;
}

// Every sample, one line each, for a script to read: the side is the
// configuration's kind (literal, program, baseline, floor), threads its
// WS_THREADS ("default" when unset, "-" for a literal evaluation).
void print_tsv(const std::vector<Case>& cases) {
  std::printf("case\tside\tthreads\tconfiguration\tround\twall_ms\tuser_ms\tcpu_ms\tuser_cycles\tpeak_kib\n");
  for (const auto& c : cases) {
    const std::string key = c.pick ? c.program : c.program + c.value;
    for (const auto& cfg : c.configs) {
      const std::string side = cfg.name.substr(0, cfg.name.find(','));
      std::string threads = cfg.literal != 0 ? "-" : cfg.threads.empty() ? "default" : cfg.threads;
      if (side == "floor") threads = cfg.args.at(0);
      for (std::size_t k = 0; k < cfg.samples.size(); ++k) {
        const Sample& s = cfg.samples[k];
        char cyc[32] = "-";
        if (s.cycles >= 0) std::snprintf(cyc, sizeof cyc, "%.0f", s.cycles);
        char mem[32] = "-";
        if (s.peak_kib > 0) std::snprintf(mem, sizeof mem, "%ld", s.peak_kib);
        std::printf("%s\t%s\t%s\t%s\t%zu\t%.3f\t%.3f\t%.3f\t%s\t%s\n", key.c_str(), side.c_str(), threads.c_str(),
                    cfg.name.c_str(), k + 1, s.wall_ms, s.user_ms, s.cpu_ms, cyc, mem);
      }
    }
  }
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: time_programs [ROUNDS [BASELINE_DIR]] [--threads LIST] [--no-literal] [--floor] [--cases LIST]\n"
               "                     [--tsv]\n"
               "  ROUNDS: interleaved rounds (default 11); BASELINE_DIR: a directory holding an earlier\n"
               "  build's rscan, ascan and apick, run beside this build at the same thread counts\n"
               "  --threads 1,2,4,8,15: the WS_THREADS values to run besides the default (default: 1)\n"
               "  --no-literal: leave out the literal evaluations\n"
               "  --floor: also time the floor of each scan at each thread count: a program that starts\n"
               "  the threads and writes the scan's bytes, and computes nothing\n"
               "  --cases rscan0.5,rscan1.5,ascan0.5,ascan0.25,apick: the cases to run (default: all)\n"
               "  --tsv: print every sample instead of the table, tab-separated, one line per case,\n"
               "  configuration and round (case, side, threads, configuration, round, wall_ms, user_ms,\n"
               "  cpu_ms, user_cycles, peak_kib; - where there is none)\n"
               "  Temporary directories go in $TMPDIR (/tmp when unset).\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 11;
  std::string baseline;
  std::vector<std::string> thread_counts = {"1"};
  bool literal = true;
  bool floor = false;
  bool tsv = false;
  std::vector<std::string> wanted = {"rscan0.5", "rscan1.5", "ascan0.5", "ascan0.25", "apick"};
  int positional = 0;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--threads" && k + 1 < argc) {
      thread_counts = split_list(argv[++k]);
    } else if (a == "--no-literal") {
      literal = false;
    } else if (a == "--floor") {
      floor = true;
    } else if (a == "--tsv") {
      tsv = true;
    } else if (a == "--cases" && k + 1 < argc) {
      wanted = split_list(argv[++k]);
    } else if (!a.empty() && a[0] != '-' && positional == 0) {
      rounds = std::max(1, std::atoi(a.c_str()));
      ++positional;
    } else if (!a.empty() && a[0] != '-' && positional == 1) {
      baseline = a;
      ++positional;
    } else {
      usage();
    }
  }
  const std::string rscan = WS_RSCAN_PATH;
  const std::string ascan = WS_ASCAN_PATH;
  const std::string apick = WS_APICK_PATH;
  std::vector<Case> cases;
  for (const std::string& w : wanted) {
    if (w == "rscan0.5")
      cases.push_back({"rscan", "0.5", 0.5f, false, {}, {}});
    else if (w == "rscan1.5")
      cases.push_back({"rscan", "1.5", 1.5f, false, {}, {}});
    else if (w == "ascan0.5")
      cases.push_back({"ascan", "0.5", 0.5f, false, {}, {}});
    else if (w == "ascan0.25")
      cases.push_back({"ascan", "0.25", 0.25f, false, {}, {}});
    else if (w == "apick")
      cases.push_back({"apick", "0.5 50000", 0.0f, true, {}, {}});
    else
      usage();
  }
  for (auto& c : cases) {
    const std::string own = c.program == "rscan" ? rscan : c.program == "ascan" ? ascan : apick;
    if (literal && !c.pick) {
      c.configs.push_back({"literal, platform logf", "", "", 1, {}, {}});
      c.configs.push_back({"literal, ws::log", "", "", 2, {}, {}});
    }
    auto add = [&](const std::string& who, const std::string& program, const std::string& threads) {
      c.configs.push_back(
          {who + (threads.empty() ? ", default" : ", WS_THREADS=" + threads), program, threads, 0, {}, {}});
    };
    // A pick has no threads: it runs once per round, as it is.
    const std::vector<std::string> counts = c.pick ? std::vector<std::string>{} : thread_counts;
    for (const std::string& t : counts) add("program", own, t);
    add("program", own, "");
    if (!baseline.empty()) {
      for (const std::string& t : counts) add("baseline", baseline + "/" + c.program, t);
      add("baseline", baseline + "/" + c.program, "");
    }
    if (floor && !c.pick) {
      // The files of one run of this build, for the floor to write.
      const std::string dir = make_temp_dir("wstudy-bench-files");
      const std::string cmd = "cd '" + dir + "' && echo " + c.value + " | " + own + " >/dev/null";
      if (std::system(cmd.c_str()) != 0) std::exit(1);
      c.files = dir;
      for (const std::string& t : counts) {
        c.configs.push_back(
            {"floor, " + t + " thread" + (t == "1" ? "" : "s"), WS_FLOOR_PATH, "", 0, {}, {t, c.files}});
      }
    }
  }
  // The table of the pick case: ascan's for r = 0.25 (39k rows), made once by
  // this build.
  std::string table;
  for (const auto& c : cases) {
    if (!c.pick || !table.empty()) continue;
    const std::string dir = make_temp_dir("wstudy-bench-table");
    const std::string cmd = "cd '" + dir + "' && echo 0.25 | " + ascan + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) std::exit(1);
    table = dir + "/Wr.dat";
  }

  std::mt19937 shuffle(20261221);
  for (int round = 0; round < rounds; ++round) {
    for (auto& c : cases) {
      const bool is_r = c.program[0] == 'r';
      const float p = c.param;
      std::vector<std::size_t> order(c.configs.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::shuffle(order.begin(), order.end(), shuffle);
      for (const std::size_t k : order) {
        Config& cfg = c.configs[k];
        if (cfg.literal != 0) {
          const auto kind = cfg.literal == 1 ? wsref::LogKind::platform : wsref::LogKind::correctly_rounded;
          cfg.samples.push_back(run_literal([&] {
            volatile std::size_t n = is_r ? wsref::rscan_literal(p, kind).size() : wsref::ascan_literal(p, kind).size();
            (void)n;
          }));
        } else {
          cfg.samples.push_back(run_program(cfg.program, cfg.args, c.value, cfg.threads, c.pick ? table : "", c.pick));
        }
      }
    }
  }
  if (!table.empty()) std::filesystem::remove_all(std::filesystem::path(table).parent_path());
  for (const auto& c : cases) {
    if (!c.files.empty()) std::filesystem::remove_all(c.files);
  }

  if (tsv) {
    print_tsv(cases);
    return 0;
  }
  double load[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = 0;
    std::fclose(f);
  }
  std::printf("medians of %d interleaved rounds (in a new order each round); load average at the end %.2f %.2f %.2f\n",
              rounds, load[0], load[1], load[2]);
  std::printf("speed-up is wall time against the first configuration of the case\n");
  // The kernel charges a run's CPU time exactly but splits it between user
  // and system by the ticks that fell in each, so for runs of a few ticks the
  // user time alone is coarse; user + system is exact.
  std::printf(
      "cpu ms is user + system time, which the kernel measures exactly (the split between them is by ticks)\n\n");
  std::printf("%-11s %-26s %8s %8s %8s %8s %8s %12s %9s %9s\n", "case", "configuration", "wall ms", "min", "max",
              "user ms", "cpu ms", "user Mcycles", "speed-up", "peak MiB");
  for (const auto& c : cases) {
    double base = 0;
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
      const std::string label = c.pick ? c.program : c.program + " " + c.value;
      std::printf("%-11s %-26s %8.1f %8.1f %8.1f %8.1f %8.1f %12s %8.1fx %9s\n", label.c_str(), cfg.name.c_str(), w,
                  *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
                  median(user), median(cpu), cyc, base / w, mem);
    }
  }
  return 0;
}
