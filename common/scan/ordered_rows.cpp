#include "common/scan/ordered_rows.h"

#include <pthread.h>
#include <sched.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/record_io/fpflags.h"
#include "common/record_io/record_io.h"

namespace ws {

int thread_count(const char* program) {
  if (const char* text = std::getenv("WS_THREADS")) {
    const std::string_view s(text);
    int n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    const bool digits_only = !s.empty() && s.front() >= '0' && s.front() <= '9';
    if (!digits_only || ec != std::errc{} || end != s.data() + s.size() || n < 1 || n > max_threads) {
      std::fprintf(stderr, "%s: WS_THREADS must be a whole number from 1 to %d, not \"%s\"\n", program, max_threads,
                   shown_text(s).c_str());
      std::exit(2);
    }
    return n;
  }
  int cpus = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus < 1) cpus = 1;
  return cpus < default_thread_cap ? cpus : default_thread_cap;
}

namespace detail {

SignalsBlocked::SignalsBlocked() {
  sigset_t set;
  sigfillset(&set);
  // Signals of a fault stay deliverable to the thread that caused it.
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void begin_worker() { clear_fp_flags(); }
unsigned end_worker() { return raised_fp_flags(); }
void raise_worker_flags(unsigned flags) { raise_fp_flags(flags); }
void end_out_of_memory() { fail_out_of_memory(); }

}  // namespace detail
}  // namespace ws
